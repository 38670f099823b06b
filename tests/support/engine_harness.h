// The one harness that holds every engine to the dense reference, cell for
// cell: an engine and a dense grid side by side on the same start, advanced
// and edited together and compared whole.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/dense_stepper.h"
#include "engine/make_stepper.h"
#include "grid.h"

namespace grove::test {

// How the start reaches the engine.
enum class Given { Grid, Runs, Tree };

// Cells whose top-left lies at (x, y): anywhere on the plane, or inside a
// bounded grid of width by height (0: the cells' own size).
struct EngineStart {
    std::string name;
    Grid cells;
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    Given given = Given::Grid;
};

// Every engine in the table but the reference.
std::vector<Algo> EnginesBesideDense();
// Whether the table lets algo run a rule of these traits on edge.
bool Runs(Algo algo, const RuleTraits& traits, Edge edge);

class BesideDense {
public:
    // On the plane the reference is an empty-edged grid reaching reach cells
    // beyond the start on every side: nothing meets its edge within reach
    // generations (one cell a generation). A rule that reads the position
    // sees the same one on both only where the reference's corner lies at a
    // multiple of 2^32.
    BesideDense(Algo algo, const RuleRef& rule, const EngineStart& start, Edge edge, ThreadPool& pool,
                std::int64_t generation = 0, int reach = 0);

    Stepper& engine() { return *engine_; }
    const DenseStepper& dense() const { return *dense_; }

    // Advances both by n; their errors, the reference's in the engine's coordinates.
    std::pair<std::optional<RangeError>, std::optional<RangeError>> Advance(std::int64_t n);
    // A cell in the engine's coordinates, on both.
    void Set(std::int64_t x, std::int64_t y, std::uint8_t state);
    // The generation, every cell of the reference's area, the population,
    // the live bounds and (where the engine knows, after a clean step) the
    // last generation's changes.
    testing::AssertionResult Same() const;

private:
    std::int64_t dx_ = 0;  // the engine's coordinates minus the reference's
    std::int64_t dy_ = 0;
    // Edits and errors leave the count of changed cells to each engine's taste.
    bool changesComparable_ = false;
    std::unique_ptr<DenseStepper> dense_;
    std::unique_ptr<Stepper> engine_;
};

}  // namespace grove::test
