// Every engine gives, cell for cell, what the plain dense engine gives: on
// every rule, on every edge it runs, from soups, hand-made patterns, a start
// at an offset in a larger grid or far out on the plane, handed over as a
// grid, as runs or as a tree; with 1, 2 and 5 threads, generation by
// generation and in jumps. Errors, edits and the two-state fast paths too.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/tile_stepper.h"
#include "engine_harness.h"
#include "rule/loaded_rule.h"
#include "run/soup.h"
#include "test_support.h"

namespace grove::test {
namespace {

// A start near the 32-bit wrap, so rules that read the generation see it turn.
constexpr std::int64_t kStartGeneration = (std::int64_t{1} << 32) - 20;
// Far out on the plane, on both sides of zero.
constexpr std::int64_t kPlaneX = -5'000'000'017;
constexpr std::int64_t kPlaneY = 3'000'000'011;

void Put(Grid& g, int x, int y, const std::vector<std::string>& rows, std::uint8_t state) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            if (rows[r][c] != '.') g.at(x + static_cast<int>(c), y + static_cast<int>(r)) = state;
        }
    }
}

// A glider about to cross the torus seam, a blinker, a block and a cluster
// of many states, on a grid of whole tiles.
Grid HandMade() {
    Grid g(64, 64);
    Put(g, 60, 60, {".o.", "..o", "ooo"}, 1);
    Put(g, 20, 30, {"ooo"}, 1);
    Put(g, 40, 10, {"oo", "oo"}, 1);
    Put(g, 8, 44, {"o.o", ".o.", "ooo"}, 1);
    for (int i = 0; i < 9; ++i) g.at(30 + i % 3, 50 + i / 3) = static_cast<std::uint8_t>(1 + i * 28);
    Put(g, 31, 31, {"ooooo", "o...o"}, 200);
    return g;
}

// A lone cell, a domino, an L, a row of distinct states and a dense block,
// apart from each other, each in a different state range.
Grid Scattered() {
    Grid g(30, 9);
    g.at(1, 1) = 1;
    g.at(6, 1) = 2;
    g.at(7, 1) = 3;
    g.at(12, 1) = g.at(12, 2) = g.at(13, 2) = 1;
    for (int i = 0; i < 8; ++i) g.at(17 + i, 2) = static_cast<std::uint8_t>(1u << i);
    for (int i = 0; i < 16; ++i) g.at(2 + i % 4, 4 + i / 4) = static_cast<std::uint8_t>(1 + 17 * i);
    return g;
}

// Cells of 0 and 1 (the two-state paths) with a block of state 2 in the
// way of the spreading soup: the places it reaches leave those paths.
Grid TwoStatesMeetingStateTwo() {
    Grid g(60, 33);
    const Grid soup = MakeSoup(40, 33, 0.35, {1}, 5);
    for (int y = 0; y < soup.height; ++y) {
        for (int x = 0; x < soup.width; ++x) g.at(x, y) = soup.at(x, y);
    }
    Put(g, 48, 15, {"oo", "oo"}, 2);
    return g;
}

// Where a start lies: on a bounded grid at (x, y) of a grid of width by
// height (0: its own), on the plane far out.
std::vector<EngineStart> StartsFor(const Manifest& m, Edge edge) {
    const bool plane = edge == Edge::Plane;
    const Grid soup = MakeSoup(44, 38, m.start.density, ParseStateSet(m.start.states), 7);
    const Grid scattered = Scattered();
    return {
        // A ragged grid: the torus seam does not fall on a tile edge.
        {"default soup", soup, plane ? kPlaneX : 0, plane ? kPlaneY : 0},
        {"two-state soup", MakeSoup(64, 64, 0.35, {1}, 11), plane ? -13 : 0, plane ? 6 : 0},
        {"two states meeting state two", TwoStatesMeetingStateTwo(), plane ? 3 : 0, plane ? -70 : 0},
        {"hand-made", HandMade(), plane ? 5 : 0, plane ? -40 : 0},
        // A bounded grid larger than the start, which lies off its corner;
        // the engine never sees the empty part.
        {"scattered at an offset", scattered, plane ? -(std::int64_t{1} << 40) : 37, plane ? 1 : 21, 100, 70},
        {"small soup as runs at an offset", MakeSoup(20, 17, std::max(0.3, m.start.density),
                                                      ParseStateSet(m.start.states), 11),
         plane ? kPlaneY : 9, plane ? kPlaneX : 13, 50, 40, Given::Runs},
        {"scattered as a tree", scattered, plane ? 64 : 0, plane ? 64 : 0, 0, 0, Given::Tree},
    };
}

// Generation by generation for a stretch, then in jumps whose lengths are not
// powers of two.
std::vector<int> Checkpoints(Edge edge) {
    std::vector<int> at;
    for (int g = 1; g <= 24; ++g) at.push_back(g);
    for (const int g : {27, 40, 53}) at.push_back(g);
    if (edge != Edge::Plane) at.push_back(100);
    return at;
}

class EngineEquivalence : public testing::TestWithParam<std::tuple<PluginEntry, Algo>> {};

TEST_P(EngineEquivalence, MatchesTheDenseEngineCellForCell) {
    const auto& [entry, algo] = GetParam();
    const LoadedRule rule(entry.path, {});
    const RuleRef ref = RefOf(rule);
    std::array<std::unique_ptr<ThreadPool>, 3> pools{std::make_unique<ThreadPool>(1), std::make_unique<ThreadPool>(2),
                                                     std::make_unique<ThreadPool>(5)};
    int runs = 0;
    for (const Edge edge : {Edge::Torus, Edge::Empty, Edge::Plane}) {
        if (!Runs(algo, ref.traits, edge)) continue;  // the traits or the edge rule it out, and it says so
        const auto checkpoints = Checkpoints(edge);
        const auto starts = StartsFor(rule.manifest, edge);
        for (std::size_t s = 0; s < starts.size(); ++s) {
            // Each edge sees every thread count across the starts.
            ThreadPool& pool = *pools[(s + static_cast<std::size_t>(edge)) % pools.size()];
            SCOPED_TRACE(testing::Message() << starts[s].name << ", " << EdgeName(edge) << ", " << pool.Threads()
                                            << " threads");
            BesideDense run(algo, ref, starts[s], edge, pool, kStartGeneration, checkpoints.back() + 1);
            int done = 0;
            for (const int g : checkpoints) {
                const auto [expected, got] = run.Advance(g - done);
                done = g;
                ASSERT_FALSE(expected);
                ASSERT_FALSE(got) << got->Message();
                ASSERT_TRUE(run.Same());
            }
            ++runs;
        }
    }
    EXPECT_GT(runs, 0) << "no edge runs this rule";
}

std::string EquivalenceName(const testing::TestParamInfo<std::tuple<PluginEntry, Algo>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + AlgoName(std::get<1>(info.param));
}

// Rule strings, built in: Life-like, one with birth on 0, isotropic (one
// differing from its nearest totalistic rule in many classes, one in a few,
// for both centres), and Generations (few states, and many).
constexpr PluginEntry kRuleStrings[] = {
    {"B36_S23", "B36/S23", false},
    {"B013_S23", "B013/S23", false},
    {"B3_cnqy_S23_a4itz", "B3-cnqy/S23-a4itz", false},
    {"B2cek3i_S12cei", "B2cek3i/S12cei", false},
    {"Gen_345_2_4", "345/2/4", false},
    {"Gen_23_36_25", "23/36/25", false}};

// Rule files, where the system's rules folder is installed: each way a rule
// file runs (a flat table or a tree walk, of four or eight neighbours), and
// one of two states.
constexpr PluginEntry kRuleFiles[] = {
    {"WireWorld", "/usr/share/golly/Rules/WireWorld.rule", false},
    {"LifeHistory", "/usr/share/golly/Rules/LifeHistory.rule", false},
    {"Langtons_Loops", "/usr/share/golly/Rules/Langtons-Loops.rule", false},
    {"LangtonsAnt_LLRR", "/usr/share/golly/Rules/LangtonsAnt_LLRR.rule", false},
    {"Life_rule", "/usr/share/golly/Rules/Life.rule", false}};

// Every rule on every engine it may run.
std::vector<std::tuple<PluginEntry, Algo>> RulesAndEngines() {
    std::vector<PluginEntry> rules(AllPlugins().begin(), AllPlugins().end());
    rules.insert(rules.end(), std::begin(kRuleStrings), std::end(kRuleStrings));
    for (const PluginEntry& file : kRuleFiles) {
        if (std::filesystem::exists(file.path)) rules.push_back(file);
    }
    std::vector<std::tuple<PluginEntry, Algo>> pairs;
    for (const PluginEntry& p : rules) {
        const RuleTraits traits = LoadedRule(p.path, {}).traits();
        for (const Algo algo : EnginesBesideDense()) {
            for (const Edge edge : {Edge::Torus, Edge::Empty, Edge::Plane}) {
                if (Runs(algo, traits, edge)) {
                    pairs.emplace_back(p, algo);
                    break;
                }
            }
        }
    }
    return pairs;
}

INSTANTIATE_TEST_SUITE_P(EveryRule, EngineEquivalence, testing::ValuesIn(RulesAndEngines()), EquivalenceName);

using I = std::int32_t;
I LifeFn(I, I, I, I nw, I n, I ne, I w, I c, I e, I sw, I s, I se) {
    const I k = nw + n + ne + w + e + sw + s + se;
    return k == 3 || (c != 0 && k == 2) ? 1 : 0;
}
// Life that turns on itself at generation 7, in a few places.
I LifeWithAFault(I generation, I col, I row, I nw, I n, I ne, I w, I c, I e, I sw, I s, I se) {
    if (generation == 7 && (col * 7 + row * 3) % 11 == 0 && c != 0) return -5;
    return LifeFn(generation, col, row, nw, n, ne, w, c, e, sw, s, se);
}
// Live cells count up, and overflow the states in time.
I Climb(I, I, I, I nw, I n, I ne, I w, I c, I e, I sw, I s, I se) {
    if (c != 0) return c + 1;
    return (nw | n | ne | w | e | sw | s | se) != 0 ? 1 : 0;
}

const RuleTraits kIgnoresAll{false, false, true};

class EachEngine : public testing::TestWithParam<Algo> {};

// Results outside the rule's states: the same error as the dense engine's
// (the first such cell in row-major order), and the cells as they were
// before that generation.
TEST_P(EachEngine, ResultsOutsideTheStatesStopWhereTheDenseEngineStops) {
    struct Case {
        const char* name;
        RuleRef rule;
        Grid start;
    };
    Grid twoAtOnce(12, 10);
    twoAtOnce.at(9, 2) = 2;  // the first to overflow; (3, 6) overflows in the same generation
    twoAtOnce.at(3, 6) = 2;
    twoAtOnce.at(4, 8) = 1;
    const Grid soup = MakeSoup(70, 45, 0.3, {1}, 3);
    const Case cases[] = {
        // Every birth is out of range: found through the table's escape.
        {"births beyond one state", {LifeFn, 1, kIgnoresAll}, soup},
        {"a fault at one generation", {LifeWithAFault, 2, {true, true, true}}, soup},
        {"two cells overflow at once", {Climb, 7, kIgnoresAll}, twoAtOnce},
    };
    int runs = 0;
    for (const auto& c : cases) {
        for (const Edge edge : {Edge::Torus, Edge::Empty, Edge::Plane}) {
            if (!Runs(GetParam(), c.rule.traits, edge)) continue;
            for (const int threads : {1, 2}) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << EdgeName(edge) << ", " << threads << " threads");
                ThreadPool pool(threads);
                // On the plane 2^32 away from the reference's corner, so that a
                // rule reading the position sees the same columns and rows.
                constexpr int kReach = 30;
                const bool plane = edge == Edge::Plane;
                const EngineStart start{c.name, c.start, plane ? kReach + (std::int64_t{1} << 32) : 0,
                                        plane ? kReach - (std::int64_t{1} << 33) : 0};
                BesideDense run(GetParam(), c.rule, start, edge, pool, 0, kReach);
                const auto [expected, got] = run.Advance(20);
                ASSERT_TRUE(expected);
                ASSERT_TRUE(got);
                EXPECT_EQ(got->Message(), expected->Message());
                EXPECT_TRUE(run.Same());
                ++runs;
            }
        }
    }
    EXPECT_GT(runs, 0);
}

// The largest generation number is reached, and a step past it refused
// before anything changes: never wrapped.
TEST_P(EachEngine, TheLastGenerationNumberIsNeverPassed) {
    const RuleRef life{LifeFn, 2, kIgnoresAll};
    EngineStart glider{"glider", Grid(16, 16)};
    Put(glider.cells, 5, 5, {".o.", "..o", "ooo"}, 1);
    for (const Edge edge : {Edge::Torus, Edge::Plane}) {
        if (!Runs(GetParam(), life.traits, edge)) continue;
        SCOPED_TRACE(EdgeName(edge));
        ThreadPool pool(2);
        BesideDense run(GetParam(), life, glider, edge, pool, INT64_MAX - 5, 20);
        ASSERT_FALSE(run.Advance(5).second);
        ASSERT_TRUE(run.Same());
        EXPECT_EQ(run.engine().Generation(), INT64_MAX);
        EXPECT_THROW(run.engine().Advance(1), std::overflow_error);
        EXPECT_THROW(run.engine().Advance(INT64_MAX), std::overflow_error);
        EXPECT_FALSE(run.engine().Advance(0));
        EXPECT_TRUE(run.Same());
    }
}

// Edits on cells asleep, on cells where no tile or node is held, and on
// the grid's seam: every engine wakes what they touch.
TEST_P(EachEngine, EditsMatchTheDenseEngine) {
    const RuleRef life{LifeFn, 256, kIgnoresAll};
    // Blocks and blinkers, asleep by the time of the edits.
    EngineStart scene{"blocks and blinkers", Grid(96, 96)};
    for (int i = 0; i < 4; ++i) {
        Put(scene.cells, 30 + 12 * i, 30, {"oo", "oo"}, 1);
        Put(scene.cells, 30 + 12 * i, 60, {"ooo"}, 1);
    }
    for (const Edge edge : {Edge::Torus, Edge::Empty, Edge::Plane}) {
        if (!Runs(GetParam(), life.traits, edge)) continue;
        SCOPED_TRACE(EdgeName(edge));
        ThreadPool pool(2);
        BesideDense run(GetParam(), life, scene, edge, pool, 0, 100);
        ASSERT_FALSE(run.Advance(10).second);
        if (const auto* tile = dynamic_cast<const TileStepper*>(&run.engine())) {
            ASSERT_EQ(tile->ComputedLastGeneration(), 0u);
        }
        // A blinker loses a cell, a block gains one, a glider is set where
        // nothing is held, flying at a block, and a cell on the seam.
        for (const auto& [x, y, s] : {std::tuple{42, 60, 0}, std::tuple{56, 32, 1}, std::tuple{5, 3, 1},
                                      std::tuple{6, 4, 1}, std::tuple{4, 5, 1}, std::tuple{5, 5, 1},
                                      std::tuple{6, 5, 1}, std::tuple{95, 40, 1}, std::tuple{95, 41, 1},
                                      std::tuple{95, 42, 1}}) {
            run.Set(x, y, static_cast<std::uint8_t>(s));
        }
        ASSERT_TRUE(run.Same());
        for (int g = 0; g < 90; g += 3) {
            ASSERT_FALSE(run.Advance(3).second);
            ASSERT_TRUE(run.Same());
        }
    }
}

// Two-state rules on every fast path: ones that read only the centre and
// the neighbour count go through bit planes, the rest through the table.
I HighLife(I, I, I, I nw, I n, I ne, I w, I c, I e, I sw, I s, I se) {
    const I k = nw + n + ne + w + e + sw + s + se;
    return k == 3 || (c == 0 && k == 6) || (c != 0 && k == 2) ? 1 : 0;
}
// Cells come out of nothing: the all-zero block gives 1.
I EvenBlock(I, I, I, I nw, I n, I ne, I w, I c, I e, I sw, I s, I se) {
    return (nw + n + ne + w + c + e + sw + s + se) % 2 == 0 ? 1 : 0;
}
// Life, except that a cell with only its north neighbour set is born: the
// count alone no longer decides.
I LifeLeaningNorth(I g, I x, I y, I nw, I n, I ne, I w, I c, I e, I sw, I s, I se) {
    if (n == 1 && nw + ne + w + c + e + sw + s + se == 0) return 1;
    return LifeFn(g, x, y, nw, n, ne, w, c, e, sw, s, se);
}
// Life, except that a birth among six gives a third state.
I LifeWithThree(I, I, I, I nw, I n, I ne, I w, I c, I e, I sw, I s, I se) {
    const I k = nw + n + ne + w + e + sw + s + se;
    if (c == 0 && k == 6) return 2;
    return k == 3 || (c != 0 && k == 2) ? 1 : 0;
}

TEST_P(EachEngine, TwoStateRulesMatchOnEveryPath) {
    struct Case {
        const char* name;
        RuleFn fn;
        bool quiescent;
    };
    for (const Case& rule : {Case{"high life", HighLife, true}, Case{"even block", EvenBlock, false},
                             Case{"leaning north", LifeLeaningNorth, true}, Case{"three states", LifeWithThree, true}}) {
        const RuleRef ref{rule.fn, 3, {false, false, rule.quiescent}};
        // Tile-aligned, and ragged so that edge tiles take the paths of their own.
        for (const auto& [width, height] : {std::pair{64, 64}, std::pair{70, 50}}) {
            for (const Edge edge : {Edge::Torus, Edge::Plane}) {
                if (!Runs(GetParam(), ref.traits, edge)) continue;
                SCOPED_TRACE(testing::Message() << rule.name << " " << width << "x" << height << ", " << EdgeName(edge));
                ThreadPool pool(2);
                BesideDense run(GetParam(), ref, {rule.name, MakeSoup(width, height, 0.35, {1}, 7)}, edge, pool, 0, 41);
                for (int g = 0; g < 40; ++g) {
                    ASSERT_FALSE(run.Advance(1).second);
                    ASSERT_TRUE(run.Same());
                }
            }
        }
    }
}

// A soup of more tiles than one thread takes alone: the threads schedule
// and compute shares of them, and tiles two threads reach (and, on the
// plane, new tiles past the soup's edge) are claimed once. On one thread,
// nearly every tile changes at first, so that every tile is computed until
// the soup calms.
TEST(TileEngine, ManyTilesOnSeveralThreadsMatchTheDenseEngine) {
    const RuleRef life{LifeFn, 2, kIgnoresAll};
    const Grid soup = MakeSoup(1100, 1090, 0.35, {1}, 3);
    for (const Edge edge : {Edge::Torus, Edge::Empty, Edge::Plane}) {
        for (const int threads : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << EdgeName(edge) << ", " << threads << " threads");
            ThreadPool pool(threads);
            BesideDense run(Algo::Tile, life, {"soup", soup, edge == Edge::Plane ? -70 : 0, 0}, edge, pool, 0, 25);
            for (const int g : {1, 1, 1, 2, 5, 14}) {
                ASSERT_FALSE(run.Advance(g).second);
                ASSERT_TRUE(run.Same());
            }
        }
    }
}

// Born and surviving with one neighbour: it spreads at a cell a generation
// and changes throughout.
I Gnarl(I, I, I, I nw, I n, I ne, I w, I, I e, I sw, I s, I se) {
    return nw + n + ne + w + e + sw + s + se == 1 ? 1 : 0;
}

// A dense soup leaves the tiles for whole rows of bits and comes back when
// it calms or is edited: the same cells throughout, on grids whose width is
// not a whole number of words (the wrap and the edge fall inside one), one
// cell wide, on the plane (where the rows grow as the soup spreads), and,
// large enough to be worth a second thread (730x720), on two.
TEST(TileEngine, DenseSoupsSteppedAsWholeRowsMatchTheDenseEngine) {
    struct Case {
        int width, height, threads;
        std::vector<Edge> edges;
    };
    const std::vector<Edge> bounded{Edge::Torus, Edge::Empty};
    struct Rule {
        const char* name;
        RuleRef ref;
    };
    const std::vector<Rule> rules{{"life", {LifeFn, 2, kIgnoresAll}},
                                  {"high life", {HighLife, 2, kIgnoresAll}},
                                  {"even block", {EvenBlock, 2, {false, false, false}}},
                                  {"gnarl", {Gnarl, 2, kIgnoresAll}}};
    for (const Case& c : {Case{64, 64, 1, bounded}, Case{130, 45, 1, bounded}, Case{1, 40, 1, bounded}, Case{70, 1, 1, bounded},
                          Case{257, 33, 1, bounded}, Case{320, 300, 2, {Edge::Torus, Edge::Empty, Edge::Plane}},
                          Case{300, 220, 1, {Edge::Plane}}, Case{730, 720, 2, {Edge::Torus}}}) {
        for (const Edge edge : c.edges) {
            for (const Rule& rule : rules) {
                if (!Runs(Algo::Tile, rule.ref.traits, edge)) continue;
                SCOPED_TRACE(testing::Message() << rule.name << ", " << c.width << "x" << c.height << ", "
                                                << EdgeName(edge) << ", " << c.threads << " threads");
                ThreadPool pool(c.threads);
                const Grid soup = MakeSoup(c.width, c.height, 0.4, {1}, 11);
                const bool plane = edge == Edge::Plane;
                BesideDense run(Algo::Tile, rule.ref, {"soup", soup, plane ? -1'000'003 : 0, plane ? 77 : 0}, edge, pool,
                                0, plane ? 200 : 0);
                const auto& tile = dynamic_cast<const TileStepper&>(run.engine());
                bool wasRows = false;
                // Past 64 generations a soup on the plane may have spread
                // into the rows' margin (gnarl's has).
                for (const int g : {1, 2, 17, 40, 70}) {
                    ASSERT_FALSE(run.Advance(g).second);
                    wasRows = wasRows || tile.SteppingRows();
                    ASSERT_TRUE(run.Same());
                }
                EXPECT_TRUE(wasRows);
                // An edit takes the grid back to tiles; the next steps may
                // take it to rows again.
                const int x0 = plane ? -1'000'003 : 0, y0 = plane ? 77 : 0;
                run.Set(x0, y0, 1);
                run.Set(x0 + c.width - 1, y0 + c.height - 1, 1);
                for (const int g : {1, 33}) {
                    ASSERT_FALSE(run.Advance(g).second);
                    ASSERT_TRUE(run.Same());
                }
            }
        }
    }
}

// A grid goes back to tiles when it calms, not while it churns: a soup
// stays in the rows past the counts of what changed; blinkers everywhere
// (every tile changed by the start) and one glider leave them, and the
// tiles then sleep where they settled.
TEST(TileEngine, ACalmedGridLeavesTheRowsForTiles) {
    {
        const RuleRef life{LifeFn, 2, kIgnoresAll};
        ThreadPool pool(1);
        for (const Edge edge : {Edge::Torus, Edge::Empty}) {
            TileStepper engine(life, edge, 600, 100, pool);
            engine.Place(MakeSoup(600, 100, 0.4, {1}, 9), 0, 0);
            for (int g = 0; g < 40; ++g) {
                ASSERT_FALSE(engine.Advance(1).has_value());
                ASSERT_TRUE(engine.SteppingRows()) << EdgeName(edge) << ", generation " << g + 1;
            }
        }
    }
    const RuleRef life{LifeFn, 2, kIgnoresAll};
    Grid cells(256, 192);
    for (int y = 0; y + 3 <= cells.height; y += 4) {
        for (int x = 1; x < cells.width; x += 4) {
            if (x > 12 || y > 12) Put(cells, x, y, {"o", "o", "o"}, 1);
        }
    }
    Put(cells, 2, 2, {".o.", "..o", "ooo"}, 1);
    ThreadPool pool(1);
    BesideDense run(Algo::Tile, life, {"blinkers", cells}, Edge::Torus, pool);
    const auto& tile = dynamic_cast<const TileStepper&>(run.engine());
    ASSERT_FALSE(run.Advance(1).second);
    EXPECT_TRUE(tile.SteppingRows());
    ASSERT_FALSE(run.Advance(40).second);
    EXPECT_FALSE(tile.SteppingRows());
    ASSERT_TRUE(run.Same());
    ASSERT_FALSE(run.Advance(5).second);
    ASSERT_TRUE(run.Same());
    EXPECT_LT(tile.ComputedLastGeneration(), tile.TileCount() / 2);
}

// A tile that is changing throughout but whose border has not yet reached
// the empty plane beside it: an edit on that border must still make the
// neighbour it now feeds, though the tile was already due to be computed.
TEST(TileEngine, AnEditOnTheBorderOfAChangingTileReachesTheEmptyPlane) {
    const RuleRef life{LifeFn, 2, kIgnoresAll};
    // One tile, the soup clear of its border for generations.
    Grid cells(32, 32);
    const Grid soup = MakeSoup(16, 16, 0.4, {1}, 5);
    for (int y = 0; y < soup.height; ++y) {
        for (int x = 0; x < soup.width; ++x) cells.at(x + 8, y + 8) = soup.at(x, y);
    }
    for (const int threads : {1, 2}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        ThreadPool pool(threads);
        BesideDense run(Algo::Tile, life, {"soup in one tile", cells, 0, 0}, Edge::Plane, pool, 0, 8);
        // The empty tiles made beside it at first are dropped by now.
        ASSERT_FALSE(run.Advance(3).second);
        // A blinker on the east edge: a cell is born in the tile beside.
        for (const int y : {10, 11, 12}) run.Set(31, y, 1);
        for (int g = 0; g < 3; ++g) {
            ASSERT_FALSE(run.Advance(1).second);
            ASSERT_TRUE(run.Same());
        }
    }
}

std::string EngineName(const testing::TestParamInfo<Algo>& info) { return AlgoName(info.param); }

INSTANTIATE_TEST_SUITE_P(EveryEngine, EachEngine, testing::ValuesIn(EnginesBesideDense()), EngineName);

}  // namespace
}  // namespace grove::test
