// beech: examples, and the case list against a literal second reading of it,
// on random blocks, every marker pattern and the path for valid states.
#include "beech/beech.h"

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

// Holds the beech rule to two yardsticks: a table of blocks with known outcomes, and
// ReferenceBeech, which sorts the neighbours and applies seventy numbered conditions one after
// another. BeechBlocks supplies random blocks whose neighbours crowd around the cell's own state
// and the marker states, while a second run walks through placements of one marker, one other
// state and empties. Both runs compare the rule's result with the reference's. The last test
// leaves the reference aside and sets the byte path beside the exact path.
constexpr CellState kMax = 2147483647;

// Places left out of a block are 0, and the designators must keep the order in which the block
// declares its members. Several rows pin the order of the cases. With n = 39 and c = 40, case 4
// first sets the climb to 41, then case 17 sets 0. With three orthogonal 2s, case 6 offers 2 and
// case 8 replaces it with 3.
constexpr RuleCase kBeechCases[] = {
    {"empty block", {}, 0},
    {"lone 60 keeps", {.c = 60}, 60},
    {"lone 159 keeps", {.c = 159}, 159},
    {"lone 160 keeps", {.c = 160}, 160},
    {"lone 40 empties", {.c = 40}, 0},
    {"lone 7 empties", {.c = 7}, 0},
    {"climb below the orthogonal", {.n = 6, .c = 5}, 6},
    {"survival overrides the climb", {.n = 6, .c = 5, .s = 1}, 5},
    {"climb above the orthogonal", {.n = 13, .c = 14}, 15},
    {"climb to the orthogonal", {.n = 13, .c = 12}, 13},
    {"climb with four occupied", {.n = 3, .w = 6, .c = 7, .e = 5, .s = 4}, 8},
    {"small survival on two", {.n = 3, .c = 7, .s = 4}, 7},
    {"one small neighbour", {.n = 3, .c = 7}, 0},
    {"small birth on three", {.n = 3, .w = 5, .se = 7}, 5},
    {"three orthogonal births one up", {.n = 2, .w = 2, .e = 2}, 3},
    {"climb past 255 wraps to 0", {.n = 254, .c = 255}, 0},
    {"39 beside 39 keeps", {.n = 39, .c = 39}, 39},
    {"89 beside 39 keeps", {.n = 39, .c = 89}, 89},
    {"40 beside 39 empties", {.n = 39, .c = 40}, 0},
    {"40 with one neighbour empties", {.n = 1, .c = 40}, 0},
    {"two 39s give V1", {.n = 39, .e = 39, .s = 39}, 39},
    {"small state opens births", {.n = 1, .e = 39, .s = 39}, 2},
    {"220 beside 220 keeps", {.n = 220, .c = 220}, 220},
    {"221 beside 220 empties", {.n = 220, .c = 221}, 0},
    {"240 between two 240s keeps", {.n = 240, .c = 240, .s = 240}, 240},
    {"other cell between two 240s empties", {.n = 240, .c = 100, .s = 240}, 0},
    {"240 beside one 240 empties", {.c = 240, .e = 240}, 0},
    {"three 240s give birth", {.n = 240, .w = 240, .e = 240}, 240},
    // Beyond the state range.
    {"negative orthogonals count as 0", {.nw = 2, .n = -1, .ne = 5, .w = -2, .e = -3, .sw = 9, .s = -4}, 3},
    {"negative outcome keeps its sign", {.n = 1, .c = -5, .s = 1}, -5},
    {"climb past the largest value wraps", {.n = kMax - 1, .c = kMax}, 0},
};

TEST(Beech, Examples) {
    ExpectRuleCases("beech", kBeechCases);
    // The same block as the first climb example, with a large negative first argument: the outcome
    // must not depend on it.
    EXPECT_EQ(NextState(-12345, {.n = 6, .c = 5}), 6);
}

// A literal second reading of the rule, case by case in the listed order, with
// general sorts; c + 1 and c - 1 wrap like every other sum.
CellState ReferenceBeech(const Neighbourhood& b) {
    // Index 0 is only padding, so that the indices match the ranks 1 to 8 used in the cases. As
    // the order is descending, v[k] != 0 with v[k + 1] == 0 means that exactly k neighbours are
    // above zero; negative ones can only come after the zero.
    std::array<CellState, 9> v{};  // v[1..8]: neighbours, largest first
    {
        std::array<CellState, 8> all = {b.nw, b.n, b.ne, b.w, b.e, b.sw, b.s, b.se};
        std::sort(all.begin(), all.end(), std::greater<>());
        std::copy(all.begin(), all.end(), v.begin() + 1);
    }
    // The extra 0 keeps the largest value from going below 0 when all four orthogonals are
    // negative. With four non-negative orthogonals it sorts last and drops out, so o1 to o4 are
    // then the orthogonals themselves.
    std::array<CellState, 5> o = {0, b.n, b.w, b.e, b.s};
    std::sort(o.begin(), o.end(), std::greater<>());
    std::array<CellState, 5> d = {0, b.nw, b.ne, b.sw, b.se};
    std::sort(d.begin(), d.end(), std::greater<>());
    const CellState o1 = o[0], o2 = o[1], o3 = o[2], o4 = o[3];
    const CellState d1 = d[0], d3 = d[2], d4 = d[3];
    const CellState c = b.c;
    // Wrapping matters at the ends of the type: for the largest value, up becomes the most
    // negative value, whose remainder by 256 is 0, as the last example expects.
    const CellState up = WrapAdd(c, 1);
    const CellState down = WrapSub(c, 1);
    // The remainder takes the sign of x, so a negative state never meets a test for a positive
    // remainder: -39 gives -39 by 50, not 11 or 39.
    const auto mod = [](CellState x, CellState m) { return x % m; };
    const auto in = [](CellState x, CellState lo, CellState hi) { return lo <= x && x <= hi; };
    // p collects the outcome for an occupied cell and q that for an empty one. Later cases
    // overwrite earlier ones, so the order of the statements is part of the rule, and a block that
    // no case matches ends at 0.
    CellState p = 0;
    CellState q = 0;

    // The climbs and the first birth need a largest neighbour whose last digit is 3 or more. This
    // is why 221 beside 220 does not climb to 222: 220 ends in 0, and the cell empties.
    if (mod(v[1], 10) > 2) {
        // For example, n = 13 and nw = 14 around an empty cell give 13; no later case touches q
        // there, since v[3] is 0.
        if (mod(o1, 10) == 3 && mod(d1, 10) == 4) q = o1;                          // 1
        if (o1 == up && d1 > o1) p = up;                                           // 2
        if (o1 == up && o2 == down && d1 == 0) p = up;                             // 3
        if (o1 == down && d1 < o1) p = up;                                         // 4
        // The largest diagonal must trail by at least 3: with o1 = 6 and c = 5, a d1 of 3 sets the
        // climb here but a d1 of 4 does not.
        if (o1 == up && static_cast<std::int64_t>(d1) <= std::int64_t{o1} - 3) p = up;  // 5
    }
    // One small state among the three largest is enough. The neighbours 39, 39 and 1 pass through
    // v[3], and case 8 then gives 1 + 1 = 2.
    if (in(v[1], 1, 12) || in(v[2], 1, 12) || in(v[3], 1, 12)) {
        if (v[3] != 0 && v[4] == 0) q = v[2];                                      // 6
        // Three diagonals with no orthogonal above zero, or in case 8 three orthogonals with no
        // diagonal above zero, replace the birth of case 6 by one more than the smallest of the
        // three.
        if (d3 != 0 && d4 == 0 && o1 == 0) q = WrapAdd(d3, 1);                     // 7
        if (o3 != 0 && o4 == 0 && d1 == 0) q = WrapAdd(o3, 1);                     // 8
    }
    // The bound is 14 here and 12 for the births above, so two neighbours of 13 can keep a cell
    // while cases 6 to 8 stay closed.
    if (in(v[1], 1, 14) || in(v[2], 1, 14) || in(v[3], 1, 14)) {
        // Two or three neighbours cancel a climb: n = 6, s = 1 and c = 5 set p to 6 in case 5 and
        // back to 5 here. With four neighbours the climb stands, as in the example that turns 7
        // into 8.
        if ((v[2] != 0 && (v[3] == 0 || v[4] == 0)) || (v[2] == 0 && v[3] != 0 && v[4] == 0)) p = c;  // 9
    }
    // 39
    if (v[1] == 39 && v[2] == 0 && mod(c, 50) == 39) p = c;                        // 10
    // In this and the later keeping cases, the marker itself passes its own remainder test, along
    // with other states: 39 leaves 19 by 20, and so do 19, 59 and 79.
    if (v[4] == 39 && v[5] == 0 && mod(c, 20) == 19) p = c;                        // 11
    if (v[2] == 39 && v[3] == 39 && v[4] == 0) q = v[1];                           // 12
    // Because v is sorted, equal values at ranks 3 and 5 force rank 4 to match as well. The cases
    // that test two separate ranks for one marker all rely on this.
    if (v[3] == 39 && v[5] == 39 && v[6] == 0) q = v[2];                           // 13
    if (v[4] == 39 && v[6] == 39 && v[7] == 0) q = v[3];                           // 14
    if (v[5] == 39 && v[7] == 39 && v[8] == 0) q = v[4];                           // 15
    if (v[6] == 39 && v[8] == 39) q = v[5];                                        // 16
    // 40
    if (v[1] != 0 && v[2] == 0 && c == 40) p = 0;                                  // 17
    if (v[2] == 40 && v[3] == 0 && mod(c, 50) == 40) p = c;                        // 18
    // The explicit 0 is needed to undo a climb. With n = 43, w = 40, e = 40 and c = 42, case 5
    // sets 43 and this case clears it.
    if (v[3] == 40 && v[4] == 0) p = 0;                                            // 19
    if (v[4] == 40 && v[5] == 0 && mod(c, 20) == 0) p = c;                         // 20
    if (v[5] == 40 && v[6] == 0 && mod(c, 36) == 4) p = c;                         // 21
    if (v[6] == 40 && v[7] == 0) p = 0;                                            // 22
    if (v[7] == 40 && v[8] == 0) p = 0;                                            // 23
    if (v[8] == 40) p = 0;                                                         // 24
    if (v[1] == 40 && v[3] == 0) q = 0;                                            // 25
    if (v[2] == 40 && v[3] == 40 && v[4] == 0) q = v[1];                           // 26
    if (v[4] == 40 && v[6] == 0) q = 0;                                            // 27
    if (v[4] == 40 && v[6] == 40 && v[7] == 0) q = v[3];                           // 28
    if (v[7] == 40) q = 0;                                                         // 29
    // 60
    if (v[1] == 0 && c == 60) p = c;                                               // 30
    if (v[1] == 60 && v[2] == 0 && mod(c, 50) == 10) p = c;                        // 31
    if (v[3] == 60 && v[4] == 0 && mod(c, 20) == 0) p = c;                         // 32
    if (v[7] == 60 && v[8] == 0 && mod(c, 36) == 24) p = c;                        // 33
    // The two smallest of three neighbours are 60, and the birth takes the third, which is 60 or
    // larger.
    if (v[2] == 60 && v[3] == 60 && v[4] == 0) q = v[1];                           // 34
    if (v[3] == 60 && v[5] == 60 && v[6] == 0) q = v[2];                           // 35
    if (v[5] == 60 && v[7] == 60 && v[8] == 0) q = v[4];                           // 36
    if (v[6] == 60 && v[8] == 60) q = v[5];                                        // 37
    // 64
    if (v[1] == 64 && v[2] == 0 && mod(c, 50) == 14) p = c;                        // 38
    if (v[2] == 64 && v[3] == 0 && mod(c, 40) == 24) p = c;                        // 39
    if (v[5] == 64 && v[6] == 0 && mod(c, 30) == 4) p = c;                         // 40
    if (v[6] == 64 && v[7] == 0 && mod(c, 45) == 19) p = c;                        // 41
    if (v[7] == 64 && v[8] == 0 && mod(c, 60) == 4) p = c;                         // 42
    if (v[3] == 64 && v[4] == 0) q = v[2];                                         // 43
    // 159
    if (v[1] == 0 && c == 159) p = 159;                                            // 44
    if (v[2] == 159 && v[3] == 0 && mod(c, 40) == 39) p = c;                       // 45
    if (v[4] == 159 && v[5] == 0 && mod(c, 20) == 19) p = c;                       // 46
    if (v[3] == 159 && v[4] == 0) q = v[2];                                        // 47
    if (v[3] == 159 && v[5] == 159 && v[6] == 0) q = v[2];                         // 48
    if (v[5] == 159 && v[7] == 159 && v[8] == 0) q = v[4];                         // 49
    // 160
    if (v[1] == 0 && c == 160) p = c;                                              // 50
    if (v[1] == 160 && v[2] == 0 && mod(c, 50) == 10) p = c;                       // 51
    // Clears climbs too: n = 163 and w = 160 beside c = 162 set 163 in case 5, and the cell still
    // empties.
    if (v[2] == 160 && v[3] == 0) p = 0;                                           // 52
    if (v[3] == 160 && v[4] == 0 && mod(c, 20) == 0) p = c;                        // 53
    if (v[5] == 160 && v[6] == 0) p = 0;                                           // 54
    if (v[6] == 160 && v[7] == 0 && mod(c, 45) == 25) p = c;                       // 55
    if (v[7] == 160 && v[8] == 0 && mod(c, 36) == 16) p = c;                       // 56
    if (v[8] == 160) p = 0;                                                        // 57
    if (v[3] == 160 && v[4] == 0) q = v[2];                                        // 58
    if (v[6] == 160 && v[7] == 0) q = 0;                                           // 59
    if (v[8] == 160) q = 0;                                                        // 60
    // 220
    if (c == 220 && ((v[1] == 220 && v[2] == 0) || (v[2] == 220 && v[3] == 0))) p = 220;  // 61
    if (c == 220 && v[5] == 220 && v[6] == 0) p = 220;                             // 62
    if (c == 220 && v[7] == 220 && v[8] == 0) p = 220;                             // 63
    if (c == 220 && v[8] == 220) p = 220;                                          // 64
    if (v[3] == 220 && v[4] == 0) q = v[2];                                        // 65
    if (v[4] == 220 && v[6] == 220 && v[7] == 0) q = v[3];                         // 66
    // Ranks 5 and 8 both at 220 mean a full block whose lower four neighbours are all 220; the
    // birth takes the smallest of the upper four.
    if (v[5] == 220 && v[8] == 220) q = v[4];                                      // 67
    // 240
    if (v[2] == 240 && v[3] == 0) p = c == 240 ? 240 : 0;                          // 68
    // Both outcomes are set because the cell may be empty or occupied. The largest neighbour is
    // born, while an occupied cell survives only as 240, even if a climb was set before.
    if (v[3] == 240 && v[4] == 0) {                                                // 69
        q = v[1];
        p = c == 240 ? 240 : 0;
    }
    if (v[6] == 240 && v[7] == 0) q = v[1];                                        // 70

    const CellState outcome = c != 0 ? p : q;
    // The remainder keeps the sign and does not clamp: 256 becomes 0, while -5 stays -5.
    return outcome % 256;
}

// Blocks for the comparison with the reference: each block draws its
// neighbours from a small palette around its cell (one state ahead or behind,
// markers, small states, last digits 3 and 4) with a share of empty
// neighbours chosen per block, so that exact counts and marker patterns occur
// often; a tenth of the blocks also carry values outside the state range.
struct BeechBlocks : PaletteBlocks<BeechBlocks> {
    using PaletteBlocks::PaletteBlocks;

    // The palette is drawn once per call and copied into the returned function, since the local
    // array ends with the call. Repeated draws from so few states are what make equal neighbours
    // frequent. The function also holds this, so it must not outlive the generator.
    auto NeighbourAround(CellState c) {
        const std::array<CellState, 6> palette = {WrapAdd(c, 1), WrapSub(c, 1), Marker(), Marker(), Small(),
                                                  Byte()};
        return [this, palette]() -> CellState {
            switch (engine_() % 8) {
                case 0:
                case 1:
                case 2:
                    return palette[engine_() % palette.size()];
                case 3:
                    return LastDigit();
                default:
                    // Half of the draws land here and use only the first three entries: the states
                    // one ahead and one behind, and a marker. Reordering the palette would change
                    // which states are favoured.
                    return palette[engine_() % 3];
            }
        };
    }
    CellState Marker() {
        static constexpr std::array<CellState, 8> kMarkers = {39, 40, 60, 64, 159, 160, 220, 240};
        return kMarkers[Draw(kMarkers.size())];
    }
    // Yields 3, 4, 13, 14 and so on up to 243 and 244, the endings that case 1 wants on an
    // orthogonal and a diagonal.
    CellState LastDigit() { return static_cast<CellState>(Draw(25) * 10 + 3 + Draw(2)); }
    // Cells that pass the remainder tests of the marker cases.
    CellState Keeper() {
        // For instance, 89 leaves 39 by 50, 34 leaves 4 by 30, 70 leaves 25 by 45 and 52 leaves 16
        // by 36.
        static constexpr std::array<CellState, 20> kKeepers = {39,  89,  139, 189, 19,  59,  79,  10, 110, 14,
                                                               24,  64,  104, 4,   34,  76,  100, 25, 70,  52};
        return kKeepers[Draw(kKeepers.size())];
    }
    // Three draws in eight leave the cell empty, so that the births in q are exercised as well as
    // the outcomes in p.
    CellState Cell() {
        switch (Draw(8)) {
            case 0:
            case 1:
            case 2:
                return 0;
            case 3:
                return Marker();
            case 4:
                return Keeper();
            case 5:
                return Small();
            default:
                return Byte();
        }
    }
    CellState Wild() {
        // The extremes make c + 1 and c - 1 wrap, the negative markers check that the sign blocks
        // a match, and values from 256 up reach the final remainder.
        static constexpr std::array<CellState, 12> kWild = {std::numeric_limits<CellState>::min(),
                                                            std::numeric_limits<CellState>::max(),
                                                            std::numeric_limits<CellState>::min() + 1,
                                                            std::numeric_limits<CellState>::max() - 1,
                                                            -1, -39, -40, 256, 296, 499, 259, -253};
        return WildValue(kWild);
    }
    CellState WildCell() { return Wild(); }
};

TEST(Beech, MatchesTheReference) {
    BeechBlocks blocks(4101);
    ExpectMatchesReference("beech", blocks, 7, 1'500'000, ReferenceBeech);
}

TEST(Beech, MatchesTheReferenceOnEveryMarkerPattern) {
    // Every arrangement of each marker with one other state and empty
    // neighbours, for cells that the marker cases single out.
    ReferenceCheck check("beech");
    for (const CellState marker : {39, 40, 60, 64, 159, 160, 220, 240}) {
        // 13 sorts below every marker and lies within 1 to 14 but not 1 to 12, so it opens case 9
        // without the small births. 200 sorts above all markers but 220 and 240, which changes the
        // marker's rank.
        for (const CellState other : {13, 200}) {
            const std::array<CellState, 3> alphabet = {0, marker, other};
            // 0 reads the births, and one above the marker tries the climb. The fixed states meet
            // remainder tests: 89 leaves 39 by 50, 24 leaves 24 by 40, and 16 leaves 16 by 36.
            const std::array<CellState, 9> cells = {0, marker, WrapAdd(marker, 1), 89, 19, 10, 24, 4, 16};
            ForEveryBlock(alphabet, cells, [&](const Neighbourhood& b) { check(0, b, ReferenceBeech(b)); });
        }
    }
    EXPECT_EQ(check.mismatches(), 0) << "of " << check.blocks();
}

// States near the markers and the small-state bounds, so that most cases get a chance to fire.
constexpr std::array<CellState, 24> kInterestingStates = {39, 40, 60, 64, 159, 160, 220, 240, 89, 19,  24,  4,
                                                          14, 25, 16, 13, 15,  11,  12,  2,   3,  254, 255, 1};

TEST(Beech, ByteBlocksMatchThePlainPath) {
    // Only the two paths are compared here, so a mistake common to both would pass; the
    // comparisons with the reference cover that.
    ExpectBytePathMatchesExactPath(9, kInterestingStates, 16, beech::ByteNextState, beech::ExactNextState);
}

}  // namespace
}  // namespace grove::test
