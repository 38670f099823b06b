// The plain reference engine: every cell of a bounded grid, every generation,
// two 8-bit grids swapped, rows spread over the pool's threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/rule_ref.h"
#include "engine/stepper.h"
#include "engine/thread_pool.h"
#include "grid.h"

namespace grove {

class DenseStepper final : public Stepper {
public:
    // generation is the number of the start grid; the rule sees it wrapped to 32 bits.
    DenseStepper(const RuleRef& rule, const Grid& start, Edge edge, ThreadPool& pool, std::int64_t generation = 0);

    const char* Name() const override { return "dense"; }
    Edge edge() const override { return edge_; }
    CellRect Extent() const override { return {0, 0, width_, height_}; }
    std::int64_t Generation() const override { return generation_; }
    std::optional<RangeError> Advance(std::int64_t n) override;
    std::int64_t Population() const override;
    CellRect LiveBounds() const override;
    void Read(const CellRect& rect, std::uint8_t* out) const override;
    void Set(std::int64_t x, std::int64_t y, std::uint8_t state) override;
    StateCounts CountStates() const override;
    std::int64_t ChangedLastGeneration() const override { return changed_; }
    RuleTraits Needs() const override { return RuleTraits::Unknown(); }

    // Advances one generation; on an out-of-range result the grid is kept and
    // the first such cell in row-major order is returned.
    std::optional<RangeError> Step();
    std::uint8_t At(int x, int y) const { return current_[Index(x, y)]; }
    Grid Snapshot() const;

private:
    std::size_t Index(int x, int y) const {
        return static_cast<std::size_t>(y + 1) * pitch_ + static_cast<std::size_t>(x + 1);
    }
    void FillTorusHalo();
    std::int64_t StepRow(int y, std::int32_t generation);

    RuleRef rule_;
    int width_;
    int height_;
    std::size_t pitch_;
    Edge edge_;
    ThreadPool& pool_;
    std::int64_t generation_;
    std::int64_t changed_ = -1;
    // Both grids carry a one-cell border: the torus wrap or zeros.
    std::vector<std::uint8_t> current_;
    std::vector<std::uint8_t> next_;
    std::mutex errorMutex_;
    std::optional<RangeError> error_;
};

}  // namespace grove
