#include "engine/hash_stepper.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <unordered_set>

#include "engine/generations.h"
#include "engine/hash_leaf_bits.h"
#include "engine/hash_node_store.h"
#include "engine/slice_rule.h"
#include "engine/states.h"
#include "memory_budget.h"

namespace grove {

using namespace hash;

namespace {

// The root never shrinks below this, so the containment test can look two
// levels into it.
constexpr int kMinRootLevel = 5;
// The largest step: a root of kMaxTreeLevel must hold the pattern with a margin
// of the step on every side.
constexpr int kMaxStepLog = kMaxTreeLevel - 3;

__extension__ using Wide = __int128;

// Thrown out of a step when a leaf's result is outside the rule's states.
struct RuleFault {};

struct Rel {  // a box relative to a node's top-left cell, inclusive; empty when x0 > x1
    std::int64_t x0 = 1, y0 = 1, x1 = 0, y1 = 0;
    bool Empty() const { return x0 > x1; }
    Rel Shifted(std::int64_t dx, std::int64_t dy) const { return {x0 + dx, y0 + dy, x1 + dx, y1 + dy}; }
    Rel Union(const Rel& o) const {
        if (Empty()) return o;
        if (o.Empty()) return *this;
        return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
};

}  // namespace

// The pattern as a quadtree over the node store: its root, the steps that
// move it on, and the leaves' results, the only place the rule is called.
class HashStepper::Tree {
public:
    Tree(const RuleRef& rule, std::uint64_t limit, std::uint64_t firstCollection)
        : rule_(rule),
          sliced_(SliceRule::Of(rule)),
          generations_(GenerationsRule::Of(rule)),
          nodes_(limit, firstCollection) {
        CheckStateCount(rule_.stateCount);
        root_ = nodes_.Empty(kMinRootLevel);
        rootLevel_ = kMinRootLevel;
    }

    NodeStore& nodes() { return nodes_; }
    const NodeStore& nodes() const { return nodes_; }

    // ---- leaves: the only place the rule is called ----

    // The leaf's centre one generation on; throws RuleFault for a state the
    // rule does not have.
    const std::array<std::uint8_t, 4>& LeafResult(NodeId id) {
        Leaf& leaf = nodes_.Lf(id);
        if (leaf.status == LeafStatus::Unknown) Evaluate(leaf, id);
        if (leaf.status == LeafStatus::Fault) throw RuleFault{};
        return leaf.result;
    }

    // The raw results of a leaf whose evaluation gave a state out of range.
    std::optional<std::array<std::int32_t, 4>> FaultOf(NodeId id) {
        Leaf& leaf = nodes_.Lf(id);
        if (leaf.status == LeafStatus::Unknown) Evaluate(leaf, id);
        if (leaf.status != LeafStatus::Fault) return std::nullopt;
        return nodes_.Faults().at(id);
    }

    // ---- stepping ----

    // The centre of node (one level down) 2^min(k, level-2) generations on;
    // level 4 or more. A node of side 2^level can say nothing further ahead
    // about its centre than 2^(level-2) generations: that is how far light
    // travels from outside it into the centre. Each node remembers one result,
    // with its step, so a run at one step size reuses everything it learnt.
    NodeId Step(NodeId id, int level, int k) {
        if (id == nodes_.Empty(level)) return nodes_.Empty(level - 1);
        const int s = std::min(k, level - 2);
        {
            const Inner& n = nodes_.In(id);
            if (n.result != kNone && n.resultStep == s) return n.result;
        }
        // Here every node the step holds is in a frame, in reach of the collector.
        if (__builtin_expect(nodes_.CollectWanted(), false)) CollectInStep();
        const std::array<NodeId, 4> c = nodes_.In(id).child;
        const NodeId result = level == 4 ? StepSixteen(c, s) : StepInner(c, level, s);
        Inner& n = nodes_.In(id);
        n.result = result;
        n.resultStep = static_cast<std::uint8_t>(s);
        return result;
    }

    // One step of the whole pattern by 2^k generations; false when the root
    // cannot hold the pattern with a margin of 2^k within 64-bit coordinates.
    bool StepRoot(int k) {
        while (rootLevel_ < k + 3 || !HeldInCentre()) {
            if (rootLevel_ == kMaxTreeLevel) {
                if (!FitsAfter(k)) return false;
                break;
            }
            Grow();
        }
        nodes_.BeginStep();
        const NodeId next = Step(root_, rootLevel_, k);
        nodes_.EndStep();
        root_ = next;
        --rootLevel_;
        while (rootLevel_ < kMinRootLevel) Grow();
        Shrink();
        return true;
    }

    void EndStep() { nodes_.EndStep(); }
    void SetInterrupt(const std::atomic<int>* flag) { nodes_.SetInterrupt(flag); }
    void SetCpuDeadline(double seconds) { nodes_.SetCpuDeadline(seconds); }

    // ---- the root ----

    NodeId root() const { return root_; }
    int rootLevel() const { return rootLevel_; }
    std::int64_t Left() const { return -(std::int64_t{1} << (rootLevel_ - 1)); }
    std::int64_t Top() const { return 1 - (std::int64_t{1} << (rootLevel_ - 1)); }
    void SetRoot(NodeId root, int level) {
        root_ = root;
        rootLevel_ = level;
        while (rootLevel_ < kMinRootLevel) Grow();
        Shrink();
    }

    // Wraps the root in a node one level up, every cell staying in place.
    void Grow() {
        if (rootLevel_ >= kMaxTreeLevel) throw std::length_error("the pattern has reached the edge of 64-bit coordinates");
        const int l = rootLevel_;
        const NodeId e = nodes_.Empty(l - 1);
        const std::array<NodeId, 4> c = nodes_.In(root_).child;
        const NodeId nw = nodes_.Make(l, {e, e, e, c[0]});
        const NodeId ne = nodes_.Make(l, {e, e, c[1], e});
        const NodeId sw = nodes_.Make(l, {e, c[2], e, e});
        const NodeId se = nodes_.Make(l, {c[3], e, e, e});
        root_ = nodes_.Make(l + 1, {nw, ne, sw, se});
        ++rootLevel_;
    }

    bool Contains(std::int64_t x, std::int64_t y) const {
        const std::int64_t h = std::int64_t{1} << (rootLevel_ - 1);
        return x >= -h && x < h && y >= 1 - h && y <= h;
    }

    // ---- reading ----

    Rel Bounds(NodeId id, int level, std::unordered_map<NodeId, Rel>& memo) const {
        if (id == nodes_.Empty(level)) return {};
        if (level == kLeafLevel) {
            Rel r;
            const Cells& cell = nodes_.Lf(id).cell;
            for (int i = 0; i < 16; ++i) {
                if (cell[static_cast<std::size_t>(i)] != 0) r = r.Union(Rel{i & 3, i >> 2, i & 3, i >> 2});
            }
            return r;
        }
        if (const auto it = memo.find(id); it != memo.end()) return it->second;
        const std::int64_t h = std::int64_t{1} << (level - 1);
        Rel r;
        const std::array<NodeId, 4> c = nodes_.In(id).child;
        for (int q = 0; q < 4; ++q) {
            r = r.Union(Bounds(c[static_cast<std::size_t>(q)], level - 1, memo).Shifted((q & 1) * h, (q >> 1) * h));
        }
        memo.emplace(id, r);
        return r;
    }

    CellRect LiveRect() const {
        std::unordered_map<NodeId, Rel> memo;
        const Rel r = Bounds(root_, rootLevel_, memo);
        if (r.Empty()) return {};
        return {Left() + r.x0, Top() + r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1};
    }

    void ReadNode(NodeId id, int level, std::int64_t left, std::int64_t top, const CellRect& rect,
                  std::uint8_t* out) const {
        if (id == nodes_.Empty(level)) return;
        const Wide side = Wide{1} << level;
        if (left >= rect.x + rect.width || top >= rect.y + rect.height || left + side <= rect.x ||
            top + side <= rect.y) {
            return;
        }
        if (level == kLeafLevel) {
            const Cells& cell = nodes_.Lf(id).cell;
            for (int i = 0; i < 16; ++i) {
                const std::int64_t x = left + (i & 3), y = top + (i >> 2);
                if (x >= rect.x && y >= rect.y && x < rect.x + rect.width && y < rect.y + rect.height) {
                    out[(y - rect.y) * rect.width + (x - rect.x)] = cell[static_cast<std::size_t>(i)];
                }
            }
            return;
        }
        const std::int64_t h = std::int64_t{1} << (level - 1);
        const std::array<NodeId, 4> c = nodes_.In(id).child;
        for (int q = 0; q < 4; ++q) {
            ReadNode(c[static_cast<std::size_t>(q)], level - 1, left + (q & 1) * h, top + (q >> 1) * h, rect, out);
        }
    }

    NodeId SetNode(NodeId id, int level, std::int64_t left, std::int64_t top, std::int64_t x, std::int64_t y,
                   std::uint8_t state) {
        if (level == kLeafLevel) {
            Cells cell = nodes_.Lf(id).cell;
            cell[static_cast<std::size_t>((y - top) * 4 + (x - left))] = state;
            return nodes_.InternLeaf(cell);
        }
        const std::int64_t h = std::int64_t{1} << (level - 1);
        std::array<NodeId, 4> c = nodes_.In(id).child;
        const int q = (x >= left + h ? 1 : 0) + (y >= top + h ? 2 : 0);
        c[static_cast<std::size_t>(q)] =
            SetNode(c[static_cast<std::size_t>(q)], level - 1, left + (q & 1) * h, top + (q >> 1) * h, x, y, state);
        return nodes_.Make(level, c);
    }

    // Every node reachable from the root, each once, children first.
    template <class Fn>
    void ForEachReachable(Fn&& fn) const {
        std::unordered_set<std::uint64_t> seen;
        Visit(root_, rootLevel_, seen, fn);
    }

    // Frees every node the root cannot reach; with keepMemo, results of
    // reachable nodes count as reachable.
    void Collect(bool keepMemo) { nodes_.Collect(root_, rootLevel_, keepMemo); }

private:
    void Evaluate(Leaf& leaf, NodeId id) {
        // The rule ignores the generation and the position (its traits say
        // so), which is what lets one result serve every place and time.
        const Cells& v = leaf.cell;
        std::array<std::int32_t, 4> raw{};
        bool fault = false;
        for (int q = 0; q < 4; ++q) {
            const int x = 1 + (q & 1), y = 1 + (q >> 1);
            auto at = [&](int dx, int dy) -> std::int32_t { return v[static_cast<std::size_t>((y + dy) * 4 + x + dx)]; };
            const std::int32_t r = rule_.fn(0, 0, 0, at(-1, -1), at(0, -1), at(1, -1), at(-1, 0), at(0, 0), at(1, 0),
                                            at(-1, 1), at(0, 1), at(1, 1));
            raw[static_cast<std::size_t>(q)] = r;
            fault = fault || static_cast<std::uint32_t>(r) >= static_cast<std::uint32_t>(rule_.stateCount);
            leaf.result[static_cast<std::size_t>(q)] = static_cast<std::uint8_t>(r);
        }
        leaf.status = fault ? LeafStatus::Fault : LeafStatus::Known;
        if (fault) nodes_.Faults()[id] = raw;
    }

    // The 2x2 centre of the 4x4 block at (x, y) of a row-major block of the
    // given width, one generation on.
    std::array<std::uint8_t, 4> BlockResult(const std::uint8_t* cells, int width, int x, int y) {
        // The block's rows as two words, kept in registers.
        const std::uint8_t* p = cells + y * width + x;
        const std::uint64_t a = Load4(p) | (std::uint64_t{Load4(p + width)} << 32);
        const std::uint64_t b = Load4(p + 2 * width) | (std::uint64_t{Load4(p + 3 * width)} << 32);
        if ((a | b) == 0) return {};  // the rule is quiescent
        if (((a | b) & 0xFEFEFEFEFEFEFEFEULL) == 0) return TwoStateResult(a, b);
        const Cells block = CellsOf(a, b);
        const std::uint64_t h = HashLeaf(block);
        RecentLeaf& recent = recent_[h >> (64 - kRecentBits)];
        if (recent.known && recent.a == a && recent.b == b) return recent.result;
        const std::array<std::uint8_t, 4> result = LeafResult(nodes_.InternLeaf(block, h));
        recent = {a, b, result, true};
        return result;
    }

    static std::uint32_t Load4(const std::uint8_t* p) {
        std::uint32_t v = 0;
        std::memcpy(&v, p, 4);
        return v;
    }

    // Blocks of 0s and 1s, the commonest by far, indexed by their 16 bits.
    // One byte per block: its four results as bits when each is 0 or 1
    // (kSmall), or a pointer to the full table (kWide); 0 when not known yet.
    // Small enough to stay in the cache.
    static constexpr std::uint8_t kSmall = 0x10, kWide = 0x20;
    std::array<std::uint8_t, 4> TwoStateResult(std::uint64_t a, std::uint64_t b) {
        const std::size_t index = TwoStateIndex(a, b);
        const std::uint8_t known = twoStateBits_[index];
        if (known & kSmall) {
            return {static_cast<std::uint8_t>(known & 1), static_cast<std::uint8_t>((known >> 1) & 1),
                    static_cast<std::uint8_t>((known >> 2) & 1), static_cast<std::uint8_t>((known >> 3) & 1)};
        }
        if (known & kWide) return twoStateResult_[index];
        const std::array<std::uint8_t, 4> result = LeafResult(static_cast<NodeId>(index));
        if ((result[0] | result[1] | result[2] | result[3]) <= 1) {
            twoStateBits_[index] =
                static_cast<std::uint8_t>(kSmall | result[0] | (result[1] << 1) | (result[2] << 2) | (result[3] << 3));
        } else {
            twoStateResult_[index] = result;
            twoStateBits_[index] = kWide;
        }
        return result;
    }

    static void Put(std::uint8_t* cells, int width, int x, int y, const std::array<std::uint8_t, 4>& r) {
        cells[y * width + x] = r[0];
        cells[y * width + x + 1] = r[1];
        cells[(y + 1) * width + x] = r[2];
        cells[(y + 1) * width + x + 1] = r[3];
    }

    // The bottom of the recursion, where making nodes costs more than the
    // cells: a level-4 node (16x16 cells): its centre 8x8 node 2^s generations on,
    // worked out through the leaves' results generation by generation, which
    // spares making the many level-3 nodes of the general case.
    NodeId StepSixteen(const std::array<NodeId, 4>& c, int s) {
        std::array<NodeId, 16> leaves{};  // row-major, 4 by 4
        for (std::size_t q = 0; q < 4; ++q) {
            const std::array<NodeId, 4> part = nodes_.In(c[q]).child;
            for (std::size_t p = 0; p < 4; ++p) leaves[((q >> 1) * 2 + (p >> 1)) * 4 + (q & 1) * 2 + (p & 1)] = part[p];
        }
        if (const std::optional<NodeId> done = StepSixteenSliced(leaves, s)) return *done;
        if (generations_) return StepSixteenGenerations(leaves, s);
        if (twoStateBits_.empty()) {
            twoStateResult_ = ZeroedArray<std::array<std::uint8_t, 4>>(1u << 16);
            twoStateBits_ = ZeroedArray<std::uint8_t>(1u << 16);
            recent_ = ZeroedArray<RecentLeaf>(std::size_t{1} << kRecentBits);
        }
        if (const std::optional<NodeId> done = StepSixteenTwoState(leaves, s)) return *done;
        std::uint8_t a[16 * 16];
        std::uint8_t b[14 * 14];
        for (std::size_t i = 0; i < 16; ++i) {
            const Cells& cell = nodes_.Lf(leaves[i]).cell;
            for (std::size_t r = 0; r < 4; ++r) std::memcpy(&a[((i / 4) * 4 + r) * 16 + (i % 4) * 4], &cell[r * 4], 4);
        }
        // At generation t the cells needed are the centre 8 + 2 (T - t) square:
        // each generation the square whose future is still known shrinks by
        // one cell on every side, in 2x2 blocks each read from its 4x4 block.
        const int steps = 1 << s;
        int width = 8 + 2 * steps;
        std::uint8_t* cur = a + (8 - width / 2) * 16 + (8 - width / 2);
        int pitch = 16;
        std::uint8_t* bufs[2] = {b, a};
        for (int t = 0; t < steps; ++t) {
            std::uint8_t* next = bufs[t & 1];
            const int blocks = (width - 2) / 2;
            for (int j = 0; j < blocks; ++j) {
                for (int i = 0; i < blocks; ++i) Put(next, width - 2, i * 2, j * 2, BlockResult(cur, pitch, i * 2, j * 2));
            }
            cur = next;
            width -= 2;
            pitch = width;
        }
        std::array<NodeId, 4> quarter{};
        for (std::size_t q = 0; q < 4; ++q) {
            Cells cell;
            for (std::size_t r = 0; r < 4; ++r) {
                std::memcpy(&cell[r * 4], cur + ((q >> 1) * 4 + r) * 8 + (q & 1) * 4, 4);
            }
            quarter[q] = nodes_.InternLeaf(cell);
        }
        return nodes_.Make(3, quarter);
    }

    // The same under a Generations rule of the count: every cell of the
    // 16x16 each generation, 16 at a time; the cells near the edge come out
    // wrong, but never reach the centre in time.
    NodeId StepSixteenGenerations(const std::array<NodeId, 16>& leaves, int s) {
        // 16 rows and columns with a ring of zeros, at column 8 of 32.
        constexpr int kPitch = 32, kLeft = 8;
        std::uint8_t bufs[2][18 * kPitch] = {};
        for (std::size_t i = 0; i < 16; ++i) {
            const Cells& cell = nodes_.Lf(leaves[i]).cell;
            for (std::size_t r = 0; r < 4; ++r) {
                std::memcpy(&bufs[0][((i / 4) * 4 + r + 1) * kPitch + kLeft + (i % 4) * 4], &cell[r * 4], 4);
            }
        }
        const int steps = 1 << s;
        for (int t = 0; t < steps; ++t) {
            GenerationsRows(*generations_, &bufs[t & 1][kPitch + kLeft], kPitch, &bufs[(t + 1) & 1][kPitch + kLeft],
                            kPitch, 16, 1);
        }
        const std::uint8_t* done = &bufs[steps & 1][kPitch + kLeft];
        std::array<NodeId, 4> quarter{};
        for (std::size_t q = 0; q < 4; ++q) {
            Cells cell;
            for (std::size_t r = 0; r < 4; ++r) {
                std::memcpy(&cell[r * 4], done + (4 + (q >> 1) * 4 + r) * kPitch + 4 + (q & 1) * 4, 4);
            }
            quarter[q] = nodes_.InternLeaf(cell);
        }
        return nodes_.Make(3, quarter);
    }

    // The same for 16 two-state leaves under a rule bit slicing runs (all its
    // results on 0s and 1s are 0 or 1); nothing otherwise.
    std::optional<NodeId> StepSixteenSliced(const std::array<NodeId, 16>& leaves, int s) {
        if (!sliced_) return std::nullopt;
        for (const NodeId leaf : leaves) {
            if (leaf >= kTwoStateLeaves) return std::nullopt;
        }
        Rows16 rows = GatherLeaves(leaves);
        for (int t = 0; t < (1 << s); ++t) rows = SliceGeneration(*sliced_, rows);
        return nodes_.Make(3, CentreLeaves(rows));
    }

    // The same for cells that are all 0 or 1, one bit each, as long as every
    // result is 0 or 1 too; nothing when that does not hold.
    std::optional<NodeId> StepSixteenTwoState(const std::array<NodeId, 16>& leaves, int s) {
        std::uint32_t row[16] = {};
        for (std::size_t i = 0; i < 16; ++i) {
            if (leaves[i] >= kTwoStateLeaves) return std::nullopt;
            const std::size_t bits = leaves[i];
            for (std::size_t r = 0; r < 4; ++r) row[(i / 4) * 4 + r] |= static_cast<std::uint32_t>(((bits >> (4 * r)) & 0xF) << ((i % 4) * 4));
        }
        const int steps = 1 << s;
        int width = 8 + 2 * steps;
        int offset = 8 - width / 2;
        for (int t = 0; t < steps; ++t) {
            std::uint32_t next[14] = {};
            const int blocks = (width - 2) / 2;
            for (int j = 0; j < blocks; ++j) {
                const std::uint32_t* r = &row[offset + 2 * j];
                for (int i = 0; i < blocks; ++i) {
                    const int x = offset + 2 * i;
                    const std::size_t index = ((r[0] >> x) & 0xF) | (((r[1] >> x) & 0xF) << 4) |
                                              (((r[2] >> x) & 0xF) << 8) | (((r[3] >> x) & 0xF) << 12);
                    if (index == 0) continue;
                    std::uint8_t known = twoStateBits_[index];
                    if ((known & kSmall) == 0) {
                        if (known & kWide) return std::nullopt;
                        TwoStateResult(WordOfBits(index), WordOfBits(index >> 8));
                        known = twoStateBits_[index];
                        if ((known & kSmall) == 0) return std::nullopt;
                    }
                    next[2 * j] |= static_cast<std::uint32_t>(known & 3) << (2 * i);
                    next[2 * j + 1] |= static_cast<std::uint32_t>((known >> 2) & 3) << (2 * i);
                }
            }
            width -= 2;
            offset = 0;
            std::memcpy(row, next, sizeof next);
        }
        std::array<NodeId, 4> quarter{};
        for (std::size_t q = 0; q < 4; ++q) {
            std::size_t bits = 0;
            for (std::size_t r = 0; r < 4; ++r) bits |= ((row[(q >> 1) * 4 + r] >> ((q & 1) * 4)) & 0xF) << (4 * r);
            quarter[q] = static_cast<NodeId>(bits);
        }
        return nodes_.Make(3, quarter);
    }

    // The children of the node at the centre of four nodes of one level
    // (above the leaves): each one's innermost grandchild.
    std::array<NodeId, 4> CentreOf(NodeId nw, NodeId ne, NodeId sw, NodeId se) const {
        return {nodes_.In(nw).child[3], nodes_.In(ne).child[2], nodes_.In(sw).child[1], nodes_.In(se).child[0]};
    }

    // A node above level 4, its children c, stepped 2^s generations. The node
    // is cut into nine overlapping squares of half its side (its four
    // children, and five made from grandchildren: the middles of the edges
    // and the centre), and each is stepped by the level below. Their results
    // (r, a 3x3 of quarter-side squares around the centre) are then joined
    // into four overlapping squares again:
    // - at the full step (s = level-2), each of those is stepped once more,
    //   so the two half steps of 2^(s-1) add up to 2^s;
    // - at a shorter step the first half already took all of it (the level
    //   below stepped 2^s), and the four centres of those squares, taken
    //   without stepping, are the answer.
    NodeId StepInner(const std::array<NodeId, 4>& c, int level, int s) {
        const int l1 = level - 1;
        const std::array<NodeId, 4> a = nodes_.In(c[0]).child, b = nodes_.In(c[1]).child, cc = nodes_.In(c[2]).child,
                                    d = nodes_.In(c[3]).child;
        const std::array<NodeId, 5> m = nodes_.MakeAll<5>(l1, {{{a[1], b[0], a[3], b[2]},
                                                         {a[2], a[3], cc[0], cc[1]},
                                                         {a[3], b[2], cc[1], d[0]},
                                                         {b[2], b[3], d[0], d[1]},
                                                         {cc[1], d[0], cc[3], d[2]}}});
        Frame f;
        const HeldFrame held(frames_[Lv(level)], f);
        f.n = {c[0], m[0], c[1], m[1], m[2], m[3], c[2], m[4], c[3]};
        const std::array<NodeId, 9>& n = f.n;
        for (const NodeId id : n) __builtin_prefetch(&nodes_.In(id));
        std::array<NodeId, 9> r{};
        // The level below steps at most 2^(level-3): with s = level-2 that is half.
        for (std::size_t i = 0; i < 9; ++i) r[i] = Step(n[i], l1, s);
        if (s == level - 2) {
            f.q = nodes_.MakeAll<4>(l1, {{{r[0], r[1], r[3], r[4]},
                                          {r[1], r[2], r[4], r[5]},
                                          {r[3], r[4], r[6], r[7]},
                                          {r[4], r[5], r[7], r[8]}}});
            for (const NodeId id : f.q) __builtin_prefetch(&nodes_.In(id));
            const NodeId s0 = Step(f.q[0], l1, s), s1 = Step(f.q[1], l1, s), s2 = Step(f.q[2], l1, s),
                         s3 = Step(f.q[3], l1, s);
            return nodes_.Make(l1, {s0, s1, s2, s3});
        }
        const int l2 = level - 2;
        for (const NodeId id : r) __builtin_prefetch(&nodes_.In(id));
        const std::array<NodeId, 4> centres = nodes_.MakeAll<4>(l2, {{CentreOf(r[0], r[1], r[3], r[4]),
                                                                       CentreOf(r[1], r[2], r[4], r[5]),
                                                                       CentreOf(r[3], r[4], r[6], r[7]),
                                                                       CentreOf(r[4], r[5], r[7], r[8])}});
        return nodes_.Make(l1, centres);
    }

    // Whether every live cell lies in the root's centre square of half the
    // root's side's half (its middle sixteenth), leaving a margin of 2^(level-3).
    bool HeldInCentre() const {
        const NodeId e = nodes_.Empty(rootLevel_ - 2);
        const NodeId e3 = nodes_.Empty(rootLevel_ - 3);
        const std::array<NodeId, 4> c = nodes_.In(root_).child;
        for (std::size_t q = 0; q < 4; ++q) {
            const std::array<NodeId, 4> g = nodes_.In(c[q]).child;
            for (std::size_t i = 0; i < 4; ++i) {
                if (i != 3 - q && g[i] != e) return false;
            }
            const std::array<NodeId, 4> inner = nodes_.In(g[3 - q]).child;
            for (std::size_t i = 0; i < 4; ++i) {
                if (i != 3 - q && inner[i] != e3) return false;
            }
        }
        return true;
    }

    // At the largest root: whether the live cells, spread by 2^k, stay in
    // the square the step returns.
    bool FitsAfter(int k) const {
        const CellRect live = LiveRect();
        if (live.Empty()) return true;
        const std::int64_t quarter = std::int64_t{1} << (rootLevel_ - 2);
        const std::int64_t margin = std::int64_t{1} << k;
        const Wide lo = Wide{Left()} + quarter, hi = Wide{Left()} + 3 * Wide{quarter};
        const Wide loY = Wide{Top()} + quarter, hiY = Wide{Top()} + 3 * Wide{quarter};
        return Wide{live.x} - margin >= lo && Wide{live.x} + live.width + margin <= hi &&
               Wide{live.y} - margin >= loY && Wide{live.y} + live.height + margin <= hiY;
    }

    // Drops empty outer rings, so reading and growing stay cheap.
    void Shrink() {
        while (rootLevel_ > kMinRootLevel) {
            const NodeId e = nodes_.Empty(rootLevel_ - 2);
            const std::array<NodeId, 4> c = nodes_.In(root_).child;
            bool outerEmpty = true;
            for (std::size_t q = 0; q < 4 && outerEmpty; ++q) {
                const std::array<NodeId, 4> g = nodes_.In(c[q]).child;
                for (std::size_t i = 0; i < 4; ++i) outerEmpty = outerEmpty && (i == 3 - q || g[i] == e);
            }
            if (!outerEmpty) return;
            root_ = nodes_.Make(rootLevel_ - 1,
                         {nodes_.In(c[0]).child[3], nodes_.In(c[1]).child[2], nodes_.In(c[2]).child[1], nodes_.In(c[3]).child[0]});
            --rootLevel_;
        }
    }

    // What one StepInner holds between the steps it calls that the root may
    // not reach: the nine squares a level down, and at a full step the four
    // made of their results (kNone until made). The results themselves are
    // these squares' memo, which a collection keeps with them.
    struct Frame {
        std::array<NodeId, 9> n{};
        std::array<NodeId, 4> q{kNone, kNone, kNone, kNone};
    };
    // A frame in frames_ for as long as its StepInner runs (left by a throw too).
    class HeldFrame {
    public:
        HeldFrame(const Frame*& slot, const Frame& frame) : slot_(slot) { slot_ = &frame; }
        ~HeldFrame() { slot_ = nullptr; }
        HeldFrame(const HeldFrame&) = delete;
        HeldFrame& operator=(const HeldFrame&) = delete;

    private:
        const Frame*& slot_;
    };

    [[gnu::noinline, gnu::cold]] void CollectInStep() {
        std::vector<std::pair<NodeId, int>> held;
        auto hold = [&](const auto& ids, int level) {
            for (const NodeId id : ids) {
                if (id != kNone) held.emplace_back(id, level);
            }
        };
        for (int level = 0; level <= kMaxTreeLevel; ++level) {
            const Frame* f = frames_[Lv(level)];
            if (f == nullptr) continue;
            hold(f->n, level - 1);
            hold(f->q, level - 1);
        }
        nodes_.CollectInStep(root_, rootLevel_, held);
    }

    template <class Fn>
    void Visit(NodeId id, int level, std::unordered_set<std::uint64_t>& seen, Fn& fn) const {
        const std::uint64_t key = (std::uint64_t{static_cast<std::uint32_t>(level == kLeafLevel)} << 32) | id;
        if (!seen.insert(key).second) return;
        if (level > kLeafLevel) {
            for (const NodeId c : nodes_.In(id).child) Visit(c, level - 1, seen, fn);
        }
        fn(id, level);
    }

    RuleRef rule_;
    // Set when the rule's steps on 0s and 1s can be bit-sliced.
    std::optional<SliceRule> sliced_;
    std::optional<GenerationsRule> generations_;
    NodeStore nodes_;
    // A small cache in front of the leaves' results, for the blocks of the
    // intermediate generation that are not part of any node.
    struct RecentLeaf {
        std::uint64_t a = 0, b = 0;
        std::array<std::uint8_t, 4> result{};
        bool known = false;
    };
    static constexpr int kRecentBits = 14;
    // Made at the first step that needs them: a run that bit slicing carries
    // whole never does, and a short run should not pay for them.
    ZeroedArray<std::array<std::uint8_t, 4>> twoStateResult_;
    ZeroedArray<std::uint8_t> twoStateBits_;
    ZeroedArray<RecentLeaf> recent_;
    // The frames of the StepInner calls under way, one a level at most.
    std::array<const Frame*, kMaxTreeLevel + 1> frames_{};
    NodeId root_ = kNone;
    int rootLevel_ = 0;
};

std::uint64_t HashStepper::DefaultMaxMemory() { return MemoryBudget(); }

HashStepper::HashStepper(const RuleRef& rule, std::int64_t generation, std::uint64_t maxMemory,
                         std::uint64_t firstCollection)
    : rule_(rule),
      generation_(generation),
      tree_(std::make_unique<Tree>(rule, maxMemory != 0 ? maxMemory : DefaultMaxMemory(), firstCollection)) {}

HashStepper::~HashStepper() = default;

void HashStepper::Load(const CellTree& tree) {
    CellTreeBuilder grown(tree);
    while (grown.tree().level < kLeafLevel + 1) grown.Grow();
    const CellTree& t = grown.tree();
    std::vector<NodeId> made(t.nodes.size(), kNone);
    Tree& s = *tree_;
    // Children come before parents, so one pass in order builds every node.
    for (std::size_t i = 1; i < t.nodes.size(); ++i) {
        const CellTree::Node& n = t.nodes[i];
        if (n.level == kLeafLevel) {
            Cells cell{};
            for (std::size_t q = 0; q < 4; ++q) {
                if (n.part[q] == 0) continue;
                const auto& pair = t.nodes[n.part[q]].part;
                for (std::size_t p = 0; p < 4; ++p) {
                    cell[((q >> 1) * 2 + (p >> 1)) * 4 + (q & 1) * 2 + (p & 1)] = static_cast<std::uint8_t>(pair[p]);
                }
            }
            made[i] = s.nodes().InternLeaf(cell);
        } else if (n.level > kLeafLevel) {
            std::array<NodeId, 4> c{};
            for (std::size_t q = 0; q < 4; ++q) c[q] = n.part[q] == 0 ? s.nodes().Empty(n.level - 1) : made[n.part[q]];
            made[i] = s.nodes().Make(n.level, c);
        }
    }
    s.SetRoot(t.root == 0 ? s.nodes().Empty(t.level) : made[t.root], t.level);
}

CellTree HashStepper::Export() const {
    const Tree& s = *tree_;
    CellTreeBuilder b;
    std::unordered_map<std::uint64_t, std::uint32_t> made;
    auto key = [](NodeId id, int level) { return (std::uint64_t{static_cast<std::uint32_t>(level)} << 32) | id; };
    s.ForEachReachable([&](NodeId id, int level) {
        std::uint32_t index = 0;
        if (id == s.nodes().Empty(level)) {
            index = 0;
        } else if (level == kLeafLevel) {
            const Cells& cell = s.nodes().Lf(id).cell;
            std::array<std::uint32_t, 4> pair{};
            for (std::size_t q = 0; q < 4; ++q) {
                const std::size_t x = (q & 1) * 2, y = (q >> 1) * 2;
                pair[q] = b.Make(1, {cell[y * 4 + x], cell[y * 4 + x + 1], cell[y * 4 + x + 4], cell[y * 4 + x + 5]});
            }
            index = b.Make(kLeafLevel, pair);
        } else {
            std::array<std::uint32_t, 4> part{};
            const std::array<NodeId, 4> c = s.nodes().In(id).child;
            for (std::size_t q = 0; q < 4; ++q) part[q] = made.at(key(c[q], level - 1));
            index = b.Make(level, part);
        }
        made.emplace(key(id, level), index);
    });
    b.SetRoot(made.at(key(s.root(), s.rootLevel())), s.rootLevel());
    CellTree tree = b.Take();
    tree.generation = generation_;
    return tree;
}

void HashStepper::SetCpuDeadline(double seconds) { tree_->SetCpuDeadline(seconds); }

std::optional<RangeError> HashStepper::Advance(std::int64_t n) {
    GenerationAfter(generation_, n);
    Tree& s = *tree_;
    int cap = kMaxStepLog;
    int failures = 0;  // consecutive steps stopped by the memory bound
    s.SetInterrupt(interrupt_);
    while (n > 0 && !Interrupted()) {
        const int k = std::min(cap, 63 - std::countl_zero(static_cast<std::uint64_t>(n)));
        try {
            if (!s.StepRoot(k)) {
                if (k == 0) throw std::length_error("the pattern has reached the edge of 64-bit coordinates");
                cap = k - 1;
                continue;
            }
        } catch (const MemoryFull&) {
            // Collections in the step left the store at its limit.
            s.EndStep();
            ++failures;
            // First keep what the memo knows about the live pattern; then
            // forget it; then take smaller steps; at one generation, allow more.
            s.Collect(failures == 1);
            ++stats_.collections;
            if (failures == 1 && s.nodes().LiveBytes() > s.nodes().limit() / 2) s.Collect(false);
            if (failures >= 2) ++stats_.memoClears;
            if (failures >= 3) {
                if (k > 0) {
                    cap = k - 1;
                    ++stats_.smallerSteps;
                } else {
                    s.nodes().RaiseLimit();
                }
            }
            continue;
        } catch (const StepInterrupted&) {
            // The step is abandoned whole: the pattern stays at the last generation reached.
            s.EndStep();
            return std::nullopt;
        } catch (const RuleFault&) {
            s.EndStep();
            // Narrow down to the one generation that produced the state.
            if (k == 0) return LocateFault();
            cap = k - 1;
            continue;
        }
        failures = 0;
        n -= std::int64_t{1} << k;
        generation_ += std::int64_t{1} << k;
        if (n > 0) Midway();
    }
    return std::nullopt;
}

std::optional<RangeError> HashStepper::LocateFault() {
    Tree& s = *tree_;
    // A cell can only turn bad where its block holds a live cell (the rule is
    // quiescent), so only the result blocks around live leaves are checked.
    // Result blocks are 2x2 at the root's parity; their leaves start one cell
    // up and left.
    std::vector<std::pair<std::int64_t, std::int64_t>> blocks;
    const std::int64_t left = s.Left(), top = s.Top();
    std::vector<std::tuple<NodeId, std::int64_t, std::int64_t>> stack{{s.root(), 0, 0}};
    std::vector<int> levels{s.rootLevel()};
    while (!stack.empty()) {
        const auto [id, x, y] = stack.back();
        const int level = levels.back();
        stack.pop_back();
        levels.pop_back();
        if (id == s.nodes().Empty(level)) continue;
        if (level == kLeafLevel) {
            for (int j = -2; j <= 4; j += 2) {
                for (int i = -2; i <= 4; i += 2) blocks.emplace_back(top + y + j, left + x + i);
            }
            continue;
        }
        const std::int64_t h = std::int64_t{1} << (level - 1);
        const std::array<NodeId, 4> c = s.nodes().In(id).child;
        for (int q = 0; q < 4; ++q) {
            stack.emplace_back(c[static_cast<std::size_t>(q)], x + (q & 1) * h, y + (q >> 1) * h);
            levels.push_back(level - 1);
        }
    }
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    std::optional<RangeError> first;
    for (const auto& [by, bx] : blocks) {
        Cells cell{};
        Read({bx - 1, by - 1, 4, 4}, cell.data());
        const auto raw = s.FaultOf(s.nodes().InternLeaf(cell));
        if (!raw) continue;
        for (int q = 0; q < 4; ++q) {
            const std::int32_t v = (*raw)[static_cast<std::size_t>(q)];
            if (static_cast<std::uint32_t>(v) < static_cast<std::uint32_t>(rule_.stateCount)) continue;
            const RangeError e{bx + (q & 1), by + (q >> 1), generation_, v, rule_.stateCount};
            KeepFirst(first, e);
        }
    }
    if (first) return first;
    throw std::logic_error("a rule fault that no cell explains");
}

std::int64_t HashStepper::Population() const {
    return NonZeroCells(CountStates());
}

StateCounts HashStepper::CountStates() const {
    // Each node's copies in the pattern, pushed from parents to children.
    const Tree& s = *tree_;
    std::vector<std::pair<NodeId, int>> order;
    s.ForEachReachable([&](NodeId id, int level) { order.emplace_back(id, level); });
    std::unordered_map<std::uint64_t, std::int64_t> copies;
    auto key = [](NodeId id, int level) { return (std::uint64_t{static_cast<std::uint32_t>(level)} << 32) | id; };
    copies[key(s.root(), s.rootLevel())] = 1;
    StateCounts counts{};
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const auto [id, level] = *it;
        const std::int64_t m = copies[key(id, level)];
        if (m == 0 || id == s.nodes().Empty(level)) continue;
        if (level == kLeafLevel) {
            for (const auto v : s.nodes().Lf(id).cell) counts[v] = AddCellCounts(counts[v], m);
        } else {
            for (const NodeId c : s.nodes().In(id).child) {
                std::int64_t& k = copies[key(c, level - 1)];
                k = AddCellCounts(k, m);
            }
        }
    }
    counts[0] = 0;
    return counts;
}

CellRect HashStepper::LiveBounds() const { return tree_->LiveRect(); }

void HashStepper::Read(const CellRect& rect, std::uint8_t* out) const {
    if (rect.Empty()) return;
    std::memset(out, 0, static_cast<std::size_t>(rect.width * rect.height));
    tree_->ReadNode(tree_->root(), tree_->rootLevel(), tree_->Left(), tree_->Top(), rect, out);
}

void HashStepper::Set(std::int64_t x, std::int64_t y, std::uint8_t state) {
    Tree& s = *tree_;
    while (!s.Contains(x, y)) s.Grow();
    s.SetRoot(s.SetNode(s.root(), s.rootLevel(), s.Left(), s.Top(), x, y, state), s.rootLevel());
}

HashStepper::Stats HashStepper::GetStats() const {
    Stats stats = stats_;
    stats.collections += tree_->nodes().CollectionsInStep();
    stats.nodes = tree_->nodes().Nodes();
    stats.bytes = tree_->nodes().HeldBytes();
    stats.maxMemory = tree_->nodes().limit();
    return stats;
}

}  // namespace grove
