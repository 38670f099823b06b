#include <cstdint>
#include <limits>

#include "fir/divisor_screen.h"
#include "rule_cases.h"

namespace grove::test {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Independent of trial division's stopping rule: a number passes when it is
// below 1, or 1, or a prime other than 2.
std::int32_t ReferenceScreen(std::int32_t x) {
    if (x < 1) return x;
    for (std::int32_t d = 2; d < x; ++d) {
        if (x % d == 0) return 0;
    }
    return x == 2 ? 0 : x;
}

TEST(DivisorScreen, Examples) {
    struct Case {
        std::int32_t x;
        std::int32_t expected;
    };
    constexpr Case kCases[] = {
        {1, 1},       {2, 0},          {3, 3},       {4, 0},       {0, 0},       {-7, -7},
        {9, 0},       {25, 0},         {121, 0},     {2039, 2039}, {2021, 0},    {2025, 0},
        {2040, 0},    {2041, 0},       {2053, 2053}, {kMin, kMin}, {kMax, kMax}, {46337 * 46337, 0},
        {65535, 0},   {65537, 65537},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(DivisorScreen(c.x), c.expected);
        EXPECT_EQ(TrialDivisionScreen(c.x), c.expected);
    }
}

TEST(DivisorScreen, TableMatchesTrialDivisionAroundEveryTotal) {
    for (std::int32_t x = -10; x <= 3000; ++x) {
        SCOPED_TRACE(x);
        ASSERT_EQ(DivisorScreen(x), ReferenceScreen(x));
        ASSERT_EQ(TrialDivisionScreen(x), ReferenceScreen(x));
    }
}

constexpr RuleCase kFirCases[] = {
    {"all empty", {}, 0},

    // Births.
    {"total 5", {.nw = 1, .n = 1, .ne = 1, .w = 1, .e = 1}, 1},
    {"one orthogonal, diagonals of 2", {.nw = 1, .n = 1, .ne = 1}, 1},
    {"three occupied diagonals", {.nw = 1, .n = 1, .ne = 1, .se = 1}, 0},
    {"six low neighbours", {.nw = 1, .n = 1, .ne = 1, .w = 1, .e = 1, .sw = 1}, 2},
    {"eight low neighbours", {1, 1, 1, 1, 0, 1, 1, 1, 1}, 2},
    {"one orthogonal, one diagonal of 2", {.nw = 2, .n = 2}, 1},
    {"low orthogonal and diagonals", {.nw = 2, .n = 1, .ne = 1}, 1},
    {"odd prime copies smallest raised", {.nw = 4, .n = 3, .ne = 4}, 2},
    {"odd prime copy of 5", {.nw = 5, .n = 1, .ne = 5}, 4},
    {"odd prime 13", {.n = 3, .ne = 10}, 2},
    {"total 2", {.n = 1, .ne = 1}, 0},
    {"orthogonal sum 2 fails the screen", {.nw = 9, .n = 2}, 0},
    {"total 14, diagonals of 2", {.nw = 1, .n = 12, .ne = 1}, 1},
    {"total 15 is a multiple of a mask", {.nw = 1, .n = 13, .ne = 1}, 0},
    {"odd prime 37", {.nw = 34, .n = 3}, 2},
    {"odd prime 31 is a mask", {.nw = 28, .n = 3}, 0},
    {"six low, seventh 3", {.nw = 1, .n = 1, .ne = 1, .w = 1, .e = 1, .sw = 1, .s = 3}, 2},
    {"six low, seventh 4", {.nw = 1, .n = 1, .ne = 1, .w = 1, .e = 1, .sw = 1, .s = 4}, 0},

    // Occupied cells driven by the total.
    {"total 8 lowers", {.n = 4, .c = 5, .s = 4}, 4},
    {"total 10 sets 2", {.n = 5, .c = 5, .s = 5}, 2},
    {"composite 14 raises", {.n = 7, .c = 5, .s = 7}, 6},
    {"prime 13 empties", {.n = 6, .c = 5, .s = 7}, 0},
    {"state 1 lowered to 0", {.n = 4, .c = 1, .s = 4}, 0},
    {"composite 16 raises", {.n = 16, .c = 20}, 21},

    // Mask states.
    {"mask state holds", {.n = 6, .c = 15, .s = 7}, 15},
    {"mask beside mask neighbours", {.n = 15, .c = 15, .s = 15}, 1},
    {"mask on its own multiple", {.n = 15, .c = 15}, 1},
    {"multiple of another mask", {.n = 15, .c = 7}, 0},
    {"multiple of a different mask", {.n = 15, .c = 31}, 0},
    {"mask neighbour caps at 1", {.n = 15, .c = 20, .e = 1}, 1},
    {"total 2040 empties 200", {255, 255, 255, 255, 200, 255, 255, 255, 255}, 0},
    {"total 2040 empties 255", {255, 255, 255, 255, 255, 255, 255, 255, 255}, 0},
    {"63 on its own multiple", {.n = 63, .c = 63}, 1},
    {"255 is also a multiple of 15", {.n = 255, .c = 15}, 0},

    // Range and contrast.
    {"255 raised leaves the range", {.n = 7, .c = 255, .s = 7}, 0},
    {"255 raised by the sparse test", {.nw = 1, .n = 1, .ne = 1, .w = 1, .c = 255, .e = 1, .sw = 1}, 0},
    {"contrast 195", {.nw = 5, .n = 200, .c = 100}, 0},
    {"contrast 191", {.nw = 9, .n = 200, .c = 100}, 101},
    {"cell far above its neighbours", {.n = 50, .c = 250}, 0},

    // Sparse neighbourhoods of occupied cells.
    {"state 1 with five low", {.nw = 1, .n = 1, .ne = 1, .w = 1, .c = 1, .e = 1}, 1},
    {"state 1 with four low", {.nw = 1, .n = 1, .ne = 1, .w = 1, .c = 1}, 0},
    {"state 3 with six low", {.nw = 1, .n = 1, .ne = 1, .w = 1, .c = 3, .e = 1, .sw = 1}, 4},
    {"five low and a 32", {.nw = 1, .n = 1, .ne = 1, .w = 1, .c = 2, .e = 1, .sw = 32}, 3},
    {"five low and a 36", {.nw = 1, .n = 1, .ne = 1, .w = 1, .c = 2, .e = 1, .sw = 36}, 0},

    // Invalid states: totals beyond the table, and the 0 in the side figures.
    {"composite total 2041", {.n = 2041, .c = 20}, 21},
    {"composite total 2047", {.n = 2047, .c = 20}, 21},
    {"prime total 2053", {.n = 2053, .c = 20}, 0},
    {"negative diagonal drops out of the sum", {.nw = -1, .n = 1, .ne = 13}, 0},
    {"contrast beyond the 32-bit difference",
     {kMin + 2, kMin + 2, kMin + 2, kMin + 2, 100, kMin + 2, kMin + 2, kMin + 2, kMin + 2},
     0},
};

TEST(Fir, Examples) {
    ExpectRuleCases("fir", kFirCases);
    // The generation never matters.
    EXPECT_EQ(NextState(-12345, {.n = 16, .c = 20}), 21);
}

}  // namespace
}  // namespace grove::test
