// fir: the divisor screen, examples, and the rule against a literal reading
// and an independent reference.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>

#include "grove/int_math.h"
#include "grove/totals.h"
#include "rule_cases.h"
#include "total_blocks.h"

namespace grove::test {
namespace {

using namespace totals;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Independent of trial division's stopping rule: a number passes when it is
// below 1, or 1, or a prime other than 2.
std::int32_t ReferenceScreen(std::int32_t x) {
    // Zero and negative numbers come back unchanged, so 0 reads as a failure and -7 as a pass.
    if (x < 1) return x;
    // Tries each divisor up to x - 1 with no stop at the square root: 9 fails at d = 3, while 7
    // gets through 2 to 6 and passes. The cost grows with x, which suits the range up to 3000
    // below but not a large prime such as kMax.
    for (std::int32_t d = 2; d < x; ++d) {
        if (x % d == 0) return 0;
    }
    // The loop body runs for neither 1 nor 2. 1 passes, but 2 is prime and has to be turned away
    // here.
    return x == 2 ? 0 : x;
}

TEST(DivisorScreen, Examples) {
    struct Case {
        std::int32_t x;
        std::int32_t expected;
    };
    // The square of a prime fails only if the root itself is tried: 121 has no smaller divisor
    // than 11, and 46337 * 46337 = 2147117569 still fits in 32 bits. 2040 is eight neighbours of
    // 255, the largest total of valid states; 2041 and 2053 lie just beyond it.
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

// Neighbours left out are empty. Several results come from one step overriding another: with n =
// 63 and c = 63, the composite total raises the cell to 64, the multiple of its own mask spares
// it, and the mask neighbour then caps it at 1.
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
    const CellState t = ReferenceTotal(b);
    // Zeros and duplicates stay in the sorted list, so a position works as a count: ascending[2]
    // == 1 means that at most two neighbours are below 1, and ascending[3] == 1 at most three.
    std::array<CellState, 8> ascending = neighbours;
    std::sort(ascending.begin(), ascending.end());
    const CellState largest = ascending[7];
    // The side figures rank an extra 0 along with the four cells. Diagonals 2, 2, -1, -1 therefore
    // have a third largest of 0, not -1, and still pass the d.third == 0 test below.
    const ReferenceSide o = ReferenceSideOf(b.n, b.w, b.e, b.s);
    const ReferenceSide d = ReferenceSideOf(b.nw, b.ne, b.sw, b.se);
    const std::optional<std::int32_t> smallestRaised = ReferenceSmallestRaised(b);
    const bool hasRaised = smallestRaised.has_value();
    // The 0 only fills in for a missing value. Without the hasRaised test in the odd-prime step,
    // it would replace an earlier birth with -1.
    const CellState raised = smallestRaised.value_or(0);
    constexpr CellState kMasks[] = {15, 31, 63, 127, 255};
    const auto isMask = [&](CellState v) {
        return std::find(std::begin(kMasks), std::end(kMasks), v) != std::end(kMasks);
    };
    // Widening x first makes the subtraction 64-bit. For 100 and kMin + 2 the difference is
    // 2147483746, which does not fit in 32 bits.
    const auto differ = [](CellState x, CellState y) { return std::int64_t{x} - y; };
    const CellState c = b.c;

    // Two candidates are built side by side, and later steps overwrite earlier ones, so the order
    // of the steps is part of the rule. By default a mask state holds and other cells empty: at
    // total 13, 15 stays 15 and 5 becomes 0.
    CellState occupied = isMask(c) ? c : 0;
    if (t == 8) {
        occupied = WrapSub(c, 1);
    } else if (t == 10) {
        occupied = 2;
    }
    // The screen also gives 0 for totals 0 and 2 and for small composites, so the bound of 14
    // keeps those from raising the cell. It also leaves the results for totals 8 and 10 in place.
    if (TrialDivisionScreen(t) == 0 && t >= 14) occupied = WrapAdd(c, 1);
    CellState empty = 0;
    if (d.sum == 2 && o.max != 0 && o.second == 0) empty = 1;
    // One low orthogonal with one or two low diagonals: nw = 2, n = 1, ne = 1 has a diagonal sum
    // of 3, which the test for exactly 2 above misses, and is born here as 1.
    if (o.sum > 0 && d.sum > 1 && o.max < 3 && o.second == 0 && d.max < 3 && d.second < 3 && d.third == 0) empty = 1;
    if (t == 5) empty = 1;
    // For nw = 4, n = 3, ne = 4 the total 11 passes, the orthogonal sum 3 passes and the diagonal
    // sum 8 fails, so the birth is 3 - 1 = 2. An orthogonal sum of 0 or 2 blocks the copy.
    if (TrialDivisionScreen(t) != 0 && t >= 11 && TrialDivisionScreen(o.sum) != 0 && TrialDivisionScreen(d.sum) == 0 &&
        hasRaised) {
        empty = raised - 1;
    }
    for (const CellState p : kMasks) {
        // A total of 0 is divisible by every mask, so without t > 0 a lone 15 would be emptied by
        // 31. The cell must equal each mask that divides the total: at total 255 a 15 is spared by
        // 15 but cleared by 255.
        if (t > 0 && t % p == 0) {
            empty = 0;
            if (c != p) occupied = 0;
        }
    }
    // Runs after the multiples, so a candidate they cleared stays 0 and only a surviving one is
    // capped.
    if (occupied > 1 && isMask(largest)) occupied = 1;
    // A zero on either side of a comparison switches it off. Diagonal against orthogonal is tested
    // both ways; the centre counts only when it is the higher one, so a low cell beside a high
    // neighbour is not emptied by this step.
    if ((d.max != 0 && o.max != 0 && (differ(d.max, o.max) >= 192 || differ(o.max, d.max) >= 192)) ||
        (d.max != 0 && d.second != 0 && differ(d.max, d.second) >= 192) ||
        (o.max != 0 && o.second != 0 && differ(o.max, o.second) >= 192) ||
        (c != 0 && largest != 0 && differ(c, largest) >= 192)) {
        occupied = 0;
        empty = 0;
    }
    // Comes after the clearing steps and can bring a birth back: neighbours 0, 0, 1, 2, 3, 3, 3, 3
    // total 15, which cleared the candidate, yet the result is 2.
    if (largest < 4 && ascending[2] == 1) empty = 2;
    if (c == 1) {
        // State 1 tolerates three empty neighbours where higher states tolerate two. Five
        // neighbours of 1 keep it; with four, ascending[3] is 0 and the earlier candidate stands.
        if (largest <= 4 && ascending[3] == 1) occupied = 1;
    } else if (c > 1) {
        if (largest <= 32 && ascending[2] == 1) occupied = WrapAdd(c, 1);
    }
    // The old state picks the candidate, and a negative centre counts as occupied. A raised 255
    // becomes 256 here and drops to 0.
    return c != 0 ? ZeroOutsideStates(occupied) : ZeroOutsideStates(empty);
}

// Every block of low states, mask 15 and a contrast-free high state, for a
// few cells: the births, the sparse tests and the masks in all arrangements.
TEST(Fir, MatchesLiteralStepsOnEveryLowBlock) {
    // Five values in eight positions with four cells make 390625 * 4 = 1562500 blocks. A sixth
    // value would take that to about 6.7 million.
    constexpr CellState kAlphabet[] = {0, 1, 2, 4, 15};
    constexpr CellState kCells[] = {0, 1, 3, 15};
    ForEveryBlock(kAlphabet, kCells, ExpectLiteral<LiteralFir>);
}

constexpr CellState kMaskStates[] = {15, 31, 63, 127, 255};

// Random blocks of every density, valid and invalid: contrasts, large
// totals, negative states and the extremes of the range.
TEST(Fir, MatchesLiteralStepsOnRandomBlocks) {
    ForRandomTotalBlocks(7, kMaskStates, ExpectLiteral<LiteralFir>);
}

}  // namespace
}  // namespace grove::test

// An independent reference that follows the rule's steps one by one, with
// none of the rule's shortcuts: general sorts, plain loops, wrapping sums,
// exact trial division.
namespace grove::test {
namespace {

// The mask set is also spelled out in LiteralFir, in kMaskStates and in step 7 below, so a change
// to it has to reach all of them.
bool ReferenceIsMaskState(std::int32_t v) { return v == 15 || v == 31 || v == 63 || v == 127 || v == 255; }

// Keeps an occupied and an empty candidate through all steps and lets c choose at the end. The
// steps must stay in order, since each may overwrite what the earlier ones left.
CellState ReferenceFir(const Neighbourhood& b) {
    // 1. Figures.
    const std::int32_t total = ReferenceTotal(b);
    std::array<std::int32_t, 8> ascending = {b.nw, b.n, b.ne, b.w, b.e, b.sw, b.s, b.se};
    std::sort(ascending.begin(), ascending.end());
    const std::int32_t largest = ascending[7];
    const std::int32_t thirdSmallest = ascending[2];
    const std::int32_t fourthSmallest = ascending[3];
    // Five values from four cells: the extra 0 takes part in the ranking, and the sum takes the
    // top four. A single negative cell is thus the one left out: diagonals -1, 13, 0, 0 sum to 13,
    // not 12.
    const auto orth = ReferenceFiveDescending(b.n, b.w, b.e, b.s);
    const std::int32_t orthMax = orth[0];
    const std::int32_t orthSecond = orth[1];
    const std::int32_t orthSum = ReferenceTopFourSum(orth);
    const auto diag = ReferenceFiveDescending(b.nw, b.ne, b.sw, b.se);
    const std::int32_t diagMax = diag[0];
    const std::int32_t diagSecond = diag[1];
    const std::int32_t diagThird = diag[2];
    const std::int32_t diagSum = ReferenceTopFourSum(diag);
    const std::optional<std::int32_t> raised = ReferenceSmallestRaised(b);
    const bool hasRaised = raised.has_value();
    const std::int32_t smallestRaised = raised.value_or(0);
    const std::int32_t c = b.c;
    const std::int32_t screenedTotal = ReferenceDivisorScreen(total);

    // 2.-4. Occupied candidate.
    std::int64_t occupied = ReferenceIsMaskState(c) ? c : 0;
    if (total == 8) {
        occupied = std::int64_t{c} - 1;
    } else if (total == 10) {
        occupied = 2;
    }
    if (screenedTotal == 0 && total >= 14) occupied = std::int64_t{c} + 1;

    // 5. Empty candidate.
    std::int64_t empty = 0;
    if (diagSum == 2 && orthMax != 0 && orthSecond == 0) empty = 1;
    if (orthSum > 0 && diagSum > 1 && orthMax < 3 && orthSecond == 0 && diagMax < 3 && diagSecond < 3 &&
        diagThird == 0) {
        empty = 1;
    }
    if (total == 5) empty = 1;

    // 6. Odd-prime copy.
    if (screenedTotal != 0 && total >= 11 && ReferenceDivisorScreen(orthSum) != 0 &&
        ReferenceDivisorScreen(diagSum) == 0 && hasRaised) {
        empty = std::int64_t{smallestRaised} - 1;
    }

    // 7. Multiples of the mask states.
    for (const std::int32_t p : {15, 31, 63, 127, 255}) {
        if (total > 0 && total % p == 0) {
            empty = 0;
            if (c != p) occupied = 0;
        }
    }

    // 8. Mask neighbour.
    if (occupied > 1 && ReferenceIsMaskState(largest)) occupied = 1;

    // 9. Contrast limits, differences taken exactly.
    const auto differsBy192 = [](std::int64_t a, std::int64_t b2) { return a - b2 >= 192 || b2 - a >= 192; };
    bool contrast = false;
    if (diagMax != 0 && orthMax != 0 && differsBy192(diagMax, orthMax)) contrast = true;
    if (diagMax != 0 && diagSecond != 0 && std::int64_t{diagMax} - diagSecond >= 192) contrast = true;
    if (orthMax != 0 && orthSecond != 0 && std::int64_t{orthMax} - orthSecond >= 192) contrast = true;
    if (c != 0 && largest != 0 && std::int64_t{c} - largest >= 192) contrast = true;
    // Clears both candidates but does not end the rule. A cell of 250 among six neighbours of 1
    // differs by 249 and is cleared here, then step 10 sets it to 251.
    if (contrast) {
        empty = 0;
        occupied = 0;
    }

    // 10. Sparse neighbourhoods.
    if (largest < 4 && thirdSmallest == 1) empty = 2;
    if (c == 1) {
        if (largest <= 4 && fourthSmallest == 1) occupied = 1;
    } else if (c > 1) {
        if (largest <= 32 && thirdSmallest == 1) occupied = std::int64_t{c} + 1;
    }

    // 11. Range. 12. Result.
    return static_cast<CellState>(c != 0 ? ZeroOutsideStates(occupied) : ZeroOutsideStates(empty));
}

}  // namespace
}  // namespace grove::test

namespace grove::test {
namespace {

// Blocks drawn toward what the rule singles out: sparse low states, mask
// states and totals near 5, 8, 10, 14 and their multiples, contrasts near
// 192, plus a small share of full-range values (those totals are often large
// primes, which the exact path screens slowly).
TotalBlockSource FirBlocks() {
    const auto marked = [](TotalBlockSource& s) {
        // Repeated entries are weights: 0 fills four of the 38 places and 1 three. Most larger
        // values sit on or next to a mask state or 192, to hit both sides of each limit.
        static constexpr std::int32_t kMarked[] = {0,  0,  0,  0,  1,  1,   1,   2,   2,   3,   4,   5,   6,
                                                   7,  8,  9,  10, 12, 13,  14,  15,  16,  30,  31,  32,  33,
                                                   62, 63, 64, 126, 127, 128, 191, 192, 193, 240, 254, 255};
        return kMarked[s.Below(std::size(kMarked))];
    };
    // A few negative neighbours test the literal figures.
    const auto sparse = [](TotalBlockSource& s) {
        // Of 16 picks, eight give an empty cell, seven a state from 1 to 4 and one a value from -1
        // to -4.
        const auto pick = s.Below(16);
        return pick < 8 ? 0 : pick < 15 ? 1 + s.Below(4) : -1 - s.Below(4);
    };
    // Mixes empty cells, 1 to 64 and 188 to 255. A high and a low value differ by 124 to 254, so
    // contrasts fall on both sides of 192.
    const auto spread = [](TotalBlockSource& s) {
        const auto pick = s.Below(3);
        return pick == 0 ? 0 : pick == 1 ? 1 + s.Below(64) : 188 + s.Below(68);
    };
    const auto high = [](TotalBlockSource& s) { return 250 + s.Below(6); };
    return TotalBlockSource(20261214, marked,
                            {{8, &TotalBlockSource::Cancelling}, {30, sparse}, {60, marked}, {80, spread}},
                            {marked, high});
}

// LiteralFir and ReferenceFir are separate readings of the same rule, so a change to the rule has
// to be made in both.
TEST(Fir, MatchesIndependentReference) { ExpectTotalRuleMatchesReference("fir", FirBlocks(), ReferenceFir); }

}  // namespace
}  // namespace grove::test
