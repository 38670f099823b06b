#include "rule_cases.h"

namespace grove::test {
namespace {

constexpr RuleCase kElmCases[] = {
    {"empty block", {}, 0},
    {"lone cell empties", {.c = 5}, 0},
    {"two apart: OR", {.n = 5, .c = 9, .s = 6}, 7},
    {"two diagonals never touch", {.nw = 5, .c = 9, .se = 6}, 7},
    {"two orthogonals never touch", {.n = 5, .w = 6, .c = 9}, 7},
    {"touching with a shared bit keeps c", {.n = 5, .ne = 4, .c = 9}, 9},
    {"touching with a shared bit keeps empty", {.n = 5, .ne = 4}, 0},
    {"touching without a shared bit: OR", {.n = 5, .ne = 2, .c = 9}, 7},
    {"three: XOR of the block", {.n = 1, .e = 2, .s = 4}, 7},
    {"three with XOR 0 gives c", {.n = 1, .e = 2, .s = 3}, 0},
    {"three with XOR 0 gives c, occupied", {.n = 1, .c = 6, .e = 2, .s = 3}, 6},
    {"three with even parity", {.nw = 1, .n = 1, .ne = 1, .c = 5}, 4},
    {"three with odd parity", {.nw = 1, .n = 1, .c = 5, .s = 2}, 0},
    {"four occupied", {.nw = 1, .n = 2, .ne = 4, .w = 8, .c = 3}, 0},
    {"eight occupied", {1, 1, 1, 1, 1, 1, 1, 1, 1}, 0},
    {"full-range OR", {.n = -2147483647 - 1, .c = 9, .s = 1}, -2147483647},
    {"negative pair touching", {.n = -1, .ne = -1, .c = -5}, -5},
};

TEST(Elm, Examples) {
    ExpectRuleCases("elm", kElmCases);
    // The generation never matters.
    EXPECT_EQ(NextState(-12345, {.n = 5, .c = 9, .s = 6}), 7);
}

}  // namespace
}  // namespace grove::test
