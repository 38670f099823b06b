// Runs a rule plug-in on a grid: two 8-bit grids swapped each generation,
// rows shared among a fixed set of threads.
#pragma once

#include <atomic>
#include <barrier>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "grid.h"
#include "plugin.h"

namespace grove {

enum class Edge { Torus, Empty };

// A rule returned a state the grid cannot hold.
struct RangeError {
    int x = 0;
    int y = 0;
    std::int64_t generation = 0;
    std::int32_t value = 0;
    int stateCount = 0;
    std::string Message() const;
};

class Engine {
public:
    // generation is the number of the start grid; the rule sees it wrapped to 32 bits.
    Engine(RuleFn rule, int stateCount, const Grid& start, Edge edge, int threads, std::int64_t generation = 0);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Advances one generation. A result outside 0..stateCount-1 leaves the
    // grid as it was and returns the first such cell in row-major order.
    std::optional<RangeError> Step();

    int width() const { return width_; }
    int height() const { return height_; }
    int threads() const { return threadCount_; }
    std::int64_t generation() const { return generation_; }
    std::uint8_t at(int x, int y) const { return current_[Index(x, y)]; }
    void CopyTo(Grid& out) const;
    Grid Snapshot() const;

private:
    std::size_t Index(int x, int y) const {
        return static_cast<std::size_t>(y + 1) * pitch_ + static_cast<std::size_t>(x + 1);
    }
    void FillTorusHalo();
    void Work();
    void StepRow(int y, std::int32_t generation);
    void WorkerLoop();

    RuleFn rule_;
    int stateCount_;
    int width_;
    int height_;
    std::size_t pitch_;
    Edge edge_;
    int threadCount_;
    std::int64_t generation_;
    // Both grids carry a one-cell border: the torus wrap or zeros.
    std::vector<std::uint8_t> current_;
    std::vector<std::uint8_t> next_;

    std::atomic<int> nextRow_{0};
    std::int32_t ruleGeneration_ = 0;
    std::mutex errorMutex_;
    std::optional<RangeError> error_;
    bool stopping_ = false;
    std::barrier<> start_;
    std::barrier<> done_;
    std::vector<std::thread> workers_;
};

}  // namespace grove
