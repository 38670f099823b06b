// The grid engine: orientation of the block, edges, threads, generation
// numbers and refusing results the grid cannot hold; which cell such an
// error names.
#include <gtest/gtest.h>
#include <sched.h>

#include <random>
#include <tuple>
#include <vector>

#include "engine/dense_stepper.h"
#include "engine/usable_cores.h"
#include "run/soup.h"

namespace grove {
namespace {

using I = std::int32_t;

// Adds neighbour states directly, so the sum is a count only while cells hold 0 and 1; a neighbour
// of state 2 would count twice.
I Life(I, I, I, I nw, I n, I ne, I w, I c, I e, I sw, I s, I se) {
    const I k = nw + n + ne + w + e + sw + s + se;
    return k == 3 || (c != 0 && k == 2) ? 1 : 0;
}
// Copies the north neighbour, so a step moves the whole pattern one row down; a block handed over
// in the wrong order would move it elsewhere.
I FromNorth(I, I, I, I, I n, I, I, I, I, I, I, I) { return n; }
I FromWest(I, I, I, I, I, I, I w, I, I, I, I, I) { return w; }
I FromNorthWest(I, I, I, I nw, I, I, I, I, I, I, I, I) { return nw; }
// The mask keeps the result in 0..255 for any generation, negative ones included, so a 256-state
// engine accepts it.
I GenerationLowByte(I generation, I, I, I, I, I, I, I, I, I, I, I) { return generation & 0xff; }
// Keeps each cell as it is but for (2, 1), which makes that the one cell an error can name.
I OutOfRangeAtTwoOne(I, I col, I row, I, I, I, I, I c, I, I, I, I) { return col == 2 && row == 1 ? 300 : c; }

// Works out a Life step from coordinates alone, with no neighbour block, so a mix-up in the
// engine's block order cannot be repeated here. Results go to a second grid, since later cells
// still need the old states.
Grid ReferenceLife(const Grid& g, Edge edge) {
    Grid out(g.width, g.height);
    auto cell = [&](int x, int y) -> int {
        // The size is added before the remainder because -1 % width is -1 in C++; with a width of
        // 37, x = -1 gives 36.
        if (edge == Edge::Torus) return g.at((x + g.width) % g.width, (y + g.height) % g.height);
        return x < 0 || y < 0 || x >= g.width || y >= g.height ? 0 : g.at(x, y);
    };
    for (int y = 0; y < g.height; ++y) {
        for (int x = 0; x < g.width; ++x) {
            int k = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) k += (dx || dy) ? cell(x + dx, y + dy) : 0;
            }
            out.at(x, y) = static_cast<std::uint8_t>(k == 3 || (g.at(x, y) && k == 2));
        }
    }
    return out;
}

TEST(DenseStepper, MatchesAPlainStepOnBothEdgesAndAnyThreadCount) {
    for (const Edge edge : {Edge::Torus, Edge::Empty}) {
        for (const int threads : {1, 2, 5}) {
            SCOPED_TRACE(testing::Message() << (edge == Edge::Torus ? "torus" : "empty") << ", " << threads);
            // Neither 2 nor 5 divides the 23 rows, so the threads cannot all get equal shares.
            Grid expected = MakeSoup(37, 23, 0.4, {1}, 5);
            ThreadPool pool(threads);
            DenseStepper engine(RuleRef{Life, 256, {}}, expected, edge, pool);
            for (int g = 0; g < 30; ++g) {
                // A step gives back an error or nothing, so false means it went through.
                ASSERT_FALSE(engine.Step());
                expected = ReferenceLife(expected, edge);
            }
            EXPECT_EQ(engine.Snapshot(), expected);
            EXPECT_EQ(engine.Generation(), 30);
        }
    }
}

TEST(DenseStepper, NorthIsThePreviousRowAndWestThePreviousColumn) {
    Grid start(5, 4);
    start.at(1, 1) = 9;
    struct Case {
        RuleFn rule;
        int x, y;
    };
    // The 9 at (1, 1) lies north of (1, 2), west of (2, 1) and north-west of (2, 2), so each rule
    // must bring it to that cell.
    for (const auto& c : {Case{FromNorth, 1, 2}, Case{FromWest, 2, 1}, Case{FromNorthWest, 2, 2}}) {
        ThreadPool pool(1);
        DenseStepper engine(RuleRef{c.rule, 256, {}}, start, Edge::Empty, pool);
        ASSERT_FALSE(engine.Step());
        EXPECT_EQ(engine.At(c.x, c.y), 9);
    }
    // On a torus the last row wraps to the first.
    Grid bottom(3, 3);
    bottom.at(1, 2) = 4;
    ThreadPool pool_torus(1);
    DenseStepper torus(RuleRef{FromNorth, 256, {}}, bottom, Edge::Torus, pool_torus);
    ASSERT_FALSE(torus.Step());
    EXPECT_EQ(torus.At(1, 0), 4);
    ThreadPool pool_empty(1);
    DenseStepper empty(RuleRef{FromNorth, 256, {}}, bottom, Edge::Empty, pool_empty);
    ASSERT_FALSE(empty.Step());
    // The 4 sits in the last row and could only move off the grid, while row 0 reads zeros from
    // above, so nothing is left.
    EXPECT_EQ(empty.Snapshot(), Grid(3, 3));
}

TEST(DenseStepper, PassesTheGenerationNumberWrappedTo32Bits) {
    ThreadPool pool(2);
    // The start is 2^32 + 6, whose low 32 bits are 6: the rule returns 6 in the first step and 7
    // in the second. A number clamped to the 32-bit maximum would give 255.
    DenseStepper engine(RuleRef{GenerationLowByte, 256, {}}, Grid(2, 2), Edge::Torus, pool, 0xffffffffLL + 7);
    ASSERT_FALSE(engine.Step());
    EXPECT_EQ(engine.At(1, 1), 6);
    ASSERT_FALSE(engine.Step());
    EXPECT_EQ(engine.At(0, 0), 7);
}

TEST(DenseStepper, AResultOutsideTheStatesIsAnErrorNotACut) {
    Grid start = MakeSoup(6, 5, 0.5, {1, 2}, 3);
    ThreadPool pool_engine(2);
    DenseStepper engine(RuleRef{OutOfRangeAtTwoOne, 256, {}}, start, Edge::Torus, pool_engine, 41);
    const auto error = engine.Step();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->x, 2);
    EXPECT_EQ(error->y, 1);
    EXPECT_EQ(error->value, 300);
    EXPECT_EQ(error->generation, 41);
    EXPECT_EQ(error->Message(), "the rule returned 300 for cell (2, 1) in generation 41, outside 0..255");
    // The start holds only 0, 1 and 2, so a 300 cut to a byte, 44, would show up here.
    EXPECT_EQ(engine.Snapshot(), start);
    EXPECT_EQ(engine.Generation(), 41);
    // A smaller state count narrows what is accepted.
    DenseStepper twoStates(RuleRef{GenerationLowByte, 2, {}}, Grid(2, 2), Edge::Torus, pool_engine, 2);
    // Generation 2 makes the rule return 2, which fits a byte but not the states 0..1.
    EXPECT_TRUE(twoStates.Step());
}

// Where several cells are out of range, the top-most row's left-most is
// named, whatever order they are found in; state counts a byte cannot hold
// are refused.
TEST(StatesOutsideTheSet, TheFirstCellInRowMajorOrderIsNamed) {
    // With 4 states the valid ones are 0..3, so all three cells set below are stray, the 4
    // included.
    Grid cells(6, 3);
    cells.at(5, 0) = 9;  // first, though not the highest
    cells.at(1, 1) = 200;
    cells.at(0, 2) = 4;
    const auto stray = FirstStrayCell(cells, 4);
    ASSERT_TRUE(stray);
    EXPECT_EQ(std::tuple(stray->x, stray->y, stray->state), std::tuple(5, 0, 9));
    // The highest state is 200, just inside 0..200.
    EXPECT_FALSE(FirstStrayCell(cells, 201));

    // The upper error has the largest column, so comparing columns before rows would pick the
    // wrong one. The two orders below bring it last, when it must replace what is held, and first,
    // when it must stay.
    const RangeError upper{7, 2, 0, -1, 2}, left{3, 5, 0, 9, 2}, right{4, 5, 0, 9, 2};
    for (const auto& order : {std::vector{right, left, upper}, std::vector{upper, right, left}}) {
        std::optional<RangeError> first;
        for (const RangeError& e : order) KeepFirst(first, e);
        EXPECT_EQ(std::pair(first->x, first->y), std::pair(std::int64_t{7}, std::int64_t{2}));
    }
    // A count of 256 uses states 0..255, all that a byte holds; 0 would leave no state at all.
    for (const int count : {0, 257}) EXPECT_THROW(CheckStateCount(count), std::invalid_argument) << count;
    for (const int count : {1, 256}) EXPECT_NO_THROW(CheckStateCount(count)) << count;
}

// The ends of the density range: none and every cell, the latter once a
// conversion of 2^64 to an integer (undefined).
TEST(Soup, DensityZeroIsEmptyAndOneFillsEveryCell) {
    for (const double density : {0.0, 1.0}) {
        const Grid soup = MakeSoup(9, 7, density, {1, 2}, 4);
        for (const std::uint8_t cell : soup.cells) EXPECT_EQ(cell != 0, density == 1.0) << density;
    }
}


// Narrows the calling thread to one CPU and puts the saved mask back before checking the count, so
// a wrong count does not leave later tests pinned.
TEST(UsableThreads, FollowsTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    // Looks for a CPU the process may use, as CPU 0 can be outside its mask and pinning to it
    // would then fail.
    std::size_t first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int pinned = UsableThreads();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(pinned, 1);
    // An upper bound only: the mask caps the count but need not be the only limit.
    EXPECT_LE(UsableThreads(), CPU_COUNT(&saved));
}

// Each string is a quota and a period: 150000 of 100000 is 1.5 cores and gives 2, and 50000 gives
// 1, never 0. A missing period, a word that is no number, or a zero on either side counts as no
// limit.
TEST(UsableThreads, QuotaRoundsUpAndNoLimitIsNone) {
    const struct {
        const char* cpuMax;
        std::optional<int> cores;
    } cases[] = {
        {"max 100000", std::nullopt}, {"200000 100000", 2}, {"150000 100000", 2}, {"50000 100000", 1},
        {"100000", std::nullopt},     {"x 100000", std::nullopt}, {"0 100000", std::nullopt},
        {"100000 0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CoresFromCpuMax(c.cpuMax), c.cores) << c.cpuMax;
    EXPECT_EQ(CoresFromQuota(-1, 100000), std::nullopt);  // v1's "no limit"
    EXPECT_EQ(CoresFromQuota(250000, 100000), 3);
}

}  // namespace
}  // namespace grove
