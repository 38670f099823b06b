// willow: examples, and the rule against a literal reading and an
// independent reference.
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

constexpr RuleCase kWillowCases[] = {
    {"all empty", {}, 0},

    // Empty cells.
    {"total 5", {.nw = 1, .n = 1, .ne = 1, .w = 1, .e = 1}, 1},
    {"total 5 from one neighbour", {.n = 5}, 1},
    {"total 3", {.nw = 1, .n = 1, .ne = 1}, 0},
    {"six low neighbours", {.nw = 1, .n = 1, .ne = 1, .w = 1, .e = 1, .sw = 1}, 0},
    {"odd prime copies smallest raised", {.nw = 4, .n = 3, .ne = 4}, 2},
    {"odd prime copy of 5", {.nw = 5, .n = 1, .ne = 5}, 4},
    {"copy of a lone raised diagonal", {.nw = 10, .n = 1}, 9},
    {"copy skips the 1s", {.nw = 1, .n = 1, .ne = 9}, 8},
    {"orthogonal sum 3", {.nw = 8, .n = 1, .w = 1, .e = 1}, 7},
    {"odd prime 31 holds no mask", {.nw = 28, .n = 3}, 2},
    {"orthogonal sum 2 fails the screen", {.nw = 9, .n = 2}, 0},
    {"composite 15", {.n = 15}, 0},
    {"total 2040", {255, 255, 255, 255, 0, 255, 255, 255, 255}, 0},

    // Occupied cells.
    {"total 8 lowers", {.n = 4, .c = 5, .s = 4}, 4},
    {"total 8 on two diagonals", {.nw = 4, .c = 5, .se = 4}, 4},
    {"total 8 from one orthogonal", {.n = 8, .c = 5}, 4},
    {"total 8 from one diagonal is isolated", {.nw = 8, .c = 5}, 0},
    {"total 10 sets 2", {.n = 5, .c = 5, .s = 5}, 2},
    {"composite 14 raises", {.n = 7, .c = 5, .s = 7}, 6},
    {"composite 14 from one orthogonal", {.n = 14, .c = 5}, 6},
    {"composite 14 from one diagonal is isolated", {.nw = 14, .c = 5}, 0},
    {"prime 13 empties", {.n = 6, .c = 5, .s = 7}, 0},
    {"no state holds", {.n = 6, .c = 15, .s = 7}, 0},
    {"state 1 lowered to 0", {.n = 4, .c = 1, .s = 4}, 0},
    {"eight low neighbours", {1, 1, 1, 1, 9, 1, 1, 1, 1}, 8},
    {"composite 16", {.n = 8, .c = 9, .e = 8}, 10},
    {"254 raised", {.n = 7, .c = 254, .s = 7}, 255},
    {"255 raised leaves the range", {.n = 7, .c = 255, .s = 7}, 0},
    {"total 2040 raises", {255, 255, 255, 255, 200, 255, 255, 255, 255}, 201},

    // Invalid states: totals beyond the table, the 0 in the side figures,
    // and a second-largest state below 0.
    {"prime total 2053", {.nw = 2050, .n = 3}, 2},
    {"composite total 2041", {.n = 2041, .c = 20}, 21},
    {"prime total 2053 empties", {.n = 2053, .c = 20}, 0},
    {"negative diagonal drops out of the sum", {.nw = -1, .n = 1, .ne = 13}, 0},
    {"negative neighbours are no isolation", {15, -1, -1, -1, 5, -1, -1, -1, -1}, 4},
    {"negative cell", {.n = 4, .c = -3, .s = 4}, 0},
    {"extremes", {kMax, kMax, kMin, kMin, kMin, 1, 0, 0, 0}, 0},
};

TEST(Willow, Examples) {
    ExpectRuleCases("willow", kWillowCases);
    // The generation never matters.
    EXPECT_EQ(NextState(-12345, {.n = 8, .c = 9, .e = 8}), 10);
}

// The steps read word for word, with a general sort and plain trial
// division: the model that the rule's tables and shortcuts must match.
CellState LiteralWillow(const Neighbourhood& b) {
    const std::array<CellState, 8> neighbours = {b.nw, b.n, b.ne, b.w, b.e, b.sw, b.s, b.se};
    const CellState t = ReferenceTotal(b);
    std::array<CellState, 8> descending = neighbours;
    std::sort(descending.begin(), descending.end(), std::greater<>());
    const ReferenceSide o = ReferenceSideOf(b.n, b.w, b.e, b.s);
    const ReferenceSide d = ReferenceSideOf(b.nw, b.ne, b.sw, b.se);
    const std::optional<std::int32_t> smallestRaised = ReferenceSmallestRaised(b);
    const bool hasRaised = smallestRaised.has_value();
    const CellState raised = smallestRaised.value_or(0);
    const CellState c = b.c;

    CellState occupied = 0;
    if (t == 8) {
        occupied = WrapSub(c, 1);
    } else if (t == 10) {
        occupied = 2;
    }
    if (TrialDivisionScreen(t) == 0 && t >= 14) occupied = WrapAdd(c, 1);
    CellState empty = t == 5 ? 1 : 0;
    if (TrialDivisionScreen(t) != 0 && t >= 11 && TrialDivisionScreen(o.sum) != 0 && TrialDivisionScreen(d.sum) == 0 &&
        hasRaised) {
        empty = raised - 1;
    }
    if (descending[1] == 0 && o.max == 0) occupied = 0;
    return c != 0 ? ZeroOutsideStates(occupied) : ZeroOutsideStates(empty);
}

// Every block of a few low states, for a few cells: totals 5, 8 and 10,
// small primes and composites, and isolation in all arrangements.
TEST(Willow, MatchesLiteralStepsOnEveryLowBlock) {
    constexpr CellState kAlphabet[] = {0, 1, 2, 3, 8};
    constexpr CellState kCells[] = {0, 1, 5, 255};
    ForEveryBlock(kAlphabet, kCells, ExpectLiteral<LiteralWillow>);
}

// Random blocks of every density, valid and invalid: large totals,
// negative states and the extremes of the range.
TEST(Willow, MatchesLiteralStepsOnRandomBlocks) {
    ForRandomTotalBlocks(11, {}, ExpectLiteral<LiteralWillow>);
}

}  // namespace
}  // namespace grove::test

// An independent reference that follows the rule's steps one by one, with
// none of the rule's shortcuts: general sorts, plain loops, wrapping sums,
// exact trial division.
namespace grove::test {
namespace {

CellState ReferenceWillow(const Neighbourhood& b) {
    // 1. Figures.
    const std::int32_t total = ReferenceTotal(b);
    std::array<std::int32_t, 8> descending = {b.nw, b.n, b.ne, b.w, b.e, b.sw, b.s, b.se};
    std::sort(descending.begin(), descending.end(), std::greater<>());
    const std::int32_t secondLargest = descending[1];
    const auto orth = ReferenceFiveDescending(b.n, b.w, b.e, b.s);
    const std::int32_t orthMax = orth[0];
    const std::int32_t orthSum = ReferenceTopFourSum(orth);
    const auto diag = ReferenceFiveDescending(b.nw, b.ne, b.sw, b.se);
    const std::int32_t diagSum = ReferenceTopFourSum(diag);
    const std::optional<std::int32_t> raised = ReferenceSmallestRaised(b);
    const bool hasRaised = raised.has_value();
    const std::int32_t smallestRaised = raised.value_or(0);
    const std::int32_t c = b.c;
    const std::int32_t screenedTotal = ReferenceDivisorScreen(total);

    // 2.-4. Occupied candidate.
    std::int64_t occupied = 0;
    if (total == 8) {
        occupied = std::int64_t{c} - 1;
    } else if (total == 10) {
        occupied = 2;
    }
    if (screenedTotal == 0 && total >= 14) occupied = std::int64_t{c} + 1;

    // 5. Empty candidate.
    std::int64_t empty = total == 5 ? 1 : 0;

    // 6. Odd-prime copy.
    if (screenedTotal != 0 && total >= 11 && ReferenceDivisorScreen(orthSum) != 0 &&
        ReferenceDivisorScreen(diagSum) == 0 && hasRaised) {
        empty = std::int64_t{smallestRaised} - 1;
    }

    // 7. Isolation.
    if (secondLargest == 0 && orthMax == 0) occupied = 0;

    // 8. Range. 9. Result.
    return static_cast<CellState>(c != 0 ? ZeroOutsideStates(occupied) : ZeroOutsideStates(empty));
}

// Blocks drawn toward what the rule singles out: sparse and isolated cells,
// totals near 5, 8, 10, 11 and 14, odd-prime totals, plus a small share of
// full-range values (those totals are often large primes, which the exact
// path screens slowly) and of values near the ends of the range whose
// wrapping totals are small.
TotalBlockSource WillowBlocks() {
    const auto small = [](TotalBlockSource& s) {
        const auto pick = s.Below(4);
        if (pick < 2) return 1 + s.Below(4);
        if (pick == 2) return 1 + s.Below(16);
        return 1 + s.Below(255);
    };
    // At most two or three neighbours occupied: isolation and sparse totals.
    // A few negative neighbours test the literal figures.
    const auto sparse = [small](TotalBlockSource& s) {
        const auto pick = s.Below(16);
        return pick < 4 ? small(s) : pick == 4 ? -small(s) : 0;
    };
    const auto half = [small](TotalBlockSource& s) { return s.Below(2) == 0 ? 0 : small(s); };
    const auto high = [](TotalBlockSource& s) { return 250 + s.Below(6); };
    return TotalBlockSource(20261214, small, {{9, &TotalBlockSource::Cancelling}, {40, sparse}, {80, half}}, {high});
}

TEST(Willow, MatchesIndependentReference) {
    ExpectTotalRuleMatchesReference("willow", WillowBlocks(), ReferenceWillow);
}

}  // namespace
}  // namespace grove::test
