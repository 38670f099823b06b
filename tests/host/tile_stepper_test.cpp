// What the tile engine promises beyond matching the dense engine (held to it
// in engine_equivalence_test): memory only where cells are, sleep where
// nothing changes, and refusals that name the trait.
#include <gtest/gtest.h>

#include "engine/dense_stepper.h"
#include "engine/make_stepper.h"
#include "engine/tile_stepper.h"
#include "run/soup.h"

namespace grove {
namespace {

using I = std::int32_t;
I Life(I, I, I, I nw, I n, I ne, I w, I c, I e, I sw, I s, I se) {
    const I k = nw + n + ne + w + e + sw + s + se;
    return k == 3 || (c != 0 && k == 2) ? 1 : 0;
}

const RuleTraits kIgnoresAll{false, false, true};
const RuleRef kLife{Life, 256, kIgnoresAll};

Grid Glider() {
    Grid g(3, 3);
    g.at(1, 0) = g.at(2, 1) = g.at(0, 2) = g.at(1, 2) = g.at(2, 2) = 1;
    return g;
}

TEST(TileStepper, AGliderFlyingFarHoldsTheSameFewTiles) {
    ThreadPool pool(2);
    TileStepper engine(kLife, Edge::Plane, 0, 0, pool);
    engine.Place(Glider(), -3'000'000'000, 7);
    constexpr int kGenerations = 100'000;
    std::size_t most = 0;
    for (int g = 0; g < kGenerations; g += 1000) {
        ASSERT_FALSE(engine.Advance(1000));
        most = std::max(most, engine.TileCount());
    }
    // Four tiles at most hold a glider, and a ring around them may wait to be dropped.
    EXPECT_LE(most, 16u);
    EXPECT_EQ(engine.Population(), 5);
    const CellRect box = engine.LiveBounds();
    EXPECT_EQ(box.x, -3'000'000'000 + kGenerations / 4);
    EXPECT_EQ(box.y, 7 + kGenerations / 4);
    EXPECT_EQ(box.width, 3);
    EXPECT_EQ(box.height, 3);
}

TEST(TileStepper, StillLifesAndBlinkersSleep) {
    Grid start(100, 100);
    for (int i = 0; i < 5; ++i) {
        start.at(10 + 20 * i, 10) = start.at(11 + 20 * i, 10) = start.at(12 + 20 * i, 10) = 1;  // blinkers
        start.at(10, 40 + 10 * i) = start.at(11, 40 + 10 * i) = 1;                              // blocks
        start.at(10, 41 + 10 * i) = start.at(11, 41 + 10 * i) = 1;
    }
    ThreadPool pool(1);
    TileStepper engine(kLife, Edge::Torus, 100, 100, pool);
    engine.Place(start, 0, 0);
    ASSERT_FALSE(engine.Advance(1));
    EXPECT_GT(engine.ComputedLastGeneration(), 0u);
    ASSERT_FALSE(engine.Advance(3));
    EXPECT_EQ(engine.ComputedLastGeneration(), 0u);
    // Asleep, blinkers still blink.
    EXPECT_EQ(engine.ChangedLastGeneration(), 5 * 4);
    Grid around(3, 3);
    engine.Read({10, 9, 3, 3}, around.cells.data());
    EXPECT_EQ(around.at(0, 1) + around.at(1, 1) + around.at(2, 1), 3) << "flat after an even count";
    ASSERT_FALSE(engine.Advance(1));
    engine.Read({10, 9, 3, 3}, around.cells.data());
    EXPECT_EQ(around.at(1, 0) + around.at(1, 1) + around.at(1, 2), 3) << "upright after an odd count";
}

// Once nothing is due, long calls jump ahead instead of stepping: blinkers
// asleep must still land in the phase of an odd or even count, and an edit
// after a jump must wake the tiles as after real steps.
TEST(TileStepper, ASettledPatternJumpsAheadExactly) {
    Grid scene(64, 64);
    scene.at(10, 10) = scene.at(11, 10) = scene.at(10, 11) = scene.at(11, 11) = 1;  // block
    scene.at(40, 20) = scene.at(41, 20) = scene.at(42, 20) = 1;                      // blinker
    ThreadPool pool(1);
    DenseStepper dense(kLife, scene, Edge::Torus, pool);
    TileStepper tile(kLife, Edge::Torus, 64, 64, pool);
    tile.Place(scene, 0, 0);
    auto same = [&](const char* when) {
        Grid got(64, 64);
        tile.Read({0, 0, 64, 64}, got.cells.data());
        ASSERT_EQ(got, dense.Snapshot()) << when;
        ASSERT_EQ(tile.Generation(), dense.Generation()) << when;
        ASSERT_EQ(tile.Population(), dense.Population()) << when;
    };
    for (const std::int64_t n : {1, 2, 7, 1000, 1001, 1}) {
        ASSERT_FALSE(tile.Advance(n));
        ASSERT_FALSE(dense.Advance(n));
        same("after a call of many generations");
    }
    EXPECT_EQ(tile.ChangedLastGeneration(), 4);
    EXPECT_EQ(tile.ComputedLastGeneration(), 0u);
    // A glider flying at the block.
    for (const auto& [x, y] : {std::pair{3, 1}, std::pair{4, 2}, std::pair{2, 3}, std::pair{3, 3}, std::pair{4, 3}}) {
        tile.Set(x, y, 1);
        dense.Set(x, y, 1);
    }
    for (const std::int64_t n : {37, 1, 500}) {
        ASSERT_FALSE(tile.Advance(n));
        ASSERT_FALSE(dense.Advance(n));
        same("after an edit");
    }
}

I Flicker(I, I, I, I, I, I, I, I c, I, I, I, I) { return c == 0 ? 1 : 0; }

// Life on 1s; a cell of state 2 or more climbs a state a generation, and
// past the last of its six states.
I LifeAndAClimb(I, I, I, I nw, I n, I ne, I w, I c, I e, I sw, I s, I se) {
    if (c >= 2) return c + 1;
    return Life(0, 0, 0, nw == 1, n == 1, ne == 1, w == 1, c == 1, e == 1, sw == 1, s == 1, se == 1);
}

// A generation that fails after tiles were dropped at its start (and none
// made since), then the cell at fault edited away: stepping on goes on
// matching the dense engine.
TEST(TileStepper, SteppingOnAfterAnErrorMatchesTheDenseEngine) {
    const RuleRef rule{LifeAndAClimb, 6, kIgnoresAll};
    ThreadPool pool(1);
    Grid scene(200, 40);
    scene.at(100, 10) = 1;  // dies at once: its tile is dropped at the fourth step
    scene.at(10, 10) = 2;   // climbs out of the states at the fourth step
    scene.at(20, 20) = scene.at(21, 20) = scene.at(22, 20) = 1;  // a blinker beside it
    TileStepper tile(rule, Edge::Plane, 0, 0, pool);
    tile.Place(scene, 0, 0);
    DenseStepper dense(rule, scene, Edge::Empty, pool);
    ASSERT_FALSE(tile.Advance(3));
    ASSERT_FALSE(dense.Advance(3));
    ASSERT_TRUE(tile.Advance(1));
    ASSERT_TRUE(dense.Advance(1));
    tile.Set(10, 10, 0);
    dense.Set(10, 10, 0);
    for (int g = 0; g < 5; ++g) {
        ASSERT_FALSE(tile.Advance(1));
        ASSERT_FALSE(dense.Advance(1));
        Grid got(200, 40);
        tile.Read({0, 0, 200, 40}, got.cells.data());
        ASSERT_EQ(got, dense.Snapshot());
    }
    EXPECT_EQ(tile.Population(), 3);
}

// A file's runs go into a binary tile as bits and into a tile holding other
// states as bytes; a tile may switch from one to the other within one pattern.
TEST(TileStepper, PlacedRunsLandWhetherTilesHoldBitsOrBytes) {
    Grid earlier(40, 40);
    earlier.at(5, 5) = 2;   // tile (0, 0) holds bytes from here on
    earlier.at(36, 3) = 1;  // tile (1, 0) stays binary
    SparsePattern runs;
    runs.Add(0, 0, 40, 1);     // across both
    runs.Add(3, 5, 1, 1);      // beside the 2
    runs.Add(33, 7, 2, 2);     // a binary tile turns to bytes
    runs.Add(37, 9, 1, 1);     // and takes 1s as bytes after that
    runs.Add(70, 70, 5, 1);    // a new tile
    runs.Add(100, 100, 3, 1);  // bits, then bytes, in one new tile
    runs.Add(103, 100, 2, 3);
    Grid expected(128, 128);
    expected.at(5, 5) = 2;
    expected.at(36, 3) = 1;
    for (const CellRun& run : runs.Runs()) {
        for (std::int64_t x = run.x; x < run.x + run.length; ++x) {
            expected.at(static_cast<int>(x), static_cast<int>(run.y)) = run.state;
        }
    }
    ThreadPool pool(1);
    TileStepper tile(kLife, Edge::Plane, 0, 0, pool);
    tile.Place(earlier, 0, 0);
    tile.Place(runs);
    Grid read(128, 128);
    tile.Read({0, 0, 128, 128}, read.cells.data());
    EXPECT_EQ(read.cells, expected.cells);
    EXPECT_EQ(tile.Population(), std::count_if(expected.cells.begin(), expected.cells.end(),
                                                [](std::uint8_t c) { return c != 0; }));
    EXPECT_EQ(tile.LiveBounds(), (CellRect{0, 0, 105, 101}));
}

// Rules whose results the per-cell path may remember by block: each is
// zero on an empty block, and each would go wrong under a memo that ignored
// what it reads.
I OccupiedOf(I nw, I n, I ne, I w, I e, I sw, I s, I se) {
    return (nw != 0) + (n != 0) + (ne != 0) + (w != 0) + (e != 0) + (sw != 0) + (s != 0) + (se != 0);
}
// Births on three (the largest neighbour), survival on two or three: still
// and blinking debris among many states, so unchanged blocks are common.
I LargestOnThree(I, I, I, I nw, I n, I ne, I w, I c, I e, I sw, I s, I se) {
    const I k = OccupiedOf(nw, n, ne, w, e, sw, s, se);
    if (c != 0) return k == 2 || k == 3 ? c : 0;
    return k == 3 ? std::max({nw, n, ne, w, e, sw, s, se}) : 0;
}
// The same block gives a different state in each generation.
I PacedByGeneration(I generation, I, I, I nw, I n, I ne, I w, I c, I e, I sw, I s, I se) {
    if ((nw | n | ne | w | c | e | sw | s | se) == 0) return 0;
    const auto mix = static_cast<std::uint32_t>(nw + 2 * n + 3 * ne + 5 * w + 7 * c + 11 * e + 13 * sw + 17 * s + 19 * se);
    return static_cast<I>((mix + static_cast<std::uint32_t>(generation)) % 9u);
}
// The same block gives a different state in each column.
I ShiftedByColumn(I, I col, I, I nw, I n, I ne, I w, I c, I e, I sw, I s, I se) {
    const I k = OccupiedOf(nw, n, ne, w, e, sw, s, se);
    if (k == 0 && c == 0) return 0;
    return k == 3 || (c != 0 && k == 2) ? 1 + static_cast<I>(static_cast<std::uint32_t>(col) % 5u) : 0;
}

TEST(TileStepper, RuleCallsRememberedByBlockMatchTheDenseEngine) {
    struct Case {
        const char* name;
        RuleFn fn;
        RuleTraits traits;
        int side;
    };
    const Case cases[] = {
        {"ignores both, whole tiles", LargestOnThree, kIgnoresAll, 96},
        {"ignores both, ragged torus", LargestOnThree, kIgnoresAll, 70},
        {"reads the generation", PacedByGeneration, {true, false, true}, 64},
        {"reads the position", ShiftedByColumn, {false, true, true}, 64},
    };
    for (const Case& c : cases) {
        for (const int threads : {1, 2}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
            const RuleRef rule{c.fn, 256, c.traits};
            const Grid start = MakeSoup(c.side, c.side, 0.35, {1, 2, 3, 5, 200}, 11);
            ThreadPool pool(threads);
            TileStepper tile(rule, Edge::Torus, c.side, c.side, pool);
            tile.Place(start, 0, 0);
            DenseStepper dense(rule, start, Edge::Torus, pool);
            for (int g = 0; g < 40; ++g) {
                ASSERT_FALSE(tile.Advance(1));
                ASSERT_FALSE(dense.Advance(1));
                Grid got(c.side, c.side);
                tile.Read({0, 0, c.side, c.side}, got.cells.data());
                ASSERT_EQ(got, dense.Snapshot()) << "generation " << g + 1;
            }
        }
    }
}

// A block whose result is outside the states is an error every time it is
// met, not only the first: no memo may answer for it.
TEST(TileStepper, AResultOutsideTheStatesIsNeverServedFromMemory) {
    const RuleRef rule{LargestOnThree, 4, kIgnoresAll};
    Grid scene(64, 64);
    scene.at(10, 10) = scene.at(11, 10) = scene.at(12, 10) = 3;  // a blinker of 3s: its births stay in range
    ThreadPool pool(1);
    TileStepper tile(rule, Edge::Torus, 64, 64, pool);
    tile.Place(scene, 0, 0);
    ASSERT_FALSE(tile.Advance(4));
    // Three lone cells whose one birth takes a state the rule may not give;
    // the step fails and leaves them, so the next meets the same block.
    tile.Set(40, 40, 3);
    tile.Set(42, 40, 3);
    tile.Set(41, 42, 7);
    for (int round = 0; round < 2; ++round) {
        const auto error = tile.Advance(1);
        ASSERT_TRUE(error) << "round " << round;
        EXPECT_EQ(error->x, 41);
        EXPECT_EQ(error->y, 41);
        EXPECT_EQ(error->value, 7);
    }
}

TEST(TileStepper, RefusalsNameTheTrait) {
    const RuleTraits loud{false, false, false};
    const Grid start = Glider();
    ThreadPool pool(1);
    try {
        MakeStepper(Algo::Tile, {Life, 256, loud}, {&start}, Edge::Plane, pool);
        FAIL() << "a rule not known to be quiescent ran on the plane";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("quiescent"), std::string::npos) << e.what();
    }
    // Auto: tiles where results can be reused or the plane needs them, the plain loop otherwise.
    EXPECT_EQ(ResolveAlgo(Algo::Auto, kIgnoresAll, Edge::Torus), Algo::Tile);
    EXPECT_EQ(ResolveAlgo(Algo::Auto, RuleTraits{true, false, true}, Edge::Torus), Algo::Dense);
    EXPECT_EQ(ResolveAlgo(Algo::Auto, RuleTraits{true, true, true}, Edge::Plane), Algo::Tile);
    // On a bounded grid, tiles need a table (states 0 and 1) or room to sleep (a big grid).
    Grid manyStates(112, 112);
    manyStates.at(5, 5) = 7;
    EXPECT_EQ(ResolveAlgo(Algo::Auto, kIgnoresAll, Edge::Torus, ShapeOf(manyStates, {Life, 256, kIgnoresAll})), Algo::Dense);
    EXPECT_EQ(ResolveAlgo(Algo::Auto, kIgnoresAll, Edge::Torus, ShapeOf(manyStates, {Life, 256, kIgnoresAll}, 2048, 2048)), Algo::Tile);
    manyStates.at(5, 5) = 1;
    EXPECT_EQ(ResolveAlgo(Algo::Auto, kIgnoresAll, Edge::Empty, ShapeOf(manyStates, {Life, 256, kIgnoresAll})), Algo::Tile);
    // A two-state start under a rule that leaves two states behind gets no table for long.
    auto aging = [](I g, I x, I y, I nw, I n, I ne, I w, I c, I e, I sw, I s, I se) -> I {
        return c == 1 ? 2 : Life(g, x, y, nw, n, ne, w, c, e, sw, s, se);
    };
    EXPECT_FALSE(ShapeOf(manyStates, {aging, 256, kIgnoresAll}).twoStates);
    EXPECT_EQ(ResolveAlgo(Algo::Auto, kIgnoresAll, Edge::Torus, ShapeOf(manyStates, {aging, 256, kIgnoresAll})), Algo::Dense);
    EXPECT_EQ(MakeStepper(Algo::Auto, {Life, 256, kIgnoresAll}, {&manyStates}, Edge::Torus, pool)->Name(),
              std::string("tile"));
    // A rule that is not quiescent still runs on tiles of a bounded grid: all of them, always.
    const Grid empty(70, 40);
    const auto tile = MakeStepper(Algo::Tile, {Flicker, 2, loud}, {&empty}, Edge::Empty, pool);
    ASSERT_FALSE(tile->Advance(1));
    EXPECT_EQ(tile->Population(), 70 * 40);
    ASSERT_FALSE(tile->Advance(1));
    EXPECT_EQ(tile->Population(), 0);
}

}  // namespace
}  // namespace grove
