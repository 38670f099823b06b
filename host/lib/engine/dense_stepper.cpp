/*
 * Steps a bounded grid one generation at a time by calling the rule once per cell. current_ holds
 * the grid inside a one-cell border, so StepRow can read all eight neighbours without testing for
 * edges. Step refreshes that border on a torus, lets the pool's threads fill next_ from current_,
 * and swaps the two only if no cell failed. On the other edge kind nothing writes the border after
 * construction, so it stays zero. The reading methods and Set go through Index, which skips the
 * border.
 */
#include "engine/dense_stepper.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace grove {

namespace {

// Rows are handed out in bands of this many: a height of 10 gives 3 jobs, the last covering only
// rows 8 and 9.
constexpr int kRowsPerJob = 4;

}  // namespace

DenseStepper::DenseStepper(const RuleRef& rule, const Grid& start, Edge edge, ThreadPool& pool,
                           std::int64_t generation)
    : rule_(rule),
      width_(start.width),
      height_(start.height),
      pitch_(static_cast<std::size_t>(start.width) + 2),
      edge_(edge),
      pool_(pool),
      generation_(generation),
      current_(pitch_ * (static_cast<std::size_t>(start.height) + 2), 0),
      next_(current_.size(), 0) {
    if (width_ < 1 || height_ < 1) throw std::invalid_argument("the grid must be at least 1 by 1");
    if (edge == Edge::Plane) throw std::invalid_argument("the dense engine runs bounded grids only");
    CheckStateCount(rule_.stateCount);
    for (int y = 0; y < height_; ++y) {
        std::memcpy(&current_[Index(0, y)], &start.cells[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_)],
                    static_cast<std::size_t>(width_));
    }
}

// The order matters: whole rows are copied first, then the side columns of every row, border rows
// included. That gives the corners their diagonal wrap: row 0's first byte comes from its column
// width_, which was just copied from the grid's bottom-right cell.
void DenseStepper::FillTorusHalo() {
    auto row = [&](int y) { return &current_[static_cast<std::size_t>(y) * pitch_]; };
    std::memcpy(row(0), row(height_), pitch_);
    std::memcpy(row(height_ + 1), row(1), pitch_);
    for (int y = 0; y < height_ + 2; ++y) {
        std::uint8_t* r = row(y);
        r[0] = r[width_];
        r[width_ + 1] = r[1];
    }
}

// Computes row y into next_ and returns how many cells changed. up, mid and down start at the left
// border column, so the cell itself is mid[x + 1], while out already points past the border and
// takes plain x.
std::int64_t DenseStepper::StepRow(int y, std::int32_t generation) {
    const std::uint8_t* up = &current_[static_cast<std::size_t>(y) * pitch_];
    const std::uint8_t* mid = up + pitch_;
    const std::uint8_t* down = mid + pitch_;
    std::uint8_t* out = &next_[Index(0, y)];
    const auto limit = static_cast<std::uint32_t>(rule_.stateCount);
    std::int64_t changed = 0;
    for (int x = 0; x < width_; ++x) {
        const std::int32_t r = rule_.fn(generation, x, y, up[x], up[x + 1], up[x + 2], mid[x], mid[x + 1], mid[x + 2],
                                        down[x], down[x + 1], down[x + 2]);
        // The unsigned compare catches both ends at once: -1 becomes 4294967295, which is above
        // any limit.
        if (static_cast<std::uint32_t>(r) >= limit) [[unlikely]] {
            const std::lock_guard lock(errorMutex_);
            // Several threads can fail in the same generation, hence the lock. The failed cell's
            // byte in next_ is left stale, which does no harm because Step then skips the swap.
            KeepFirst(error_, RangeError{x, y, generation_, r, rule_.stateCount});
            continue;
        }
        out[x] = static_cast<std::uint8_t>(r);
        changed += out[x] != mid[x + 1];
    }
    return changed;
}

std::optional<RangeError> DenseStepper::Step() {
    GenerationAfter(generation_, 1);
    if (edge_ == Edge::Torus) FillTorusHalo();
    const std::int32_t ruleGeneration = RuleGeneration(generation_);
    error_.reset();
    const int jobs = (height_ + kRowsPerJob - 1) / kRowsPerJob;
    // One counter per thread, so StepRow's totals need no lock; they are summed once the pool is
    // done.
    std::vector<std::int64_t> changed(static_cast<std::size_t>(pool_.Threads()), 0);
    pool_.ParallelFor(jobs, [&](int job, int thread) {
        const int last = std::min(height_, (job + 1) * kRowsPerJob);
        for (int y = job * kRowsPerJob; y < last; ++y) changed[static_cast<std::size_t>(thread)] += StepRow(y, ruleGeneration);
    });
    // Returning before the swap keeps current_, generation_ and changed_ as they were before the
    // step.
    if (error_) return error_;
    std::swap(current_, next_);
    ++generation_;
    changed_ = 0;
    for (const auto c : changed) changed_ += c;
    return std::nullopt;
}

// An interrupt also ends the loop with nullopt, so the caller learns from Generation() how far the
// run got. After an error, the generations completed before it stand.
std::optional<RangeError> DenseStepper::Advance(std::int64_t n) {
    GenerationAfter(generation_, n);
    for (std::int64_t i = 0; i < n && !Interrupted(); ++i) {
        if (auto error = Step()) return error;
    }
    return std::nullopt;
}

std::int64_t DenseStepper::Population() const {
    std::int64_t population = 0;
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* row = &current_[Index(0, y)];
        for (int x = 0; x < width_; ++x) population += row[x] != 0;
    }
    return population;
}

StateCounts DenseStepper::CountStates() const {
    StateCounts counts{};
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* row = &current_[Index(0, y)];
        for (int x = 0; x < width_; ++x) ++counts[row[x]];
    }
    return counts;
}

// Cells at (2, 1) and (4, 3) give {2, 1, 3, 3}. maxX still at -1 means no live cell was found, and
// rows are visited in ascending order, so maxY needs no max.
CellRect DenseStepper::LiveBounds() const {
    int minX = width_, minY = height_, maxX = -1, maxY = -1;
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* row = &current_[Index(0, y)];
        for (int x = 0; x < width_; ++x) {
            if (row[x] == 0) continue;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = y;
        }
    }
    if (maxX < 0) return {};
    return {minX, minY, maxX - minX + 1, maxY - minY + 1};
}

// out takes rect.width * rect.height bytes, row by row with no padding. A rect with x = -2 and
// width 5 clips to columns 0 to 2, which land at offset 2 of each output row.
void DenseStepper::Read(const CellRect& rect, std::uint8_t* out) const {
    const std::int64_t x0 = std::max<std::int64_t>(rect.x, 0);
    const std::int64_t x1 = std::min<std::int64_t>(rect.x + rect.width, width_);
    const std::int64_t y0 = std::max<std::int64_t>(rect.y, 0);
    const std::int64_t y1 = std::min<std::int64_t>(rect.y + rect.height, height_);
    // Only what lies outside the grid reads as zero; the rest is copied a row at a time.
    const bool inside = x0 == rect.x && y0 == rect.y && x1 == rect.x + rect.width && y1 == rect.y + rect.height;
    if (!inside) std::memset(out, 0, static_cast<std::size_t>(rect.width * rect.height));
    // The x0 < x1 test matters for a rect wholly left or right of the grid: x1 - x0 would be
    // negative there and turn into a huge size for memcpy.
    for (std::int64_t y = y0; y < y1 && x0 < x1; ++y) {
        std::memcpy(out + (y - rect.y) * rect.width + (x0 - rect.x),
                    &current_[Index(static_cast<int>(x0), static_cast<int>(y))], static_cast<std::size_t>(x1 - x0));
    }
}

void DenseStepper::Set(std::int64_t x, std::int64_t y, std::uint8_t state) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    // Only the cell itself is written; its copies in a torus border are renewed at the start of
    // the next Step.
    current_[Index(static_cast<int>(x), static_cast<int>(y))] = state;
}

Grid DenseStepper::Snapshot() const {
    Grid out(width_, height_);
    for (int y = 0; y < height_; ++y) {
        std::memcpy(&out.cells[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_)], &current_[Index(0, y)],
                    static_cast<std::size_t>(width_));
    }
    return out;
}

}  // namespace grove
