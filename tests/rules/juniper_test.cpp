// juniper: examples and a plain reading of the bit planes.
#include <limits>

#include "biased_blocks.h"
#include "plane_reference.h"
#include "rule_cases.h"

namespace grove::test {
namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Each bit plane is worked out alone. In the case of planes apart, plane 0 counts three and is
// born, plane 1 counts two and survives in c, and plane 7 counts three: 1 + 2 + 128 = 131. A
// negative neighbour subtracts, so four 1s and a -1 count 3 and give a birth.
constexpr RuleCase kJuniperCases[] = {
    {"empty block", {}, 0},
    {"lone cell dies", {.c = 1}, 0},
    {"born on an odd generation too", {.nw = 2, .n = 2, .ne = 2}, 2, 1},
    {"two planes born", {.nw = 3, .n = 3, .ne = 3}, 3},
    {"every plane has one: all die", {.nw = 255, .c = 255}, 0},
    {"two in planes 0 and 2 survive", {.n = 5, .c = 5, .s = 5}, 5},
    {"four: overcrowded", {.n = 1, .w = 1, .c = 1, .e = 1, .s = 1}, 0},
    {"eight: overcrowded", {1, 1, 1, 1, 1, 1, 1, 1, 1}, 0},
    {"planes apart", {.nw = 1, .n = 1, .ne = 3, .w = 2, .c = 2, .e = 128, .sw = 128, .s = 128}, 131},
    // Outside 0..255.
    {"bits above 7 drop out", {.nw = 0x101, .n = 0x201, .ne = 0x401, .c = 0x800}, 1},
    {"negative neighbour counts -1", {.nw = 1, .n = 1, .ne = 1, .w = 1, .e = -1}, 1},
    {"negative neighbours in several planes", {.nw = 7, .n = 7, .ne = 7, .e = -6}, 1},
    {"negative centre reads its magnitude", {.n = 2, .c = -2, .s = 2}, 2},
    {"most negative has no plane bits", {.nw = kMin, .n = 1, .ne = 1, .w = 1}, 1},
};

TEST(Juniper, Examples) {
    ExpectRuleCases("juniper", kJuniperCases);
    EXPECT_EQ(NextState(-7, {.nw = 3, .n = 3, .ne = 3}), 3);
}

// A plain reading of the rule: the count of each plane over the eight
// neighbours, then the plane step.
CellState ReferenceJuniper(const Neighbourhood& b) {
    // Signed, because negative neighbours can take a count below 0. The braces zero the counts
    // before the loop adds to them.
    std::array<std::int64_t, 8> planeCount{};
    for (int k = 0; k < 8; ++k) {
        for (const CellState v : ReferenceNeighbours(b)) planeCount[static_cast<std::size_t>(k)] += ReferencePlaneBit(k, v);
    }
    // The centre is not in the counts; it goes in separately, since the same count of two keeps a
    // live plane but does not start an empty one.
    return ReferencePlaneStep(planeCount, b.c);
}

TEST(Juniper, MatchesAPlainReadingOnRandomBlocks) {
    // The reading first agrees with every example.
    for (const auto& example : kJuniperCases) EXPECT_EQ(ReferenceJuniper(example.block), example.expected) << example.what;

    ReferenceCheck check("juniper");
    // Single planes, small mixes, and the values around the top plane: 127 fills all planes below
    // it, 128 is that plane alone, and 129 joins it with plane 0.
    static constexpr CellState kFavoured[] = {1, 2, 3, 4, 5, 7, 127, 128, 129, 254, 255};
    BiasedBlocks source(0x1A1F0001, kFavoured);
    // A mismatch does not end the loop, so the count checked afterwards covers the whole run.
    for (int i = 0; i < 1'500'000; ++i) {
        const Neighbourhood b = source.Next();
        const std::int32_t generation = source.AnyInt();  // read by no step
        check(generation, b, ReferenceJuniper(b));
    }
    EXPECT_EQ(check.mismatches(), 0) << "of " << check.blocks();
}

}  // namespace
}  // namespace grove::test
