// hazel: examples, and the sub-cells against a grid of twice the resolution.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "biased_blocks.h"
#include "rule_cases.h"

namespace grove::test {
namespace {

constexpr RuleCase kHazelCases[] = {
    {"empty block", {}, 0},
    {"full block survives", {255, 255, 255, 255, 255, 255, 255, 255, 255}, 255},
    {"full layer 0 only", {15, 15, 15, 15, 15, 15, 15, 15, 15}, 15},
    {"full layer 1 only", {240, 240, 240, 240, 240, 240, 240, 240, 240}, 240},
    {"lone full centre dies", {.c = 255}, 0},
    {"lone layer 0 dies", {.c = 15}, 0},
    {"top-left born on ring 5", {.nw = 3, .n = 3, .ne = 1}, 1},
    {"same in layer 1", {.nw = 48, .n = 48, .ne = 16}, 16},
    {"top pair survives on near 5", {.n = 12, .c = 15}, 3},
    {"born on near 7 and on ring 5", {.nw = 8, .n = 12, .w = 10, .c = 6}, 1 | 8},
    {"born on ring 7", {.nw = 3, .n = 3, .w = 5, .sw = 1}, 1},
    {"survives on ring 4 alone", {.nw = 1, .n = 3, .c = 1, .sw = 2}, 1},
    // Only bits 0..7 are read, in two's complement.
    {"bits above 7 drop out", {.nw = 0x100, .n = 0x70C, .c = 0x100F, .s = 0x800}, 3},
    {"all ones", {-1, -1, -1, -1, -1, -1, -1, -1, -1}, 255},
    {"negative states read their low byte", {.nw = -256 + 3, .n = -256 + 3, .ne = -256 + 1}, 1},
    {"most negative is empty", {.c = std::numeric_limits<std::int32_t>::min()}, 0},
};

TEST(Hazel, Examples) {
    ExpectRuleCases("hazel", kHazelCases);
    EXPECT_EQ(NextState(-99, {.n = 12, .c = 15}), 3);
}

// The layers laid out as a fine grid, each sub-cell's counts taken by
// walking its 5x5 window there.
bool FineGridLive(const Neighbourhood& b, int layer, int y, int x) {
    const CellState rows[3][3] = {{b.nw, b.n, b.ne}, {b.w, b.c, b.e}, {b.sw, b.s, b.se}};
    const int cy = y < 0 ? -1 : y / 2;  // floor: fine rows -2 and -1 are the row above
    const int cx = x < 0 ? -1 : x / 2;
    const int bit = 4 * layer + 2 * (y - 2 * cy) + (x - 2 * cx);
    return (static_cast<std::uint32_t>(rows[cy + 1][cx + 1]) >> bit) & 1u;
}

struct SubcellCounts {
    int near = 0, ring = 0;
};

// Sub-cell i of the centre: layer i / 4, fine row (i % 4) / 2, column i % 2.
SubcellCounts CountsOf(const Neighbourhood& b, int i) {
    const int layer = i / 4, y = (i % 4) / 2, x = i % 2;
    SubcellCounts counts;
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            const int distance = std::max(std::abs(dy), std::abs(dx));
            const int live = FineGridLive(b, layer, y + dy, x + dx) ? 1 : 0;
            if (distance == 1) counts.near += live;
            if (distance == 2) counts.ring += live;
        }
    }
    return counts;
}

CellState BruteForce(const Neighbourhood& b) {
    CellState next = 0;
    for (int i = 0; i < 8; ++i) {
        const auto [near, ring] = CountsOf(b, i);
        const bool lives = ((static_cast<std::uint32_t>(b.c) >> i) & 1u) != 0 ? (near >= 5 || ring == 4 || ring == 5)
                                                 : (near == 7 || ring == 5 || ring == 7);
        if (lives) next |= 1 << i;
    }
    return next;
}

// The fine grid against a hand-drawn reading of two sub-cells' windows:
// which bits of which cells each count reads, as "position:bits".
std::string ReadBy(int subcell, int SubcellCounts::*count) {
    std::string read;
    for (int position = 0; position < 9; ++position) {
        std::string bits;
        for (int bit = 0; bit < 8; ++bit) {
            CellState block[9] = {};
            block[position] = 1 << bit;
            const Neighbourhood b = {block[0], block[1], block[2], block[3], block[4],
                                     block[5], block[6], block[7], block[8]};
            if (CountsOf(b, subcell).*count != 0) bits += static_cast<char>('0' + bit);
        }
        if (!bits.empty()) read += std::to_string(position) + ":" + bits + " ";
    }
    return read;
}

TEST(Hazel, FineGridReadsTheRightBits) {
    // Positions: 0 nw, 1 n, 2 ne, 3 w, 4 c, 5 e, 6 sw, 7 s, 8 se.
    EXPECT_EQ(ReadBy(0, &SubcellCounts::near), "0:3 1:23 3:13 4:123 ");
    EXPECT_EQ(ReadBy(0, &SubcellCounts::ring), "0:012 1:01 2:02 3:02 5:02 6:01 7:01 8:0 ");
    EXPECT_EQ(ReadBy(5, &SubcellCounts::near), "1:67 2:6 4:467 5:46 ");
}

TEST(Hazel, SubcellsMatchAFineGrid) {
    std::mt19937_64 engine(0x4A2E1001);
    ArgSource source(0x4A2E1002);
    for (int i = 0; i < 300'000; ++i) {
        Neighbourhood b;
        if (i % 4 == 0) {
            b = source.AnyArgs().block;
        } else {
            // Every sub-cell live with one chance per block, from sparse to
            // full, so that all near and ring counts come up.
            const auto percent = engine() % 101;
            const auto state = [&] {
                CellState v = 0;
                for (int bit = 0; bit < 8; ++bit) v |= (engine() % 100 < percent ? 1 : 0) << bit;
                return v;
            };
            b = {state(), state(), state(), state(), state(), state(), state(), state(), state()};
        }
        ASSERT_EQ(NextState(0, b), BruteForce(b)) << b;
    }
}

// A plain reading of the rule, step by step: bit k of a state in two's
// complement, the fine grid over the nine cells, the two counts, the sets.
int ReferenceSubcellBit(int k, CellState value) { return static_cast<int>((static_cast<std::uint32_t>(value) >> k) & 1u); }

int FloorHalf(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

using CellRows = CellState[3][3];  // the block by row and column offset + 1

int ReferenceFineLive(const CellRows& cells, int layer, int y, int x) {
    const int cy = FloorHalf(y);
    const int cx = FloorHalf(x);
    return ReferenceSubcellBit(4 * layer + 2 * (y - 2 * cy) + (x - 2 * cx), cells[cy + 1][cx + 1]);
}

CellState ReferenceHazel(const Neighbourhood& b) {
    const CellRows cells = {{b.nw, b.n, b.ne}, {b.w, b.c, b.e}, {b.sw, b.s, b.se}};
    CellState result = 0;
    for (int i = 0; i < 8; ++i) {
        const int layer = i / 4;
        const int row = (i % 4) / 2;
        const int col = i % 2;
        int nearCount = 0;
        int ringCount = 0;
        for (int y = row - 2; y <= row + 2; ++y) {
            for (int x = col - 2; x <= col + 2; ++x) {
                const int distance = std::max(std::abs(y - row), std::abs(x - col));
                if (distance == 1) nearCount += ReferenceFineLive(cells, layer, y, x);
                if (distance == 2) ringCount += ReferenceFineLive(cells, layer, y, x);
            }
        }
        const bool live = ReferenceSubcellBit(i, b.c) == 1;
        const bool set = live ? (nearCount >= 5 && nearCount <= 8) || ringCount == 4 || ringCount == 5
                              : nearCount == 7 || ringCount == 5 || ringCount == 7;
        if (set) result += CellState{1} << i;
    }
    return result;
}

TEST(Hazel, MatchesAPlainReadingOnRandomBlocks) {
    // The reading first agrees with every example.
    for (const auto& example : kHazelCases) EXPECT_EQ(ReferenceHazel(example.block), example.expected) << example.what;

    ReferenceCheck check("hazel");
    static constexpr CellState kFavoured[] = {1, 3, 5, 10, 12, 15, 48, 80, 160, 192, 240, 255};
    BiasedBlocks source(0x4A2E1003, kFavoured);
    for (int i = 0; i < 1'200'000; ++i) {
        const Neighbourhood b = source.Next();
        const std::int32_t generation = source.AnyInt();  // read by no step
        check(generation, b, ReferenceHazel(b));
    }
    EXPECT_EQ(check.mismatches(), 0) << "of " << check.blocks();
}

}  // namespace
}  // namespace grove::test
