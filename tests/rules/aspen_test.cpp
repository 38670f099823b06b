// aspen: examples, the two transforms and the views, and both paths against
// a plain reading of the rows.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "aspen/aspen.h"
#include "grove/int_math.h"
#include "rule_cases.h"

namespace grove::test {
namespace {

using aspen::DiagonalTransform;
using aspen::OrthogonalTransform;

// Each row gives a name, a block and the expected next state. Unnamed places are 0, and a row
// without c tests a birth. In the B1 row with 30, 20 and 10, 30 mod 4 = 2 opens the gate and
// exactly three places are occupied, so the middle value 20 is born. A new row must be traced to
// the last group, because later groups can overwrite what an earlier one chose.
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

// Runs the table, then repeats one birth and one survival at generations of both signs and at both
// ends of the range. The rule has to give the same answer whatever the generation is.
TEST(Aspen, Examples) {
    ExpectRuleCases("aspen", kAspenCases);
    for (const std::int32_t generation : {1, -7, INT_MIN, INT_MAX}) {
        EXPECT_EQ(NextState(generation, {.n = 10, .e = 20, .s = 30}), 20);
        EXPECT_EQ(NextState(generation, {.n = 7, .c = 254, .e = 7}), 117);
    }
}

// Pins each transform in three ways: the table against the function for the 256 valid states, the
// number of states it moves, and hand-picked pairs that include values outside a byte.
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
        // If an occupied corner could map to 0, rows such as Q3 != 0 with Q4 = 0 would miscount
        // the corners.
        EXPECT_EQ(d == 0, x == 0) << x;
        EXPECT_EQ(aspen::kOrthogonalTable[static_cast<unsigned>(x)], o) << x;
        EXPECT_EQ(aspen::kDiagonalTable[static_cast<unsigned>(x)], d) << x;
        orthogonalChanged += o != x;
        diagonalChanged += d != x;
    }
    // For the orthogonal transform, remainders 2 and 3 by 19 occur 28 times below 256 and
    // remainders 13 to 15 by 23 occur 33 times. Three states fall in both sets, which leaves 28 +
    // 33 - 3 = 58.
    EXPECT_EQ(orthogonalChanged, 58);
    EXPECT_EQ(diagonalChanged, 107);

    // 60 and 61 both go to 59, so the transform is not one to one: 60 mod 19 = 3 gives 1 - 60, and
    // 61 mod 23 = 15 gives 2 - 61. The last two entries show the folding into 1 to 255, where 300
    // becomes 299 mod 255 + 1 = 45.
    constexpr std::pair<CellState, CellState> kOrthogonal[] = {
        {0, 0},   {255, 255}, {2, 3},   {3, 2},   {13, 14}, {14, 15},
        {15, 13}, {59, 60},   {60, 59}, {61, 59}, {256, 1}, {300, 45},
    };
    for (const auto& [x, expected] : kOrthogonal) EXPECT_EQ(OrthogonalTransform(x), expected) << x;

    // 29 shows which row goes first. It leaves 1 by 7 and also 12 by 17, and the row for 7 wins
    // with -1 - 29, so the answer is 30 and not 27.
    constexpr std::pair<CellState, CellState> kDiagonal[] = {
        {0, 0},   {255, 255}, {1, 2},   {2, 1},   {8, 9},     {9, 8},     {10, 11},
        {11, 12}, {12, 10},   {27, 28}, {28, 29}, {29, 30},   {30, 29},   {253, 254},
        {254, 253}, {256, 1}, {-1, 1},
    };
    for (const auto& [x, expected] : kDiagonal) EXPECT_EQ(DiagonalTransform(x), expected) << x;

    // The most negative value has no absolute value and passes through.
    EXPECT_EQ(OrthogonalTransform(INT_MIN), INT_MIN);
    EXPECT_EQ(DiagonalTransform(INT_MIN), INT_MIN);
    // INT_MAX leaves 2 by 19, so the first row yields -1 - 2147483647, which is INT_MIN, and
    // folding then leaves that value alone.
    EXPECT_EQ(OrthogonalTransform(INT_MAX), INT_MIN);  // -1 - x wraps
}

// 0 belongs to the five values a view is drawn from, so a negative
// transform falls below it.
TEST(Aspen, ViewsMergeZeroAboveNegativeTransforms) {
    // The orthogonal values are INT_MIN, 9, INT_MIN and 3, the last one from 2. With the extra 0
    // they sort to 9, 3, 0, INT_MIN, INT_MIN, and the view keeps the first four. R has no extra 0
    // and sorts the raw neighbours, so its last entry is INT_MIN.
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
    // The four zeros make an empty place likelier than any other single entry. All values are
    // valid bytes, which the table-driven path requires.
    constexpr CellState kTelling[] = {0,   0,   0,   0,   1,   2,   3,   4,   5,   6,   7,   9,   10,  13,
                                      15,  16,  24,  25,  26,  39,  40,  45,  49,  60,  64,  75,  76,  93,
                                      101, 103, 104, 106, 117, 129, 159, 160, 178, 202, 218, 220, 240, 254};
    // The fixed seed gives the same sequence on each run, so a reported mismatch can be
    // reproduced.
    std::mt19937 engine(0xa59e);
    auto state = [&]() -> CellState {
        // A quarter of the draws take any byte, so states outside the list are met as well.
        if (engine() % 4 == 0) return static_cast<CellState>(engine() % 256);
        return kTelling[engine() % std::size(kTelling)];
    };
    int mismatches = 0;
    for (int i = 0; i < 2'000'000; ++i) {
        Neighbourhood b = BlockOf(state);
        // Thin the block out so that every occupied count is common.
        const auto keep = engine() % 9;
        CellState* cells[] = {&b.nw, &b.n, &b.ne, &b.w, &b.e, &b.sw, &b.s, &b.se};
        // The places are drawn with repeats, so this clears at most 8 - keep neighbours, and none
        // when keep is 8. The centre is not in the list and keeps its drawn state.
        for (auto k = keep; k < 8; ++k) *cells[engine() % 8] = 0;
        const CellState fast = NextState(0, b);
        const CellState exact = aspen::ExactNextState(b);
        // The counter moves on every mismatch because it is only reached when the two paths
        // differ, but just the first five are printed.
        if (fast != exact && mismatches++ < 5) {
            ADD_FAILURE() << "fast " << fast << " exact " << exact << " for " << b;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// A deliberately plain second statement of the rule, written row by row and
// kept slow and literal (general sorts, plain loops, one row per line), so
// that the tuned rule can be held against it on many blocks.
std::int32_t Mod(std::int32_t x, std::int32_t m) { return RemTrunc(x, m); }

// Folds a value to 0 or to 1 to 255 by its size without the sign, so -14 becomes 14 and 256
// becomes 1. INT_MIN is returned as it is, since its absolute value does not fit the result type.
std::int32_t FoldRef(std::int32_t x) {
    if (x == INT_MIN) return x;
    std::int64_t a = x < 0 ? -static_cast<std::int64_t>(x) : x;
    // Taking 1 off before the remainder and adding it back keeps 255 at 255. A plain remainder
    // would turn 255 into 0, which the rows read as an empty place.
    if (a != 0) a = (a - 1) % 255 + 1;
    return static_cast<std::int32_t>(a);
}

// The rows run in order, each on the value the one before it left. A row that fires turns a
// positive x negative, and a truncating remainder of a negative number is not positive, so no
// second row fires. Thus 13 becomes -14, is not caught by the row for 14, and folds to 14.
// Negative input skips all the rows and is only folded.
std::int32_t OrthogonalRef(std::int32_t x) {
    if (Mod(x, 19) == 2) x = WrapSub(-1, x);
    if (Mod(x, 19) == 3) x = WrapSub(1, x);
    if (Mod(x, 23) == 13) x = WrapSub(-1, x);
    if (Mod(x, 23) == 14) x = WrapSub(-1, x);
    if (Mod(x, 23) == 15) x = WrapSub(2, x);
    return FoldRef(x);
}

// Same scheme with 7 and 17. The last three rows form a cycle on small values: 10 goes to 11, 11
// to 12, and 12 to 2 - 12 = -10, which folds to 10. The rows for 7 must stay first, because some
// values match both divisors.
std::int32_t DiagonalRef(std::int32_t x) {
    if (Mod(x, 7) == 1) x = WrapSub(-1, x);
    if (Mod(x, 7) == 2) x = WrapSub(1, x);
    if (Mod(x, 17) == 10) x = WrapSub(-1, x);
    if (Mod(x, 17) == 11) x = WrapSub(-1, x);
    if (Mod(x, 17) == 12) x = WrapSub(2, x);
    return FoldRef(x);
}

// Swaps the two members of a pair in either direction and returns other values unchanged. No state
// appears in two pairs, so the order of the list does not matter and applying the swap twice gives
// back x.
std::int32_t SwapPairRef(std::int32_t x) {
    constexpr std::pair<std::int32_t, std::int32_t> kPairs[] = {
        {13, 111}, {21, 222}, {22, 241},  {23, 97},   {24, 117},  {37, 113},
        {49, 106}, {71, 121}, {93, 129}, {114, 158}, {120, 210}, {194, 201},
    };
    for (const auto& [a, b] : kPairs) {
        if (x == a) return b;
        if (x == b) return a;
    }
    return x;
}

// Builds two candidates side by side, empty for a centre of 0 and occupied for any other centre,
// and picks one only at the end. Rows are separate ifs, so the last one that holds wins and their
// order is part of the rule. Group G turns empty into out; later groups write out but still
// compare against empty.
CellState ReferenceAspen(const Neighbourhood& b) {
    const std::int32_t c = b.c;
    // Figures, 1-based so that R[1] reads as R1.
    std::array<std::int32_t, 9> R{};
    {
        std::array<std::int32_t, 8> all = {b.nw, b.n, b.ne, b.w, b.e, b.sw, b.s, b.se};
        // Descending order lets a row count neighbours: for valid states, R[k] != 0 with R[k + 1]
        // == 0 means exactly k are occupied and R[k] is the smallest. Negative states sort behind
        // the zeros, so on such blocks the rows hold only by their literal tests.
        std::sort(all.begin(), all.end(), std::greater<>());
        for (std::size_t k = 1; k <= 8; ++k) R[k] = all[k - 1];
    }
    std::array<std::int32_t, 5> P{};
    std::array<std::int32_t, 5> Q{};
    {
        // The views hold transformed values, P from the four sides and Q from the four corners.
        // Five values are sorted and four are kept; with no negative value the one dropped is a 0.
        std::array<std::int32_t, 5> o = {0, OrthogonalRef(b.n), OrthogonalRef(b.w), OrthogonalRef(b.e),
                                         OrthogonalRef(b.s)};
        std::array<std::int32_t, 5> d = {0, DiagonalRef(b.nw), DiagonalRef(b.ne), DiagonalRef(b.sw),
                                         DiagonalRef(b.se)};
        std::sort(o.begin(), o.end(), std::greater<>());
        std::sort(d.begin(), d.end(), std::greater<>());
        for (std::size_t k = 1; k <= 4; ++k) {
            P[k] = o[k - 1];
            Q[k] = d[k - 1];
        }
    }
    // States may be any 32-bit value here, so c + 1 could overflow, which is undefined for signed
    // integers. Wrapping keeps the comparison defined.
    const auto plus = [](std::int32_t x, std::int32_t y) { return WrapAdd(x, y); };
    std::int32_t empty = 0;
    std::int32_t occupied = 0;

    // A1 to A6, only inside a growth window.
    const auto in = [&](std::int32_t lo, std::int32_t hi) { return lo <= R[1] && R[1] <= hi; };
    // Only the largest raw neighbour opens a window, while the rows inside mostly compare the
    // views.
    if (in(15, 17) || in(75, 77) || in(165, 167) || in(195, 197) || in(236, 239)) {
        const bool growth = P[1] == 15 || P[1] == 75 || P[1] == 165 || P[1] == 195 || P[1] == 236;
        // With 14 above and 15 at a corner, P1 is 15 (from 14) and Q1 is 16 (from 15), so Q1 = P1
        // + 1 and 15 is born.
        if (growth && Q[1] == plus(P[1], 1)) empty = P[1];                                    // A1
        // With 15 above and 4 at a corner, P1 is 13 and Q1 is 4, so the candidate is 13. The pair
        // swap in group G later makes it 111.
        if (Mod(P[1], 10) == 3 && Mod(Q[1], 10) == 4) empty = P[1];                           // A2
        if (P[1] == plus(c, 1) && P[1] < Q[1]) occupied = plus(c, 1);                         // A3
        if (P[1] == plus(c, 1) && P[2] == plus(c, -1) && Q[1] == 0) occupied = plus(c, 1);   // A4
        // The one row here that looks for P1 just below c instead of just above it; the cell still
        // moves up by 1.
        if (P[1] == plus(c, -1) && Q[1] < P[1]) occupied = plus(c, 1);                        // A5
        if (P[1] == plus(c, 1) && Q[1] <= plus(P[1], -3)) occupied = plus(c, 1);              // A6
    }

    // B1 to B5, behind the birth gate.
    const bool birthGate = Mod(R[1], 5) == 1 || Mod(R[2], 4) == 1 || Mod(R[3], 6) == 1 || Mod(R[1], 4) == 2 ||
                           Mod(R[2], 5) == 2 || Mod(R[3], 6) == 2 || Mod(R[1], 10) == 3 || Mod(R[2], 8) == 3 ||
                           Mod(R[3], 10) == 3 || Mod(R[1], 100) == 4 || Mod(R[2], 80) == 4 || Mod(R[3], 90) == 4;
    // The gate needs remainders of 1 to 4, which 0 cannot give, so an empty block leaves it shut.
    // For 8, 7, 6 it opens through 7 mod 5 = 2; B1 then writes 7 and B4 overwrites it with 9.
    if (birthGate) {
        if (R[3] != 0 && R[4] == 0) empty = R[2];                                             // B1
        if (Q[3] != 0 && Q[4] == 0 && P[1] == 0) empty = Q[2];                                // B2
        // Takes a value from the view, not the raw state: three sides of 2 are seen as 3, so B1's
        // 2 is replaced by 3.
        if (P[3] != 0 && P[4] == 0 && Q[1] == 0) empty = P[2];                                // B3
        if (R[1] == plus(R[2], 1) && R[2] == plus(R[3], 1) && R[3] != 0 && R[4] == 0) empty = plus(R[1], 1);  // B4
        if (Mod(R[1], 33) == 4 && Mod(R[2], 33) == 2 && Mod(R[3], 33) == 1 && R[4] == 0) empty = plus(R[1], 1);  // B5
    }

    // C1 to C18.
    if (Mod(Q[1], 20) == 8 && Q[2] != 0 && R[3] == 0) empty = Q[1];                                        // C1
    // Needs one side and two corners. With corners 25 and 10 and a side of 1, 25 mod 21 = 4 and
    // the corners are seen as 25 and 11, so the smaller one, 11, is born.
    if (Mod(R[1], 21) == 4 && P[1] != 0 && P[2] == 0 && Q[2] != 0 && Q[3] == 0) empty = Q[2];              // C2
    if (Mod(R[1], 19) == 6 && Q[1] != 0 && Q[2] == 0 && P[2] != 0 && P[3] == 0) empty = P[2];              // C3
    if (Mod(Q[1], 59) == 25 && Q[3] != 0 && Q[4] == 0 && P[4] == 0) empty = Q[3];                          // C4
    if (Mod(P[1], 61) == 23 && P[3] != 0 && P[4] == 0 && Q[4] == 0) empty = P[3];                          // C5
    // C6, C7 and C8 stand for exactly five, six and seven occupied neighbours, and all of them
    // take the second largest.
    if ((Mod(R[1], 89) == 24 || Mod(R[3], 86) == 24) && R[5] != 0 && R[6] == 0) empty = R[2];              // C6
    if ((Mod(R[1], 86) == 24 || Mod(R[3], 84) == 24) && R[6] != 0 && R[7] == 0) empty = R[2];              // C7
    if ((Mod(R[1], 84) == 24 || Mod(R[3], 89) == 24) && R[7] != 0 && R[8] == 0) empty = R[2];              // C8
    // For 15, 13, 11 this writes 16 over the 13 that the gated rows left, which is why C must run
    // after B.
    if (R[1] == plus(R[2], 2) && R[2] == plus(R[3], 2) && R[3] != 0 && R[4] == 0) empty = plus(R[1], 1);   // C9
    // The lower limit on R3 keeps zeros and very small states out. Here R3 - 1 is at least 3, and
    // 16, 13, 10 gives 9.
    if (R[1] == plus(R[2], 3) && R[2] == plus(R[3], 3) && R[3] > 3 && R[4] == 0) empty = plus(R[3], -1);   // C10
    if (R[1] == plus(R[2], 6) && R[2] == R[3] && R[3] > 2 && R[4] == 0) empty = plus(R[3], 1);             // C11
    if (R[1] == R[2] && R[2] == plus(R[3], 6) && R[3] > 2 && R[4] == 0) empty = plus(R[3], 1);             // C12
    if (R[1] == plus(R[2], 1) && R[2] == plus(R[3], 6) && R[3] > 3 && R[4] == 0) empty = plus(R[3], -1);   // C13
    // The wanted remainders are not 0, so Q1, Q2 and P1 are all occupied, and R4 = 0 then limits
    // valid blocks to two corners and one side. Corners seen as 68 and 4 with a side seen as 5
    // give 70.
    if (Mod(Q[1], 64) == 4 && Mod(Q[2], 64) == 4 && Mod(P[1], 64) == 5 && R[4] == 0) empty = plus(Q[1], 2);  // C14
    if (Mod(Q[1], 48) == 4 && Mod(Q[2], 48) == 4 && Mod(P[1], 48) == 6 && R[4] == 0) empty = plus(Q[1], 1);  // C15
    if (Mod(Q[1], 32) == 5 && Mod(Q[2], 32) == 5 && Mod(P[1], 32) == 4 && R[4] == 0) empty = plus(Q[1], 1);  // C16
    if (Mod(R[1], 32) == 5 && R[1] == R[2] && Mod(R[3], 32) == 3 && R[4] == 0) empty = plus(R[1], 1);      // C17
    if (Mod(P[1], 64) == 5 && P[1] == P[2] && P[3] != 0 && Q[2] == 0) empty = plus(P[1], 1);               // C18

    // D, gated survival on two or three.
    const bool survivalGate = Mod(R[1], 6) == 1 || Mod(R[2], 10) == 1 || Mod(R[3], 14) == 1 ||
                              Mod(R[1], 8) == 2 || Mod(R[2], 12) == 2 || Mod(R[3], 16) == 2 ||
                              Mod(R[1], 10) == 3 || Mod(R[2], 10) == 3 || Mod(R[3], 16) == 3 ||
                              Mod(R[1], 100) == 4 || Mod(R[2], 140) == 4 || Mod(R[3], 160) == 4;
    // The gate alone is not enough: exactly two or three neighbours must be occupied. Two
    // neighbours of 1 pass through 1 mod 6 = 1, so a centre of 50 stays 50.
    if (survivalGate && ((R[2] != 0 && R[3] == 0) || (R[3] != 0 && R[4] == 0))) occupied = c;

    // E1 to E11.
    if (Mod(R[1], 97) == 24 && P[1] != 0 && R[2] == 0) occupied = c;                                          // E1
    if (Mod(R[1], 99) == 25 && Q[1] != 0 && R[2] == 0) occupied = c;                                          // E2
    // Two sides and two corners with nothing more. E4 and E5 also want four neighbours, but at
    // least three of one kind.
    if ((Mod(R[1], 87) == 24 || Mod(R[3], 88) == 24) && P[2] != 0 && Q[2] != 0 && R[5] == 0) occupied = c;    // E3
    if ((Mod(R[1], 87) == 25 || Mod(R[3], 88) == 22) && Q[3] != 0 && R[4] != 0 && R[5] == 0) occupied = c;    // E4
    if ((Mod(R[1], 87) == 22 || Mod(R[3], 88) == 25) && P[3] != 0 && R[4] != 0 && R[5] == 0) occupied = c;    // E5
    if ((Mod(R[1], 77) == 24 || Mod(R[3], 77) == 48) && P[2] != 0 && Q[2] != 0 && R[6] == 0) occupied = c;    // E6
    if ((Mod(R[1], 77) == 23 || Mod(R[3], 77) == 26) && Q[3] != 0 && R[4] != 0 && R[6] == 0) occupied = c;    // E7
    if ((Mod(R[1], 77) == 26 || Mod(R[3], 77) == 23) && P[3] != 0 && R[4] != 0 && R[6] == 0) occupied = c;    // E8
    if ((Mod(R[1], 88) == 24 || Mod(R[3], 87) == 24) && R[7] != 0 && R[8] == 0) occupied = c;                 // E9
    if ((Mod(R[1], 199) == 24 || Mod(R[3], 197) == 24) && R[8] != 0) occupied = c;                            // E10
    // The only row in this group that tests c, and it asks for no neighbour count, so 5 and 49
    // live even alone. A single neighbour of 5 blocks it, since 5 mod 44 = 5.
    if (Mod(c, 44) == 5 && Mod(R[1], 44) != 5 && Mod(R[2], 54) != 5 && Mod(R[4], 44) != 5) occupied = c;     // E11

    // F: 26, 103, 178, 202, 254.
    if (Q[1] == 26 && R[5] == 0 && occupied == 26) occupied = 1;     // F1
    if (P[1] == 103 && R[5] == 0 && occupied == 103) occupied = 1;   // F2
    if (R[2] == 178 && R[5] == 0 && occupied == 178) occupied = 1;   // F3
    if (R[4] == 202 && empty == 202) empty = 1;                      // F4
    if (P[4] == 202 && empty == 202) empty = 188;                    // F5
    if (Q[4] == 202 && empty == 202) empty = 92;                     // F6
    if (P[4] == 202 && occupied == 202) occupied = 49;               // F7
    if (Q[4] == 202 && occupied == 202) occupied = 4;                // F8
    // Does not look at the candidate at all, so four sides of 254 give 240 whatever was chosen
    // before.
    if (P[4] == 254 || Q[4] == 254) empty = 240;                     // F9

    // G: the pair swap, then two rows on the empty candidate.
    std::int32_t out = SwapPairRef(empty);
    if (P[4] == Q[1] && empty == 101) out = 9;  // G1
    // Two zeros also count as equal, so this holds when each view has at most one non-zero entry
    // and none is negative.
    if (P[2] == Q[2]) {                         // G2
        if (empty == 129) out = 17;
        if (empty == 106) out = 16;
        if (empty == 93) out = 8;
        if (empty == 49) out = 4;
        // Comes after G1 and overwrites its 9 when both rows match on 101.
        if (empty == 101) out = 188;
    }

    // H: by R1.
    if (R[1] == 49 || R[1] == 104) {
        if (occupied == 129) occupied = 0;
        if (occupied == 93) occupied = 0;
    } else if (R[1] == 93) {
        if (occupied == 49) occupied = 0;
        if (occupied == 104) occupied = 0;
    } else if (R[1] == 129) {
        // An empty candidate of 93 stands as 129 or 8 in out by now, and this replaces it with 45.
        if (R[2] == 93 && empty == 93) out = 45;
        if (R[2] == 101 && empty == 129) out = 47;
        if (occupied == 49) occupied = 0;
        if (occupied == 104) occupied = 0;
    } else if (R[1] == 101) {
        if (R[2] == 93 && empty == 101) out = 46;
    } else if (R[1] == 106) {
        if (R[2] == 49 && empty == 49) out = 40;
    }

    // I.
    if ((P[2] == 93 && c == 45) || (P[2] == 45 && c == 93)) occupied = 0;

    // J: 218, 39, 101 on the occupied candidate.
    if (R[1] == 218 && R[2] == 0 && occupied == 218) occupied = 118;              // J1
    // Writes c without asking what occupied holds, so it can revive a cell that earlier rows let
    // die. Here that is 39, 89, 139, 189 or 239 among valid centres.
    if (R[1] == 39 && R[2] == 0 && Mod(c, 50) == 39) occupied = c;                // J2
    if (R[1] == 101 && R[4] == 101 && R[5] == 0 && occupied == 101) occupied = 119;  // J3
    if (R[4] == 39 && R[5] == 0 && Mod(c, 20) == 19) occupied = c;                // J4

    // K: 39 on the outgoing value.
    if (R[2] == 39 && R[3] == 39 && R[4] == 0) out = R[1];  // K1
    // R is sorted, so R3 and R5 both being 39 forces R4 to be 39 too. K3 to K5 rely on the same
    // point.
    if (R[3] == 39 && R[5] == 39 && R[6] == 0) out = R[2];  // K2
    if (R[4] == 39 && R[6] == 39 && R[7] == 0) out = R[3];  // K3
    if (R[5] == 39 && R[7] == 39 && R[8] == 0) out = R[4];  // K4
    if (R[6] == 39 && R[8] == 39) out = R[5];               // K5

    // L: 40 on the occupied candidate.
    if (R[1] != 0 && R[2] == 0 && c == 40) occupied = 0;              // L1
    if (R[2] == 40 && R[3] == 0 && Mod(c, 50) == 40) occupied = c;    // L2
    if (R[3] == 40 && R[4] == 0) occupied = 0;                        // L3
    // Four occupied neighbours with 40 as the smallest. With 70, 60, 50 and 40 around it, 100
    // lives because it is a multiple of 20, while 101 gets no help from this row.
    if (R[4] == 40 && R[5] == 0 && Mod(c, 20) == 0) occupied = c;     // L4
    if (R[5] == 40 && R[6] == 0 && Mod(c, 36) == 4) occupied = c;     // L5
    if (R[6] == 40 && R[7] == 0) occupied = 0;                        // L6
    if (R[7] == 40 && R[8] == 0) occupied = 0;                        // L7
    if (R[8] == 40) occupied = 0;                                     // L8

    // M: 40 on the outgoing value.
    if (R[1] == 40 && R[3] == 0) out = 0;                    // M1
    if (R[2] == 40 && R[3] == 40 && R[4] == 0) out = R[1];   // M2
    // Covers four or five occupied neighbours. M4 needs R6 = 40, so the two rows cannot both hold.
    if (R[4] == 40 && R[6] == 0) out = 0;                    // M3
    if (R[4] == 40 && R[6] == 40 && R[7] == 0) out = R[3];   // M4
    if (R[7] == 40) out = 0;                                 // M5

    // N: 60 on the occupied candidate.
    if (R[1] == 0 && c == 60) occupied = 60;                          // N1
    if (R[1] == 60 && R[2] == 0 && Mod(c, 50) == 10) occupied = c;    // N2
    if (R[3] == 60 && R[4] == 0 && Mod(c, 20) == 0) occupied = c;     // N3
    if (R[7] == 60 && R[8] == 0 && Mod(c, 36) == 24) occupied = c;    // N4

    // T: 60 on the outgoing value.
    if (R[2] == 60 && R[3] == 60 && R[4] == 0) out = R[1];  // T1
    if (R[3] == 60 && R[5] == 60 && R[6] == 0) out = R[2];  // T2
    if (R[5] == 60 && R[7] == 60 && R[8] == 0) out = R[4];  // T3
    if (R[6] == 60 && R[8] == 60) out = R[5];               // T4

    // U: 64.
    if (R[1] == 64 && R[2] == 0 && Mod(c, 50) == 14) occupied = c;  // U1
    if (R[2] == 64 && R[3] == 0 && Mod(c, 40) == 24) occupied = c;  // U2
    if (R[5] == 64 && R[6] == 0 && Mod(c, 30) == 4) occupied = c;   // U3
    if (R[6] == 64 && R[7] == 0 && Mod(c, 45) == 19) occupied = c;  // U4
    if (R[7] == 64 && R[8] == 0 && Mod(c, 60) == 4) occupied = c;   // U5
    // Exactly three neighbours with 64 the smallest: 200, 100, 64 gives the middle value 100.
    if (R[3] == 64 && R[4] == 0) out = R[2];                        // U6

    // V: 159.
    if (R[1] == 0 && c == 159) occupied = 159;                       // V1
    if (R[2] == 159 && R[3] == 0 && Mod(c, 40) == 39) occupied = c;  // V2
    if (R[4] == 159 && R[5] == 0 && Mod(c, 20) == 19) occupied = c;  // V3
    if (R[3] == 159 && R[4] == 0) out = R[2];                        // V4
    if (R[3] == 159 && R[5] == 159 && R[6] == 0) out = R[2];         // V5
    if (R[5] == 159 && R[7] == 159 && R[8] == 0) out = R[4];         // V6

    // W: 160.
    if (R[1] == 0 && c == 160) occupied = 160;                       // W1
    if (R[1] == 160 && R[2] == 0 && Mod(c, 50) == 10) occupied = c;  // W2
    // Clears even a centre of 160. It has to follow the survival rows, whose result it overrides.
    if (R[2] == 160 && R[3] == 0) occupied = 0;                      // W3
    if (R[3] == 160 && R[4] == 0 && Mod(c, 20) == 0) occupied = c;   // W4
    if (R[5] == 160 && R[6] == 0) occupied = 0;                      // W5
    if (R[6] == 160 && R[7] == 0 && Mod(c, 45) == 25) occupied = c;  // W6
    if (R[7] == 160 && R[8] == 0 && Mod(c, 36) == 16) occupied = c;  // W7
    if (R[8] == 160) occupied = 0;                                   // W8
    if (R[3] == 160 && R[4] == 0) out = R[2];                        // W9
    if (R[6] == 160 && R[7] == 0) out = 0;                           // W10
    if (R[8] == 160) out = 0;                                        // W11

    // X: 220.
    if (c == 220 && ((R[1] == 220 && R[2] == 0) || (R[2] == 220 && R[3] == 0) || (R[5] == 220 && R[6] == 0) ||
                     (R[7] == 220 && R[8] == 0) || R[8] == 220)) {
        // Keeps 220 when the smallest occupied neighbour is 220 and their number is one, two,
        // five, seven or eight. Other counts leave the candidate alone.
        occupied = 220;  // X1
    }
    const bool x2 = R[3] == 220 && R[4] == 0;
    if (x2) out = R[2];                                                   // X2
    if (!x2 && R[4] == 220 && R[6] == 220 && R[7] == 0) out = R[3];       // X3
    // By the sort order R5 to R8 are all 220 here, so R4 is the smallest of the other four.
    if (R[5] == 220 && R[8] == 220) out = R[4];                           // X4

    // Y: 240.
    const bool y1 = R[2] == 240 && R[3] == 0;
    // Unlike rows that only add survival, this decides both ways: with 250 and 240 around, a
    // centre of 100 is emptied and 240 is kept.
    if (y1) occupied = c == 240 ? 240 : 0;  // Y1
    if (!y1 && R[3] == 240 && R[4] == 0) {  // Y2
        occupied = c == 240 ? 240 : 0;
        out = R[1];
    }
    if (R[6] == 240 && R[7] == 0) out = R[1];  // Y3

    // Z: 93, then 129.
    for (const std::int32_t state : {93, 129}) {
        if (c == state) occupied = 0;  // Z1
        bool z2 = R[8] == state;       // Z2
        for (std::size_t k = 1; k <= 7; ++k) {
            // With exactly two or three neighbours, the smallest being 93, the centre is spared.
            // That is why 46 lives between two 93s, while two 129s would clear it.
            if (state == 93 && (k == 2 || k == 3)) continue;
            if (R[k] == state && R[k + 1] == 0) z2 = true;
        }
        if (z2) occupied = 0;
        if ((R[1] == state && R[2] == 0) || (R[2] == state && R[3] == 0) ||
            (R[3] == state && R[4] != 0 && R[5] == 0)) {
            out = 0;  // Z3
        }
        // For valid states R5 alone would do. The other three tests matter when R5 is 0 and a
        // negative state sits at the end of R.
        if (R[4] == state && (R[5] != 0 || R[6] != 0 || R[7] != 0 || R[8] != 0)) out = 0;  // Z4
    }

    // Final adjustments.
    if (P[1] == Q[1] && out == 254) out = 0;  // 1
    // The else keeps the two changes from undoing each other. With 7 on one side and 7 at one
    // corner, 117 becomes 254 because P1 = Q1, and as Q2 is 0 a separate second test would turn it
    // straight back.
    if (occupied == 117) {                    // 2
        if (P[1] == Q[1] && P[1] != 254) occupied = 254;
    } else if (occupied == 254 && Q[2] == 0) {
        occupied = 117;
    }
    // Any centre other than 0, including a negative one, takes the occupied candidate.
    return c != 0 ? Mod(occupied, 256) : Mod(out, 256);  // 3
}

// The states the rows single out, and those that the transforms turn into them.
std::vector<CellState> TellingStates() {
    constexpr CellState kSpecial[] = {26,  39,  40,  45,  49,  60,  64,  93,  101, 103, 104,
                                      106, 117, 129, 159, 160, 178, 202, 218, 220, 240, 254};
    constexpr CellState kOthers[] = {
        13,  111, 21,  222, 22,  241, 23,  97,  24,  37,  113, 71,  121, 114, 158, 120, 210, 194, 201, 14,  15,
        16,  17,  18,  74,  75,  76,  77,  78,  164, 165, 166, 167, 168, 194, 195, 196, 197, 198, 235, 236, 237,
        238, 239, 255, 25,  124, 137, 181, 225, 118, 119, 188, 92,  8,   9,   10,  11,  12,  5,   4,   3,   2,  1};
    std::vector<CellState> states(std::begin(kOthers), std::end(kOthers));
    for (const CellState s : kSpecial) {
        states.push_back(s);
        for (CellState x = 1; x < 256; ++x) {
            // For 60 this adds 59, which a side shows as 60. A special state that either view
            // leaves alone is added a second time. Duplicates are kept and only make a state
            // likelier to be picked.
            if (OrthogonalRef(x) == s || DiagonalRef(x) == s) states.push_back(x);
        }
    }
    return states;
}

// Cell states with the remainders that the survival rows test.
std::vector<CellState> TellingCells() {
    // The pairs are divisor and remainder. They must follow the rows that test c if those change,
    // or such rows will rarely be hit.
    constexpr std::pair<int, int> kResidues[] = {{50, 39}, {50, 40}, {50, 10}, {50, 14}, {20, 19}, {20, 0},
                                                 {36, 4},  {36, 24}, {36, 16}, {40, 24}, {40, 39}, {30, 4},
                                                 {45, 19}, {45, 25}, {60, 4},  {44, 5}};
    std::vector<CellState> cells;
    for (const auto& [m, r] : kResidues) {
        for (CellState x = 1; x < 256; ++x) {
            // A cell that fits several pairs is listed once for each: 40 enters through 50, 20 and
            // 36, and is picked more often for it.
            if (x % m == r) cells.push_back(x);
        }
    }
    return cells;
}

// Draws random blocks shaped to reach rows that uniform bytes would seldom hit. Each block is
// filled, thinned, given a centre and sometimes spoiled with wide values. Two separate random
// sources are used, and the lists of telling states are built once per object.
class AspenBlocks {
public:
    explicit AspenBlocks(std::uint64_t seed) : engine_(seed), any_(seed ^ 0x5eed) {}

    Neighbourhood Next() {
        Neighbourhood b{};
        const auto mode = Below(16);
        // Of 16 modes, 7 to 10 use a palette, 11 and 12 a progression, and the rest independent
        // neighbours. Modes 14 and 15, one block in eight, also receive wide values.
        if (mode < 7) {
            b = BlockOf([&] { return Neighbour(); });
        } else if (mode < 11) {
            b = PaletteBlock();
        } else if (mode < 13) {
            b = ProgressionBlock();
        } else {
            b = BlockOf([&] { return Neighbour(); });
        }
        Thin(b);
        // Must follow Thin, because Cell looks at the neighbours that are left. It replaces
        // whatever the fill put in the centre.
        b.c = Cell(b);
        if (mode >= 14) {
            // Full-range values in a few places.
            CellState* all[] = {&b.nw, &b.n, &b.ne, &b.w, &b.c, &b.e, &b.sw, &b.s, &b.se};
            // One to four writes, made after thinning so that they are not cleared again. Places
            // can repeat, and the centre is among them.
            for (auto k = Below(4) + 1; k > 0; --k) *all[Below(9)] = any_.AnyValue();
        }
        return b;
    }

    std::int32_t Generation() { return any_.AnyValue(); }

private:
    // Gives 0 to n - 1; n must not be 0.
    std::uint64_t Below(std::uint64_t n) { return engine_() % n; }
    CellState Pick(const std::vector<CellState>& from) { return from[Below(from.size())]; }
    CellState Byte() { return static_cast<CellState>(Below(256)); }

    // Half telling states, three in ten any byte, and two in ten from 0 to 8, which serves the
    // rows about small states.
    CellState Neighbour() {
        const auto pick = Below(10);
        if (pick < 5) return Pick(telling_);
        if (pick < 8) return Byte();
        return static_cast<CellState>(Below(9));
    }

    // Few distinct values, so that runs of equal states are common.
    Neighbourhood PaletteBlock() {
        std::array<CellState, 3> palette{Neighbour(), Neighbour(), Neighbour()};
        // All three colours are drawn, but only the first size of them are used, so a third of
        // these blocks hold a single value before thinning.
        const auto size = Below(3) + 1;
        return BlockOf([&] { return palette[Below(size)]; });
    }

    // Steps of 1, 2, 3 and 6 from a base, for the run rows.
    Neighbourhood ProgressionBlock() {
        constexpr CellState kSteps[] = {1, 2, 3, 6};
        const CellState base = Below(2) == 0 ? static_cast<CellState>(Below(12)) : Byte();
        const CellState step = kSteps[Below(4)];
        return BlockOf([&] {
            const CellState v = base + step * static_cast<CellState>(Below(3));
            // The largest value is 255 + 2 * 6 = 267, so one subtraction is enough to return to a
            // byte: 267 becomes 11, and 256 becomes an empty place.
            return v > 255 ? v - 256 : v;
        });
    }

    // Leaves a uniformly drawn number of neighbours occupied.
    void Thin(Neighbourhood& b) {
        std::array<CellState*, 8> cells = {&b.nw, &b.n, &b.ne, &b.w, &b.e, &b.sw, &b.s, &b.se};
        // After the shuffle the first keep places are spared, so the cleared ones are distinct.
        // The standard does not fix how shuffle uses the engine, so the same seed may give other
        // blocks with another library.
        std::shuffle(cells.begin(), cells.end(), engine_);
        const auto keep = Below(9);
        for (auto k = keep; k < 8; ++k) *cells[k] = 0;
    }

    // Two in five centres are empty, so that births are well covered.
    CellState Cell(const Neighbourhood& b) {
        const auto pick = Below(20);
        if (pick < 8) return 0;
        if (pick < 12) return Pick(telling_);
        if (pick < 14) return Pick(cells_);
        if (pick < 16) return Byte();
        const CellState around[] = {b.nw, b.n, b.ne, b.w, b.e, b.sw, b.s, b.se};
        // One centre in five lies within 1 of a neighbour, which suits the window rows comparing
        // P1 with c + 1 or c - 1 and the rows where the centre equals a neighbour. An empty
        // neighbour less 1 is clamped to 0.
        const CellState v = around[Below(8)] + static_cast<CellState>(Below(3)) - 1;
        return std::clamp(v, 0, 255);
    }

    std::mt19937_64 engine_;
    ArgSource any_;
    std::vector<CellState> telling_ = TellingStates();
    std::vector<CellState> cells_ = TellingCells();
};

// Checks the built plug-in and the compiled-in rule against the reference.
struct AspenCheck : ReferenceCheck {
    AspenCheck() : ReferenceCheck("aspen") {}
    void operator()(std::int32_t generation, const Neighbourhood& b) {
        // The call names the base because this operator hides the base one. The expected state is
        // computed without the generation, so a rule that used it would show up as a mismatch.
        ReferenceCheck::operator()(generation, b, ReferenceAspen(b));
    }
};

TEST(Aspen, ReferenceTransforms) {
    // The range holds all 19 * 23 = 437 pairs of remainders for the sides and all 7 * 17 = 119 for
    // the corners, along with negative input.
    for (std::int64_t x = -70000; x <= 70000; ++x) {
        const auto v = static_cast<CellState>(x);
        EXPECT_EQ(OrthogonalTransform(v), OrthogonalRef(v)) << v;
        EXPECT_EQ(DiagonalTransform(v), DiagonalRef(v)) << v;
    }
    // INT_MIN + 1 is the lowest value that still has an absolute value, so it is folded while its
    // neighbour INT_MIN is not.
    for (const CellState v : {INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1, INT_MAX - 17, -INT_MAX / 2}) {
        EXPECT_EQ(OrthogonalTransform(v), OrthogonalRef(v)) << v;
        EXPECT_EQ(DiagonalTransform(v), DiagonalRef(v)) << v;
    }
}

TEST(Aspen, MatchesReferenceOnRandomBlocks) {
    // One checker serves the whole loop, so the count at the end covers every block.
    AspenCheck check;
    AspenBlocks blocks(0xa5be);
    for (int i = 0; i < 800'000; ++i) {
        const Neighbourhood b = blocks.Next();
        check(blocks.Generation(), b);
    }
    EXPECT_EQ(check.mismatches(), 0) << "of " << check.blocks();
}

// Every arrangement of a special state, one or two other states and empty
// places. The negative states reach, through the views, candidates that
// valid states cannot form.
TEST(Aspen, MatchesReferenceOnSpecialArrangements) {
    constexpr std::array<CellState, 3> kTriples[] = {
        {0, 39, 100},  {0, 40, 100},  {0, 60, 7},    {0, 64, 100},  {0, 159, 200}, {0, 160, 200},
        {0, 220, 100}, {0, 240, 250}, {0, 93, 129},  {0, 93, 101},  {0, 49, 106},  {0, 101, 129},
        {0, 202, 26},  {0, 254, 7},   {0, 178, 103}, {0, 218, 39},  {0, 45, 93},   {0, 104, 49},
    };
    // A state such as -202 is seen as 202 in both views but stays -202 in R, so the views and the
    // raw order disagree. Four values in eight places give 4^8 = 65536 arrangements, against 3^8 =
    // 6561 for the triples.
    constexpr std::array<CellState, 4> kQuads[] = {
        {0, 202, 223, 254}, {0, 202, -202, 5}, {0, 129, 101, -129}, {0, 101, 93, -101},
        {0, 117, 254, 7},   {0, 16, 13, 76},
    };
    AspenCheck check;
    for (const auto& alphabet : kTriples) {
        // The 0 exercises the empty candidate, and 20 meets the rows that want a multiple of 20.
        const CellState cells[] = {0, alphabet[1], alphabet[2], 20};
        ForEveryBlock(alphabet, cells, [&](const Neighbourhood& b) { check(0, b); });
    }
    for (const auto& alphabet : kQuads) {
        // A centre one below the special state lets P1 equal c + 1, as several window rows need:
        // with 16 in the alphabet the centre is 15.
        const CellState cells[] = {0, alphabet[1] - 1, alphabet[1]};
        ForEveryBlock(alphabet, cells, [&](const Neighbourhood& b) { check(0, b); });
    }
    EXPECT_EQ(check.mismatches(), 0) << "of " << check.blocks();
}

}  // namespace
}  // namespace grove::test
