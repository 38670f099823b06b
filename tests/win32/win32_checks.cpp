// The checks of a 32-bit Windows plug-in, read from its file and run in the
// emulator.
#include "win32_checks.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>

#include "dll_emulator.h"
#include "test_support.h"

namespace grove::test {

namespace {

constexpr std::uint16_t kMachineI386 = 0x14c;
constexpr std::uint16_t kPe32Magic = 0x10b;
constexpr std::int64_t kRuleArgumentBytes = abi::kWin32Rule.argumentBytes;
constexpr std::int64_t kSetupArgumentBytes = abi::kWin32Setup.argumentBytes;
// Three 4-byte arguments: the module handle, the reason and a reserved pointer.
constexpr std::int64_t kEntryArgumentBytes = 12;
constexpr std::size_t kReportedMismatches = 5;

// Matches the decorated name exactly, including case. The pointer goes into image.exports, so it
// lasts only as long as that vector is unchanged.
const PeExport* FindExport(const PeImage& image, const std::string& name) {
    const auto it = std::find_if(image.exports.begin(), image.exports.end(),
                                 [&](const PeExport& e) { return e.name == name; });
    return it == image.exports.end() ? nullptr : &*it;
}

std::string Lower(std::string s) {
    // Going through unsigned char keeps bytes above 127 from reaching tolower as negative values,
    // which it does not accept.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return s;
}

// Import tables spell library names in varying case, so "KERNEL32.dll" has to match too.
bool IsSystemLibrary(const std::string& library) {
    const std::string name = Lower(library);
    return name == "kernel32.dll" || name == "msvcrt.dll";
}

// What a call must look like from the caller's side: it came back, removed
// its own arguments and kept the registers that the convention preserves.
void CheckReturn(const CallOutcome& out, const std::string& what, std::int64_t argumentBytes,
                 std::vector<std::string>& problems) {
    // After a fault the remaining fields hold defaults, not measurements, so checking them would
    // add misleading problems.
    if (!out.fault.empty()) {
        problems.push_back(what + ": " + out.fault);
        return;
    }
    if (out.argumentBytesRemoved != argumentBytes) {
        problems.push_back(what + " removed " + std::to_string(out.argumentBytesRemoved) +
                           " bytes of arguments, not " + std::to_string(argumentBytes));
    }
    if (!out.calleeSavedKept) problems.push_back(what + " changed a callee-saved register");
}

// Host buffers in the emulator's scratch area, everything else a filler
// that must survive the call.
struct SetupBuffers {
    // Offsets into the scratch area. The gaps between the buffers hold filler, so a write one byte
    // past text1, at 0x320, is noticed instead of landing in text2.
    static constexpr std::uint32_t kRuleKind = 0x100, kStateCount = 0x200, kText1 = 0x300, kText2 = 0x400;
    static constexpr std::uint32_t kTextSize = 32;

    // Each area gets its own starting value. An integer that still reads -77 or -78 after a call
    // was not stored, and a changed 'a', 'b' or 0xcc byte shows a stray write.
    static std::vector<std::uint8_t> Initial() {
        std::vector<std::uint8_t> bytes(DllEmulator::kScratchSize, 0xcc);
        PutInt(bytes, kRuleKind, -77);
        PutInt(bytes, kStateCount, -78);
        std::fill_n(bytes.begin() + kText1, kTextSize, 'a');
        std::fill_n(bytes.begin() + kText2, kTextSize, 'b');
        return bytes;
    }
    // Built from Initial so that it names every permitted change: the two integers and the first
    // byte of text2. Everything else, text1 included, must keep its filler.
    static std::vector<std::uint8_t> AfterSetup() {
        auto bytes = Initial();
        PutInt(bytes, kRuleKind, abi::kRuleKind);
        PutInt(bytes, kStateCount, abi::kStateCount);
        bytes[kText2] = 0;
        return bytes;
    }
    // The order is that of the set-up functions' parameters. With the scratch area at 0x00140000
    // the first pointer is 0x00140100.
    static std::array<std::uint32_t, 4> Args(const DllEmulator& emu) {
        const std::uint32_t base = emu.ScratchAddress();
        return {base + kRuleKind, base + kStateCount, base + kText1, base + kText2};
    }
    // Stores the emulated CPU's little-endian order whatever the host's: -77 becomes the bytes b3
    // ff ff ff.
    static void PutInt(std::vector<std::uint8_t>& bytes, std::uint32_t at, std::int32_t value) {
        for (std::uint32_t b = 0; b < 4; ++b) {
            bytes[at + b] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * b));
        }
    }
    static std::int32_t GetInt(const std::vector<std::uint8_t>& bytes, std::uint32_t at) {
        std::uint32_t value = 0;
        for (std::uint32_t b = 0; b < 4; ++b) value |= static_cast<std::uint32_t>(bytes[at + b]) << (8 * b);
        return static_cast<std::int32_t>(value);
    }
    static bool InInt(std::uint32_t at) {
        return (at >= kRuleKind && at < kRuleKind + 4) || (at >= kStateCount && at < kStateCount + 4);
    }
    // Offset 0x305 is "text1 byte 5", while 0x320 falls outside both texts and is reported as
    // "+800".
    static std::string Place(std::uint32_t at) {
        if (at >= kText1 && at < kText1 + kTextSize) return "text1 byte " + std::to_string(at - kText1);
        if (at >= kText2 && at < kText2 + kTextSize) return "text2 byte " + std::to_string(at - kText2);
        return "host memory beside the arguments at +" + std::to_string(at);
    }
};

// Both vectors must have the same length, since the expected size bounds the reads of both. In
// this code each is a whole scratch area.
void CompareScratch(const std::vector<std::uint8_t>& expected, const std::vector<std::uint8_t>& actual,
                    const std::string& what, std::vector<std::string>& problems) {
    // The integers are compared as values first, so a wrong one gives a single readable problem
    // instead of up to four byte differences.
    for (const auto& [at, name] : {std::pair{SetupBuffers::kRuleKind, "ruleKind"},
                                   std::pair{SetupBuffers::kStateCount, "stateCount"}}) {
        const std::int32_t want = SetupBuffers::GetInt(expected, at);
        const std::int32_t got = SetupBuffers::GetInt(actual, at);
        if (got != want) {
            problems.push_back(what + ": " + name + " is " + std::to_string(got) + ", not " + std::to_string(want));
        }
    }
    for (std::uint32_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != actual[i] && !SetupBuffers::InInt(i)) {
            problems.push_back(what + ": " + SetupBuffers::Place(i) + " is " + std::to_string(actual[i]) +
                               ", not " + std::to_string(expected[i]));
        }
    }
}

// The scratch area is refilled before each call, so a second call must store its results again and
// cannot pass on what the first one left.
void CallSetupFunction(DllEmulator& emu, const PeExport& fn, const std::string& what,
                       const std::vector<std::uint8_t>& expected, std::vector<std::string>& problems) {
    emu.WriteScratch(SetupBuffers::Initial());
    const auto args = SetupBuffers::Args(emu);
    const auto out = emu.Call(fn.rva, args);
    CheckReturn(out, what, kSetupArgumentBytes, problems);
    // A call that stopped midway may have written only part of its results, so its memory is
    // compared only if it returned.
    if (out.fault.empty()) CompareScratch(expected, emu.ReadScratch(), what, problems);
}

// Lists the arguments in the order in which RuleWords pushes them, so a reported call can be
// repeated as printed.
std::string DescribeCall(const RuleArgs& a) {
    const auto& b = a.block;
    std::ostringstream s;
    s << "CARule(" << a.generation << ", " << a.col << ", " << a.row << ", " << b.nw << ", " << b.n << ", "
      << b.ne << ", " << b.w << ", " << b.c << ", " << b.e << ", " << b.sw << ", " << b.s << ", " << b.se << ")";
    return s.str();
}

// The conversion to unsigned keeps the bits, so -1 is passed as 0xffffffff. The 12 words make up
// the 48 bytes that the rule has to remove.
std::array<std::uint32_t, 12> RuleWords(const RuleArgs& a) {
    const auto& b = a.block;
    const std::array<std::int32_t, 12> values = {a.generation, a.col, a.row, b.nw, b.n, b.ne,
                                                 b.w,          b.c,   b.e,   b.sw, b.s, b.se};
    std::array<std::uint32_t, 12> words{};
    std::transform(values.begin(), values.end(), words.begin(),
                   [](std::int32_t v) { return static_cast<std::uint32_t>(v); });
    return words;
}

}  // namespace

// Gathers all problems instead of stopping at the first. It reads only the parsed image and runs
// no code, so it also works on an image that ReadPeImage left mostly empty because it is not PE32.
std::vector<std::string> Win32ImageProblems(const PeImage& image, bool hasConfig) {
    std::vector<std::string> problems;
    if (image.machine != kMachineI386) problems.push_back("machine is not i386");
    if (image.optionalMagic != kPe32Magic) problems.push_back("not a PE32 image");
    if (!image.isDll()) problems.push_back("not marked as a DLL");

    std::vector<std::string> expected = {kWin32RuleExport, kWin32SetupExport};
    if (hasConfig) expected.push_back(kWin32ConfigExport);
    // The sorted position gives the ordinal, counted from 1: two names must have ordinals 1 and 2,
    // and a configuration export makes it three. Adding a name can therefore move the ordinals of
    // others.
    std::sort(expected.begin(), expected.end());
    for (std::uint32_t i = 0; i < expected.size(); ++i) {
        const PeExport* e = FindExport(image, expected[i]);
        if (e == nullptr) {
            problems.push_back("missing export " + expected[i]);
        } else if (e->ordinal != i + 1) {
            problems.push_back("export " + e->name + " has ordinal " + std::to_string(e->ordinal) + ", not " +
                               std::to_string(i + 1));
        }
    }
    // The loop above finds names that are missing; this one finds names that should not be there.
    // An unexpected export is reported once and its address is not examined.
    for (const auto& e : image.exports) {
        if (std::find(expected.begin(), expected.end(), e.name) == expected.end()) {
            problems.push_back("unexpected export " + e.name);
            continue;
        }
        // SectionAt returns null for an address in the headers or outside every section.
        const PeSection* section = image.SectionAt(e.rva);
        if (e.forwarded || section == nullptr || !section->executable()) {
            problems.push_back("export " + e.name + " is not code in the image");
        }
    }
    // Catches what the name checks cannot see: a function exported by ordinal alone makes the
    // address table longer than the list of names, such as 4 entries for 3 names.
    if (image.exportFunctionCount != image.exports.size()) {
        problems.push_back(std::to_string(image.exportFunctionCount) + " entries in the export address table for " +
                           std::to_string(image.exports.size()) + " names");
    }

    for (const auto& library : image.importLibraries) {
        if (!IsSystemLibrary(library)) problems.push_back("imports from " + library);
    }
    if (image.hasDelayImports) problems.push_back("has delay-load imports");
    if (image.hasTls) problems.push_back("has a thread-local storage directory, run by the loader");
    if (image.entryRva == 0) problems.push_back("has no library entry");
    return problems;
}

std::vector<std::string> Win32EntryProblems(const PeImage& image) {
    std::vector<std::string> problems;
    // Without an entry the call would start at the image base and run the file's headers as code.
    if (image.entryRva == 0) return {"has no library entry"};
    DllEmulator emu(image);
    // The entry gets no pointer to this area, so any difference found after the four calls is a
    // stray write.
    const auto filler = SetupBuffers::Initial();
    emu.WriteScratch(filler);
    // Process attach, thread attach, thread detach, process detach.
    for (std::uint32_t reason : {1U, 2U, 3U, 0U}) {
        const std::string what = "entry for reason " + std::to_string(reason);
        // A loader passes the base address as the module handle. The last argument is the reserved
        // pointer, passed as null.
        const std::array<std::uint32_t, 3> args = {image.imageBase, reason, 0};
        const auto out = emu.Call(image.entryRva, args);
        CheckReturn(out, what, kEntryArgumentBytes, problems);
        // The result is a Windows BOOL, so any nonzero value counts as success.
        if (out.fault.empty() && out.result == 0) problems.push_back(what + " reported failure");
    }
    CompareScratch(filler, emu.ReadScratch(), "entry", problems);
    return problems;
}

// The set-up functions run without the entry having been called, so they must not depend on
// anything it would prepare.
std::vector<std::string> Win32SetupProblems(const PeImage& image) {
    std::vector<std::string> problems;
    DllEmulator emu(image);
    if (const PeExport* setup = FindExport(image, kWin32SetupExport)) {
        CallSetupFunction(emu, *setup, "first CASetup", SetupBuffers::AfterSetup(), problems);
        // The second call runs in the same emulator with fresh buffers and must give the same
        // result, which shows that the function works more than once.
        CallSetupFunction(emu, *setup, "second CASetup", SetupBuffers::AfterSetup(), problems);
    } else {
        problems.push_back("cannot call CASetup: not exported");
    }
    // A missing configuration export is no problem here; Win32ImageProblems decides whether it is
    // required. Where it exists, the buffers must come back exactly as they were filled.
    if (const PeExport* config = FindExport(image, kWin32ConfigExport)) {
        CallSetupFunction(emu, *config, "CAConfig", SetupBuffers::Initial(), problems);
    }
    return problems;
}

std::vector<std::string> Win32RuleProblems(const PeImage& image, RuleFn reference, std::size_t count,
                                           std::uint64_t seed) {
    const PeExport* rule = FindExport(image, kWin32RuleExport);
    if (rule == nullptr) return {"cannot call CARule: not exported"};
    std::vector<std::string> problems;
    DllEmulator emu(image);  // fresh: neither the entry nor a set-up function has run
    const auto filler = SetupBuffers::Initial();
    emu.WriteScratch(filler);
    // The seed fixes the sequence of arguments, so a failing run can be repeated with the same
    // calls.
    ArgSource source(seed);
    std::size_t mismatches = 0;
    bool stackReported = false;
    for (std::size_t i = 0; i < count; ++i) {
        // Even rounds draw from StateArgs and odd ones from AnyArgs, so both sources are exercised
        // even for a small count.
        const RuleArgs a = i % 2 == 0 ? source.StateArgs() : source.AnyArgs();
        const auto out = emu.Call(rule->rva, RuleWords(a));
        if (!out.fault.empty()) {
            problems.push_back(DescribeCall(a) + ": " + out.fault);
            // Stops at the first fault, since a rule that runs away could otherwise use up the
            // full instruction limit for each remaining set. The memory comparison below still
            // takes place.
            break;
        }
        // A wrong calling convention would show on practically every call, so it is reported once,
        // with the first arguments that revealed it. The results are still compared.
        if (!stackReported && (out.argumentBytesRemoved != kRuleArgumentBytes || !out.calleeSavedKept)) {
            CheckReturn(out, DescribeCall(a), kRuleArgumentBytes, problems);
            stackReported = true;
        }
        // CallRule takes the block before col and row, unlike the exported function, whose words
        // put the block last.
        const auto expected = CallRule(reference, a.generation, a.block, a.col, a.row);
        const auto actual = static_cast<CellState>(out.result);
        // The counter rises only on a mismatch, because && skips it otherwise, and it goes on
        // counting after the first five have been listed.
        if (actual != expected && mismatches++ < kReportedMismatches) {
            problems.push_back(DescribeCall(a) + " = " + std::to_string(actual) + ", the Linux build gives " +
                               std::to_string(expected));
        }
    }
    // With seven mismatches the list has five calls and then this total; with five or fewer each
    // one is already listed.
    if (mismatches > kReportedMismatches) {
        problems.push_back(std::to_string(mismatches) + " of " + std::to_string(count) + " results differ");
    }
    // Compared once after all the calls, which is enough to show that a stray write happened but
    // not which arguments caused it.
    CompareScratch(filler, emu.ReadScratch(), "CARule", problems);
    return problems;
}

}  // namespace grove::test
