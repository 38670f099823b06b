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
