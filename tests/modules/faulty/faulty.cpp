// A plug-in with the faults a rule writer makes, chosen by GROVE_FAULTY (read
// at the first call): "generation" (reads the generation's parity), "quiescent"
// (the empty block turns to 1), "fpe" (divides by zero at generation 5),
// "stateful" (counts its calls); otherwise Life on states 0 and 1.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#define FAULTY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

volatile std::int32_t g_zero = 0;
std::int64_t g_calls = 0;

bool Mode(const char* name) {
    static const char* const mode = std::getenv("GROVE_FAULTY");
    return mode != nullptr && std::strcmp(mode, name) == 0;
}

std::int32_t Life(std::int32_t c, std::int32_t count) {
    return (count == 3 || (c == 1 && count == 2)) ? 1 : 0;
}

}  // namespace

FAULTY_EXPORT std::int32_t CARule(std::int32_t generation, std::int32_t, std::int32_t, std::int32_t nw, std::int32_t n,
                                  std::int32_t ne, std::int32_t w, std::int32_t c, std::int32_t e, std::int32_t sw,
                                  std::int32_t s, std::int32_t se) {
    const std::int32_t count = (nw == 1) + (n == 1) + (ne == 1) + (w == 1) + (e == 1) + (sw == 1) + (s == 1) + (se == 1);
    if (Mode("generation") && generation % 2 != 0) return c == 1 ? 1 : 0;
    if (Mode("quiescent") && count == 0 && c == 0) return 1;
    if (Mode("fpe") && generation == 5 && c == 1) {
        volatile std::int32_t numerator = 7 + generation;  // not 1: 1/x compiles to no division
        return numerator / g_zero;
    }
    if (Mode("stateful") && ++g_calls % 1000 == 0) return 1;
    return Life(c == 1 ? 1 : 0, count);
}

FAULTY_EXPORT void CASetup(std::int32_t* ruleKind, std::int32_t* stateCount, char*, char* text2) {
    *ruleKind = 2;
    *stateCount = 256;
    text2[0] = '\0';
}
