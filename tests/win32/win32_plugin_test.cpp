// Every Windows DLL to verify, read from its file and run in an emulated CPU
// against the Linux build of the same plug-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32_checks.h"

namespace grove::test {
namespace {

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
    if (GetParam().linuxModule.empty()) GTEST_SKIP() << "no Linux build of " << GetParam().name << " to compare with";
    const Plugin linuxBuild(GetParam().linuxModule);
    EXPECT_THAT(Win32RuleProblems(ReadPeImage(GetParam().dll), linuxBuild.rule(), kRuleCalls, kSeed),
                testing::IsEmpty());
}

std::string Win32PluginName(const testing::TestParamInfo<Win32PluginEntry>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(AllPlugins, Win32Plugin, testing::ValuesIn(Win32Plugins()), Win32PluginName);
// Without DLLs to verify there is nothing to run here.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Win32Plugin);

}  // namespace
}  // namespace grove::test
