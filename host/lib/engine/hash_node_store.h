// The hash engine's node store: every square of the plane the engine has
// seen, each held once (hash-consed) so that equal squares are one node and
// a result remembered on one serves all its copies. Inner nodes and 4x4
// leaves live in pools of fixed-size chunks, indexed by 32-bit ids; memory
// is bounded by collecting what the root no longer reaches.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/cpu_clock.h"

#include "pattern/cell_tree.h"

namespace grove::hash {

using NodeId = std::uint32_t;
constexpr NodeId kNone = 0xffffffffu;
constexpr int kLeafLevel = 2;  // a leaf is 4x4 cells
// Leaves 0..65535 are the blocks of 0s and 1s, each id the block's bits
// (bit 4y+x for the cell at x, y): a two-state leaf needs no lookup to make
// and no bytes to read.
constexpr NodeId kTwoStateLeaves = 1u << 16;

// Thrown out of a step when a collection in it leaves the store at its
// limit more than half full; the step is retried.
struct MemoryFull {};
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

// A table of zeros, backed by the system as it is first written: a short
// run reads a few of its entries, and clearing (or mapping) all of it up
// front cost more than such a run's work. T must be an aggregate of plain
// values whose all-zero bytes are its empty value.
template <class T>
class ZeroedArray {
public:
    ZeroedArray() = default;
    explicit ZeroedArray(std::size_t n) : data_(static_cast<T*>(std::calloc(n, sizeof(T)))), size_(n) {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
        if (data_ == nullptr) throw std::bad_alloc();
    }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data_.get()[i]; }
    const T& operator[](std::size_t i) const { return data_.get()[i]; }

private:
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T, Free> data_;
    std::size_t size_ = 0;
};

// Address space reserved once and backed as it is first written, in huge
// pages where the system allows (when it spans one at least): the store is
// read at random, and with small pages nearly every read of a large store
// also misses the TLB.
class Reservation {
public:
    Reservation() = default;
    explicit Reservation(std::size_t bytes);
    ~Reservation();
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    void* data() const { return data_; }

private:
    // Maps bytes at base_, or throws.
    void Map(std::size_t bytes);

    void* base_ = nullptr;  // as mapped
    std::size_t bytes_ = 0;
    void* data_ = nullptr;  // on a huge-page boundary, when that large
};

// Nodes by id in one reserved block, so that an id is an index and
// references stay valid while the store grows.
template <class T>
class Pool {
public:
    static constexpr NodeId kMaxSlots = 0xffff0000u;
    // Counted as held a chunk at a time.
    static constexpr NodeId kChunk = NodeId{1} << 16;

    // Not prefaulted: in huge pages a fault is rare.
    Pool() : space_(std::size_t{kMaxSlots} * sizeof(T)), nodes_(static_cast<T*>(space_.data())) {}

    T& operator[](NodeId id) { return nodes_[id]; }
    const T& operator[](NodeId id) const { return nodes_[id]; }

    NodeId Alloc() {
        if (free_ != kNone) {
            ++live_;
            const NodeId id = free_;
            free_ = nodes_[id].next;
            return id;
        }
        if (slots_ >= kMaxSlots) throw std::length_error("the node store is full");
        ++live_;
        return slots_++;
    }
    void Free(NodeId id) {
        nodes_[id].next = free_;
        free_ = id;
        --live_;
    }
    NodeId Slots() const { return slots_; }
    std::size_t Live() const { return live_; }
    std::uint64_t Bytes() const { return (std::uint64_t{slots_} + kChunk - 1) / kChunk * kChunk * sizeof(T); }

private:
    Reservation space_;
    T* nodes_;
    NodeId slots_ = 0;
    NodeId free_ = kNone;
    std::size_t live_ = 0;
};

// A hash index's bucket heads, in huge pages like the pools.
class Heads {
public:
    void Assign(std::size_t n, NodeId value);
    // In bytes: in use, and held (the largest index so far).
    std::size_t Bytes() const { return size_ * sizeof(NodeId); }
    std::size_t HeldBytes() const { return capacity_ * sizeof(NodeId); }
    NodeId& operator[](std::size_t i) { return heads_[i]; }
    const NodeId& operator[](std::size_t i) const { return heads_[i]; }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<Reservation> space_;
    NodeId* heads_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

inline std::uint64_t Mix(std::uint64_t h) {
    h ^= h >> 31;
    h *= 0x9E3779B97F4A7C15ULL;
    return h ^ (h >> 29);
}

inline std::uint64_t HashInner(int level, const std::array<NodeId, 4>& c) {
    const std::uint64_t a = (std::uint64_t{c[0]} << 32) | c[1];
    const std::uint64_t b = (std::uint64_t{c[2]} << 32) | c[3];
    return Mix(a * 0xC2B2AE3D27D4EB4FULL + b * 0x165667B19E3779F9ULL + static_cast<std::uint32_t>(level));
}

// A leaf's bytes as two words: rows 0-1 and rows 2-3.
inline std::uint64_t LowWord(const Cells& cell) {
    std::uint64_t a = 0;
    std::memcpy(&a, cell.data(), 8);
    return a;
}
inline std::uint64_t HighWord(const Cells& cell) {
    std::uint64_t b = 0;
    std::memcpy(&b, cell.data() + 8, 8);
    return b;
}

inline std::uint64_t HashLeaf(const Cells& cell) {
    return Mix(LowWord(cell) * 0xC2B2AE3D27D4EB4FULL + HighWord(cell) * 0x165667B19E3779F9ULL);
}

inline Cells CellsOf(std::uint64_t a, std::uint64_t b) {
    Cells block;
    std::memcpy(block.data(), &a, 8);
    std::memcpy(block.data() + 8, &b, 8);
    return block;
}

// Eight bits as eight bytes of 0 or 1, the first in the lowest byte.
inline constexpr std::array<std::uint64_t, 256> kBytesOfBits = [] {
    std::array<std::uint64_t, 256> table{};
    for (std::size_t bits = 0; bits < 256; ++bits) {
        for (std::size_t i = 0; i < 8; ++i) table[bits] |= static_cast<std::uint64_t>((bits >> i) & 1) << (8 * i);
    }
    return table;
}();
inline std::uint64_t WordOfBits(std::size_t bits) { return kBytesOfBits[bits & 0xFF]; }

// A block of 0s and 1s, as two words of bytes, to its 16 bits.
inline std::size_t TwoStateIndex(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t kGather = 0x0102040810204080ULL;  // one bit from each byte into the top byte
    return static_cast<std::size_t>(((a * kGather) >> 56) | (((b * kGather) >> 56) << 8));
}

inline std::size_t Lv(int level) { return static_cast<std::size_t>(level); }

class NodeStore {
public:
    // limit: the bytes a step may hold before it is stopped with MemoryFull;
    // firstCollection: where the first collection comes (the bound grows
    // from there to limit, doubling whenever a collection frees less than half).
    NodeStore(std::uint64_t limit, std::uint64_t firstCollection);

    // The node of these children, made once.
    NodeId Make(int level, const std::array<NodeId, 4>& child) { return Make(level, child, HashInner(level, child)); }

    // Several nodes at once: their buckets, then the first node of each
    // chain, are fetched from memory together rather than one miss after
    // another (those misses are most of a large pattern's time).
    template <std::size_t N>
    std::array<NodeId, N> MakeAll(int level, const std::array<std::array<NodeId, 4>, N>& children) {
        std::array<std::uint64_t, N> h{};
        for (std::size_t i = 0; i < N; ++i) {
            h[i] = HashInner(level, children[i]);
            __builtin_prefetch(&innerHeads_[h[i] >> innerShift_]);
        }
        for (std::size_t i = 0; i < N; ++i) {
            const NodeId first = innerHeads_[h[i] >> innerShift_];
            if (first != kNone) __builtin_prefetch(&inner_[first]);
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
        if (inner_.Live() * 2 > innerHeads_.size()) RehashInner(innerHeads_.size() * 2);
        return id;
    }

    NodeId InternLeaf(const Cells& cell) {
        const std::uint64_t a = LowWord(cell), b = HighWord(cell);
        if (((a | b) & 0xFEFEFEFEFEFEFEFEULL) != 0) return InternLeaf(cell, HashLeaf(cell));
        return static_cast<NodeId>(TwoStateIndex(a, b));
    }

    // A leaf that holds a state above 1, h its HashLeaf.
    NodeId InternLeaf(const Cells& cell, std::uint64_t h) {
        for (NodeId id = leafHeads_[h >> leafShift_]; id != kNone;) {
            const Leaf& n = leaf_[id];
            if (LowWord(n.cell) == LowWord(cell) && HighWord(n.cell) == HighWord(cell)) return id;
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

    Inner& In(NodeId id) { return inner_[id]; }
    const Inner& In(NodeId id) const { return inner_[id]; }
    Leaf& Lf(NodeId id) { return leaf_[id]; }
    const Leaf& Lf(NodeId id) const { return leaf_[id]; }
    // The empty node of each level (a leaf at kLeafLevel).
    NodeId Empty(int level) const { return empty_[Lv(level)]; }

    std::int64_t Nodes() const { return static_cast<std::int64_t>(inner_.Live() + leaf_.Live()); }
    std::uint64_t LiveBytes() const {
        return inner_.Live() * sizeof(Inner) + leaf_.Live() * sizeof(Leaf) + IndexBytes();
    }
    std::uint64_t HeldBytes() const {
        return inner_.Bytes() + leaf_.Bytes() + innerHeads_.HeldBytes() + leafHeads_.HeldBytes();
    }
    std::uint64_t limit() const { return limit_; }
    void RaiseLimit() { bound_ = limit_ *= 2; }
    // The bound in force, at most limit().
    std::uint64_t bound() const { return bound_; }
    void RaiseBound() { bound_ = bound_ >= limit_ / 2 ? limit_ : bound_ * 2; }

    // Between these, making a node past the bound asks for a collection
    // (CollectWanted), and once *interrupt is set StepInterrupted.
    void BeginStep() { inStep_ = true; }
    void EndStep() { inStep_ = false; }
    void SetInterrupt(const std::atomic<int>* flag) { interrupt_ = flag; }
    // Once the process has used this much CPU time (seconds), a step stops as at an interrupt.
    void SetCpuDeadline(double seconds) { cpuDeadline_ = seconds; }

    // The raw results of leaves whose rule call gave a state out of range.
    std::unordered_map<NodeId, std::array<std::int32_t, 4>>& Faults() { return faults_; }

    // Frees every node root cannot reach (the empty nodes and the two-state
    // leaves stay); with keepMemo, results of reachable nodes count as
    // reachable, else every result is forgotten.
    // The inner index keeps at least minBuckets.
    void Collect(NodeId root, int rootLevel, bool keepMemo, std::span<const std::pair<NodeId, int>> held = {},
                 std::size_t minBuckets = 0);

    // Whether the store has passed its bound in a step: the step collects
    // where every node it holds is in reach (CollectInStep).
    bool CollectWanted() const { return collectWanted_; }
    // A collection in the middle of a step, held the nodes (with their
    // levels) the step still needs: the step goes on rather than starting
    // again. Keeps the memo; raises the bound when it frees less than half,
    // and throws MemoryFull when that happens at the limit.
    void CollectInStep(NodeId root, int rootLevel, std::span<const std::pair<NodeId, int>> held);
    std::int64_t CollectionsInStep() const { return collectionsInStep_; }

private:
    void CheckBound() {
        if (!inStep_) return;
        if (LiveBytes() >= bound_) collectWanted_ = true;
        // Every long step makes nodes: looking at the flag here bounds the wait for Ctrl-C.
        if ((++sinceInterruptCheck_ & 4095) == 0 &&
            ((interrupt_ != nullptr && interrupt_->load(std::memory_order_relaxed) != 0) ||
             (cpuDeadline_ < kNoDeadline && ProcessCpuSeconds() >= cpuDeadline_))) {
            throw StepInterrupted{};
        }
    }

    std::uint64_t IndexBytes() const { return (innerHeads_.size() + leafHeads_.size()) * sizeof(NodeId); }
    void RehashInner(std::size_t buckets);
    void RehashLeaves(std::size_t buckets);

    std::uint64_t limit_;
    std::uint64_t bound_;
    Pool<Inner> inner_;
    Pool<Leaf> leaf_;
    Heads innerHeads_;
    Heads leafHeads_;
    int innerShift_ = 64;
    int leafShift_ = 64;
    std::array<NodeId, kMaxTreeLevel + 1> empty_{};
    std::unordered_map<NodeId, std::array<std::int32_t, 4>> faults_;
    bool inStep_ = false;
    bool collectWanted_ = false;
    std::int64_t collectionsInStep_ = 0;
    const std::atomic<int>* interrupt_ = nullptr;
    static constexpr double kNoDeadline = 1e300;
    double cpuDeadline_ = kNoDeadline;
    std::uint32_t sinceInterruptCheck_ = 0;
};

}  // namespace grove::hash
