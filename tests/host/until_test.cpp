// --until: extinct, still and periodic grids, on a bounded grid and on the
// plane, where a pattern that repeats shifted reports its translation.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "run/until.h"

namespace grove {
namespace {

// A stepper that plays back a scripted list of live-cell sets, one per
// generation: enough to drive the watcher without any engine.
class ScriptedStepper final : public Stepper {
public:
    using Cells = std::map<std::pair<std::int64_t, std::int64_t>, std::uint8_t>;
    ScriptedStepper(Edge edge, std::function<Cells(std::int64_t)> script) : edge_(edge), script_(std::move(script)) {
        cells_ = script_(0);
    }
    const char* Name() const override { return "scripted"; }
    Edge edge() const override { return edge_; }
    CellRect Extent() const override { return edge_ == Edge::Plane ? CellRect{} : CellRect{0, 0, 16, 16}; }
    std::int64_t Generation() const override { return generation_; }
    std::optional<RangeError> Advance(std::int64_t n) override {
        generation_ += n;
        cells_ = script_(generation_);
        return std::nullopt;
    }
    std::int64_t Population() const override { return static_cast<std::int64_t>(cells_.size()); }
    CellRect LiveBounds() const override {
        if (cells_.empty()) return {};
        std::int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
        for (const auto& [at, s] : cells_) {
            x0 = std::min(x0, at.first), x1 = std::max(x1, at.first);
            y0 = std::min(y0, at.second), y1 = std::max(y1, at.second);
        }
        return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    }
    void Read(const CellRect& r, std::uint8_t* out) const override {
        for (std::int64_t y = 0; y < r.height; ++y) {
            for (std::int64_t x = 0; x < r.width; ++x) {
                const auto it = cells_.find({r.x + x, r.y + y});
                out[y * r.width + x] = it == cells_.end() ? 0 : it->second;
            }
        }
    }
    void Set(std::int64_t, std::int64_t, std::uint8_t) override {}
    RuleTraits Needs() const override { return RuleTraits::Unknown(); }

private:
    Edge edge_;
    std::function<Cells(std::int64_t)> script_;
    Cells cells_;
    std::int64_t generation_ = 0;
};

// Runs until the watcher is done or 40 generations pass.
std::optional<Repeat> Watch(Until until, Edge edge, std::function<ScriptedStepper::Cells(std::int64_t)> script) {
    ScriptedStepper engine(edge, std::move(script));
    UntilWatch watch(until, engine);
    for (std::int64_t g = 1; g <= 40 && !watch.Done(); ++g) {
        engine.Advance(1);
        watch.Generation(engine, g);
    }
    return watch.Found();
}

// Two phases, like a blinker, after `settle` generations of growing rows.
ScriptedStepper::Cells Blinker(std::int64_t g, std::int64_t settle) {
    if (g < settle) {
        ScriptedStepper::Cells row;
        for (std::int64_t x = 0; x <= g; ++x) row[{x, 0}] = 2;
        return row;
    }
    if ((g - settle) % 2 == 0) return {{{4, 5}, 1}, {{5, 5}, 1}, {{6, 5}, 1}};
    return {{{5, 4}, 1}, {{5, 5}, 1}, {{5, 6}, 1}};
}

// Moves one cell right and one down every 4 generations, with 4 shapes.
ScriptedStepper::Cells Ship(std::int64_t g) {
    const std::int64_t step = g / 4;
    const std::int64_t phase = g % 4;
    return {{{step, step}, 1}, {{step + 1 + phase, step}, 2}};
}

TEST(Until, FindsExtinctionStillnessAndPeriods) {
    const auto blinker = [](std::int64_t g) { return Blinker(g, 7); };
    const auto dies = [](std::int64_t g) { return g < 3 ? ScriptedStepper::Cells{{{g, g}, 1}} : ScriptedStepper::Cells{}; };
    const auto settles = [](std::int64_t g) { return ScriptedStepper::Cells{{{std::min<std::int64_t>(g, 5), 2}, 3}}; };
    struct Case {
        const char* what;
        Until until;
        Edge edge;
        std::function<ScriptedStepper::Cells(std::int64_t)> script;
        std::optional<Repeat> expected;
    };
    const Case kCases[] = {
        {"dies", Until::Extinct, Edge::Torus, dies, Repeat{"extinct", 3, 3, 0, 0, 0, {}}},
        {"dies, asked for a period", Until::Period, Edge::Torus, dies, Repeat{"extinct", 4, 3, 1, 0, 0, {}}},
        {"settles", Until::Still, Edge::Torus, settles, Repeat{"still", 6, 5, 1, 0, 0, {}}},
        {"blinks", Until::Period, Edge::Torus, blinker, Repeat{"period", 9, 7, 2, 0, 0, {}}},
        {"blinks, never still", Until::Still, Edge::Torus, blinker, std::nullopt},
        {"blinks on the plane", Until::Period, Edge::Plane, blinker, Repeat{"period", 9, 7, 2, 0, 0, {}}},
        // On a bounded grid a shifted copy is a different grid; on the plane it repeats, moved.
        {"sails on the plane", Until::Period, Edge::Plane, Ship, Repeat{"period", 4, 0, 4, 1, 1, {}}},
        {"a slow settler on the plane is not a ship", Until::Still, Edge::Plane, settles,
         Repeat{"still", 6, 5, 1, 0, 0, {}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const auto found = Watch(c.until, c.edge, c.script);
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (!found) continue;
        EXPECT_EQ(found->what, c.expected->what);
        EXPECT_EQ(found->generation, c.expected->generation);
        EXPECT_EQ(found->began, c.expected->began);
        EXPECT_EQ(found->period, c.expected->period);
        EXPECT_EQ(found->dx, c.expected->dx);
        EXPECT_EQ(found->dy, c.expected->dy);
    }
    // A torus ship never repeats within the script.
    EXPECT_FALSE(Watch(Until::Period, Edge::Torus, Ship).has_value());
}

}  // namespace
}  // namespace grove
