// The memoising quadtree engine against the dense reference, cell for cell,
// on every rule that ignores the generation; its step decomposition, its
// out-of-range errors, its memory bound and what it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/dense_stepper.h"
#include "engine/hash_stepper.h"
#include "engine/make_stepper.h"
#include "rule/loaded_rule.h"
#include "rule/manifest.h"
#include "run/soup.h"
#include "test_support.h"

namespace grove::test {
namespace {

using I = std::int32_t;

std::vector<PluginEntry> RulesThatIgnoreTheGeneration() {
    std::vector<PluginEntry> rules;
    for (const auto& p : AllPlugins()) {
        if (!ReadManifest(p.path).traits.readsGeneration) rules.push_back(p);
    }
    return rules;
}

Grid ReadHash(const HashStepper& engine, const CellRect& box) {
    Grid g(static_cast<int>(box.width), static_cast<int>(box.height));
    engine.Read(box, g.cells.data());
    return g;
}

// Runs start (its top-left at (x, y) on the plane) on both engines and
// compares every cell at each checkpoint. The dense grid leaves a margin of
// one cell per generation, so its empty edge is never felt.
void ExpectSameAsDense(const LoadedRule& rule, const Grid& start, std::int64_t x, std::int64_t y,
                       const std::vector<int>& checkpoints) {
    const int last = checkpoints.back();
    const int margin = last + 2;
    Grid big(start.width + 2 * margin, start.height + 2 * margin);
    Place(start, big, margin, margin);
    ThreadPool pool(2);
    DenseStepper dense(RefOf(rule), big, Edge::Empty, pool);
    HashStepper hash(RefOf(rule));
    hash.Load(TreeFromGrid(start, x, y));
    const CellRect window{x - margin, y - margin, big.width, big.height};
    int done = 0;
    for (const int g : checkpoints) {
        SCOPED_TRACE(testing::Message() << rule.name << " at generation " << g);
        ASSERT_FALSE(dense.Advance(g - done));
        ASSERT_FALSE(hash.Advance(g - done));
        done = g;
        ASSERT_EQ(hash.Generation(), g);
        const Grid expected = dense.Snapshot();
        ASSERT_EQ(ReadHash(hash, window), expected);
        EXPECT_EQ(hash.Population(), dense.Population());
        const CellRect live = dense.LiveBounds();
        const CellRect hashLive = hash.LiveBounds();
        if (live.Empty()) {
            EXPECT_TRUE(hashLive.Empty());
        } else {
            EXPECT_EQ(hashLive, (CellRect{live.x + x - margin, live.y + y - margin, live.width, live.height}));
        }
    }
}

class HashMatchesDense : public testing::TestWithParam<PluginEntry> {};

TEST_P(HashMatchesDense, FromASoupAtCountsThatAreNotPowersOfTwo) {
    const LoadedRule rule(GetParam().path, {});
    const DefaultStart& d = rule.manifest.start;
    const Grid soup = MakeSoup(20, 17, std::max(0.3, d.density), ParseStateSet(d.states), 11);
    ExpectSameAsDense(rule, soup, -13, 6, {1, 3, 22, 61});
}

TEST_P(HashMatchesDense, FromHandMadePatterns) {
    const LoadedRule rule(GetParam().path, {});
    // A lone cell, a domino, an L, a row of distinct states and a dense
    // block, apart from each other, each in a different state range.
    Grid start(30, 9);
    start.at(1, 1) = 1;
    start.at(6, 1) = 2;
    start.at(7, 1) = 3;
    start.at(12, 1) = 1;
    start.at(12, 2) = 1;
    start.at(13, 2) = 1;
    for (int i = 0; i < 8; ++i) start.at(17 + i, 2) = static_cast<std::uint8_t>(1u << i);
    for (int i = 0; i < 16; ++i) start.at(2 + i % 4, 4 + i / 4) = static_cast<std::uint8_t>(1 + 17 * i);
    ExpectSameAsDense(rule, start, 5, -40, {2, 45});
}

// Cells of 0 and 1 take the two-state leaves (and bit slicing where the
// rule allows); blocks of state 2 beside them, met as the soup spreads,
// send those places back to byte leaves.
TEST_P(HashMatchesDense, FromTwoStatesThenMeetingStateTwo) {
    const LoadedRule rule(GetParam().path, {});
    const Grid soup = MakeSoup(40, 33, 0.35, {1}, 5);
    ExpectSameAsDense(rule, soup, -20, 9, {1, 4, 30, 77});
    if (rule.setup.stateCount <= 2) return;
    Grid start(60, 33);
    Place(soup, start, 0, 0);
    for (const auto& [x, y] : {std::pair{48, 15}, std::pair{49, 15}, std::pair{48, 16}, std::pair{49, 16}}) {
        start.at(x, y) = 2;
    }
    ExpectSameAsDense(rule, start, 3, -70, {2, 9, 40, 90});
}

INSTANTIATE_TEST_SUITE_P(Rules, HashMatchesDense, testing::ValuesIn(RulesThatIgnoreTheGeneration()),
                         PluginTestName);

TEST(HashStepper, TwelveRulesIgnoreTheGeneration) { EXPECT_EQ(RulesThatIgnoreTheGeneration().size(), 12u); }

// Large steps, single steps and any mixture of them reach the same cells.
TEST(HashStepper, AnySplitOfAGenerationCountGivesTheSameCells) {
    const LoadedRule rule(FindPlugin("juniper").path, {});
    const Grid soup = MakeSoup(48, 48, 0.35, {1}, 3);
    auto run = [&](const std::vector<std::int64_t>& steps) {
        HashStepper engine(RefOf(rule));
        engine.Load(TreeFromGrid(soup, -24, -24));
        for (const auto n : steps) EXPECT_FALSE(engine.Advance(n));
        EXPECT_EQ(engine.Generation(), 1003);
        const CellRect box = engine.LiveBounds();
        return std::make_pair(box, ReadHash(engine, box));
    };
    const auto once = run({1003});
    EXPECT_EQ(run({1, 2, 1000}), once);
    EXPECT_EQ(run({512, 256, 235}), once);
    EXPECT_EQ(run(std::vector<std::int64_t>(1003, 1)), once);
}

// The next state grows by one on a live cell and a dead cell next to a
// live one is born as 1: the states overflow after a few generations.
I Climb(I, I, I, I nw, I n, I ne, I w, I c, I e, I sw, I s, I se) {
    if (c != 0) return c + 1;
    return (nw | n | ne | w | e | sw | s | se) != 0 ? 1 : 0;
}

TEST(HashStepper, AResultOutsideTheStatesStopsWhereTheDenseEngineDoes) {
    const RuleRef climb{Climb, 7, {false, false, true}};
    Grid start(12, 10);
    start.at(9, 2) = 2;  // the first to overflow; (3, 6) overflows in the same generation
    start.at(3, 6) = 2;
    start.at(4, 8) = 1;
    ThreadPool pool(1);
    constexpr int kMargin = 20;
    Grid big(start.width + 2 * kMargin, start.height + 2 * kMargin);
    Place(start, big, kMargin, kMargin);
    DenseStepper dense(climb, big, Edge::Empty, pool);
    const auto expected = dense.Advance(100);
    ASSERT_TRUE(expected);

    HashStepper hash(climb);
    hash.Load(TreeFromGrid(start, -7, 300));
    const auto error = hash.Advance(100);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->x, expected->x - kMargin - 7);
    EXPECT_EQ(error->y, expected->y - kMargin + 300);
    EXPECT_EQ(error->value, expected->value);
    EXPECT_EQ(error->generation, expected->generation);
    EXPECT_EQ(hash.Generation(), dense.Generation());
    const CellRect window{-7 - kMargin, 300 - kMargin, big.width, big.height};
    EXPECT_EQ(ReadHash(hash, window), dense.Snapshot());
}

TEST(HashStepper, ASmallMemoryBoundGivesTheSameResultSlower) {
    const LoadedRule rule(FindPlugin("juniper").path, {});
    const Grid soup = MakeSoup(96, 96, 0.35, {1}, 8);
    auto run = [&](std::uint64_t maxMemory) {
        HashStepper engine(RefOf(rule), 0, maxMemory);
        engine.Load(TreeFromGrid(soup, 0, 0));
        EXPECT_FALSE(engine.Advance(3001));
        const CellRect box = engine.LiveBounds();
        return std::make_tuple(box, ReadHash(engine, box), engine.GetStats());
    };
    const auto [freeBox, freeCells, freeStats] = run(0);
    const auto [boundBox, boundCells, boundStats] = run(std::uint64_t{3} << 20);
    EXPECT_EQ(boundBox, freeBox);
    EXPECT_EQ(boundCells, freeCells);
    EXPECT_EQ(freeStats.collections, 0);
    EXPECT_GT(boundStats.collections, 0);
    EXPECT_GT(boundStats.memoClears, 0);
    EXPECT_EQ(boundStats.maxMemory, std::uint64_t{3} << 20);
    EXPECT_GT(freeStats.bytes, boundStats.maxMemory);
}

TEST(HashStepper, SetAndReadAnywhereOnThePlane) {
    const RuleRef none{Climb, 256, {false, false, true}};
    HashStepper engine(none);
    const std::int64_t far = std::int64_t{1} << 50;
    engine.Set(far, -far, 9);
    engine.Set(-3, 4, 200);
    EXPECT_EQ(engine.Population(), 2);
    EXPECT_EQ(engine.LiveBounds(), (CellRect{-3, -far, far + 4, far + 5}));
    std::uint8_t cell = 0;
    engine.Read({far, -far, 1, 1}, &cell);
    EXPECT_EQ(cell, 9);
    engine.Set(far, -far, 0);
    EXPECT_EQ(engine.LiveBounds(), (CellRect{-3, 4, 1, 1}));
    EXPECT_EQ(engine.CountStates()[200], 1);
}

TEST(HashStepper, RefusesRulesAndEdgesItCannotRunExactly) {
    struct Case {
        RuleTraits traits;
        Edge edge;
        const char* named;
    };
    for (const auto& c : {Case{{true, false, true}, Edge::Plane, "reads_generation"},
                          Case{{false, true, true}, Edge::Plane, "reads_position"},
                          Case{{false, false, false}, Edge::Plane, "quiescent"},
                          Case{{false, false, true}, Edge::Torus, "plane"},
                          Case{{false, false, true}, Edge::Empty, "plane"}}) {
        try {
            ResolveAlgo(Algo::Hash, c.traits, c.edge);
            ADD_FAILURE() << "accepted " << c.named;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(ResolveAlgo(Algo::Hash, {false, false, true}, Edge::Plane), Algo::Hash);
}

}  // namespace
}  // namespace grove::test
