// Small faulty Windows DLLs that the checks must reject, and sound ones they
// must pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pe_image.h"

#include "test_modules.h"
#include "win32_checks.h"
#include "win32_test_modules.h"

namespace grove::test {
namespace {

// Runs the full set of Win32 checks over small prebuilt DLLs and compares the problem lists with
// what each module should provoke. One helper reads a module, runs the four checks on the same
// image and joins their lists, so sound modules must give an empty list and faulty ones must give
// certain texts. A separate test patches a sound DLL on disk and expects the reader itself to
// throw.
constexpr std::uint64_t kSeed = 0x3232d11;

// Every problem that all the checks find in a test module, whose rule
// should be the call floor's.
std::vector<std::string> AllProblems(const std::string& module, bool hasConfig) {
    const PeImage image = ReadPeImage(std::string(kWin32TestModuleDir) + "/" + module + ".dll");
    const Plugin floor(kIdentityModule);
    std::vector<std::string> problems = Win32ImageProblems(image, hasConfig);
    // Later checks run even when earlier ones found problems, so one fault can show up in several
    // lists: needs-init is expected to fail both in the rule and in the entry.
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
    // In these decorated names YG marks __stdcall and YA __cdecl, so wrong-name differs in calling
    // convention alone. The ordinals follow alphabetical order, CAConfig 1 and CASetup 3, and
    // wrong-ordinal swaps the two.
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

// Copies the bytes because a field may lie at an unaligned offset. The caller must keep at + 4
// within the string.
std::uint32_t U32At(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// A count in the export directory is checked before anything is built from it.
TEST(PeImage, AForgedExportNameCountIsRefused) {
    std::ifstream in(std::string(kWin32TestModuleDir) + "/sound.dll", std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The dword at 0x3c locates the PE signature, whose 4 bytes precede the 20-byte COFF header.
    const std::size_t coff = U32At(bytes, 0x3c) + 4;
    const std::size_t opt = coff + 20;
    const std::size_t sections = opt + (U32At(bytes, coff + 16) & 0xffffU);  // past SizeOfOptionalHeader
    const std::uint32_t exportRva = U32At(bytes, opt + 96);
    // The file offset of the directory: through the section that holds it.
    std::size_t at = 0;
    for (std::size_t s = sections; at == 0; s += 40) {
        const std::uint32_t rva = U32At(bytes, s + 12), size = U32At(bytes, s + 8);
        // Testing exportRva >= rva first keeps the unsigned subtraction from wrapping. For
        // example, RVA 0x2010 in a section at 0x2000 with raw data at 0x600 gives file offset
        // 0x610.
        if (exportRva >= rva && exportRva - rva < size) at = exportRva - rva + U32At(bytes, s + 20);
    }
    const std::uint32_t forged = 0xffffffff;
    std::memcpy(bytes.data() + at + 24, &forged, sizeof forged);  // NumberOfNames
    const std::string path = testing::TempDir() + "forged-exports.dll";
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the reader opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_THAT([&] { ReadPeImage(path); },
                testing::ThrowsMessage<PeError>(testing::HasSubstr("claims 4294967295 names, more than 65536")));
    std::remove(path.c_str());
}

}  // namespace
}  // namespace grove::test
