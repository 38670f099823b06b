// The memoising quadtree engine beyond matching the dense one (held to it in
// engine_equivalence_test): its step decomposition, its memory bound, reads
// and writes anywhere on the plane, and what it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/hash_stepper.h"
#include "engine/make_stepper.h"
#include "rule/loaded_rule.h"
#include "rule/manifest.h"
#include "run/simulation.h"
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

// The rules the hash engine is held to the dense one on (engine_equivalence_test).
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

// A watcher (the progress bar) sees a long call from its start and between
// the root steps it is taken in, with the cells readable there.
TEST(HashStepper, ALongRunIsWatchedFromItsStart) {
    const LoadedRule rule(FindPlugin("juniper").path, {});
    const Grid soup = MakeSoup(48, 48, 0.35, {1}, 3);
    HashStepper engine(RefOf(rule));
    engine.Load(TreeFromGrid(soup, -24, -24));
    struct Watcher final : Observer {
        std::vector<std::pair<std::int64_t, std::int64_t>> seen;  // done, population
        void Generation(const Stepper&, std::int64_t) override {}
        void Midway(const Stepper& e, std::int64_t done) override { seen.emplace_back(done, e.Population()); }
    } watcher;
    Simulation simulation(engine);
    simulation.Attach(watcher);
    simulation.SetStep(1003);
    ASSERT_EQ(simulation.Run(1003).generations, 1003);
    std::vector<std::int64_t> done;
    for (const auto& [d, population] : watcher.seen) done.push_back(d);
    EXPECT_EQ(done, (std::vector<std::int64_t>{0, 512, 768, 896, 960, 992, 1000, 1002}));
    HashStepper alone(RefOf(rule));
    alone.Load(TreeFromGrid(soup, -24, -24));
    ASSERT_FALSE(alone.Advance(512));
    EXPECT_EQ(watcher.seen[1].second, alone.Population());
}

// The next state grows by one on a live cell and a dead cell next to a
// live one is born as 1: the states overflow after a few generations.
I Climb(I, I, I, I nw, I n, I ne, I w, I c, I e, I sw, I s, I se) {
    if (c != 0) return c + 1;
    return (nw | n | ne | w | e | sw | s | se) != 0 ? 1 : 0;
}

TEST(HashStepper, ASmallMemoryBoundGivesTheSameResultSlower) {
    const LoadedRule rule(FindPlugin("juniper").path, {});
    const Grid soup = MakeSoup(96, 96, 0.35, {1}, 8);
    auto run = [&](std::uint64_t maxMemory, std::uint64_t firstCollection = HashStepper::kFirstCollection) {
        HashStepper engine(RefOf(rule), 0, maxMemory, firstCollection);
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
    // Collected early, far below its bound: the store grows as it needs
    // rather than forgetting what it knows.
    const auto [earlyBox, earlyCells, earlyStats] = run(std::uint64_t{1} << 30, std::uint64_t{3} << 20);
    EXPECT_EQ(earlyBox, freeBox);
    EXPECT_EQ(earlyCells, freeCells);
    EXPECT_GT(earlyStats.collections, 0);
    EXPECT_EQ(earlyStats.memoClears, 0);
    EXPECT_EQ(earlyStats.smallerSteps, 0);
    EXPECT_EQ(earlyStats.maxMemory, std::uint64_t{1} << 30);
}

// One step of 4096 generations makes far more than the first bound holds:
// collected where the step stands, the step goes on, and the store stays
// near the bound (restarted instead, a step would need the bound doubled
// at each collection).
TEST(HashStepper, ALongStepIsCollectedWhereItStands) {
    const LoadedRule rule(FindPlugin("juniper").path, {});
    const Grid soup = MakeSoup(192, 192, 0.35, {1}, 8);
    constexpr std::uint64_t kFirst = std::uint64_t{3} << 20;
    auto run = [&](std::uint64_t firstCollection) {
        HashStepper engine(RefOf(rule), 0, std::uint64_t{1} << 30, firstCollection);
        engine.Load(TreeFromGrid(soup, 0, 0));
        EXPECT_FALSE(engine.Advance(4096));
        const CellRect box = engine.LiveBounds();
        return std::make_tuple(box, ReadHash(engine, box), engine.GetStats());
    };
    const auto [freeBox, freeCells, freeStats] = run(HashStepper::kFirstCollection);
    const auto [box, cells, stats] = run(kFirst);
    EXPECT_EQ(box, freeBox);
    EXPECT_EQ(cells, freeCells);
    EXPECT_EQ(freeStats.collections, 0);
    EXPECT_GE(stats.collections, 3);
    EXPECT_EQ(stats.memoClears, 0);
    EXPECT_EQ(stats.smallerSteps, 0);
    EXPECT_LT(stats.bytes, 4 * kFirst);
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

// 2^80 live cells: more than 64 bits count.
TEST(HashStepper, APopulationBeyond64BitsStopsAtTheLargest) {
    CellTreeBuilder b;
    std::uint32_t node = b.Make(1, {1, 1, 1, 1});
    for (int level = 2; level <= 40; ++level) node = b.Make(level, {node, node, node, node});
    b.SetRoot(node, 40);
    HashStepper engine(RuleRef{Climb, 256, {false, false, true}});
    engine.Load(b.Take());
    EXPECT_EQ(engine.CountStates()[1], INT64_MAX);
    EXPECT_EQ(engine.Population(), INT64_MAX);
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
