// The 32-bit Windows DLLs of the cross build: each read from its file and
// run in an emulated CPU against the Linux build of the same plug-in; and
// small faulty DLLs that the same checks must reject.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_modules.h"
#include "test_support.h"
#include "win32_checks.h"
#include "win32_test_modules.h"

namespace grove::test {
namespace {

struct Win32PluginEntry {
    std::string name;
    std::string dll;
    std::string linuxModule;
    bool hasConfig;
};

void PrintTo(const Win32PluginEntry& entry, std::ostream* os) { *os << entry.name; }

std::vector<Win32PluginEntry> Win32Plugins() {
    std::vector<Win32PluginEntry> entries;
    if (std::string_view(kWin32PluginDir).empty()) return entries;
    for (const PluginEntry& p : AllPlugins()) {
        entries.push_back({p.name, std::string(kWin32PluginDir) + "/" + p.name + ".dll", p.path, p.hasConfig});
    }
    return entries;
}

constexpr std::size_t kRuleCalls = 100'000;
constexpr std::uint64_t kSeed = 0x3232d11;

class Win32Plugin : public testing::TestWithParam<Win32PluginEntry> {};

TEST_P(Win32Plugin, ImageHoldsExactlyTheContract) {
    EXPECT_THAT(Win32ImageProblems(ReadPeImage(GetParam().dll), GetParam().hasConfig), testing::IsEmpty());
}

TEST_P(Win32Plugin, EntryOnlyReportsSuccess) {
    EXPECT_THAT(Win32EntryProblems(ReadPeImage(GetParam().dll)), testing::IsEmpty());
}

TEST_P(Win32Plugin, SetupAndConfigWriteOnlyTheirValues) {
    EXPECT_THAT(Win32SetupProblems(ReadPeImage(GetParam().dll)), testing::IsEmpty());
}

TEST_P(Win32Plugin, RuleMatchesTheLinuxBuildWithoutLoadTimeInit) {
    const Plugin linuxBuild(GetParam().linuxModule);
    EXPECT_THAT(Win32RuleProblems(ReadPeImage(GetParam().dll), linuxBuild.rule(), kRuleCalls, kSeed),
                testing::IsEmpty());
}

std::string Win32PluginName(const testing::TestParamInfo<Win32PluginEntry>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(AllPlugins, Win32Plugin, testing::ValuesIn(Win32Plugins()), Win32PluginName);
// Without GROVE_WIN32_PLUGIN_DIR there is nothing to verify, only the checks' own tests.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Win32Plugin);

// Every problem that all the checks find in a test module, whose rule
// should be the call floor's.
std::vector<std::string> AllProblems(const std::string& module, bool hasConfig) {
    const PeImage image = ReadPeImage(std::string(kWin32TestModuleDir) + "/" + module + ".dll");
    const Plugin floor(kIdentityModule);
    std::vector<std::string> problems = Win32ImageProblems(image, hasConfig);
    for (auto more : {Win32EntryProblems(image), Win32SetupProblems(image),
                      Win32RuleProblems(image, floor.rule(), 2000, kSeed)}) {
        problems.insert(problems.end(), more.begin(), more.end());
    }
    return problems;
}

TEST(Win32Checks, PassSoundModules) {
    EXPECT_THAT(AllProblems("sound", true), testing::IsEmpty());
    EXPECT_THAT(AllProblems("sound-no-config", false), testing::IsEmpty());
}

struct FaultCase {
    const char* module;
    std::vector<std::string> expected;  // each must be part of some problem
};

TEST(Win32Checks, CatchEachFault) {
    const FaultCase cases[] = {
        {"wrong-name",
         {"missing export ?CASetup@@YGXPAH0PAD1@Z", "unexpected export ?CASetup@@YAXPAH0PAD1@Z",
          "cannot call CASetup: not exported"}},
        {"wrong-ordinal",
         {"export ?CAConfig@@YGXPAH0PAD1@Z has ordinal 3, not 1",
          "export ?CASetup@@YGXPAH0PAD1@Z has ordinal 1, not 3"}},
        {"caller-cleans", {"removed 0 bytes of arguments, not 48"}},
        {"wrong-result", {"the Linux build gives"}},
        {"needs-init", {"the Linux build gives", "entry for reason 1: Write to write-protected memory"}},
        {"setup-writes",
         {"first CASetup: stateCount is 255, not 256", "first CASetup: text1 byte 0 is 0, not 97",
          "first CASetup: text2 byte 1 is 0, not 98", "second CASetup: stateCount is 255, not 256",
          "CAConfig: ruleKind is 2, not -77"}},
        {"runs-away", {"did not return within"}},
        {"entry-fails", {"entry for reason 1 reported failure", "entry for reason 0 reported failure"}},
        {"foreign-import",
         {"imports from grovehelper.dll", ": called the import grovehelper.dll!HelperZero@0"}},
    };
    for (const auto& c : cases) {
        const auto problems = AllProblems(c.module, true);
        for (const auto& expected : c.expected) {
            EXPECT_THAT(problems, testing::Contains(testing::HasSubstr(expected))) << c.module;
        }
    }
}

}  // namespace
}  // namespace grove::test
