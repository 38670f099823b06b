#include <limits>

#include "rule_cases.h"

namespace grove::test {
namespace {

constexpr std::int32_t kMinGeneration = std::numeric_limits<std::int32_t>::min();

constexpr RuleCase kRowanCases[] = {
    {"state 1 born", {.n = 1, .w = 1, .e = 1}, 1, 7},
    {"state 1 survives", {.n = 1, .c = 1, .e = 1}, 1, 7},
    {"uniform 5, not due", {.n = 5, .w = 5, .e = 5}, 0, 3},
    {"uniform 5, generation 0", {.n = 5, .w = 5, .e = 5}, 5, 0},
    {"uniform 5, due", {.n = 5, .w = 5, .e = 5}, 5, 10},
    {"uniform 5, due at a negative generation", {.n = 5, .w = 5, .e = 5}, 5, -10},
    {"uniform 5, not due at a negative generation", {.n = 5, .w = 5, .e = 5}, 0, -3},
    {"mixed: the XOR", {.n = 1, .w = 2, .e = 4}, 7, 7},
    {"mixed, XOR 0: the highest state", {.n = 1, .w = 2, .e = 3}, 3, 7},
    {"uniform 9, due, one neighbour", {.n = 9, .c = 9}, 0, 9},
    {"uniform 9, not due", {.n = 9, .c = 9}, 9, 10},
    {"mixed block, pace 1", {.n = 3, .c = 9}, 0, 10},
    {"the cell breaks a uniform neighbourhood", {.n = 3, .c = 1}, 0, 10},
    {"mixed block survives", {.n = 1, .c = 200, .s = 1}, 200, 13},
    {"uniform 7, not due, crowded", {.n = 7, .w = 7, .c = 7, .e = 7, .s = 7}, 7, 11},
    {"uniform 7, due, crowded", {.n = 7, .w = 7, .c = 7, .e = 7, .s = 7}, 0, 14},
    {"lone 5, due", {.c = 5}, 0, 5},
    {"lone 5, not due", {.c = 5}, 5, 6},
    {"kept state out of range", {.n = 1, .c = 300, .s = 1}, 0, 3},
    // A state of -1 makes the block mixed: pace 1, due in every generation.
    {"cell -1 at the most negative generation", {.c = -1}, 0, kMinGeneration},
    {"neighbour -1 at the most negative generation", {.n = -1, .c = 5}, 0, kMinGeneration},
    {"uniform 3 at the most negative generation", {.n = 3, .c = 3}, 3, kMinGeneration},
};

TEST(Rowan, Examples) { ExpectRuleCases("rowan", kRowanCases); }

}  // namespace
}  // namespace grove::test
