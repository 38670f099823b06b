#include <limits>

#include "rule_cases.h"

namespace grove::test {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

constexpr RuleCase kJuniperCases[] = {
    {"empty block", {}, 0},
    {"lone cell dies", {.c = 1}, 0},
    {"born on an odd generation too", {.nw = 2, .n = 2, .ne = 2}, 2, 1},
    {"two planes born", {.nw = 3, .n = 3, .ne = 3}, 3},
    {"every plane has one: all die", {.nw = 255, .c = 255}, 0},
    {"two in planes 0 and 2 survive", {.n = 5, .c = 5, .s = 5}, 5},
    {"four: overcrowded", {.n = 1, .w = 1, .c = 1, .e = 1, .s = 1}, 0},
    {"eight: overcrowded", {1, 1, 1, 1, 1, 1, 1, 1, 1}, 0},
    {"planes apart", {.nw = 1, .n = 1, .ne = 3, .w = 2, .c = 2, .e = 128, .sw = 128, .s = 128}, 131},
    // Outside 0..255.
    {"bits above 7 drop out", {.nw = 0x101, .n = 0x201, .ne = 0x401, .c = 0x800}, 1},
    {"negative neighbour counts -1", {.nw = 1, .n = 1, .ne = 1, .w = 1, .e = -1}, 1},
    {"negative neighbours in several planes", {.nw = 7, .n = 7, .ne = 7, .e = -6}, 1},
    {"negative centre reads its magnitude", {.n = 2, .c = -2, .s = 2}, 2},
    {"most negative has no plane bits", {.nw = kMin, .n = 1, .ne = 1, .w = 1}, 1},
};

TEST(Juniper, Examples) {
    ExpectRuleCases("juniper", kJuniperCases);
    EXPECT_EQ(NextState(-7, {.nw = 3, .n = 3, .ne = 3}), 3);
}

}  // namespace
}  // namespace grove::test
