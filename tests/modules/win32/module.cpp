// A small Windows plug-in whose rule returns c, built once sound and once per
// fault that the checks of the Windows DLLs must catch. GROVE_FAULT_* picks
// the fault; the module definition file gives the names and ordinals.
#include <cstdint>

#define STDCALL __attribute__((stdcall))

#if defined(GROVE_FAULT_FOREIGN_IMPORT)
extern "C" __declspec(dllimport) std::int32_t STDCALL HelperZero();
#endif

namespace {
#if defined(GROVE_FAULT_NEEDS_INIT)
std::int32_t bias = -1;  // the entry clears it
#endif
}  // namespace

extern "C" {

#if defined(GROVE_FAULT_CALLER_CLEANS)
std::int32_t CARule
#else
std::int32_t STDCALL CARule
#endif
    (std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t n, std::int32_t, std::int32_t,
     std::int32_t c, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
#if defined(GROVE_FAULT_WRONG_RESULT)
    return n == 3 ? c + 1 : c;
#elif defined(GROVE_FAULT_NEEDS_INIT)
    static_cast<void>(n);
    return c + bias;
#elif defined(GROVE_FAULT_RUNS_AWAY)
    volatile std::int32_t spin = 1;
    while (spin != 0) {
    }
    return n + c;
#elif defined(GROVE_FAULT_FOREIGN_IMPORT)
    static_cast<void>(n);
    return c + HelperZero();
#else
    static_cast<void>(n);
    return c;
#endif
}

void STDCALL CASetup(std::int32_t* ruleKind, std::int32_t* stateCount, char* text1, char* text2) {
    *ruleKind = 2;
#if defined(GROVE_FAULT_SETUP_WRITES)
    *stateCount = 255;
    text1[0] = '\0';
    text2[1] = '\0';
#else
    static_cast<void>(text1);
    *stateCount = 256;
#endif
    text2[0] = '\0';
}

void STDCALL CAConfig(std::int32_t* ruleKind, std::int32_t*, char*, char*) {
#if defined(GROVE_FAULT_SETUP_WRITES)
    *ruleKind = 2;
#else
    static_cast<void>(ruleKind);
#endif
}

std::int32_t STDCALL TestEntry(void*, std::uint32_t, void*) {
#if defined(GROVE_FAULT_NEEDS_INIT)
    bias = 0;
#endif
#if defined(GROVE_FAULT_ENTRY_FAILS)
    return 0;
#else
    return 1;
#endif
}
}
