// cedar: examples, the pace period, the plane bit and step of grove/planes.h,
// and the rule against a plain reading of the planes.
#include <limits>

#include "biased_blocks.h"
#include "cedar/period.h"
#include "grove/planes.h"
#include "plane_reference.h"
#include "rule_cases.h"

namespace grove::test {
namespace {

using namespace cedar;

// Checks a rule that treats a state as eight bit planes and steps them only when the generation is
// a multiple of a period derived from the block. The helpers for the period, a single plane bit
// and the plane step are pinned first, each on its own, so that a failure in the whole rule can be
// narrowed down. A plain reading then recomputes period, signed counts and step for random blocks,
// with generations chosen to hit the beat often.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// The last number is the generation. The period is 1 plus the numbers of the planes set anywhere
// in the block, so 128 gives 1 + 7 = 8 and 255 gives 1 + 28 = 29. Planes are counted apart: with
// nw = 5, n = 4, s = 1 and c = 4, planes 0 and 2 both count two, but only plane 2 is set in the
// centre, so 4 remains.
constexpr RuleCase kCedarCases[] = {
    {"empty block", {}, 0},
    {"empty block, odd generation", {}, 0, 7},
    {"lone cell dies", {.c = 1}, 0},
    {"plane 0 born, period 1", {.nw = 1, .n = 1, .ne = 1}, 1, 0},
    {"plane 0 born on any generation", {.nw = 1, .n = 1, .ne = 1}, 1, 12345},
    {"period 2, off beat: unchanged", {.nw = 2, .n = 2, .ne = 2}, 0, 1},
    {"period 2, on beat: born", {.nw = 2, .n = 2, .ne = 2}, 2, 2},
    {"period 8 at 8", {.nw = 128, .n = 128, .ne = 128}, 128, 8},
    {"period 8 at 16", {.nw = 128, .n = 128, .ne = 128}, 128, 16},
    {"period 8 at 12: unchanged", {.nw = 128, .n = 128, .ne = 128}, 0, 12},
    {"two planes born at 0", {.nw = 3, .n = 3, .ne = 3}, 3, 0},
    {"two planes, off beat", {.nw = 3, .n = 3, .ne = 3}, 0, 1},
    {"period 29, off beat: unchanged", {.nw = 255, .c = 255}, 255, 28},
    {"period 29 at 29: all die", {.nw = 255, .c = 255}, 0, 29},
    {"period 29 at 58", {.nw = 255, .c = 255}, 0, 58},
    {"period 29 at -29", {.nw = 255, .c = 255}, 0, -29},
    {"survival on 2 and 3", {.nw = 5, .n = 4, .c = 4, .s = 1}, 4, 0},
    {"four neighbours: overcrowded", {.n = 1, .w = 1, .c = 1, .e = 1, .s = 1}, 0},
    // Outside 0..255.
    {"bits above 7 drop out", {.nw = 1, .n = 1, .ne = 1, .c = 256}, 1, 0},
    {"bits above 7 set no pace", {.nw = 257, .n = 257, .ne = 257}, 1, 3},
    {"unchanged keeps an invalid centre", {.n = 2, .c = 1000}, 1000, 1},
    {"negative centre reads its magnitude", {.nw = 2, .n = 2, .c = -2}, 2, 0},
    {"negative pace reads the magnitude", {.c = -2}, -2, 1},
    {"negative centre dies on beat", {.c = -2}, 0, 2},
    {"negative neighbour counts -1", {.nw = 1, .n = 1, .ne = 1, .w = 1, .e = -1}, 1, 0},
    {"negative neighbour drives the count low", {.nw = -1, .n = 1, .ne = 1, .w = 1}, 0, 0},
    {"most negative has no plane bits", {.nw = kMin, .n = 1, .ne = 1, .w = 1}, 1, 0},
    {"largest value", {.nw = kMax, .n = kMax, .ne = kMax}, 255, 0},
    {"most negative generation", {.nw = 1, .n = 1, .ne = 1}, 1, kMin},
};

TEST(Cedar, Examples) { ExpectRuleCases("cedar", kCedarCases); }

TEST(Cedar, PeriodOfBlockBits) {
    struct Row {
        CellState blockBits;
        std::int32_t period;
    };
    constexpr Row kRows[] = {{1, 1},   {2, 2},    {3, 2},    {4, 3},     {6, 4},  {128, 8},
                             {129, 8}, {255, 29}, {254, 29}, {256, 1},   {-2, 2}, {-255, 29},
                             {-1, 1},  {kMin, 1}, {kMax, 29}, {0x1FF, 29}};
    for (const auto& row : kRows) EXPECT_EQ(PacePeriod(row.blockBits), row.period) << row.blockBits;

    // The table against the plane bits, across all byte patterns and signs.
    for (std::int32_t v = -600; v <= 600; ++v) {
        std::int32_t period = 1;
        // Plane 0 adds nothing to the period, so the loop starts at 1. The test is for non-zero
        // because a negative value yields -1 for a set bit.
        for (int k = 1; k < 8; ++k) period += PlaneBit(k, v) != 0 ? k : 0;
        EXPECT_EQ(PacePeriod(v), period) << v;
    }
}

TEST(PlaneBit, WrapsThePlaneAndReadsTheMagnitude) {
    struct Row {
        std::int32_t plane, value, bit;
    };
    // Plane 8 reads plane 0 and plane -1 reads plane 7, yet -9 and the largest plane number give
    // 0, so a plain modulo would not meet these rows. Signs apply to the magnitude's bits: -1 has
    // nothing in plane 1, although its two's complement pattern does.
    constexpr Row kRows[] = {
        {0, 1, 1},      {0, 2, 0},      {7, 128, 1},     {8, 1, 1},        {-1, 128, 1},   {15, 128, 1},
        {-8, 1, 1},     {-16, 1, 1},    {-9, 255, 0},    {kMax, 255, 0},   {kMin, 1, 1},   {3, 256 + 8, 1},
        {0, -1, -1},    {1, -1, 0},     {1, -2, -1},     {7, -128, -1},    {0, -3, -1},    {1, -3, -1},
        {0, kMin, 0},   {7, kMin, 0},   {0, kMin + 1, -1}, {7, kMax, 1},
    };
    for (const auto& row : kRows) EXPECT_EQ(PlaneBit(row.plane, row.value), row.bit) << row.plane << ' ' << row.value;
}

TEST(PlaneStep, CountsOutsideTheTablesClearTheBit) {
    // A count of 3 sets planes 0, 3 and 7, a count of 2 keeps the set planes 1 and 2, and the
    // counts -1, 9 and 4 clear theirs, which leaves 1000'1111.
    EXPECT_EQ(PlaneStep({3, 2, 2, 3, -1, 9, 4, 3}, 0b0000'0110), 0b1000'1111);
    EXPECT_EQ(PlaneStep({3, 3, 3, 3, 3, 3, 3, 3}, -1), 255);
    EXPECT_EQ(PlaneStep({2, 2, 2, 2, 2, 2, 2, 2}, -255), 255);
    EXPECT_EQ(PlaneStep({-3, 2, 2, 2, 2, 2, 2, 2}, 0x101), 0);
}

// Neighbours of every sign, with no negative ones half of the time so that
// the bit-sliced count is checked on large and odd values as well.
TEST(BitPlaneStep, MatchesThePlaneBitsForAnyBlock) {
    ArgSource source(0xCEDA0001);
    for (int i = 0; i < 400'000; ++i) {
        Neighbourhood b = (i % 3 == 0) ? source.StateArgs().block : source.AnyArgs().block;
        if (i % 2 == 1) {
            // The mask clears the sign bit of the neighbours and leaves the centre as drawn, so a
            // negative centre is still met beside non-negative neighbours.
            for (CellState* v : {&b.nw, &b.n, &b.ne, &b.w, &b.e, &b.sw, &b.s, &b.se}) *v &= kMax;
        }
        ASSERT_EQ(BitPlaneStep(b), PlaneStep(NeighbourPlaneCounts(b), b.c))
            << b;
    }
}

// A plain reading of the rule, step by step.
std::int64_t ReferencePeriod(CellState blockBits) {
    std::int64_t period = 1;
    for (int k = 1; k <= 7; ++k) {
        if (ReferencePlaneBit(k, blockBits) != 0) period += k;
    }
    return period;
}

CellState ReferenceCedar(std::int32_t generation, const Neighbourhood& b) {
    const CellState blockBits = b.nw | b.n | b.ne | b.w | b.c | b.e | b.sw | b.s | b.se;
    if (blockBits == 0) return b.c;
    const std::int64_t period = ReferencePeriod(blockBits);
    // Negative generations are on the beat too, as -29 % 29 is 0. Off the beat the centre is
    // returned untouched, even when it lies outside 0..255.
    if (std::int64_t{generation} % period != 0) return b.c;
    std::array<std::int64_t, 8> planeCount{};
    for (int k = 0; k < 8; ++k) {
        // A negative neighbour takes 1 away from each plane set in its magnitude, so four
        // neighbours of 1 and one of -1 count three in plane 0 and give a birth.
        for (const CellState v : ReferenceNeighbours(b)) planeCount[static_cast<std::size_t>(k)] += ReferencePlaneBit(k, v);
    }
    return ReferencePlaneStep(planeCount, b.c);
}

// On the beat of the block's own period four times in ten, so that the plane
// step runs for long periods too; otherwise small, extreme or any generations.
std::int32_t GenerationFor(BiasedBlocks& source, const Neighbourhood& b) {
    const auto pick = source.Below(20);
    if (pick < 8) {
        const CellState blockBits = b.nw | b.n | b.ne | b.w | b.c | b.e | b.sw | b.s | b.se;
        // The multiple runs from -74'051'160 to 74'051'160. With the longest period, 29, the
        // product reaches 2'147'483'640, just inside 32 bits, so the cast loses nothing. A larger
        // bound or a longer period would break this.
        const std::int64_t multiple = static_cast<std::int64_t>(source.Below(2 * 74'051'160 + 1)) - 74'051'160;
        return static_cast<std::int32_t>(ReferencePeriod(blockBits) * multiple);
    }
    // From -60 to 60, which takes in the beats at 29 and 58 on both sides of 0.
    if (pick < 11) return static_cast<std::int32_t>(source.Below(121)) - 60;
    if (pick < 13) {
        constexpr std::int32_t kAwkward[] = {0, -1, kMin, kMin + 1, kMax};
        return kAwkward[source.Below(std::size(kAwkward))];
    }
    return source.AnyInt();
}

TEST(Cedar, MatchesAPlainReadingOnRandomBlocks) {
    // The reading first agrees with every example.
    for (const auto& example : kCedarCases) EXPECT_EQ(ReferenceCedar(example.generation, example.block), example.expected) << example.what;

    ReferenceCheck check("cedar");
    // Taken alone, these states give periods from 1 to 29: 127 gives 22, 128 and 129 give 8, and
    // 254 and 255 give 29.
    static constexpr CellState kFavoured[] = {1, 2, 3, 4, 6, 7, 127, 128, 129, 254, 255};
    BiasedBlocks source(0xCEDA0002, kFavoured);
    for (int i = 0; i < 1'500'000; ++i) {
        const Neighbourhood b = source.Next();
        // The block must be drawn first, since its planes fix the period that the generation is
        // aimed at.
        const std::int32_t generation = GenerationFor(source, b);
        check(generation, b, ReferenceCedar(generation, b));
    }
    EXPECT_EQ(check.mismatches(), 0) << "of " << check.blocks();
}

}  // namespace
}  // namespace grove::test
