#include "engine/hash_stepper.h"

#include <sys/mman.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <unordered_set>

namespace grove {

namespace {

using NodeId = std::uint32_t;
constexpr NodeId kNone = 0xffffffffu;
constexpr int kLeafLevel = 2;  // a leaf is 4x4 cells
// The root never shrinks below this, so the containment test can look two
// levels into it.
constexpr int kMinRootLevel = 5;
// The largest step: a root of kMaxTreeLevel must hold the pattern with a margin
// of the step on every side.
constexpr int kMaxStepLog = kMaxTreeLevel - 3;

__extension__ using Wide = __int128;

// Thrown out of a step when the store reaches its bound; the step is retried.
struct MemoryFull {};
// Thrown out of a step when a leaf's result is outside the rule's states.
struct RuleFault {};
// Thrown out of a step when the run is asked to stop.
struct StepInterrupted {};

using Cells = std::array<std::uint8_t, 16>;  // a leaf, row-major

struct Inner {
    std::array<NodeId, 4> child;  // nw, ne, sw, se
    NodeId result;                // the centre 2^resultStep generations on, or kNone
    NodeId next;                  // hash chain, or free list
    std::uint8_t level;           // 0 when the slot is free
    std::uint8_t resultStep;
    std::uint8_t mark;
};

enum class LeafStatus : std::uint8_t { Free, Unknown, Known, Fault };

struct Leaf {
    Cells cell;
    std::array<std::uint8_t, 4> result;  // the centre 2x2 one generation on
    NodeId next;
    LeafStatus status;
    std::uint8_t mark;
};

// Maps the pages of a fresh allocation in one call: a page fault each, as
// it is first written, costs more (in a virtual machine above all) than the
// small runs that are most of this engine's work.
void Prefault(void* data, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);  // best effort
}

template <class T>
std::vector<T> PrefaultedVector(std::size_t n) {
    std::vector<T> v;
    v.reserve(n);
    Prefault(v.data(), n * sizeof(T));
    v.resize(n);
    return v;
}

// Fixed-size chunks, so that references stay valid while the store grows.
template <class T>
class Pool {
public:
    static constexpr int kShift = 16;
    static constexpr NodeId kChunk = NodeId{1} << kShift;

    T& operator[](NodeId id) { return chunks_[id >> kShift][id & (kChunk - 1)]; }
    const T& operator[](NodeId id) const { return chunks_[id >> kShift][id & (kChunk - 1)]; }

    NodeId Alloc() {
        ++live_;
        if (free_ != kNone) {
            const NodeId id = free_;
            free_ = (*this)[id].next;
            return id;
        }
        if (slots_ == chunks_.size() * kChunk) {
            if (slots_ >= 0xffff0000u) throw std::length_error("the node store is full");
            chunks_.push_back(std::make_unique_for_overwrite<T[]>(kChunk));
            if (chunks_.size() == 1) Prefault(chunks_.back().get(), kChunk * sizeof(T));
        }
        return slots_++;
    }
    void Free(NodeId id) {
        (*this)[id].next = free_;
        free_ = id;
        --live_;
    }
    NodeId Slots() const { return slots_; }
    std::size_t Live() const { return live_; }
    std::uint64_t Bytes() const { return chunks_.size() * kChunk * sizeof(T); }

private:
    std::vector<std::unique_ptr<T[]>> chunks_;
    NodeId slots_ = 0;
    NodeId free_ = kNone;
    std::size_t live_ = 0;
};

std::uint64_t Mix(std::uint64_t h) {
    h ^= h >> 31;
    h *= 0x9E3779B97F4A7C15ULL;
    return h ^ (h >> 29);
}

std::uint64_t HashInner(int level, const std::array<NodeId, 4>& c) {
    const std::uint64_t a = (std::uint64_t{c[0]} << 32) | c[1];
    const std::uint64_t b = (std::uint64_t{c[2]} << 32) | c[3];
    return Mix(a * 0xC2B2AE3D27D4EB4FULL + b * 0x165667B19E3779F9ULL + static_cast<std::uint32_t>(level));
}

constexpr std::size_t kMinBuckets = std::size_t{1} << 12;
// Leaves 0..65535 are the blocks of 0s and 1s, each id the block's bits
// (bit 4y+x for the cell at x, y).
constexpr NodeId kTwoStateLeaves = 1u << 16;

bool SameCells(const Cells& x, const Cells& y) {
    std::uint64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    std::memcpy(&x0, x.data(), 8);
    std::memcpy(&x1, x.data() + 8, 8);
    std::memcpy(&y0, y.data(), 8);
    std::memcpy(&y1, y.data() + 8, 8);
    return ((x0 ^ y0) | (x1 ^ y1)) == 0;
}

std::uint64_t HashLeaf(const Cells& cell) {
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, cell.data(), 8);
    std::memcpy(&b, cell.data() + 8, 8);
    return Mix(a * 0xC2B2AE3D27D4EB4FULL + b * 0x165667B19E3779F9ULL);
}

std::size_t Lv(int level) { return static_cast<std::size_t>(level); }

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

class HashStepper::Store {
public:
    Store(const RuleRef& rule, std::uint64_t limit) : rule_(rule), limit_(limit) {
        if (rule_.stateCount < 1 || rule_.stateCount > 256) {
            throw std::invalid_argument("the plug-in reports " + std::to_string(rule_.stateCount) +
                                        " states; grove holds 1 to 256");
        }
        RehashInner(kMinBuckets);
        RehashLeaves(kMinBuckets);
        // Every block of 0s and 1s is a leaf from the start, its id its 16 bits.
        for (NodeId bits = 0; bits < kTwoStateLeaves; ++bits) {
            leaf_[leaf_.Alloc()] = Leaf{CellsOf(WordOfBits(bits), WordOfBits(bits >> 8)), {}, kNone, LeafStatus::Unknown, 0};
        }
        empty_[Lv(kLeafLevel)] = 0;
        for (int level = kLeafLevel + 1; level <= kMaxTreeLevel; ++level) {
            const NodeId e = empty_[Lv(level - 1)];
            empty_[Lv(level)] = Make(level, {e, e, e, e});
        }
        root_ = empty_[Lv(kMinRootLevel)];
        rootLevel_ = kMinRootLevel;
    }

    // ---- the node store ----

    NodeId Make(int level, const std::array<NodeId, 4>& child) { return Make(level, child, HashInner(level, child)); }

    // Several nodes at once: their buckets are fetched from memory together.
    template <std::size_t N>
    std::array<NodeId, N> MakeAll(int level, const std::array<std::array<NodeId, 4>, N>& children) {
        std::array<std::uint64_t, N> h{};
        for (std::size_t i = 0; i < N; ++i) {
            h[i] = HashInner(level, children[i]);
            __builtin_prefetch(&innerHeads_[h[i] >> innerShift_]);
        }
        std::array<NodeId, N> made{};
        for (std::size_t i = 0; i < N; ++i) made[i] = Make(level, children[i], h[i]);
        return made;
    }

    NodeId Make(int level, const std::array<NodeId, 4>& child, std::uint64_t h) {
        for (NodeId id = innerHeads_[h >> innerShift_]; id != kNone;) {
            const Inner& n = inner_[id];
            if (((n.child[0] ^ child[0]) | (n.child[1] ^ child[1]) | (n.child[2] ^ child[2]) | (n.child[3] ^ child[3])) ==
                    0 &&
                n.level == level) {
                return id;
            }
            id = n.next;
        }
        CheckBound();
        const NodeId id = inner_.Alloc();
        NodeId& head = innerHeads_[h >> innerShift_];
        inner_[id] = Inner{child, kNone, head, static_cast<std::uint8_t>(level), 0, 0};
        head = id;
        if (inner_.Live() > innerHeads_.size()) RehashInner(innerHeads_.size() * 2);
        return id;
    }

    NodeId InternLeaf(const Cells& cell) {
        std::uint64_t a = 0, b = 0;
        std::memcpy(&a, cell.data(), 8);
        std::memcpy(&b, cell.data() + 8, 8);
        if (((a | b) & 0xFEFEFEFEFEFEFEFEULL) != 0) return InternLeaf(cell, HashLeaf(cell));
        return static_cast<NodeId>(TwoStateIndex(a, b));
    }

    NodeId InternLeaf(const Cells& cell, std::uint64_t h) {
        for (NodeId id = leafHeads_[h >> leafShift_]; id != kNone;) {
            const Leaf& n = leaf_[id];
            if (SameCells(n.cell, cell)) return id;
            id = n.next;
        }
        CheckBound();
        const NodeId id = leaf_.Alloc();
        NodeId& head = leafHeads_[h >> leafShift_];
        leaf_[id] = Leaf{cell, {}, head, LeafStatus::Unknown, 0};
        head = id;
        if (leaf_.Live() - kTwoStateLeaves > leafHeads_.size()) RehashLeaves(leafHeads_.size() * 2);
        return id;
    }

    const Inner& In(NodeId id) const { return inner_[id]; }
    const Leaf& Lf(NodeId id) const { return leaf_[id]; }
    NodeId Empty(int level) const { return empty_[Lv(level)]; }

    std::int64_t Nodes() const { return static_cast<std::int64_t>(inner_.Live() + leaf_.Live()); }
    std::uint64_t LiveBytes() const {
        return inner_.Live() * sizeof(Inner) + leaf_.Live() * sizeof(Leaf) + IndexBytes();
    }
    std::uint64_t HeldBytes() const { return inner_.Bytes() + leaf_.Bytes() + IndexBytes(); }
    std::uint64_t limit() const { return limit_; }
    void RaiseLimit() { limit_ *= 2; }

    // ---- leaves: the only place the rule is called ----

    // The leaf's centre one generation on; throws RuleFault for a state the
    // rule does not have.
    const std::array<std::uint8_t, 4>& LeafResult(NodeId id) {
        Leaf& leaf = leaf_[id];
        if (leaf.status == LeafStatus::Unknown) Evaluate(leaf, id);
        if (leaf.status == LeafStatus::Fault) throw RuleFault{};
        return leaf.result;
    }

    // The raw results of a leaf whose evaluation gave a state out of range.
    std::optional<std::array<std::int32_t, 4>> FaultOf(NodeId id) {
        Leaf& leaf = leaf_[id];
        if (leaf.status == LeafStatus::Unknown) Evaluate(leaf, id);
        if (leaf.status != LeafStatus::Fault) return std::nullopt;
        return faults_.at(id);
    }

    // ---- stepping ----

    // The centre of node (one level down) 2^min(k, level-2) generations on;
    // level 4 or more.
    NodeId Step(NodeId id, int level, int k) {
        if (id == empty_[Lv(level)]) return empty_[Lv(level - 1)];
        const int s = std::min(k, level - 2);
        {
            const Inner& n = inner_[id];
            if (n.result != kNone && n.resultStep == s) return n.result;
        }
        const std::array<NodeId, 4> c = inner_[id].child;
        const NodeId result = level == 4 ? StepSixteen(c, s) : StepInner(c, level, s);
        Inner& n = inner_[id];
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
        inStep_ = true;
        const NodeId next = Step(root_, rootLevel_, k);
        inStep_ = false;
        root_ = next;
        --rootLevel_;
        while (rootLevel_ < kMinRootLevel) Grow();
        Shrink();
        return true;
    }

    void EndStep() { inStep_ = false; }
    void SetInterrupt(const std::atomic<int>* flag) { interrupt_ = flag; }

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
        const NodeId e = empty_[Lv(l - 1)];
        const std::array<NodeId, 4> c = inner_[root_].child;
        const NodeId nw = Make(l, {e, e, e, c[0]});
        const NodeId ne = Make(l, {e, e, c[1], e});
        const NodeId sw = Make(l, {e, c[2], e, e});
        const NodeId se = Make(l, {c[3], e, e, e});
        root_ = Make(l + 1, {nw, ne, sw, se});
        ++rootLevel_;
    }

    bool Contains(std::int64_t x, std::int64_t y) const {
        const std::int64_t h = std::int64_t{1} << (rootLevel_ - 1);
        return x >= -h && x < h && y >= 1 - h && y <= h;
    }

    // ---- reading ----

    Rel Bounds(NodeId id, int level, std::unordered_map<NodeId, Rel>& memo) const {
        if (id == empty_[Lv(level)]) return {};
        if (level == kLeafLevel) {
            Rel r;
            const Cells& cell = leaf_[id].cell;
            for (int i = 0; i < 16; ++i) {
                if (cell[static_cast<std::size_t>(i)] != 0) r = r.Union(Rel{i & 3, i >> 2, i & 3, i >> 2});
            }
            return r;
        }
        if (const auto it = memo.find(id); it != memo.end()) return it->second;
        const std::int64_t h = std::int64_t{1} << (level - 1);
        Rel r;
        const std::array<NodeId, 4> c = inner_[id].child;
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
        if (id == empty_[Lv(level)]) return;
        const Wide side = Wide{1} << level;
        if (left >= rect.x + rect.width || top >= rect.y + rect.height || left + side <= rect.x ||
            top + side <= rect.y) {
            return;
        }
        if (level == kLeafLevel) {
            const Cells& cell = leaf_[id].cell;
            for (int i = 0; i < 16; ++i) {
                const std::int64_t x = left + (i & 3), y = top + (i >> 2);
                if (x >= rect.x && y >= rect.y && x < rect.x + rect.width && y < rect.y + rect.height) {
                    out[(y - rect.y) * rect.width + (x - rect.x)] = cell[static_cast<std::size_t>(i)];
                }
            }
            return;
        }
        const std::int64_t h = std::int64_t{1} << (level - 1);
        const std::array<NodeId, 4> c = inner_[id].child;
        for (int q = 0; q < 4; ++q) {
            ReadNode(c[static_cast<std::size_t>(q)], level - 1, left + (q & 1) * h, top + (q >> 1) * h, rect, out);
        }
    }

    NodeId SetNode(NodeId id, int level, std::int64_t left, std::int64_t top, std::int64_t x, std::int64_t y,
                   std::uint8_t state) {
        if (level == kLeafLevel) {
            Cells cell = leaf_[id].cell;
            cell[static_cast<std::size_t>((y - top) * 4 + (x - left))] = state;
            return InternLeaf(cell);
        }
        const std::int64_t h = std::int64_t{1} << (level - 1);
        std::array<NodeId, 4> c = inner_[id].child;
        const int q = (x >= left + h ? 1 : 0) + (y >= top + h ? 2 : 0);
        c[static_cast<std::size_t>(q)] =
            SetNode(c[static_cast<std::size_t>(q)], level - 1, left + (q & 1) * h, top + (q >> 1) * h, x, y, state);
        return Make(level, c);
    }

    // Every node reachable from the root, each once, children first.
    template <class Fn>
    void ForEachReachable(Fn&& fn) const {
        std::unordered_set<std::uint64_t> seen;
        Visit(root_, rootLevel_, seen, fn);
    }

    // ---- bounding memory ----

    // Frees every node the root cannot reach; with keepMemo, results of
    // reachable nodes count as reachable.
    void Collect(bool keepMemo) {
        std::vector<std::pair<NodeId, int>> stack;
        auto push = [&](NodeId id, int level) {
            if (level == kLeafLevel) {
                leaf_[id].mark = 1;
                return;
            }
            Inner& n = inner_[id];
            if (n.mark) return;
            n.mark = 1;
            stack.emplace_back(id, level);
        };
        for (int level = kLeafLevel; level <= kMaxTreeLevel; ++level) push(empty_[Lv(level)], level);
        push(root_, rootLevel_);
        while (!stack.empty()) {
            const auto [id, level] = stack.back();
            stack.pop_back();
            const Inner n = inner_[id];
            for (const NodeId c : n.child) push(c, level - 1);
            if (keepMemo && n.result != kNone) push(n.result, level - 1);
        }
        for (NodeId id = 0; id < inner_.Slots(); ++id) {
            Inner& n = inner_[id];
            if (n.level == 0) continue;
            if (!keepMemo) n.result = kNone;
            if (n.mark) {
                n.mark = 0;
            } else {
                n.level = 0;
                inner_.Free(id);
            }
        }
        for (NodeId id = 0; id < leaf_.Slots(); ++id) {
            Leaf& n = leaf_[id];
            if (n.status == LeafStatus::Free) continue;
            if (n.mark || id < kTwoStateLeaves) {
                n.mark = 0;
            } else {
                if (n.status == LeafStatus::Fault) faults_.erase(id);
                n.status = LeafStatus::Free;
                leaf_.Free(id);
            }
        }
        RehashInner(std::max<std::size_t>(std::bit_ceil(inner_.Live()), kMinBuckets));
        RehashLeaves(std::max<std::size_t>(std::bit_ceil(leaf_.Live() - kTwoStateLeaves), kMinBuckets));
    }

private:
    void CheckBound() {
        if (!inStep_) return;
        if (LiveBytes() >= limit_) throw MemoryFull{};
        // Every long step makes nodes: looking at the flag here bounds the wait for Ctrl-C.
        if (interrupt_ != nullptr && (++sinceInterruptCheck_ & 4095) == 0 &&
            interrupt_->load(std::memory_order_relaxed) != 0) {
            throw StepInterrupted{};
        }
    }

    std::uint64_t IndexBytes() const { return (innerHeads_.size() + leafHeads_.size()) * sizeof(NodeId); }

    // At most one node per bucket on average; each index sized to its own nodes.
    void RehashInner(std::size_t buckets) {
        innerShift_ = 64 - std::countr_zero(buckets);
        innerHeads_.assign(buckets, kNone);
        for (NodeId id = 0; id < inner_.Slots(); ++id) {
            Inner& n = inner_[id];
            if (n.level == 0) continue;
            NodeId& head = innerHeads_[HashInner(n.level, n.child) >> innerShift_];
            n.next = head;
            head = id;
        }
    }

    void RehashLeaves(std::size_t buckets) {
        leafShift_ = 64 - std::countr_zero(buckets);
        leafHeads_.assign(buckets, kNone);
        for (NodeId id = kTwoStateLeaves; id < leaf_.Slots(); ++id) {
            Leaf& n = leaf_[id];
            if (n.status == LeafStatus::Free) continue;
            NodeId& head = leafHeads_[HashLeaf(n.cell) >> leafShift_];
            n.next = head;
            head = id;
        }
    }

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
        if (fault) faults_[id] = raw;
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
        const std::array<std::uint8_t, 4> result = LeafResult(InternLeaf(block, h));
        recent = {a, b, result, true};
        return result;
    }

    // A block of 0s and 1s as 16 bits.
    static std::size_t TwoStateIndex(std::uint64_t a, std::uint64_t b) {
        constexpr std::uint64_t kGather = 0x0102040810204080ULL;  // one bit from each byte into the top byte
        return static_cast<std::size_t>(((a * kGather) >> 56) | (((b * kGather) >> 56) << 8));
    }

    static std::uint32_t Load4(const std::uint8_t* p) {
        std::uint32_t v = 0;
        std::memcpy(&v, p, 4);
        return v;
    }

    static Cells CellsOf(std::uint64_t a, std::uint64_t b) {
        Cells block;
        std::memcpy(block.data(), &a, 8);
        std::memcpy(block.data() + 8, &b, 8);
        return block;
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

    // A level-4 node (16x16 cells): its centre 8x8 node 2^s generations on,
    // worked out through the leaves' results generation by generation, which
    // spares making the many level-3 nodes of the general case.
    NodeId StepSixteen(const std::array<NodeId, 4>& c, int s) {
        std::array<NodeId, 16> leaves{};  // row-major, 4 by 4
        for (std::size_t q = 0; q < 4; ++q) {
            const std::array<NodeId, 4> part = inner_[c[q]].child;
            for (std::size_t p = 0; p < 4; ++p) leaves[((q >> 1) * 2 + (p >> 1)) * 4 + (q & 1) * 2 + (p & 1)] = part[p];
        }
        if (const std::optional<NodeId> done = StepSixteenTwoState(leaves, s)) return *done;
        std::uint8_t a[16 * 16];
        std::uint8_t b[14 * 14];
        for (std::size_t i = 0; i < 16; ++i) {
            const Cells& cell = leaf_[leaves[i]].cell;
            for (std::size_t r = 0; r < 4; ++r) std::memcpy(&a[((i / 4) * 4 + r) * 16 + (i % 4) * 4], &cell[r * 4], 4);
        }
        // At generation t the cells needed are the centre 8 + 2 (T - t) square.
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
            quarter[q] = InternLeaf(cell);
        }
        return Make(3, quarter);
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
        return Make(3, quarter);
    }

    // Eight bits as eight bytes of 0 or 1, the first in the lowest byte.
    static std::uint64_t WordOfBits(std::size_t bits) {
        std::uint64_t word = 0;
        for (int i = 0; i < 8; ++i) word |= static_cast<std::uint64_t>((bits >> i) & 1) << (8 * i);
        return word;
    }

    // The node of level-1 at the centre of four nodes of that level (above the leaves).
    NodeId Centre(int level, NodeId nw, NodeId ne, NodeId sw, NodeId se) {
        return Make(level, {inner_[nw].child[3], inner_[ne].child[2], inner_[sw].child[1], inner_[se].child[0]});
    }

    NodeId StepInner(const std::array<NodeId, 4>& c, int level, int s) {
        const int l1 = level - 1;
        const std::array<NodeId, 4> a = inner_[c[0]].child, b = inner_[c[1]].child, cc = inner_[c[2]].child,
                                    d = inner_[c[3]].child;
        const std::array<NodeId, 5> m = MakeAll<5>(l1, {{{a[1], b[0], a[3], b[2]},
                                                         {a[2], a[3], cc[0], cc[1]},
                                                         {a[3], b[2], cc[1], d[0]},
                                                         {b[2], b[3], d[0], d[1]},
                                                         {cc[1], d[0], cc[3], d[2]}}});
        const std::array<NodeId, 9> n = {c[0], m[0], c[1], m[1], m[2], m[3], c[2], m[4], c[3]};
        for (const NodeId id : n) __builtin_prefetch(&inner_[id]);
        std::array<NodeId, 9> r{};
        for (std::size_t i = 0; i < 9; ++i) r[i] = Step(n[i], l1, s);
        if (s == level - 2) {
            const std::array<NodeId, 4> q = MakeAll<4>(l1, {{{r[0], r[1], r[3], r[4]},
                                                            {r[1], r[2], r[4], r[5]},
                                                            {r[3], r[4], r[6], r[7]},
                                                            {r[4], r[5], r[7], r[8]}}});
            for (const NodeId id : q) __builtin_prefetch(&inner_[id]);
            const NodeId s0 = Step(q[0], l1, s), s1 = Step(q[1], l1, s), s2 = Step(q[2], l1, s), s3 = Step(q[3], l1, s);
            return Make(l1, {s0, s1, s2, s3});
        }
        const int l2 = level - 2;
        const NodeId s0 = Centre(l2, r[0], r[1], r[3], r[4]);
        const NodeId s1 = Centre(l2, r[1], r[2], r[4], r[5]);
        const NodeId s2 = Centre(l2, r[3], r[4], r[6], r[7]);
        const NodeId s3 = Centre(l2, r[4], r[5], r[7], r[8]);
        return Make(l1, {s0, s1, s2, s3});
    }

    // Whether every live cell lies in the root's centre square of half the
    // root's side's half (its middle sixteenth), leaving a margin of 2^(level-3).
    bool HeldInCentre() const {
        const NodeId e = empty_[Lv(rootLevel_ - 2)];
        const NodeId e3 = empty_[Lv(rootLevel_ - 3)];
        const std::array<NodeId, 4> c = inner_[root_].child;
        for (std::size_t q = 0; q < 4; ++q) {
            const std::array<NodeId, 4> g = inner_[c[q]].child;
            for (std::size_t i = 0; i < 4; ++i) {
                if (i != 3 - q && g[i] != e) return false;
            }
            const std::array<NodeId, 4> inner = inner_[g[3 - q]].child;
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
            const NodeId e = empty_[Lv(rootLevel_ - 2)];
            const std::array<NodeId, 4> c = inner_[root_].child;
            bool outerEmpty = true;
            for (std::size_t q = 0; q < 4 && outerEmpty; ++q) {
                const std::array<NodeId, 4> g = inner_[c[q]].child;
                for (std::size_t i = 0; i < 4; ++i) outerEmpty = outerEmpty && (i == 3 - q || g[i] == e);
            }
            if (!outerEmpty) return;
            root_ = Make(rootLevel_ - 1,
                         {inner_[c[0]].child[3], inner_[c[1]].child[2], inner_[c[2]].child[1], inner_[c[3]].child[0]});
            --rootLevel_;
        }
    }

    template <class Fn>
    void Visit(NodeId id, int level, std::unordered_set<std::uint64_t>& seen, Fn& fn) const {
        const std::uint64_t key = (std::uint64_t{static_cast<std::uint32_t>(level == kLeafLevel)} << 32) | id;
        if (!seen.insert(key).second) return;
        if (level > kLeafLevel) {
            for (const NodeId c : inner_[id].child) Visit(c, level - 1, seen, fn);
        }
        fn(id, level);
    }

    RuleRef rule_;
    std::uint64_t limit_;
    // A small cache in front of the leaves' results, for the blocks of the
    // intermediate generation that are not part of any node.
    struct RecentLeaf {
        std::uint64_t a = 0, b = 0;
        std::array<std::uint8_t, 4> result{};
        bool known = false;
    };
    static constexpr int kRecentBits = 14;
    std::vector<std::array<std::uint8_t, 4>> twoStateResult_ = PrefaultedVector<std::array<std::uint8_t, 4>>(1u << 16);
    std::vector<std::uint8_t> twoStateBits_ = PrefaultedVector<std::uint8_t>(1u << 16);
    std::vector<RecentLeaf> recent_ = PrefaultedVector<RecentLeaf>(std::size_t{1} << kRecentBits);
    Pool<Inner> inner_;
    Pool<Leaf> leaf_;
    std::vector<NodeId> innerHeads_;
    std::vector<NodeId> leafHeads_;
    int innerShift_ = 64;
    int leafShift_ = 64;
    std::array<NodeId, kMaxTreeLevel + 1> empty_{};
    std::unordered_map<NodeId, std::array<std::int32_t, 4>> faults_;
    NodeId root_ = kNone;
    int rootLevel_ = 0;
    bool inStep_ = false;
    const std::atomic<int>* interrupt_ = nullptr;
    std::uint32_t sinceInterruptCheck_ = 0;
};

std::uint64_t HashStepper::DefaultMaxMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    constexpr std::uint64_t kCap = std::uint64_t{4} << 30;
    if (pages <= 0 || pageSize <= 0) return std::uint64_t{1} << 30;
    return std::min(kCap, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 4);
}

HashStepper::HashStepper(const RuleRef& rule, std::int64_t generation, std::uint64_t maxMemory)
    : rule_(rule),
      generation_(generation),
      store_(std::make_unique<Store>(rule, maxMemory != 0 ? maxMemory : DefaultMaxMemory())) {}

HashStepper::~HashStepper() = default;

void HashStepper::Load(const CellTree& tree) {
    CellTreeBuilder grown(tree);
    while (grown.tree().level < kLeafLevel + 1) grown.Grow();
    const CellTree& t = grown.tree();
    std::vector<NodeId> made(t.nodes.size(), kNone);
    Store& s = *store_;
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
            made[i] = s.InternLeaf(cell);
        } else if (n.level > kLeafLevel) {
            std::array<NodeId, 4> c{};
            for (std::size_t q = 0; q < 4; ++q) c[q] = n.part[q] == 0 ? s.Empty(n.level - 1) : made[n.part[q]];
            made[i] = s.Make(n.level, c);
        }
    }
    s.SetRoot(t.root == 0 ? s.Empty(t.level) : made[t.root], t.level);
}

CellTree HashStepper::Export() const {
    const Store& s = *store_;
    CellTreeBuilder b;
    std::unordered_map<std::uint64_t, std::uint32_t> made;
    auto key = [](NodeId id, int level) { return (std::uint64_t{static_cast<std::uint32_t>(level)} << 32) | id; };
    s.ForEachReachable([&](NodeId id, int level) {
        std::uint32_t index = 0;
        if (id == s.Empty(level)) {
            index = 0;
        } else if (level == kLeafLevel) {
            const Cells& cell = s.Lf(id).cell;
            std::array<std::uint32_t, 4> pair{};
            for (std::size_t q = 0; q < 4; ++q) {
                const std::size_t x = (q & 1) * 2, y = (q >> 1) * 2;
                pair[q] = b.Make(1, {cell[y * 4 + x], cell[y * 4 + x + 1], cell[y * 4 + x + 4], cell[y * 4 + x + 5]});
            }
            index = b.Make(kLeafLevel, pair);
        } else {
            std::array<std::uint32_t, 4> part{};
            const std::array<NodeId, 4> c = s.In(id).child;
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

std::optional<RangeError> HashStepper::Advance(std::int64_t n) {
    Store& s = *store_;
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
            s.EndStep();
            ++failures;
            // First keep what the memo knows about the live pattern; then
            // forget it; then take smaller steps; at one generation, allow more.
            s.Collect(failures == 1);
            ++stats_.collections;
            if (failures == 1 && s.LiveBytes() > s.limit() / 2) s.Collect(false);
            if (failures >= 2) ++stats_.memoClears;
            if (failures >= 3) {
                if (k > 0) {
                    cap = k - 1;
                    ++stats_.smallerSteps;
                } else {
                    s.RaiseLimit();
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
    }
    return std::nullopt;
}

std::optional<RangeError> HashStepper::LocateFault() {
    Store& s = *store_;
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
        if (id == s.Empty(level)) continue;
        if (level == kLeafLevel) {
            for (int j = -2; j <= 4; j += 2) {
                for (int i = -2; i <= 4; i += 2) blocks.emplace_back(top + y + j, left + x + i);
            }
            continue;
        }
        const std::int64_t h = std::int64_t{1} << (level - 1);
        const std::array<NodeId, 4> c = s.In(id).child;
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
        const auto raw = s.FaultOf(s.InternLeaf(cell));
        if (!raw) continue;
        for (int q = 0; q < 4; ++q) {
            const std::int32_t v = (*raw)[static_cast<std::size_t>(q)];
            if (static_cast<std::uint32_t>(v) < static_cast<std::uint32_t>(rule_.stateCount)) continue;
            const RangeError e{bx + (q & 1), by + (q >> 1), generation_, v, rule_.stateCount};
            if (!first || e.y < first->y || (e.y == first->y && e.x < first->x)) first = e;
        }
    }
    if (first) return first;
    throw std::logic_error("a rule fault that no cell explains");
}

std::int64_t HashStepper::Population() const {
    const StateCounts counts = CountStates();
    std::int64_t population = 0;
    for (std::size_t i = 1; i < counts.size(); ++i) population += counts[i];
    return population;
}

StateCounts HashStepper::CountStates() const {
    // Each node's copies in the pattern, pushed from parents to children.
    const Store& s = *store_;
    std::vector<std::pair<NodeId, int>> order;
    s.ForEachReachable([&](NodeId id, int level) { order.emplace_back(id, level); });
    std::unordered_map<std::uint64_t, std::int64_t> copies;
    auto key = [](NodeId id, int level) { return (std::uint64_t{static_cast<std::uint32_t>(level)} << 32) | id; };
    copies[key(s.root(), s.rootLevel())] = 1;
    StateCounts counts{};
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const auto [id, level] = *it;
        const std::int64_t m = copies[key(id, level)];
        if (m == 0 || id == s.Empty(level)) continue;
        if (level == kLeafLevel) {
            for (const auto v : s.Lf(id).cell) counts[v] += m;
        } else {
            for (const NodeId c : s.In(id).child) copies[key(c, level - 1)] += m;
        }
    }
    counts[0] = 0;
    return counts;
}

CellRect HashStepper::LiveBounds() const { return store_->LiveRect(); }

void HashStepper::Read(const CellRect& rect, std::uint8_t* out) const {
    if (rect.Empty()) return;
    std::memset(out, 0, static_cast<std::size_t>(rect.width * rect.height));
    store_->ReadNode(store_->root(), store_->rootLevel(), store_->Left(), store_->Top(), rect, out);
}

void HashStepper::Set(std::int64_t x, std::int64_t y, std::uint8_t state) {
    Store& s = *store_;
    while (!s.Contains(x, y)) s.Grow();
    s.SetRoot(s.SetNode(s.root(), s.rootLevel(), s.Left(), s.Top(), x, y, state), s.rootLevel());
}

HashStepper::Stats HashStepper::GetStats() const {
    Stats stats = stats_;
    stats.nodes = store_->Nodes();
    stats.bytes = store_->HeldBytes();
    stats.maxMemory = store_->limit();
    return stats;
}

}  // namespace grove
