#include <array>
#include <cstdint>
#include <limits>

#include "clocked_blocks.h"
#include "rule_cases.h"

namespace grove::test {
namespace {

constexpr std::int32_t kMinGeneration = std::numeric_limits<std::int32_t>::min();

constexpr RuleCase kLarchCases[] = {
    {"three due, unions differ", {.n = 2, .w = 3, .e = 1}, 3, 6},
    {"three occupied, none due", {.n = 2, .w = 3, .e = 4}, 0, 7},
    {"three occupied, two due", {.n = 2, .w = 3, .e = 4}, 7, 8},
    {"generation 0: all due", {.n = 2, .w = 3, .e = 4}, 7, 0},
    {"equal unions, XOR of the eight 0", {.nw = 1, .n = 3, .ne = 2}, 3, 6},
    {"equal unions, XOR of the eight", {.nw = 1, .n = 1, .se = 1}, 1, 6},
    {"four occupied, three due: due mixture", {.n = 1, .w = 2, .e = 6, .s = 5}, 5, 6},
    {"four occupied, due mixture 0", {.n = 1, .w = 2, .e = 3, .s = 5}, 0, 6},
    {"lonely cell, nothing due", {.n = 5, .c = 4}, 4, 7},
    {"lonely cell, cell due", {.n = 5, .c = 4}, 0, 8},
    {"lonely cell, neighbour due", {.n = 5, .c = 4}, 0, 10},
    {"two neighbours survive", {.n = 5, .c = 4, .s = 5}, 4, 8},
    {"two neighbours survive, later", {.n = 5, .c = 4, .s = 5}, 4, 10},
    {"lone cell at generation 0", {.c = 9}, 0, 0},
    {"lone cell at generation 1", {.c = 9}, 9, 1},
    {"crowded, state 1 always due", {.n = 1, .w = 1, .c = 9, .e = 1, .s = 1}, 0, 5},
    {"crowded, nothing due", {.n = 2, .w = 2, .c = 9, .e = 2, .s = 2}, 9, 5},
    {"kept state out of range", {.n = 1, .c = 300, .s = 1}, 0, 3},
    {"mixture out of range", {.n = 256, .w = 1, .e = 2}, 0, 0},
    // A state of -1 divides every generation, the most negative one too.
    {"cell -1 at the most negative generation", {.c = -1}, 0, kMinGeneration},
    {"neighbour -1 due at the most negative generation", {.n = -1, .c = 5}, 0, kMinGeneration},
    {"nothing due at the most negative generation", {.n = 3, .c = 5}, 5, kMinGeneration},
    {"two -1 due with 8, 5 not", {.nw = -1, .n = 5, .ne = -1, .w = 8}, 8, kMinGeneration},
    {"negative generation", {.n = 5, .c = 4}, 0, -10},
};

TEST(Larch, Examples) { ExpectRuleCases("larch", kLarchCases); }

// A literal reading of the rule, step by step, for comparison with the code.
bool ReferenceDue(std::int32_t generation, std::int64_t v) {
    return v != 0 && static_cast<std::int64_t>(generation) % v == 0;
}

CellState ReferenceLarch(std::int32_t generation, const Neighbourhood& b) {
    const std::array<std::int32_t, 8> neighbours = {b.nw, b.n, b.ne, b.w, b.e, b.sw, b.s, b.se};
    int occupied = 0;
    int dueCount = 0;
    std::int32_t dueMixture = 0;
    std::int32_t allMixture = 0;
    for (const std::int32_t v : neighbours) {
        if (v != 0) ++occupied;
        if (ReferenceDue(generation, v)) {
            ++dueCount;
            dueMixture ^= v;
        }
        allMixture ^= v;
    }
    const std::int32_t orthogonal = b.n | b.w | b.e | b.s;
    const std::int32_t diagonal = b.nw | b.ne | b.sw | b.se;
    std::int32_t unionMixture = orthogonal ^ diagonal;
    if (orthogonal == diagonal) unionMixture = allMixture != 0 ? allMixture : orthogonal;

    const bool birth = occupied == 3;
    const bool survival = occupied == 2 || occupied == 3;
    std::int64_t r = 0;
    if (b.c == 0) {
        r = 0;
        if (dueCount == 3) r = dueMixture;
        if (dueCount != 0 && birth) r = unionMixture;
    } else {
        r = survival ? b.c : 0;
        if (!ReferenceDue(generation, b.c) && dueCount == 0) r = b.c;
    }
    if (r < 0 || r > 255) r = 0;
    return static_cast<CellState>(r);
}

// Random blocks biased toward clocks that tick, plus every block over a small
// alphabet at a few generations.
TEST(Larch, MatchesReference) {
    ReferenceCheck reference("larch");
    const auto check = [&](std::int32_t generation, const Neighbourhood& b) {
        reference(generation, b, ReferenceLarch(generation, b));
    };
    ClockedBlockSource source(0x1a4c);
    for (int i = 0; i < 1'000'000; ++i) {
        const Neighbourhood b = source.Block();
        check(source.Generation(b), b);
    }
    constexpr CellState kAlphabet[] = {0, 1, 2, 3};
    constexpr CellState kCells[] = {0, 2};
    ForEveryBlock(kAlphabet, kCells, [&](const Neighbourhood& b) {
        for (const std::int32_t generation : {0, 4, 6, -3, 5}) check(generation, b);
    });
    EXPECT_EQ(reference.mismatches(), 0) << "of " << reference.blocks();
}

}  // namespace
}  // namespace grove::test
