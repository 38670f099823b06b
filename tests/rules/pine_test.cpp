// pine: examples, and the cross-plane counts against the plane bits and a
// plain reading.
#include <limits>

#include "biased_blocks.h"
#include "pine/cross_planes.h"
#include "plane_reference.h"
#include "rule_cases.h"

namespace grove::test {
namespace {

using namespace pine;

// Checks the pine step against three things: example blocks, the module's own CrossPlaneCounts fed
// through PlaneStep, and ReferencePine, which counts each of the eight bit planes from single
// bits. The second check runs on blocks of every sign; the third first has to reproduce the
// examples and then meets 1.5 million random blocks.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

constexpr RuleCase kPineCases[] = {
    {"empty block", {}, 0},
    {"lone centre: its adjacent planes count 1", {.c = 1}, 0},
    {"three orthogonal: planes 0, 1, 7 born", {.n = 1, .w = 1, .e = 1}, 131},
    {"three diagonal: adjacent planes count -3", {.nw = 1, .ne = 1, .sw = 1}, 1},
    {"across the wrap", {.n = 128, .w = 128, .e = 128}, 193},
    {"adjacent bits cancel", {.n = 3, .w = 3, .e = 3}, 132},
    {"survives on 3, adjacent planes count 4", {.n = 1, .w = 1, .c = 1, .e = 1}, 1},
    {"survives on 2, neighbours born on 3", {.n = 2, .w = 2, .c = 2}, 7},
    {"full block: every plane counts 8", {255, 255, 255, 255, 255, 255, 255, 255, 255}, 0},
    {"three full: every plane counts 3", {.n = 255, .w = 255, .e = 255}, 255},
    {"nine counts no life", {.nw = 1, .n = 1, .ne = 1, .w = 1, .c = 2, .e = 1, .sw = 1, .s = 1, .se = 1}, 0},
    {"diagonal with one adjacent bit subtracts", {.nw = 3, .n = 1, .ne = 1, .w = 2, .c = 2, .e = 2}, 2},
    // Outside 0..255.
    {"bits above 7 drop out", {.n = 0x101, .w = 0x201, .c = 0x400, .e = 0x801}, 131},
    {"largest value", {.n = kMax, .w = kMax, .e = kMax}, 255},
    {"negative orthogonal counts -1", {.nw = 1, .n = -1, .w = 1, .e = 1, .s = 1}, 1},
    {"negative diagonal adds 1 beside its plane", {.nw = -1, .n = 1, .w = 1}, 130},
    {"negative centre survives by its magnitude", {.n = 1, .w = 1, .c = -1, .e = 1}, 1},
    {"negative centre counts -1 beside its plane", {.n = 1, .w = 1, .c = -1, .e = 1, .s = 1}, 130},
};

TEST(Pine, Examples) { ExpectRuleCases("pine", kPineCases); }

// The bit-sliced count against the plane bits, on blocks of every sign and
// on large blocks with no negative state.
TEST(Pine, MatchesThePlaneBitsForAnyBlock) {
    ArgSource source(0x9149E001);
    for (int i = 0; i < 400'000; ++i) {
        Neighbourhood b = (i % 3 == 0) ? source.StateArgs().block : source.AnyArgs().block;
        if (i % 2 == 1) {
            // Clearing the sign bit on odd turns turns -1 into kMax, so half the blocks hold large
            // values but no negative one.
            for (CellState* v : {&b.nw, &b.n, &b.ne, &b.w, &b.c, &b.e, &b.sw, &b.s, &b.se}) *v &= kMax;
        }
        ASSERT_EQ(NextState(0, b), PlaneStep(CrossPlaneCounts(b), b.c))
            << b;
    }
}

// A plain reading of the rule: each plane's count from the table of
// contributions (orthogonal, diagonal, centre), then the plane step.
CellState ReferencePine(const Neighbourhood& b) {
    std::array<std::int64_t, 8> planeCount{};
    // Planes form a ring: plane 0 has plane 7 below it and plane 7 has plane 0 above it. Three
    // orthogonal 1s therefore count 3 in planes 0, 1 and 7, which gives 1 + 2 + 128 = 131.
    for (int p = 0; p < 8; ++p) {
        const auto lower = [p](CellState v) { return ReferencePlaneBit(p - 1, v); };
        const auto own = [p](CellState v) { return ReferencePlaneBit(p, v); };
        const auto upper = [p](CellState v) { return ReferencePlaneBit(p + 1, v); };
        std::int64_t count = 0;
        // An orthogonal state adds the parity of its three bits. A 3 sets bits 0 and 1, which
        // cancel in those two planes and leave planes 2 and 7, so three of them give 4 + 128 =
        // 132.
        for (const CellState v : {b.n, b.w, b.e, b.s}) count += lower(v) ^ own(v) ^ upper(v);
        // A diagonal counts for its own plane but against it when exactly one adjacent bit is set,
        // so the count can fall below 0: three diagonal 1s give -3 in planes 1 and 7.
        for (const CellState v : {b.nw, b.ne, b.sw, b.se}) count += own(v) - (lower(v) ^ upper(v));
        // The centre's own bit is left out here and reaches the plane step through b.c. With 0 and
        // 1 bits the count tops out at 4 + 4 + 1 = 9.
        count += lower(b.c) ^ upper(b.c);
        planeCount[static_cast<std::size_t>(p)] = count;
    }
    return ReferencePlaneStep(planeCount, b.c);
}

TEST(Pine, MatchesAPlainReadingOnRandomBlocks) {
    // The reading first agrees with every example.
    for (const auto& example : kPineCases) EXPECT_EQ(ReferencePine(example.block), example.expected) << example.what;

    ReferenceCheck check("pine");
    static constexpr CellState kFavoured[] = {1, 2, 3, 5, 7, 64, 127, 128, 129, 192, 254, 255};
    BiasedBlocks source(0x9149E002, kFavoured);
    for (int i = 0; i < 1'500'000; ++i) {
        const Neighbourhood b = source.Next();
        const std::int32_t generation = source.AnyInt();  // read by no step
        check(generation, b, ReferencePine(b));
    }
    EXPECT_EQ(check.mismatches(), 0) << "of " << check.blocks();
}

}  // namespace
}  // namespace grove::test
