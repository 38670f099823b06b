// A deliberately faulty plug-in: the contract checks must reject it.
#include <cstdint>

// Exports a CARule that hands c back unchanged, a CASetup that reports 255 states and writes to
// text1 and to two bytes of text2, and one function beyond those two entry points.
#define BROKEN_EXPORT extern "C" __attribute__((visibility("default")))

BROKEN_EXPORT std::int32_t CARule(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                  std::int32_t, std::int32_t, std::int32_t c, std::int32_t, std::int32_t,
                                  std::int32_t, std::int32_t) {
    return c;
}

BROKEN_EXPORT void CASetup(std::int32_t* ruleKind, std::int32_t* stateCount, char* text1, char* text2) {
    *ruleKind = 2;
    *stateCount = 255;
    text1[0] = '\0';
    text2[0] = '\0';
    text2[1] = '\0';
}

BROKEN_EXPORT int BrokenExtraExport() { return 1; }
