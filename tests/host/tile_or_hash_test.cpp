// Auto on the plane moves between the tile and the hash engine as they race;
// whichever way it goes, every generation is the tile engine's alone.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <utility>
#include <vector>

#include "engine/tile_or_hash.h"
#include "rule/loaded_rule.h"
#include "run/soup.h"
#include "test_support.h"

namespace grove::test {
namespace {

struct Race {
    const char* name;
    TileOrHashStepper::Tuning tuning;
};

// Every way the race can go: the hash engine tried early and kept, tried
// with no budget (back to the tiles, or timed against them once more), never tried.
const Race kRaces[] = {
    {"HashKept", {8, 0.0, 1e9, 0.0, 1e9}},
    {"HashOutOfBudget", {8, 0.0, 0.0, 0.0}},
    // The budget is looked at every few thousand nodes: a small pattern's
    // steps finish within it, and the tiles are timed against them again.
    {"HashRematched", {8, 0.0, 1e-9, 0.0}},
    // All the time it wants, but given up once a call is no faster than the one before.
    {"HashGivenUp", {8, 0.0, 1e9, 0.0, 1e-9}},
    {"TilesOnly", {8, 1e9, 0.3, 0.0}},
    // Every trial lost, and tried again at every look.
    {"HashRetried", {8, 0.0, 0.0, 0.0, 1.5, 0.0}},
};

// Runs both from cells in uneven calls, comparing them after each, with an
// edit on whichever engine runs halfway.
void RaceAgainstTheTiles(const Grid& cells, const TileOrHashStepper::Tuning& tuning,
                         const std::string& rulePath = FindPlugin("juniper").path) {
    const LoadedRule rule(rulePath, {});
    const RuleRef ref = RefOf(rule);
    ThreadPool pool(2);
    StepperStart start;
    start.grid = &cells;
    start.x = -40;
    start.y = 1'000'000'007;
    start.generation = 5;
    const std::vector<std::int64_t> calls = {1, 7, 56, 64, 200, 3, 125, 256};
    std::int64_t planned = 0;
    for (const std::int64_t n : calls) planned += n;
    TileOrHashStepper racing(ref, start, pool, planned, tuning);
    const auto tiles = EngineOf(Algo::Tile).make(ref, start, Edge::Plane, pool);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(racing.Advance(calls[i]));
        ASSERT_FALSE(tiles->Advance(calls[i]));
        ASSERT_EQ(racing.Generation(), tiles->Generation());
        ASSERT_EQ(racing.ToPattern().Runs(), tiles->ToPattern().Runs());
        if (i == 4) {
            for (const std::int64_t x : {-40, -39, -38}) {
                racing.Set(x, 999'999'990, 1);
                tiles->Set(x, 999'999'990, 1);
            }
        }
    }
    EXPECT_EQ(racing.Population(), tiles->Population());
    EXPECT_EQ(racing.LiveBounds(), tiles->LiveBounds());
}

class TileOrHash : public testing::TestWithParam<Race> {};

TEST_P(TileOrHash, EveryGenerationIsTheTileEngines) {
    Grid small(12, 8);
    for (const auto& [x, y] : {std::pair{1, 0}, {2, 0}, {0, 1}, {1, 1}, {1, 2}, {9, 5}, {10, 6}, {8, 7}, {9, 7}, {10, 7}}) {
        small.at(x, y) = 1;
    }
    for (const Grid& cells : {MakeSoup(300, 200, 0.4, {1}, 7), small}) {
        SCOPED_TRACE(cells.width);
        RaceAgainstTheTiles(cells, GetParam().tuning);
    }
}

std::string RaceName(const testing::TestParamInfo<Race>& race) { return race.param.name; }

INSTANTIATE_TEST_SUITE_P(EveryWay, TileOrHash, testing::ValuesIn(kRaces), RaceName);

// A small soup under Life on one thread: enough for the race's bookkeeping.
struct SmallRace {
    LoadedRule rule{FindPlugin("juniper").path, {}};
    Grid soup = MakeSoup(64, 64, 0.4, {1}, 3);
    StepperStart Start() const {
        StepperStart start;
        start.grid = &soup;
        return start;
    }
};

TEST(TileOrHash, TheRunKnowsWhichEngineItEndedOn) {
    const SmallRace small;
    const LoadedRule& rule = small.rule;
    ThreadPool pool(1);
    StepperStart start = small.Start();
    // It looks at the tiles' pace after each call, and tries hashing from the second look.
    TileOrHashStepper kept(RefOf(rule), start, pool, 512, {8, 0.0, 1e9, 0.0, 1e9});
    EXPECT_STREQ(kept.Name(), "tile");
    for (int call = 0; call < 8; ++call) ASSERT_FALSE(kept.Advance(64));
    EXPECT_STREQ(kept.Name(), "hash");
    EXPECT_TRUE(kept.Nodes().has_value());
    // Its summary names both, in the order they ran, and every generation is someone's.
    const auto shares = kept.Shares();
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_EQ(shares[0].engine, "tile");
    EXPECT_EQ(shares[1].engine, "hash");
    EXPECT_GE(shares[0].generations + shares[1].generations, 512);
    EXPECT_GT(shares[1].generations, 0);
    TileOrHashStepper never(RefOf(rule), start, pool, 512, {8, 1e9, 0.3, 0.0});
    for (int call = 0; call < 8; ++call) ASSERT_FALSE(never.Advance(64));
    EXPECT_STREQ(never.Name(), "tile");
    ASSERT_EQ(never.Shares().size(), 1u);
    EXPECT_EQ(never.Shares()[0].generations, 512);
}

// One call of the whole run (a long run's calls are a sixteenth of it): the
// tiles are judged at doubling generation counts within it, so the hash
// engine is tried after a few looks, not when the call is over.
TEST(TileOrHash, ALongCallIsJudgedWithinIt) {
    const SmallRace small;
    ThreadPool pool(1);
    TileOrHashStepper racing(RefOf(small.rule), small.Start(), pool, 4096, {8, 0.0, 1e9, 0.0, 1e9});
    ASSERT_FALSE(racing.Advance(4096));
    EXPECT_STREQ(racing.Name(), "hash");
    const auto shares = racing.Shares();
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_LE(shares[0].generations, 4 * 8);
    EXPECT_EQ(shares[0].generations + shares[1].generations, 4096);
}

// A long run beside the probe is tried at the first look; a short one, or
// one held to the second look, waits for a second pace.
TEST(TileOrHash, ALongRunIsTriedAtTheFirstLook) {
    const SmallRace small;
    ThreadPool pool(1);
    struct Case {
        std::int64_t planned;
        double firstLookRest;
        std::int64_t tilesBeforeTrial;
    };
    for (const Case c : {Case{4096, 32.0, 8}, Case{4096, 1e9, 16}, Case{24, 32.0, 16}}) {
        SCOPED_TRACE(c.planned);
        TileOrHashStepper::Tuning tuning{8, 0.0, 1e9, 0.0, 1e9};
        tuning.firstLookRest = c.firstLookRest;
        TileOrHashStepper racing(RefOf(small.rule), small.Start(), pool, c.planned, tuning);
        ASSERT_FALSE(racing.Advance(c.planned));
        const auto shares = racing.Shares();
        ASSERT_EQ(shares.size(), 2u);
        EXPECT_EQ(shares[0].generations, c.tilesBeforeTrial);
        EXPECT_EQ(shares[0].generations + shares[1].generations, c.planned);
    }
}

// The tiles start on a thread of their own and move to the shared pool when
// slow (at once, or never, here), with bit tiles and with tiles that call
// the rule; whichever way, every generation is the tile engine's on the
// shared pool.
TEST(TileOrHash, EitherPoolGivesTheTileEnginesCells) {
    const std::string generations = "345/2/4";
    struct Case {
        std::string rule;
        std::vector<int> states;
    };
    for (const Case& c : {Case{FindPlugin("juniper").path, {1}}, Case{generations, {1, 2, 3}}}) {
        SCOPED_TRACE(c.rule);
        for (const double threadsPayFrom : {0.0, 1e9}) {
            SCOPED_TRACE(threadsPayFrom);
            for (Race race : kRaces) {
                SCOPED_TRACE(race.name);
                race.tuning.threadsPayFrom = threadsPayFrom;
                RaceAgainstTheTiles(MakeSoup(48, 36, 0.5, c.states, 11), race.tuning, c.rule);
            }
        }
    }
}

// Cells of many states are probed for a few generations, then tried.
TEST(TileOrHash, CellsOfManyStatesAreProbedBriefly) {
    const LoadedRule rule("345/2/4", {});
    const Grid soup = MakeSoup(64, 64, 0.5, {1, 2, 3}, 5);
    StepperStart start;
    start.grid = &soup;
    ThreadPool pool(2);
    TileOrHashStepper racing(RefOf(rule), start, pool, 512, {64, 0.0, 1e9, 0.0, 1e9});
    ASSERT_FALSE(racing.Advance(512));
    ASSERT_EQ(racing.Shares().size(), 2u);
    EXPECT_EQ(racing.Shares()[0].generations, TileOrHashStepper::Tuning{}.manyStateProbe);
}

// Near the largest generation number, on either engine: a run planned past
// it is refused, and so is a call past it.
TEST(TileOrHash, TheLastGenerationNumberIsNeverPassed) {
    const SmallRace small;
    const LoadedRule& rule = small.rule;
    ThreadPool pool(1);
    StepperStart start = small.Start();
    start.generation = INT64_MAX - 64;
    EXPECT_THROW(TileOrHashStepper(RefOf(rule), start, pool, 65, {}), std::overflow_error);
    for (const Race& race : {kRaces[0], kRaces[4]}) {
        SCOPED_TRACE(race.name);
        TileOrHashStepper engine(RefOf(rule), start, pool, 64, race.tuning);
        for (int call = 0; call < 4; ++call) ASSERT_FALSE(engine.Advance(16));
        EXPECT_EQ(engine.Generation(), INT64_MAX);
        EXPECT_THROW(engine.Advance(1), std::overflow_error);
        EXPECT_EQ(engine.Generation(), INT64_MAX);
    }
}

// A long call of the tiles lets a watcher (the progress bar) look in
// between its pieces, with the cells readable there, and ends as unwatched.
TEST(TileOrHash, ALongCallOfTheTilesIsWatchedMidway) {
    const SmallRace small;
    const LoadedRule& rule = small.rule;
    ThreadPool pool(1);
    StepperStart start = small.Start();
    const TileOrHashStepper::Tuning tilesOnly{8, 1e9, 0.3, 0.0};
    TileOrHashStepper unwatched(RefOf(rule), start, pool, 1000, tilesOnly);
    ASSERT_FALSE(unwatched.Advance(1000));
    TileOrHashStepper watched(RefOf(rule), start, pool, 1000, tilesOnly);
    std::vector<std::int64_t> seen;
    watched.SetMidway([&] {
        seen.push_back(watched.Generation());
        EXPECT_GT(watched.Population(), 0);
    });
    ASSERT_FALSE(watched.Advance(1000));
    ASSERT_GE(seen.size(), 5u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_LT(seen.back(), 1000);
    EXPECT_EQ(watched.Generation(), 1000);
    EXPECT_EQ(watched.Population(), unwatched.Population());
    EXPECT_EQ(watched.LiveBounds(), unwatched.LiveBounds());
}

}  // namespace
}  // namespace grove::test
