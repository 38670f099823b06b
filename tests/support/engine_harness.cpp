/*
 * Runs a chosen engine against a DenseStepper, each in its own coordinates, linked by an offset
 * fixed at construction. Callers use the engine's coordinates: the offset is subtracted on the way
 * into the dense grid and added to whatever comes back out. Advance and Set also keep a flag that
 * tells Same whether the two counts of changed cells may be compared. The free functions choose
 * which engines and combinations to run.
 */
#include "engine_harness.h"

#include <stdexcept>

#include "pattern/sparse_pattern.h"

namespace grove::test {

std::vector<Algo> EnginesBesideDense() {
    std::vector<Algo> engines;
    for (const EngineEntry& e : Engines()) {
        if (e.algo != Algo::Dense) engines.push_back(e.algo);
    }
    return engines;
}

// Only the exception matters; the resolved algorithm is dropped. Exceptions other than
// std::invalid_argument pass through to the caller.
bool Runs(Algo algo, const RuleTraits& traits, Edge edge) {
    try {
        ResolveAlgo(algo, traits, edge);
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

namespace {

// Grid sizes are int, so the rectangle's width and height must fit in one.
Grid ReadAll(const Stepper& s, const CellRect& r) {
    Grid g(static_cast<int>(r.width), static_cast<int>(r.height));
    s.Read(r, g.cells.data());
    return g;
}

std::string Text(const CellRect& r) {
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ") " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

}  // namespace

// Builds the reference first, then hands the same cells to the engine in the form start.given asks
// for. On the plane, 3x3 cells with reach 5 give a 13x13 reference holding the cells at (5, 5).
BesideDense::BesideDense(Algo algo, const RuleRef& rule, const EngineStart& start, Edge edge, ThreadPool& pool,
                         std::int64_t generation, int reach) {
    const bool plane = edge == Edge::Plane;
    const Grid& cells = start.cells;
    // The reference grid: the bounded grid itself, or the start and its reach.
    const int width = plane ? cells.width + 2 * reach : static_cast<int>(start.width > 0 ? start.width : cells.width);
    const int height = plane ? cells.height + 2 * reach : static_cast<int>(start.height > 0 ? start.height : cells.height);
    const int atX = plane ? reach : static_cast<int>(start.x);
    const int atY = plane ? reach : static_cast<int>(start.y);
    Grid reference(width, height);
    Place(cells, reference, atX, atY);
    dense_ = std::make_unique<DenseStepper>(rule, reference, plane ? Edge::Empty : edge, pool, generation);
    if (plane) {
        // With start.x 10 and reach 5, dx_ is 5, so the reference's column 5 is the engine's
        // column 10. On a bounded grid both offsets stay 0.
        dx_ = start.x - reach;
        dy_ = start.y - reach;
        if (rule.traits.readsPosition && (RuleGeneration(dx_) != 0 || RuleGeneration(dy_) != 0)) {
            throw std::invalid_argument("a rule that reads the position would see other columns and rows");
        }
    }

    StepperStart given{&cells, start.x, start.y, generation, start.width, start.height};
    // Declared outside the branch because given.pattern points into it until MakeStepper has
    // returned.
    std::optional<SparsePattern> pattern;
    if (start.given != Given::Grid) {
        pattern = SparsePattern::FromGrid(cells, start.x, start.y);
        // Rebuilds the pattern from its own tree, so the engine receives the same cells by way of
        // the tree form.
        if (start.given == Given::Tree) pattern = SparsePattern(pattern->Tree());
        given.grid = nullptr;
        given.pattern = &*pattern;
        // A sparse start on a bounded grid names the grid's size.
        if (!plane) {
            // Uses the reference's size, in which a start size of 0 has already been replaced by
            // that of the cells.
            given.width = width;
            given.height = height;
        }
    }
    engine_ = MakeStepper(algo, rule, given, edge, pool);
}

// Advances the engine even when the reference reports an error, so the caller can compare both
// results.
std::pair<std::optional<RangeError>, std::optional<RangeError>> BesideDense::Advance(std::int64_t n) {
    std::optional<RangeError> expected = dense_->Advance(n);
    if (expected) {
        expected->x += dx_;
        expected->y += dy_;
    }
    std::optional<RangeError> got = engine_->Advance(n);
    changesComparable_ = !expected && !got;
    return {expected, got};
}

void BesideDense::Set(std::int64_t x, std::int64_t y, std::uint8_t state) {
    dense_->Set(x - dx_, y - dy_, state);
    engine_->Set(x, y, state);
    // Stays false until an Advance in which neither side reports an error.
    changesComparable_ = false;
}

// Stops at the first difference, checking the generation first. The cell loop covers only the
// reference's area; population and live bounds are asked of the engine itself.
testing::AssertionResult BesideDense::Same() const {
    if (engine_->Generation() != dense_->Generation()) {
        return testing::AssertionFailure() << "generation " << engine_->Generation() << ", expected "
                                           << dense_->Generation();
    }
    // The reference's whole extent, moved into the engine's coordinates.
    const CellRect area{dx_, dy_, dense_->Extent().width, dense_->Extent().height};
    const Grid expected = dense_->Snapshot();
    const Grid got = ReadAll(*engine_, area);
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            if (got.at(x, y) != expected.at(x, y)) {
                return testing::AssertionFailure()
                       << "generation " << dense_->Generation() << ": cell (" << x + dx_ << ", " << y + dy_ << ") is "
                       << int{got.at(x, y)} << ", expected " << int{expected.at(x, y)};
            }
        }
    }
    if (engine_->Population() != dense_->Population()) {
        return testing::AssertionFailure() << "population " << engine_->Population() << ", expected "
                                           << dense_->Population();
    }
    CellRect bounds = dense_->LiveBounds();
    if (!bounds.Empty()) {
        bounds.x += dx_;
        bounds.y += dy_;
    }
    const CellRect live = engine_->LiveBounds();
    // Two empty rectangles agree whatever their positions, which is why an empty one is not
    // shifted above.
    if (live.Empty() != bounds.Empty() || (!live.Empty() && live != bounds)) {
        return testing::AssertionFailure() << "live bounds " << Text(live) << ", expected " << Text(bounds);
    }
    const std::int64_t changed = engine_->ChangedLastGeneration();
    // A negative count means the engine does not know it, and is skipped.
    if (changesComparable_ && changed >= 0 && changed != dense_->ChangedLastGeneration()) {
        return testing::AssertionFailure() << changed << " cells changed, expected "
                                           << dense_->ChangedLastGeneration();
    }
    return testing::AssertionSuccess();
}

}  // namespace grove::test
