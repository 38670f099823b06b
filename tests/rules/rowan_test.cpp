// rowan: examples and a literal reading of the block-paced counting.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "clocked_blocks.h"
#include "rule_cases.h"

namespace grove::test {
namespace {

// Checks the rowan step on a table of small blocks and against ReferenceRowan, which the shared
// clocked-rule comparison runs over many blocks. The reference derives a pace from the block
// itself: a block whose occupied cells all hold one positive state ticks at that state, a mixed
// one in every generation. When the block is due, the neighbour count decides; when it is not, the
// cell keeps its state.
constexpr std::int32_t kMinGeneration = std::numeric_limits<std::int32_t>::min();

constexpr RuleCase kRowanCases[] = {
    {"state 1 born", {.n = 1, .w = 1, .e = 1}, 1, 7},
    {"state 1 survives", {.n = 1, .c = 1, .e = 1}, 1, 7},
    {"uniform 5, not due", {.n = 5, .w = 5, .e = 5}, 0, 3},
    {"uniform 5, generation 0", {.n = 5, .w = 5, .e = 5}, 5, 0},
    {"uniform 5, due", {.n = 5, .w = 5, .e = 5}, 5, 10},
    {"uniform 5, due at a negative generation", {.n = 5, .w = 5, .e = 5}, 5, -10},
    {"uniform 5, not due at a negative generation", {.n = 5, .w = 5, .e = 5}, 0, -3},
    {"mixed: the XOR", {.n = 1, .w = 2, .e = 4}, 7, 7},
    {"mixed, XOR 0: the highest state", {.n = 1, .w = 2, .e = 3}, 3, 7},
    {"uniform 9, due, one neighbour", {.n = 9, .c = 9}, 0, 9},
    {"uniform 9, not due", {.n = 9, .c = 9}, 9, 10},
    {"mixed block, pace 1", {.n = 3, .c = 9}, 0, 10},
    {"the cell breaks a uniform neighbourhood", {.n = 3, .c = 1}, 0, 10},
    {"mixed block survives", {.n = 1, .c = 200, .s = 1}, 200, 13},
    {"uniform 7, not due, crowded", {.n = 7, .w = 7, .c = 7, .e = 7, .s = 7}, 7, 11},
    {"uniform 7, due, crowded", {.n = 7, .w = 7, .c = 7, .e = 7, .s = 7}, 0, 14},
    {"lone 5, due", {.c = 5}, 0, 5},
    {"lone 5, not due", {.c = 5}, 5, 6},
    {"kept state out of range", {.n = 1, .c = 300, .s = 1}, 0, 3},
    // A state of -1 makes the block mixed: pace 1, due in every generation.
    {"cell -1 at the most negative generation", {.c = -1}, 0, kMinGeneration},
    {"neighbour -1 at the most negative generation", {.n = -1, .c = 5}, 0, kMinGeneration},
    {"uniform 3 at the most negative generation", {.n = 3, .c = 3}, 3, kMinGeneration},
};

TEST(Rowan, Examples) { ExpectRuleCases("rowan", kRowanCases); }

// A literal reading of the rule, step by step, for comparison with the code.
CellState ReferenceRowan(std::int32_t generation, const Neighbourhood& b) {
    const std::array<std::int32_t, 8> neighbours = {b.nw, b.n, b.ne, b.w, b.e, b.sw, b.s, b.se};
    const std::array<std::int32_t, 9> nine = {b.nw, b.n, b.ne, b.w, b.c, b.e, b.sw, b.s, b.se};
    int occupied = 0;
    std::int32_t mixture = 0;
    for (const std::int32_t v : neighbours) {
        if (v != 0) ++occupied;
        mixture ^= v;
    }
    std::int64_t highest = 0;
    std::int64_t lowestOccupied = 256;
    for (const std::int32_t v : nine) {
        // Starting from 0 means a negative state is never the highest. The lowest occupied state
        // then lies below it, so a block with a negative state is mixed.
        highest = std::max<std::int64_t>(highest, v);
        if (v != 0) lowestOccupied = std::min<std::int64_t>(lowestOccupied, v);
    }
    // All nine cells count, so neighbour 3 around a cell of 1 is mixed. The pace is never 0, since
    // zeros are skipped above; an empty block compares 256 with 0 and gets pace 1.
    const std::int64_t pace = lowestOccupied == highest ? lowestOccupied : 1;
    // Three equal states XOR to that state, 5 ^ 5 ^ 5 = 5, while 1 ^ 2 ^ 3 is 0 and falls back to
    // 3.
    const std::int64_t birthState = mixture != 0 ? mixture : highest;
    const bool due = static_cast<std::int64_t>(generation) % pace == 0;

    const bool birth = occupied == 3;
    const bool survival = occupied == 2 || occupied == 3;
    std::int64_t r = 0;
    if (b.c == 0) {
        r = due && birth ? birthState : 0;
    } else {
        // Reads as (not due or survival): a crowded cell of 7 lives through generation 11 and is
        // emptied at 14.
        r = !due || survival ? b.c : 0;
    }
    if (r < 0 || r > 255) r = 0;
    return static_cast<CellState>(r);
}

// Random blocks biased toward uniform blocks and paces that divide the
// generation, plus every block over a small alphabet at a few generations.
TEST(Rowan, MatchesReference) { ExpectClockedRuleMatchesReference("rowan", 0x2034a, ReferenceRowan); }

}  // namespace
}  // namespace grove::test
