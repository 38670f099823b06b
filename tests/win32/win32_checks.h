// The checks that a 32-bit Windows plug-in keeps the contract, read from its
// file and run in an emulated CPU. Each lists its problems, so that
// deliberately faulty DLLs can show that the checks catch them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "grove/abi.h"
#include "pe_image.h"
#include "rule/plugin.h"

namespace grove::test {

inline constexpr const char* kWin32RuleExport = abi::kWin32Rule.decorated;
inline constexpr const char* kWin32SetupExport = abi::kWin32Setup.decorated;
inline constexpr const char* kWin32ConfigExport = abi::kWin32Config.decorated;

// A DLL to verify: its rule is held against the Linux build of the same
// plug-in where linuxModule names one.
struct Win32PluginEntry {
    std::string name;
    std::string dll;
    std::string linuxModule;
    bool hasConfig;
};

inline void PrintTo(const Win32PluginEntry& entry, std::ostream* os) { *os << entry.name; }

// The DLLs to verify: in this tree those of the cross build that
// GROVE_WIN32_PLUGIN_DIR names; in the kit's grove-check, the one it is given.
std::vector<Win32PluginEntry> Win32Plugins();

// An i386 DLL exporting exactly the contract's names, with ordinals in the
// names' alphabetical order, importing from system libraries only and
// holding nothing that the loader would run besides the entry.
std::vector<std::string> Win32ImageProblems(const PeImage& image, bool hasConfig);

// The library entry reports success for every notification, removes its 12
// bytes of arguments and touches nothing.
std::vector<std::string> Win32EntryProblems(const PeImage& image);

// CASetup stores 2, 256 and one zero byte at the start of text2 and nothing
// else, every time; CAConfig, where exported, touches nothing; both remove 16
// bytes of arguments.
std::vector<std::string> Win32SetupProblems(const PeImage& image);

// CARule, called in a freshly mapped image whose entry never ran, returns
// what the reference returns for `count` argument sets, removes 48 bytes of
// arguments and writes nothing outside its stack.
std::vector<std::string> Win32RuleProblems(const PeImage& image, RuleFn reference, std::size_t count,
                                           std::uint64_t seed);

}  // namespace grove::test
