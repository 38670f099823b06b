#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>

#include "grove/int_math.h"
#include "grove/totals.h"
#include "rule_cases.h"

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
    CellState t = 0;
    for (const CellState v : neighbours) t = WrapAdd(t, v);
    std::array<CellState, 8> descending = neighbours;
    std::sort(descending.begin(), descending.end(), std::greater<>());
    struct Side {
        CellState max, sum;
    };
    const auto side = [](CellState p, CellState q, CellState r, CellState u) {
        std::array<CellState, 5> v = {0, p, q, r, u};
        std::sort(v.begin(), v.end(), std::greater<>());
        return Side{v[0], WrapAdd(WrapAdd(v[0], v[1]), WrapAdd(v[2], v[3]))};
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
    if (empty < 0 || empty > 255) empty = 0;
    if (occupied < 0 || occupied > 255) occupied = 0;
    return c != 0 ? occupied : empty;
}

void ExpectLiteral(const Neighbourhood& b) {
    ASSERT_EQ(NextState(0, b), LiteralWillow(b)) << b;
}

// Every block of a few low states, for a few cells: totals 5, 8 and 10,
// small primes and composites, and isolation in all arrangements.
TEST(Willow, MatchesLiteralStepsOnEveryLowBlock) {
    constexpr CellState kAlphabet[] = {0, 1, 2, 3, 8};
    constexpr CellState kCells[] = {0, 1, 5, 255};
    ForEveryBlock(kAlphabet, kCells, ExpectLiteral);
}

// Random blocks of every density, valid and invalid: large totals,
// negative states and the extremes of the range.
TEST(Willow, MatchesLiteralStepsOnRandomBlocks) {
    std::mt19937 engine(11);
    const auto pick = [&](std::uint32_t n) { return static_cast<CellState>(engine() % n); };
    for (int block = 0; block < 400000; ++block) {
        const bool valid = block % 4 != 0;
        const auto density = engine() % 9;
        const auto state = [&]() -> CellState {
            if (engine() % 8 >= density) return 0;
            switch (engine() % 5) {
                case 0: return 1 + pick(4);
                case 1: return 1 + pick(40);
                case 2: return 160 + pick(96);
                case 3: return pick(256);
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

// An independent reference that follows the rule's steps one by one, with
// none of the rule's shortcuts: general sorts, plain loops, wrapping sums,
// exact trial division.
namespace grove::test {
namespace {

// Trial division by 2, 3, 4, ...: x when no divisor is found, else 0;
// values below 1 come back unchanged.
std::int32_t ReferenceDivisorScreen(std::int32_t x) {
    if (x < 1) return x;
    for (std::int64_t d = 2;; ++d) {
        if (x % d == 0) return 0;
        if (d * d > x) return x;
    }
}

std::int32_t ReferenceWrappingSum(std::initializer_list<std::int32_t> values) {
    std::uint32_t sum = 0;
    for (const std::int32_t v : values) sum += static_cast<std::uint32_t>(v);
    return static_cast<std::int32_t>(sum);
}

// The five values 0, a, b, c, d sorted largest first.
std::array<std::int32_t, 5> ReferenceFiveDescending(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    std::array<std::int32_t, 5> v = {0, a, b, c, d};
    std::sort(v.begin(), v.end(), std::greater<>());
    return v;
}

CellState ReferenceWillow(const Neighbourhood& b) {
    // 1. Figures.
    const std::int32_t total = ReferenceWrappingSum({b.nw, b.n, b.ne, b.w, b.e, b.sw, b.s, b.se});
    std::array<std::int32_t, 8> descending = {b.nw, b.n, b.ne, b.w, b.e, b.sw, b.s, b.se};
    std::sort(descending.begin(), descending.end(), std::greater<>());
    const std::int32_t secondLargest = descending[1];
    const auto orth = ReferenceFiveDescending(b.n, b.w, b.e, b.s);
    const std::int32_t orthMax = orth[0];
    const std::int32_t orthSum = ReferenceWrappingSum({orth[0], orth[1], orth[2], orth[3]});
    const auto diag = ReferenceFiveDescending(b.nw, b.ne, b.sw, b.se);
    const std::int32_t diagSum = ReferenceWrappingSum({diag[0], diag[1], diag[2], diag[3]});
    bool hasRaised = false;
    std::int32_t smallestRaised = 0;
    for (const std::int32_t v : descending) {
        if (v > 1 && (!hasRaised || v < smallestRaised)) {
            hasRaised = true;
            smallestRaised = v;
        }
    }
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

    // 8. Range.
    if (empty < 0 || empty > 255) empty = 0;
    if (occupied < 0 || occupied > 255) occupied = 0;

    // 9. Result.
    return static_cast<CellState>(c != 0 ? occupied : empty);
}

// Blocks drawn toward what the rule singles out: sparse and isolated cells,
// totals near 5, 8, 10, 11 and 14, odd-prime totals, plus a small share of
// full-range values (those totals are often large primes, which the exact
// path screens slowly) and of values near the ends of the range whose
// wrapping totals are small.
class WillowBlockSource {
public:
    explicit WillowBlockSource(std::uint64_t seed) : args_(seed), engine_(seed ^ 0x9e3779b97f4a7c15u) {}

    Neighbourhood Next() {
        const auto profile = Below(100);
        Neighbourhood b{};
        if (profile < 3) {
            b = BlockOf([&] { return Below(3) == 0 ? Small() : args_.AnyValue(); });
        } else if (profile < 6) {
            b = BlockOf([&] { return Extreme(); });
        } else if (profile < 9) {
            b = BlockOf([&] {
                return Below(2) == 0 ? std::numeric_limits<std::int32_t>::min() + Below(7) : Below(3);
            });
        } else if (profile < 40) {
            // At most two or three neighbours occupied: isolation and sparse totals.
            // A few negative neighbours test the literal figures.
            b = BlockOf([&] {
                const auto pick = Below(16);
                return pick < 4 ? Small() : pick == 4 ? -Small() : 0;
            });
        } else if (profile < 80) {
            b = BlockOf([&] { return Below(2) == 0 ? 0 : Small(); });
        } else {
            b = BlockOf([&] { return args_.State(); });
        }
        if (profile >= 3) b.c = Cell();
        return b;
    }

private:
    std::int32_t Below(std::uint64_t n) { return static_cast<std::int32_t>(engine_() % n); }

    std::int32_t Small() {
        const auto pick = Below(4);
        if (pick < 2) return 1 + Below(4);
        if (pick == 2) return 1 + Below(16);
        return 1 + Below(255);
    }

    std::int32_t Extreme() {
        const std::int32_t k = Below(7);
        switch (Below(5)) {
            case 0: return std::numeric_limits<std::int32_t>::min() + k;
            case 1: return std::numeric_limits<std::int32_t>::max() - k;
            case 2: return -1 - k;
            case 3: return 0;
            default: return Small();
        }
    }

    std::int32_t Cell() {
        const auto pick = Below(8);
        if (pick < 3) return 0;
        if (pick == 3) return 1 + Below(3);
        if (pick == 4) return 250 + Below(6);
        return args_.State();
    }

    ArgSource args_;
    std::mt19937_64 engine_;
};

TEST(Willow, MatchesIndependentReference) {
    ReferenceCheck check("willow");
    WillowBlockSource blocks(20261214);
    ArgSource generations(7);
    for (int i = 0; i < 1'500'000 && check.mismatches() < 10; ++i) {
        const Neighbourhood b = blocks.Next();
        check(generations.AnyValue(), b, ReferenceWillow(b));
    }
    EXPECT_EQ(check.mismatches(), 0) << "of " << check.blocks();
}

}  // namespace
}  // namespace grove::test
