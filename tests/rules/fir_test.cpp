#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>

#include "fir/divisor_screen.h"
#include "grove/int_math.h"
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
    {"negative diagonals rank below the extra 0", {.nw = 2, .n = 1, .ne = 2, .sw = -1, .se = -1}, 1},
    {"contrast beyond the 32-bit difference",
     {kMin + 2, kMin + 2, kMin + 2, kMin + 2, 100, kMin + 2, kMin + 2, kMin + 2, kMin + 2},
     0},
};

TEST(Fir, Examples) {
    ExpectRuleCases("fir", kFirCases);
    // The generation never matters.
    EXPECT_EQ(NextState(-12345, {.n = 16, .c = 20}), 21);
}

// The steps read word for word, with a general sort and plain trial
// division: the model that the rule's tables and shortcuts must match.
CellState LiteralFir(const Neighbourhood& b) {
    const std::array<CellState, 8> neighbours = {b.nw, b.n, b.ne, b.w, b.e, b.sw, b.s, b.se};
    CellState t = 0;
    for (const CellState v : neighbours) t = WrapAdd(t, v);
    std::array<CellState, 8> ascending = neighbours;
    std::sort(ascending.begin(), ascending.end());
    const CellState largest = ascending[7];
    struct Side {
        CellState max, second, third, sum;
    };
    const auto side = [](CellState p, CellState q, CellState r, CellState u) {
        std::array<CellState, 5> v = {0, p, q, r, u};
        std::sort(v.begin(), v.end(), std::greater<>());
        return Side{v[0], v[1], v[2], WrapAdd(WrapAdd(v[0], v[1]), WrapAdd(v[2], v[3]))};
    };
    const Side o = side(b.n, b.w, b.e, b.s);
    const Side d = side(b.nw, b.ne, b.sw, b.se);
    bool hasRaised = false;
    CellState raised = 0;
    for (const CellState v : neighbours) {
        if (v > 1 && (!hasRaised || v < raised)) {
            raised = v;
            hasRaised = true;
        }
    }
    constexpr CellState kMasks[] = {15, 31, 63, 127, 255};
    const auto isMask = [&](CellState v) {
        return std::find(std::begin(kMasks), std::end(kMasks), v) != std::end(kMasks);
    };
    const auto differ = [](CellState x, CellState y) { return std::int64_t{x} - y; };
    const CellState c = b.c;

    CellState occupied = isMask(c) ? c : 0;
    if (t == 8) {
        occupied = WrapSub(c, 1);
    } else if (t == 10) {
        occupied = 2;
    }
    if (TrialDivisionScreen(t) == 0 && t >= 14) occupied = WrapAdd(c, 1);
    CellState empty = 0;
    if (d.sum == 2 && o.max != 0 && o.second == 0) empty = 1;
    if (o.sum > 0 && d.sum > 1 && o.max < 3 && o.second == 0 && d.max < 3 && d.second < 3 && d.third == 0) empty = 1;
    if (t == 5) empty = 1;
    if (TrialDivisionScreen(t) != 0 && t >= 11 && TrialDivisionScreen(o.sum) != 0 && TrialDivisionScreen(d.sum) == 0 &&
        hasRaised) {
        empty = raised - 1;
    }
    for (const CellState p : kMasks) {
        if (t > 0 && t % p == 0) {
            empty = 0;
            if (c != p) occupied = 0;
        }
    }
    if (occupied > 1 && isMask(largest)) occupied = 1;
    if ((d.max != 0 && o.max != 0 && (differ(d.max, o.max) >= 192 || differ(o.max, d.max) >= 192)) ||
        (d.max != 0 && d.second != 0 && differ(d.max, d.second) >= 192) ||
        (o.max != 0 && o.second != 0 && differ(o.max, o.second) >= 192) ||
        (c != 0 && largest != 0 && differ(c, largest) >= 192)) {
        occupied = 0;
        empty = 0;
    }
    if (largest < 4 && ascending[2] == 1) empty = 2;
    if (c == 1) {
        if (largest <= 4 && ascending[3] == 1) occupied = 1;
    } else if (c > 1) {
        if (largest <= 32 && ascending[2] == 1) occupied = WrapAdd(c, 1);
    }
    if (empty < 0 || empty > 255) empty = 0;
    if (occupied < 0 || occupied > 255) occupied = 0;
    return c != 0 ? occupied : empty;
}

void ExpectLiteral(const Neighbourhood& b) {
    ASSERT_EQ(NextState(0, b), LiteralFir(b)) << b;
}

// Every block of low states, mask 15 and a contrast-free high state, for a
// few cells: the births, the sparse tests and the masks in all arrangements.
TEST(Fir, MatchesLiteralStepsOnEveryLowBlock) {
    constexpr CellState kAlphabet[] = {0, 1, 2, 4, 15};
    constexpr CellState kCells[] = {0, 1, 3, 15};
    ForEveryBlock(kAlphabet, kCells, ExpectLiteral);
}

// Random blocks of every density, valid and invalid: contrasts, large
// totals, negative states and the extremes of the range.
TEST(Fir, MatchesLiteralStepsOnRandomBlocks) {
    std::mt19937 engine(7);
    const auto pick = [&](std::uint32_t n) { return static_cast<CellState>(engine() % n); };
    for (int block = 0; block < 400000; ++block) {
        const bool valid = block % 4 != 0;
        const auto density = engine() % 9;
        const auto state = [&]() -> CellState {
            if (engine() % 8 >= density) return 0;
            switch (engine() % 6) {
                case 0: return 1 + pick(4);
                case 1: return 1 + pick(40);
                case 2: return std::array<CellState, 5>{15, 31, 63, 127, 255}[engine() % 5];
                case 3: return 160 + pick(96);
                case 4: return pick(256);
                default:
                    if (valid) return 1 + pick(2);
                    return std::array<CellState, 8>{-1,   -2,   -300, 256,
                                                    2053, kMin, kMax, pick(65536) - 32768}[engine() % 8];
            }
        };
        ExpectLiteral({state(), state(), state(), state(), state(), state(), state(), state(), state()});
    }
}

}  // namespace
}  // namespace grove::test
