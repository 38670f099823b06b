#include "rule/rule_tree.h"

#include <stdexcept>
#include <utility>

#include "memory_budget.h"

namespace grove {

namespace {

// Reading-order cells (nw n ne / w c e / sw s se) of each level.
constexpr std::array<int, 9> kMooreLevels = {0, 2, 6, 8, 1, 3, 5, 7, 4};
constexpr std::array<int, 5> kVonNeumannLevels = {1, 3, 5, 7, 4};

std::uint32_t WidthFor(int states) {
    std::uint32_t width = 1;
    while (width < static_cast<std::uint32_t>(states)) width <<= 1;
    return width;
}

}  // namespace

int RuleTree::CellOfLevel(TreeNeighbours neighbours, int level) {
    return neighbours == TreeNeighbours::kMoore ? kMooreLevels[static_cast<std::size_t>(level)]
                                                : kVonNeumannLevels[static_cast<std::size_t>(level)];
}

std::int32_t RuleTree::Next(const Block& block) const {
    std::uint32_t at = root;
    for (int level = 0; level < Levels(); ++level) {
        const std::int32_t state = block[static_cast<std::size_t>(CellOfLevel(neighbours, level))];
        const bool inRange = state >= 0 && static_cast<std::uint32_t>(state) < width;
        at = entries[at + (inRange ? static_cast<std::uint32_t>(state) : 0u)];
    }
    return static_cast<std::int32_t>(at);
}

TreeBuilder::TreeBuilder(int states, TreeNeighbours neighbours, std::string what) : what_(std::move(what)) {
    if (states < 2 || states > 256) throw std::invalid_argument("a rule tree needs 2 to 256 states");
    tree_.states = states;
    tree_.neighbours = neighbours;
    tree_.width = WidthFor(states);
}

std::size_t TreeBuilder::NodeHash::operator()(const std::vector<std::uint32_t>& node) const {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (const std::uint32_t entry : node) h = (h ^ entry) * 0x100000001B3ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
}

std::uint32_t TreeBuilder::Add(const std::vector<std::uint32_t>& node) {
    if (const auto found = seen_.find(node); found != seen_.end()) return found->second;
    std::vector<std::uint32_t>& entries = tree_.entries;
    if (entries.size() >= checkedAt_) {
        // The entries, and the table that finds each node again: about three times theirs.
        CheckMemoryBudget(SaturatingProduct(entries.size() + tree_.width, 3 * sizeof(std::uint32_t)) + 4096, what_);
        checkedAt_ = entries.size() * 2 + 1024;
    }
    if (entries.size() > 0xFFFFFFFFu - tree_.width) throw MemoryBudgetError(what_ + " has too many nodes");
    const auto offset = static_cast<std::uint32_t>(entries.size());
    entries.insert(entries.end(), node.begin(), node.end());
    entries.resize(entries.size() + (tree_.width - node.size()), node[0]);
    seen_.emplace(node, offset);
    return offset;
}

RuleTree TreeBuilder::Finish(std::uint32_t root) && {
    tree_.root = root;
    seen_.clear();
    return std::move(tree_);
}

}  // namespace grove
