// birch: examples, and the rule against a literal second reading of it, on
// random blocks, chosen arrangements and the path for valid states.
#include "birch/birch.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>

#include "grove/int_math.h"

#include "byte_path.h"
#include "rule_cases.h"

namespace grove::test {
namespace {

constexpr RuleCase kBirchCases[] = {
    {"empty block", {}, 0},
    // Birth by step.
    {"step 3 below the diagonal", {.nw = 7, .n = 10}, 10},
    {"step 7 not below the diagonal", {.nw = 3, .n = 10}, 0},
    {"4 is no step", {.nw = 6, .n = 10}, 0},
    {"a second orthogonal stops the birth", {.nw = 7, .n = 10, .e = 1}, 0},
    {"43 is no step", {.nw = 10, .n = 53}, 0},
    {"step 47 not below the diagonal", {.nw = 10, .n = 57}, 0},
    // Rise.
    {"rise with no diagonal", {.n = 25, .c = 20}, 15},
    {"rise in line with the diagonal", {.nw = 30, .n = 25, .c = 20}, 15},
    {"rise out of line", {.nw = 31, .n = 25, .c = 20}, 0},
    {"rise between orthogonals", {.nw = 10, .n = 25, .c = 20, .s = 15}, 15},
    {"rise between orthogonals out of line", {.nw = 10, .n = 25, .c = 20, .s = 14}, 0},
    {"rise 43 is no step", {.n = 63, .c = 20}, 0},
    {"rise 127 below 0 saturates", {.n = 147, .c = 20}, 0},
    // Fall.
    {"fall with no diagonal", {.n = 17, .c = 20}, 17},
    {"fall in line", {.nw = 14, .n = 17, .c = 20}, 17},
    {"fall out of line", {.nw = 15, .n = 17, .c = 20}, 0},
    {"fall 4 is no step", {.n = 16, .c = 20}, 0},
    {"fall 43 is no step", {.n = 17, .c = 60}, 0},
    // Residue rows that keep a cell.
    {"row 1", {.n = 1, .c = 50, .e = 1}, 50},
    {"row 12", {.n = 1, .c = 50, .e = 1, .s = 1}, 50},
    {"four ones keep nothing", {.n = 1, .w = 1, .c = 50, .e = 1, .s = 1}, 0},
    {"row 1 beside a large state", {.n = 60, .w = 1, .c = 9}, 9},
    {"row 7", {.n = 200, .c = 9, .e = 150, .s = 7}, 9},
    {"row 7 with 44", {.n = 200, .c = 9, .e = 150, .s = 44}, 9},
    {"row 5", {.nw = 30, .ne = 31, .c = 9, .se = 30}, 9},
    {"row 6", {.n = 32, .c = 9, .e = 33, .s = 32}, 9},
    {"lone large neighbour", {.n = 60, .c = 9}, 0},
    // Births by residue.
    {"row 8", {.nw = 50, .ne = 45, .sw = 42}, 42},
    {"row 8 with ones", {.nw = 42, .ne = 1, .sw = 1}, 1},
    {"row 10", {.nw = 54, .n = 54, .ne = 1}, 54},
    {"row 13", {.nw = 68, .n = 68, .s = 68}, 68},
    {"row 14", {.n = 200, .e = 150, .s = 7}, 200},
    {"row 15", {.nw = 2, .n = 5}, 2},
    {"row 15 needs an orthogonal", {.nw = 2}, 0},
    // Copy by 107.
    {"copy 2", {.n = 2, .c = 50}, 2},
    {"copy 2 into 109", {.n = 2, .c = 109}, 2},
    {"2 is not copied into 2", {.n = 2, .c = 2}, 0},
    {"copy the smallest of the four largest", {.n = 200, .w = 3, .c = 50, .e = 150, .s = 109}, 109},
    {"a fifth largest is not copied", {.nw = 2, .n = 200, .w = 3, .c = 50, .e = 150, .s = 109}, 109},
    // The turn to 7.
    {"2 turns to 7", {.nw = 101, .n = 9, .c = 2}, 7},
    {"115 turns to 7", {.nw = 101, .n = 122, .c = 115}, 7},
    // Beyond the state range.
    {"a kept cell above 255 saturates", {.n = 1, .c = 1000, .e = 1}, 255},
    {"a kept negative cell saturates to 0", {.n = 1, .c = -5, .e = 1}, 0},
    {"a negative cell takes a copy", {.n = 2, .c = -5}, 2},
    {"a negative orthogonal counts as 0", {.nw = 2, .n = -3}, 0},
};

TEST(Birch, Examples) {
    ExpectRuleCases("birch", kBirchCases);
    EXPECT_EQ(NextState(-12345, {.n = 25, .c = 20}), 15);
}

// A literal second reading of the rule, step by step and row by row, with
// general sorts; differences and doublings wrap like every other sum.
CellState ReferenceBirch(const Neighbourhood& b) {
    static constexpr std::array<CellState, 31> kSteps = {1,  2,  3,  5,  7,  11, 13, 17, 19, 23, 29,
                                                         31, 37, 41, 47, 53, 59, 61, 67, 71, 73, 79,
                                                         83, 89, 97, 101, 103, 107, 109, 113, 127};
    const auto isStep = [](CellState x) { return std::find(kSteps.begin(), kSteps.end(), x) != kSteps.end(); };
    const auto mod = [](CellState x, CellState m) { return x % m; };

    std::array<CellState, 8> all = {b.nw, b.n, b.ne, b.w, b.e, b.sw, b.s, b.se};
    std::sort(all.begin(), all.end(), std::greater<>());
    const CellState largest = all[0], second = all[1], third = all[2], fourth = all[3];
    std::array<CellState, 5> o = {0, b.n, b.w, b.e, b.s};
    std::sort(o.begin(), o.end(), std::greater<>());
    std::array<CellState, 5> d = {0, b.nw, b.ne, b.sw, b.se};
    std::sort(d.begin(), d.end(), std::greater<>());
    const CellState oMax = o[0], oSecond = o[1], dMax = d[0], dSecond = d[1];
    const CellState c = b.c;

    CellState empty = 0;
    CellState occupied = 0;

    // Step patterns.
    if (c == 0 && oSecond == 0) {
        const CellState p = WrapSub(oMax, dMax);
        if (isStep(p) && p < dMax) empty = oMax;
    }
    if (c != 0) {
        const CellState r = WrapSub(oMax, c);
        if (isStep(r)) {
            const CellState twoR = WrapAdd(r, r);
            if (dMax == 0 || dMax == WrapAdd(c, twoR) || (oSecond == WrapSub(c, r) && dMax == WrapSub(c, twoR))) {
                occupied = WrapSub(c, r);
            }
        }
        const CellState f = WrapSub(c, oMax);
        if (isStep(f)) {
            if (dMax == 0 || dMax == WrapSub(c, WrapAdd(f, f))) occupied = WrapSub(c, f);
        }
    }

    // Residue rows.
    if (mod(oSecond, 3) == 1 && third == 0) occupied = c;                                            // 1
    if (mod(dSecond, 5) == 1 && mod(oMax, 5) == 1 && fourth == 0) occupied = c;                     // 2
    if (mod(dSecond, 19) == 1 && third == 0) occupied = c;                                           // 3
    if (mod(dMax, 23) == 1 && mod(oSecond, 23) == 1 && fourth == 0) occupied = c;                   // 4
    if (mod(third, 29) == 1 && oMax == 0 && fourth == 0) occupied = c;                               // 5
    if (mod(third, 31) == 1 && dMax == 0 && fourth == 0) occupied = c;                               // 6
    if (mod(third, 37) == 7 && fourth == 0) occupied = c;                                            // 7
    if (mod(third, 41) == 1 && oMax == 0 && fourth == 0) empty = third;                              // 8
    if (mod(third, 47) == 1 && dMax == 0 && fourth == 0) empty = third;                              // 9
    if (mod(dSecond, 53) == 1 && mod(oMax, 53) == 1 && fourth == 0) empty = oMax;                   // 10
    if (mod(second, 59) == 1 && oSecond == 0 && dSecond == 0) occupied = c;                          // 11
    if (mod(third, 61) == 1 && fourth == 0) occupied = c;                                            // 12
    if (mod(dMax, 67) == 1 && mod(oSecond, 67) == 1 && fourth == 0) empty = oMax;                   // 13
    if (mod(third, 101) == 7 && fourth == 0) empty = largest;                                        // 14
    if (mod(dMax, 107) == 2 && mod(oMax, 107) != 2 && oMax != 0) empty = dMax;                      // 15

    // Copy by 107.
    CellState result = occupied;
    if (mod(c, 107) != 2) {
        for (const CellState v : {largest, second, third, fourth}) {
            if (mod(v, 107) == 2) result = v;
        }
    }
    if (mod(oMax, 113) == 9 && dMax == 101 && mod(c, 113) == 2) result = 7;

    const auto saturate = [](CellState x) { return std::clamp(x, 0, 255); };
    empty = saturate(empty);
    result = saturate(result);
    return c != 0 ? result : empty;
}

// Blocks for the comparison with the reference: each block draws its
// neighbours from a small palette of progressions by one step value (around
// its cell and around a second base), states that pass the remainder tests,
// and small states, with a share of empty neighbours chosen per block; a
// tenth of the blocks also carry values outside the state range, among them
// pairs whose differences wrap onto a step value.
struct BirchBlocks : PaletteBlocks<BirchBlocks> {
    using PaletteBlocks::PaletteBlocks;

    auto NeighbourAround(CellState c) {
        const CellState step = Step();
        const CellState base = Byte();
        const std::array<CellState, 10> palette = {
            WrapAdd(c, step),    WrapSub(c, step),    WrapAdd(c, 2 * step), WrapSub(c, 2 * step), base,
            WrapAdd(base, step), WrapSub(base, step), Residue(),            Residue(),            Small()};
        return [this, palette]() -> CellState {
            switch (engine_() % 4) {
                case 0:
                    return Residue();
                case 1:
                    return palette[engine_() % 4];
                default:
                    return palette[engine_() % palette.size()];
            }
        };
    }
    CellState Step() {
        static constexpr std::array<CellState, 33> kSteps = {1,  2,  3,  5,  7,  11, 13,  17,  19,  23,  29,
                                                             31, 37, 41, 47, 53, 59, 61,  67,  71,  73,  79,
                                                             83, 89, 97, 101, 103, 107, 109, 113, 127, 43, 4};
        return kSteps[Draw(kSteps.size())];
    }
    // States with the remainders that the residue rows, the copy and the
    // turn to 7 look for.
    CellState Residue() {
        static constexpr std::array<CellState, 16> kModuli = {3, 5, 19, 23, 29, 31, 41, 47, 53, 59, 61, 67,
                                                              37, 101, 107, 113};
        const auto m = kModuli[Draw(kModuli.size())];
        const CellState remainder = m == 37 || m == 101 ? 7 : m == 107 ? 2 : m == 113 ? 9 : 1;
        if (m == 113 && Draw(2) == 0) return 101;
        const auto multiples = static_cast<std::uint32_t>((255 - remainder) / m + 1);
        return static_cast<CellState>(Draw(multiples)) * m + remainder;
    }
    CellState Cell() {
        static constexpr std::array<CellState, 6> kSingledOut = {2, 109, 216, 115, 228, 20};
        switch (Draw(8)) {
            case 0:
            case 1:
            case 2:
                return 0;
            case 3:
                return kSingledOut[Draw(kSingledOut.size())];
            case 4:
                return Small();
            default:
                return Byte();
        }
    }
    // Values outside the state range. Cells just above the most negative
    // value take neighbours one or two steps below them from the palette,
    // where the difference wraps onto a step value.
    CellState WildCell() {
        if (Draw(2) == 0) return std::numeric_limits<CellState>::min() + static_cast<CellState>(Draw(300));
        return Wild();
    }
    CellState Wild() {
        static constexpr std::array<CellState, 10> kWild = {std::numeric_limits<CellState>::min(),
                                                            std::numeric_limits<CellState>::max(),
                                                            std::numeric_limits<CellState>::min() + 1,
                                                            std::numeric_limits<CellState>::max() - 1,
                                                            -1, -106, -105, 256, 323, -111};
        return WildValue(kWild);
    }
};

TEST(Birch, MatchesTheReference) {
    BirchBlocks blocks(5101);
    ExpectMatchesReference("birch", blocks, 11, 1'500'000, ReferenceBirch);
}

TEST(Birch, MatchesTheReferenceOnEveryArrangement) {
    // Every arrangement of three non-zero states and empty neighbours: the
    // states that are copied, and those of the turn to 7.
    ReferenceCheck check("birch");
    const std::array<CellState, 4> copies = {0, 1, 2, 109};
    const std::array<CellState, 5> copyCells = {0, 2, 50, 109, 216};
    const std::array<CellState, 4> turns = {0, 101, 9, 122};
    const std::array<CellState, 5> turnCells = {0, 2, 115, 228, 9};
    const auto expect = [&](const Neighbourhood& b) { check(0, b, ReferenceBirch(b)); };
    ForEveryBlock(copies, copyCells, expect);
    ForEveryBlock(turns, turnCells, expect);
    EXPECT_EQ(check.mismatches(), 0) << "of " << check.blocks();
}

// States near the step progressions and the remainder tests, so that the
// patterns and rows get a chance to fire.
constexpr std::array<CellState, 24> kInterestingStates = {1,  2,  3,  7,  9,   10,  14,  17,  20,  25,  30,  42,
                                                          44, 54, 60, 68, 101, 109, 115, 122, 147, 200, 216, 255};

TEST(Birch, ByteBlocksMatchThePlainPath) {
    ExpectBytePathMatchesExactPath(5, kInterestingStates, 32, birch::ByteNextState, birch::ExactNextState);
}

}  // namespace
}  // namespace grove::test
