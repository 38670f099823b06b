/*
 * Steps a bounded grid by calling the rule once per cell, reading current_ and writing next_, then
 * swapping the two. The constructor starts the workers, which park at the start_ barrier; Step
 * prepares the shared fields, releases them, works alongside them and meets them at done_. Those
 * two barriers order all access to the grids, so the fields they share need no lock except error_,
 * which several threads may write during a generation. Step and the reading methods belong to one
 * calling thread at a time.
 */
#include "engine.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace grove {

namespace {

// Rows claimed per atomic operation: 10 rows go out as 0-3, 4-7 and 8-9.
constexpr int kRowsPerGrab = 4;

// Keeps the low 32 bits, so generation 2147483648 reaches the rule as -2147483648.
std::int32_t Wrap32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

}  // namespace

std::string RangeError::Message() const {
    return "the rule returned " + std::to_string(value) + " for cell (" + std::to_string(x) + ", " +
           std::to_string(y) + ") in generation " + std::to_string(generation) + ", outside 0.." +
           std::to_string(stateCount - 1);
}

// The thread count is held between 1 and the height, so 16 threads on 5 rows become 5. It includes
// the caller, and both barriers are sized by it.
Engine::Engine(RuleFn rule, int stateCount, const Grid& start, Edge edge, int threads, std::int64_t generation)
    : rule_(rule),
      stateCount_(stateCount),
      width_(start.width),
      height_(start.height),
      pitch_(static_cast<std::size_t>(start.width) + 2),
      edge_(edge),
      threadCount_(std::max(1, std::min(threads, std::max(1, start.height)))),
      generation_(generation),
      current_(pitch_ * (static_cast<std::size_t>(start.height) + 2), 0),
      next_(current_.size(), 0),
      start_(threadCount_),
      done_(threadCount_) {
    if (width_ < 1 || height_ < 1) throw std::invalid_argument("the grid must be at least 1 by 1");
    if (stateCount_ < 1 || stateCount_ > 256) {
        throw std::invalid_argument("the plug-in reports " + std::to_string(stateCount_) +
                                    " states; grove holds 1 to 256");
    }
    for (int y = 0; y < height_; ++y) {
        std::memcpy(&current_[Index(0, y)], &start.cells[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_)],
                    static_cast<std::size_t>(width_));
    }
    // Counts from 1 because the thread that calls Step does a share itself. Workers start last,
    // when the fields they read are ready.
    for (int i = 1; i < threadCount_; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

Engine::~Engine() {
    // Set before the barrier, whose release makes it visible to the parked workers; they then
    // return without reaching done_.
    stopping_ = true;
    if (!workers_.empty()) start_.arrive_and_wait();
    for (auto& t : workers_) t.join();
}

void Engine::FillTorusHalo() {
    auto row = [&](int y) { return &current_[static_cast<std::size_t>(y) * pitch_]; };
    std::memcpy(row(0), row(height_), pitch_);
    std::memcpy(row(height_ + 1), row(1), pitch_);
    // Columns come after rows and include the two border rows, which gives each corner the
    // diagonally opposite cell.
    for (int y = 0; y < height_ + 2; ++y) {
        std::uint8_t* r = row(y);
        r[0] = r[width_];
        r[width_ + 1] = r[1];
    }
}

void Engine::StepRow(int y, std::int32_t generation) {
    // Padded row y is grid row y - 1, and the left border shifts columns by one, so the cell
    // itself is mid[x + 1].
    const std::uint8_t* up = &current_[static_cast<std::size_t>(y) * pitch_];
    const std::uint8_t* mid = up + pitch_;
    const std::uint8_t* down = mid + pitch_;
    std::uint8_t* out = &next_[Index(0, y)];
    const auto limit = static_cast<std::uint32_t>(stateCount_);
    for (int x = 0; x < width_; ++x) {
        const std::int32_t r = rule_(generation, x, y, up[x], up[x + 1], up[x + 2], mid[x], mid[x + 1], mid[x + 2],
                                     down[x], down[x + 1], down[x + 2]);
        // One comparison covers both ends: -1 becomes 4294967295, above any limit.
        if (static_cast<std::uint32_t>(r) >= limit) [[unlikely]] {
            const std::lock_guard lock(errorMutex_);
            // The remaining cells still run after an error, so the one reported does not depend on
            // thread timing.
            if (!error_ || y < error_->y || (y == error_->y && x < error_->x)) {
                error_ = RangeError{x, y, generation_, r, stateCount_};
            }
            continue;
        }
        out[x] = static_cast<std::uint8_t>(r);
    }
}

void Engine::Work() {
    while (true) {
        const int first = nextRow_.fetch_add(kRowsPerGrab, std::memory_order_relaxed);
        if (first >= height_) return;
        const int last = std::min(height_, first + kRowsPerGrab);
        for (int y = first; y < last; ++y) StepRow(y, ruleGeneration_);
    }
}

void Engine::WorkerLoop() {
    while (true) {
        start_.arrive_and_wait();
        if (stopping_) return;
        Work();
        done_.arrive_and_wait();
    }
}

std::optional<RangeError> Engine::Step() {
    if (edge_ == Edge::Torus) FillTorusHalo();
    // The row counter, wrapped generation and cleared error must be in place before the barrier
    // lets the workers go.
    nextRow_.store(0, std::memory_order_relaxed);
    ruleGeneration_ = Wrap32(generation_);
    error_.reset();
    if (!workers_.empty()) start_.arrive_and_wait();
    Work();
    if (!workers_.empty()) done_.arrive_and_wait();
    // Returning before the swap keeps the old grid and generation number; the half-written next_
    // is overwritten by a later step.
    if (error_) return error_;
    std::swap(current_, next_);
    ++generation_;
    return std::nullopt;
}

void Engine::CopyTo(Grid& out) const {
    // A grid already of the right size is reused without allocating.
    if (out.width != width_ || out.height != height_) out = Grid(width_, height_);
    for (int y = 0; y < height_; ++y) {
        std::memcpy(&out.cells[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_)], &current_[Index(0, y)],
                    static_cast<std::size_t>(width_));
    }
}

Grid Engine::Snapshot() const {
    Grid out;
    CopyTo(out);
    return out;
}

}  // namespace grove
