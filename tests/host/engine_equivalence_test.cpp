// Every engine gives, cell for cell, what the plain dense engine gives: on
// every rule, from soups and hand-made patterns, on every edge, with 1, 2 and
// 5 threads, at every generation of a stretch and at the end. The plane is
// checked against an empty-edged dense grid wide enough that nothing can
// reach its edge in the generations run.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/dense_stepper.h"
#include "engine/make_stepper.h"
#include "rule/loaded_rule.h"
#include "run/soup.h"
#include "test_support.h"

namespace grove::test {
namespace {

// The engines held to the dense one; a new engine adds itself here.
constexpr Algo kEngines[] = {Algo::Tile};

// A start near the 32-bit wrap, so rules that read the generation see it turn.
constexpr std::int64_t kStartGeneration = (std::int64_t{1} << 32) - 20;
// Far out on the plane, on both sides of zero.
constexpr std::int64_t kPlaneX = -5'000'000'017;
constexpr std::int64_t kPlaneY = 3'000'000'011;

struct Start {
    const char* name;
    Grid grid;
};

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

std::vector<Start> StartsFor(const Manifest& m) {
    return {
        // A ragged grid: the torus seam does not fall on a tile edge.
        {"default soup", MakeSoup(44, 38, m.start.density, ParseStateSet(m.start.states), 7)},
        {"two-state soup", MakeSoup(64, 64, 0.35, {1}, 11)},
        {"hand-made", HandMade()},
    };
}

Grid ReadAll(const Stepper& s, const CellRect& r) {
    Grid g(static_cast<int>(r.width), static_cast<int>(r.height));
    s.Read(r, g.cells.data());
    return g;
}

class EngineEquivalence : public testing::TestWithParam<std::tuple<PluginEntry, Algo>> {};

TEST_P(EngineEquivalence, MatchesTheDenseEngineCellForCell) {
    const auto& [entry, algo] = GetParam();
    const LoadedRule rule(entry.path, {});
    const RuleRef ref = RefOf(rule);
    std::array<std::unique_ptr<ThreadPool>, 3> pools{std::make_unique<ThreadPool>(1), std::make_unique<ThreadPool>(2),
                                                     std::make_unique<ThreadPool>(5)};
    constexpr int kStretch = 40;
    constexpr int kBoundedEnd = 150;
    constexpr int kPlaneEnd = 48;

    const auto starts = StartsFor(rule.manifest);
    for (std::size_t s = 0; s < starts.size(); ++s) {
        for (const Edge edge : {Edge::Torus, Edge::Empty, Edge::Plane}) {
            try {
                ResolveAlgo(algo, ref.traits, edge);
            } catch (const std::invalid_argument& refused) {
                continue;  // the traits rule it out, and it says so
            }
            // Each edge sees every thread count across the starts.
            const std::size_t p = (s + static_cast<std::size_t>(edge)) % pools.size();
            ThreadPool& pool = *pools[p];
            SCOPED_TRACE(testing::Message() << starts[s].name << ", " << EdgeName(edge) << ", " << pool.Threads()
                                            << " threads");
            const Grid& start = starts[s].grid;
            const bool plane = edge == Edge::Plane;
            const int end = plane ? kPlaneEnd : kBoundedEnd;
            const int margin = plane ? end + 1 : 0;
            Grid wide(start.width + 2 * margin, start.height + 2 * margin);
            Place(start, wide, margin, margin);
            DenseStepper dense(ref, wide, plane ? Edge::Empty : edge, pool, kStartGeneration);
            const std::int64_t x0 = plane ? kPlaneX : 0, y0 = plane ? kPlaneY : 0;
            const auto engine = MakeStepper(algo, ref, {&start, x0, y0, kStartGeneration}, edge, pool);
            const CellRect view{x0 - margin, y0 - margin, wide.width, wide.height};

            for (int g = 1; g <= end; ++g) {
                ASSERT_FALSE(dense.Step());
                ASSERT_FALSE(engine->Advance(1));
                if (g > kStretch && g < end) continue;
                ASSERT_EQ(ReadAll(*engine, view), dense.Snapshot()) << "generation " << g;
                ASSERT_EQ(engine->Population(), dense.Population()) << "generation " << g;
            }
            EXPECT_EQ(engine->Generation(), dense.Generation());
            CellRect bounds = dense.LiveBounds();
            if (!bounds.Empty()) {
                bounds.x += x0 - margin;
                bounds.y += y0 - margin;
            }
            EXPECT_EQ(engine->LiveBounds(), bounds);
            EXPECT_EQ(engine->ChangedLastGeneration(), dense.ChangedLastGeneration());
        }
    }
}

std::string EquivalenceName(const testing::TestParamInfo<std::tuple<PluginEntry, Algo>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + AlgoName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(EveryRule, EngineEquivalence,
                         testing::Combine(testing::ValuesIn(AllPlugins().begin(), AllPlugins().end()),
                                          testing::ValuesIn(kEngines)),
                         EquivalenceName);

// Results outside the rule's states: the same error as the dense engine's,
// and the grid as it was before that generation.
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

class EngineRangeErrors : public testing::TestWithParam<Algo> {};

TEST_P(EngineRangeErrors, StopWhereTheDenseEngineStops) {
    struct Case {
        const char* name;
        RuleRef rule;
    };
    const RuleTraits ignoresAll{false, false, true};
    const RuleTraits readsAll{true, true, true};
    const Case cases[] = {
        // Every birth is out of range: found through the table's escape.
        {"births beyond one state", {LifeFn, 1, ignoresAll}},
        {"a fault at one generation", {LifeWithAFault, 2, readsAll}},
    };
    for (const auto& c : cases) {
        for (const Edge edge : {Edge::Torus, Edge::Empty}) {
            for (const int threads : {1, 2}) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << EdgeName(edge) << ", " << threads << " threads");
                const Grid start = MakeSoup(70, 45, 0.3, {1}, 3);
                ThreadPool pool(threads);
                DenseStepper dense(c.rule, start, edge, pool, 0);
                const auto engine = MakeStepper(GetParam(), c.rule, {&start, 0, 0, 0}, edge, pool);
                std::optional<RangeError> expected, got;
                for (int g = 0; g < 20 && !expected; ++g) expected = dense.Step();
                ASSERT_TRUE(expected);
                got = engine->Advance(20);
                ASSERT_TRUE(got);
                EXPECT_EQ(got->Message(), expected->Message());
                EXPECT_EQ(engine->Generation(), dense.Generation());
                EXPECT_EQ(ReadAll(*engine, engine->Extent()), dense.Snapshot());
            }
        }
    }
}

std::string EngineName(const testing::TestParamInfo<Algo>& info) { return AlgoName(info.param); }

INSTANTIATE_TEST_SUITE_P(EveryEngine, EngineRangeErrors, testing::ValuesIn(kEngines), EngineName);

}  // namespace
}  // namespace grove::test
