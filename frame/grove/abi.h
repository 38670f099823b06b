// The binary interface between a host and a rule plug-in, stated once: the
// exported functions' types, the values CASetup reports, and the names,
// argument sizes and ordinals under which a 32-bit Windows DLL exports them.
// The frame's exports, the grove host and the contract checks include this
// file; the Windows DLL build reads kWin32Exports out of it.
#pragma once

#include <cstdint>

// On 32-bit Windows the exports use the callee-cleans convention.
#if defined(_WIN32) && defined(__i386__)
#define GROVE_CALL __attribute__((stdcall))
#else
#define GROVE_CALL
#endif

// CARule's arguments in the order the host passes them: the generation, the
// column and row, then the nine states of the block in row-major order.
#define GROVE_CARULE_PARAMS                                                                              \
    std::int32_t generation, std::int32_t col, std::int32_t row, std::int32_t nw, std::int32_t n,      \
        std::int32_t ne, std::int32_t w, std::int32_t c, std::int32_t e, std::int32_t sw, std::int32_t s, \
        std::int32_t se

// CASetup's and CAConfig's arguments.
#define GROVE_CASETUP_PARAMS std::int32_t *ruleKind, std::int32_t *stateCount, char *text1, char *text2

namespace grove::abi {

using RuleFn = std::int32_t(GROVE_CALL*)(GROVE_CARULE_PARAMS);
using SetupFn = void(GROVE_CALL*)(GROVE_CASETUP_PARAMS);

// What CASetup stores, every time: the rule kind, the number of states
// (0..255), and an empty text2.
inline constexpr std::int32_t kRuleKind = 2;
inline constexpr std::int32_t kStateCount = 256;

inline constexpr const char* kRuleExport = "CARule";
inline constexpr const char* kSetupExport = "CASetup";
inline constexpr const char* kConfigExport = "CAConfig";

struct Win32Export {
    const char* name;
    const char* decorated;
    int argumentBytes;  // removed by the callee
};

// In the alphabetical order of the decorated names, which the ordinals
// follow (CAConfig only in the plug-ins that export it). One row a line:
// cmake/GroveWin32Plugin.cmake reads them.
inline constexpr Win32Export kWin32Exports[] = {
    {"CAConfig", "?CAConfig@@YGXPAH0PAD1@Z", 16},
    {"CARule", "?CARule@@YGHHHHHHHHHHHHH@Z", 48},
    {"CASetup", "?CASetup@@YGXPAH0PAD1@Z", 16},
};
inline constexpr const Win32Export& kWin32Config = kWin32Exports[0];
inline constexpr const Win32Export& kWin32Rule = kWin32Exports[1];
inline constexpr const Win32Export& kWin32Setup = kWin32Exports[2];

static_assert(kWin32Rule.argumentBytes == 12 * sizeof(std::int32_t));
static_assert(kWin32Setup.argumentBytes == 4 * sizeof(std::int32_t) && kWin32Config.argumentBytes == 16);

}  // namespace grove::abi
