#include <climits>
#include <random>
#include <utility>

#include "aspen/aspen.h"
#include "rule_cases.h"

namespace grove::test {
namespace {

using aspen::DiagonalTransform;
using aspen::OrthogonalTransform;

constexpr RuleCase kAspenCases[] = {
    {"empty block", {}, 0},
    // Birth gate on the three largest neighbours.
    {"three occupied, no gate test holds", {.n = 5, .e = 6, .s = 7}, 0},
    {"R1 mod 4 = 2 lets B1 take R2", {.n = 10, .e = 20, .s = 30}, 20},
    {"B1 then the run of B4", {.n = 6, .e = 7, .s = 8}, 9},
    {"B4", {.n = 4, .e = 5, .s = 6}, 7},
    // Views through the transforms.
    {"ones", {.n = 1, .e = 1, .s = 1}, 1},
    {"B3 takes the orthogonal transform of 2", {.n = 2, .e = 2, .s = 2}, 3},
    {"orthogonal 3 becomes 2", {.n = 3, .e = 3, .s = 3}, 2},
    {"orthogonal 9 stays", {.n = 9, .e = 9, .s = 9}, 9},
    {"B2 takes the diagonal transform of 9", {.nw = 9, .ne = 9, .sw = 9}, 8},
    // Progressions.
    {"C9", {.n = 11, .e = 13, .s = 15}, 16},
    {"C10", {.n = 10, .e = 13, .s = 16}, 9},
    {"C11", {.n = 10, .e = 10, .s = 16}, 11},
    {"C12", {.n = 10, .e = 16, .s = 16}, 11},
    {"C13", {.n = 10, .e = 16, .s = 17}, 9},
    // Window rows.
    {"A1", {.nw = 15, .n = 14}, 15},
    {"A2 in the second window", {.nw = 76, .n = 75}, 75},
    {"A3", {.nw = 15, .n = 5, .c = 4}, 5},
    {"C2", {.nw = 25, .n = 1, .ne = 10}, 11},
    // Survival.
    {"gated survival on two", {.n = 1, .c = 50, .e = 1}, 50},
    {"one neighbour dies", {.n = 1, .c = 50}, 0},
    {"four neighbours die", {.n = 1, .w = 1, .c = 50, .e = 1, .s = 1}, 0},
    {"R1 mod 8 = 2 on two", {.n = 2, .c = 10, .e = 2}, 10},
    {"gated survival on three", {.n = 1, .c = 10, .e = 1, .s = 1}, 10},
    {"E1 with 121", {.n = 121, .c = 30}, 30},
    {"E1 with 24", {.n = 24, .c = 30}, 30},
    {"E2", {.nw = 124, .c = 30}, 30},
    {"E11 keeps 5 alone", {.c = 5}, 5},
    {"E11 keeps 49 alone", {.c = 49}, 49},
    {"6 alone dies", {.c = 6}, 0},
    {"E11 blocked by R1 mod 44 = 5", {.n = 5, .c = 49}, 0},
    // Special states alone.
    {"60 alone stays", {.c = 60}, 60},
    {"159 alone stays", {.c = 159}, 159},
    {"160 alone stays", {.c = 160}, 160},
    {"40 alone dies", {.c = 40}, 0},
    {"93 alone dies", {.c = 93}, 0},
    {"129 alone dies", {.c = 129}, 0},
    {"220 alone dies", {.c = 220}, 0},
    {"240 alone dies", {.c = 240}, 0},
    // Pair swap of the empty result.
    {"A2 makes 13, swapped to 111", {.nw = 4, .n = 15}, 111},
    {"B1 makes 24, swapped to 117", {.n = 30, .e = 24, .s = 10}, 117},
    {"93 swapped to 129", {.n = 100, .e = 93, .s = 5}, 129},
    // Corrections.
    {"F9", {.n = 254, .w = 254, .e = 254, .s = 254}, 240},
    {"K1", {.n = 100, .e = 39, .s = 39}, 100},
    {"T1", {.n = 100, .e = 60, .s = 60}, 100},
    {"U6", {.n = 200, .e = 100, .s = 64}, 100},
    {"L4 keeps a multiple of 20", {.n = 50, .w = 40, .c = 100, .e = 60, .s = 70}, 100},
    {"L4 needs a multiple of 20", {.n = 50, .w = 40, .c = 101, .e = 60, .s = 70}, 0},
    {"X1", {.n = 220, .c = 220}, 220},
    {"Y1 empties another state", {.n = 250, .c = 100, .e = 240}, 0},
    {"Y1 keeps 240", {.n = 250, .c = 240, .e = 240}, 240},
    {"J1", {.n = 218, .c = 218}, 118},
    {"J2 keeps 39", {.n = 39, .c = 39}, 39},
    {"J2 keeps 89", {.n = 39, .c = 89}, 89},
    {"W2", {.n = 160, .c = 160}, 160},
    {"W3", {.n = 200, .c = 160, .e = 160}, 0},
    {"117 becomes 254 when P1 = Q1", {.nw = 7, .n = 7, .c = 117}, 254},
    {"254 becomes 117 when Q2 = 0", {.n = 7, .c = 254, .e = 7}, 117},
    {"H: R1 = 93 removes a surviving 49", {.n = 93, .c = 49, .e = 93}, 0},
    {"I removes 45 beside 93s", {.n = 93, .c = 45, .e = 93}, 0},
    {"I leaves 46", {.n = 93, .c = 46, .e = 93}, 46},
};

TEST(Aspen, Examples) {
    ExpectRuleCases("aspen", kAspenCases);
    for (const std::int32_t generation : {1, -7, INT_MIN, INT_MAX}) {
        EXPECT_EQ(NextState(generation, {.n = 10, .e = 20, .s = 30}), 20);
        EXPECT_EQ(NextState(generation, {.n = 7, .c = 254, .e = 7}), 117);
    }
}

TEST(Aspen, Transforms) {
    int orthogonalChanged = 0;
    int diagonalChanged = 0;
    for (CellState x = 0; x < 256; ++x) {
        const CellState o = OrthogonalTransform(x);
        const CellState d = DiagonalTransform(x);
        EXPECT_TRUE(IsByte(o) && IsByte(d)) << x;
        // Only 0 goes to 0: a view has as many non-zero entries as there
        // are occupied neighbours of its kind.
        EXPECT_EQ(o == 0, x == 0) << x;
        EXPECT_EQ(d == 0, x == 0) << x;
        EXPECT_EQ(aspen::kOrthogonalTable[static_cast<unsigned>(x)], o) << x;
        EXPECT_EQ(aspen::kDiagonalTable[static_cast<unsigned>(x)], d) << x;
        orthogonalChanged += o != x;
        diagonalChanged += d != x;
    }
    EXPECT_EQ(orthogonalChanged, 58);
    EXPECT_EQ(diagonalChanged, 107);

    constexpr std::pair<CellState, CellState> kOrthogonal[] = {
        {0, 0},   {255, 255}, {2, 3},   {3, 2},   {13, 14}, {14, 15},
        {15, 13}, {59, 60},   {60, 59}, {61, 59}, {256, 1}, {300, 45},
    };
    for (const auto& [x, expected] : kOrthogonal) EXPECT_EQ(OrthogonalTransform(x), expected) << x;

    constexpr std::pair<CellState, CellState> kDiagonal[] = {
        {0, 0},   {255, 255}, {1, 2},   {2, 1},   {8, 9},     {9, 8},     {10, 11},
        {11, 12}, {12, 10},   {27, 28}, {28, 29}, {29, 30},   {30, 29},   {253, 254},
        {254, 253}, {256, 1}, {-1, 1},
    };
    for (const auto& [x, expected] : kDiagonal) EXPECT_EQ(DiagonalTransform(x), expected) << x;

    // The most negative value has no absolute value and passes through.
    EXPECT_EQ(OrthogonalTransform(INT_MIN), INT_MIN);
    EXPECT_EQ(DiagonalTransform(INT_MIN), INT_MIN);
    EXPECT_EQ(OrthogonalTransform(INT_MAX), INT_MIN);  // -1 - x wraps
}

// 0 belongs to the five values a view is drawn from, so a negative
// transform falls below it.
TEST(Aspen, ViewsMergeZeroAboveNegativeTransforms) {
    const aspen::Figures f = aspen::FiguresOf<false>({.n = INT_MIN, .w = 9, .e = INT_MIN, .s = 2});
    EXPECT_EQ(f.P[1], 9);
    EXPECT_EQ(f.P[2], 3);
    EXPECT_EQ(f.P[3], 0);
    EXPECT_EQ(f.P[4], INT_MIN);
    EXPECT_EQ(f.R[1], 9);
    EXPECT_EQ(f.R[8], INT_MIN);
}

// Blocks of valid states take the table-driven path; it must agree with
// the exact path everywhere. States are drawn mostly from those that rows
// single out, so that the special groups fire often.
TEST(Aspen, FastPathMatchesExactPath) {
    constexpr CellState kTelling[] = {0,   0,   0,   0,   1,   2,   3,   4,   5,   6,   7,   9,   10,  13,
                                      15,  16,  24,  25,  26,  39,  40,  45,  49,  60,  64,  75,  76,  93,
                                      101, 103, 104, 106, 117, 129, 159, 160, 178, 202, 218, 220, 240, 254};
    std::mt19937 engine(0xa59e);
    auto state = [&]() -> CellState {
        if (engine() % 4 == 0) return static_cast<CellState>(engine() % 256);
        return kTelling[engine() % std::size(kTelling)];
    };
    int mismatches = 0;
    for (int i = 0; i < 2'000'000; ++i) {
        Neighbourhood b = BlockOf(state);
        // Thin the block out so that every occupied count is common.
        const auto keep = engine() % 9;
        CellState* cells[] = {&b.nw, &b.n, &b.ne, &b.w, &b.e, &b.sw, &b.s, &b.se};
        for (auto k = keep; k < 8; ++k) *cells[engine() % 8] = 0;
        const CellState fast = NextState(0, b);
        const CellState exact = aspen::ExactNextState(b);
        if (fast != exact && mismatches++ < 5) {
            ADD_FAILURE() << "fast " << fast << " exact " << exact << " for " << b;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace grove::test
