// What every stepping engine offers the run loop, the viewer and the tests.
// Cells are addressed in 64-bit coordinates: on a bounded grid 0..width-1 by
// 0..height-1, on the unbounded plane anywhere.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/states.h"
#include "pattern/rect.h"
#include "pattern/sparse_pattern.h"
#include "rule/traits.h"

namespace grove {

enum class Edge { Torus, Empty, Plane };

const char* EdgeName(Edge edge);

// The generation n generations after this one (none when n < 1); throws
// std::overflow_error when it would pass INT64_MAX, so that no generation
// count wraps. Engines check each Advance with it, not each generation.
std::int64_t GenerationAfter(std::int64_t generation, std::int64_t n);

using StateCounts = std::array<std::int64_t, 256>;

// What an engine that keeps its cells as shared nodes reports of its store.
struct NodeFigures {
    std::int64_t nodes = 0;         // live nodes, leaves included
    std::uint64_t bytes = 0;        // held by the node store and its index
    std::uint64_t maxMemory = 0;    // the bound in force
    std::int64_t collections = 0;   // unreachable nodes collected
    std::int64_t memoClears = 0;    // memo forgotten to stay in bounds
    std::int64_t smallerSteps = 0;  // steps halved to stay in bounds
};

// An engine that runs others in turn (auto on the plane) says what each
// did: the generations it stepped, work thrown away in a lost trial
// included, and the CPU seconds they took.
struct EngineShare {
    std::string engine;
    std::int64_t generations = 0;
    double cpuSeconds = 0;
};

class Stepper {
public:
    virtual ~Stepper() = default;

    // "dense", "tile", "hash".
    virtual const char* Name() const = 0;
    virtual Edge edge() const = 0;
    // The grid on torus and empty edges; the plane has no extent (an empty rect).
    virtual CellRect Extent() const = 0;
    virtual std::int64_t Generation() const = 0;

    // Advances up to n generations. At a result outside the rule's states it
    // stops with the grid as it was before that generation and says where.
    // Throws std::overflow_error, before any step, when the generation
    // number would pass INT64_MAX.
    virtual std::optional<RangeError> Advance(std::int64_t n) = 0;

    virtual std::int64_t Population() const = 0;
    // The smallest rectangle holding every non-zero cell; empty when none.
    virtual CellRect LiveBounds() const = 0;
    // Copies rect into out, row-major, rect.width * rect.height bytes; cells
    // outside a bounded grid read as 0.
    virtual void Read(const CellRect& rect, std::uint8_t* out) const = 0;
    // Every non-zero cell, at a cost that follows them (the default reads
    // the live box a band of rows at a time).
    virtual SparsePattern ToPattern() const;
    // Cells outside a bounded grid are ignored.
    virtual void Set(std::int64_t x, std::int64_t y, std::uint8_t state) = 0;
    // How many cells hold each state (index 0 only on bounded grids).
    virtual StateCounts CountStates() const;
    // Cells that changed in the last generation, or -1 when the engine does not know.
    virtual std::int64_t ChangedLastGeneration() const { return -1; }
    // What the engine takes for granted about the rule.
    virtual RuleTraits Needs() const = 0;
    // The node store's figures, for an engine that keeps one.
    virtual std::optional<NodeFigures> Nodes() const { return std::nullopt; }
    // Empty for an engine that is one engine throughout.
    virtual std::vector<EngineShare> Shares() const { return {}; }

    // Once *flag is non-zero, Advance returns early: between generations, or
    // abandoning a long step of the hash engine (Ctrl-C must not wait for it).
    void SetInterrupt(const std::atomic<int>* flag) { interrupt_ = flag; }
    // Called inside a long Advance, between the pieces an engine runs it in
    // (auto's tiles, the hash engine's root steps), with the engine readable: a progress bar need not wait
    // for a call that runs half a million generations. Others never call it.
    void SetMidway(std::function<void()> hook) { midway_ = std::move(hook); }

protected:
    bool Interrupted() const { return interrupt_ != nullptr && interrupt_->load(std::memory_order_relaxed) != 0; }
    bool WantsMidway() const { return static_cast<bool>(midway_); }
    void Midway() const {
        if (midway_) midway_();
    }
    const std::atomic<int>* interrupt_ = nullptr;
    std::function<void()> midway_;
};

}  // namespace grove
