// The memoising quadtree engine for rules that are a pure function of the
// 3x3 block: every square of the plane is a shared node, and each node
// remembers its centre some power-of-two generations on, so repeated
// structure in space and time is computed once. Runs on the unbounded plane.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/rule_ref.h"
#include "engine/stepper.h"
#include "formats/cell_tree.h"

namespace grove {

class HashStepper final : public Stepper {
public:
    // The process's memory budget (memory_budget.h).
    static std::uint64_t DefaultMaxMemory();

    // Where the store is first collected, below maxMemory, so that the
    // process stays near 200 MB: measured, a pattern that makes nodes by the
    // million lost from none to a third of its speed to collections here,
    // against holding gigabytes. One whose collections free little grows past it.
    static constexpr std::uint64_t kFirstCollection = std::uint64_t{192} << 20;

    // maxMemory bounds the node store (0: the default); past it the engine
    // collects unreachable nodes, then forgets its memo, then takes smaller
    // steps. Below it the store is collected from firstCollection on, in the
    // middle of a step, the bound doubling only when a collection frees less
    // than half.
    HashStepper(const RuleRef& rule, std::int64_t generation = 0, std::uint64_t maxMemory = 0,
                std::uint64_t firstCollection = kFirstCollection);
    ~HashStepper() override;

    // Replaces every cell by the tree's (its generation is not taken).
    void Load(const CellTree& tree);
    // The cells as a tree, with this engine's generation.
    CellTree Export() const;

    const char* Name() const override { return "hash"; }
    Edge edge() const override { return Edge::Plane; }
    CellRect Extent() const override { return {}; }
    std::int64_t Generation() const override { return generation_; }
    std::optional<RangeError> Advance(std::int64_t n) override;
    std::int64_t Population() const override;
    CellRect LiveBounds() const override;
    void Read(const CellRect& rect, std::uint8_t* out) const override;
    void Set(std::int64_t x, std::int64_t y, std::uint8_t state) override;
    SparsePattern ToPattern() const override { return SparsePattern(Export()); }
    StateCounts CountStates() const override;
    RuleTraits Needs() const override { return {false, false, true}; }
    std::optional<NodeFigures> Nodes() const override { return GetStats(); }
    // Once the process has used this much CPU time (ProcessCpuSeconds), Advance
    // stops at the last whole step taken, as when interrupted.
    void SetCpuDeadline(double seconds);

    using Stats = NodeFigures;
    Stats GetStats() const;

    class Tree;

private:
    std::optional<RangeError> LocateFault();
    std::uint64_t Limit() const;

    RuleRef rule_;
    std::int64_t generation_;
    std::unique_ptr<Tree> tree_;
    Stats stats_;
};

}  // namespace grove
