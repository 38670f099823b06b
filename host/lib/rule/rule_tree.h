// A rule of many states as a decision tree over a cell's neighbourhood, the
// form of a rule file's @TREE: each node holds one entry per state, chosen by
// the state of one cell; the last level's entries are the next states.
// Identical nodes are kept once. A rule file's @TABLE compiles into it too.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace grove {

// The cells a tree reads, in the order it reads them: four neighbours
// (von Neumann: n, w, e, s, then c) or eight (nw, ne, sw, se, n, w, e, s, c).
enum class TreeNeighbours { kVonNeumann = 4, kMoore = 8 };

// The nine cells of a block in reading order, as a rule call passes them.
using Block = std::array<std::int32_t, 9>;

struct RuleTree {
    int states = 2;
    TreeNeighbours neighbours = TreeNeighbours::kMoore;
    // Entries per node: states rounded up to a power of two. The entries for
    // states past the last copy state 0's, so a lookup needs no range check
    // below width.
    std::uint32_t width = 2;
    // Each node's entries: the offset of a child node, or at the last level a state.
    std::vector<std::uint32_t> entries;
    std::uint32_t root = 0;  // offset of the first level's node

    // Cells the tree reads, centre included: 5 or 9.
    int Levels() const { return static_cast<int>(neighbours) + 1; }
    // The next state of the block's centre; a state outside 0..states-1 counts as 0.
    std::int32_t Next(const Block& block) const;
    // Which cell of the block (reading order) level d reads.
    static int CellOfLevel(TreeNeighbours neighbours, int level);
};

// Builds a tree bottom up, keeping each distinct node once; checks the nodes
// against the memory budget as they grow (what names the rule in its message).
class TreeBuilder {
public:
    TreeBuilder(int states, TreeNeighbours neighbours, std::string what);
    // A node of `states` entries (child offsets or, at the last level,
    // states); returns its offset.
    std::uint32_t Add(const std::vector<std::uint32_t>& node);
    RuleTree Finish(std::uint32_t root) &&;
    std::uint32_t width() const { return tree_.width; }

private:
    struct NodeHash {
        std::size_t operator()(const std::vector<std::uint32_t>& node) const;
    };
    RuleTree tree_;
    std::string what_;
    std::unordered_map<std::vector<std::uint32_t>, std::uint32_t, NodeHash> seen_;
    std::size_t checkedAt_ = 0;
};

}  // namespace grove
