#include "engine/hash_node_store.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace grove::hash {

namespace {

constexpr std::size_t kMinBuckets = std::size_t{1} << 12;
// Reserved blocks up to this size are mapped in small pages.
constexpr std::size_t kSmallMost = std::size_t{256} << 10;

}  // namespace

Reservation::Reservation(std::size_t bytes) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    // A young store's index: the first write of a huge page clears all 2 MiB
    // of it, more than a short run spends on its work, and a block this
    // small misses the TLB little (a larger one, read at random, slows a
    // long run).
    if (bytes <= kSmallMost) {
        Map(std::max<std::size_t>(bytes, 1));
        data_ = base_;
        return;
    }
    // Over by one huge page, so that the block can start on a boundary.
    Map((bytes + kHuge - 1) / kHuge * kHuge + kHuge);
    const std::uintptr_t aligned = (reinterpret_cast<std::uintptr_t>(base_) + kHuge - 1) & ~(kHuge - 1);
    data_ = reinterpret_cast<void*>(aligned);
    madvise(data_, bytes_ - kHuge, MADV_HUGEPAGE);  // best effort
}

void Reservation::Map(std::size_t bytes) {
    bytes_ = bytes;
    base_ = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base_ == MAP_FAILED) {
        base_ = nullptr;
        throw std::bad_alloc();
    }
}

Reservation::~Reservation() {
    if (base_ != nullptr) munmap(base_, bytes_);
}

void Heads::Assign(std::size_t n, NodeId value) {
    // An index no larger than one held before reuses its pages: a fresh one
    // is faulted in and zeroed again at every collection.
    if (n > capacity_) {
        space_.reset();  // the old index first: two large ones at once would double the peak
        space_ = std::make_unique<Reservation>(n * sizeof(NodeId));
        heads_ = static_cast<NodeId*>(space_->data());
        capacity_ = n;
    }
    size_ = n;
    std::fill_n(heads_, n, value);
}

NodeStore::NodeStore(std::uint64_t limit, std::uint64_t firstCollection)
    : limit_(limit), bound_(std::min(limit, std::max<std::uint64_t>(firstCollection, 1))) {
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
}

void NodeStore::CollectInStep(NodeId root, int rootLevel, std::span<const std::pair<NodeId, int>> held) {
    // The step fills the store again: an index kept at its size is not
    // grown back, rehashing everything at each doubling.
    Collect(root, rootLevel, true, held, innerHeads_.size());
    ++collectionsInStep_;
    if (LiveBytes() <= bound_ / 2) return;
    if (bound_ >= limit_) throw MemoryFull{};
    RaiseBound();
}

void NodeStore::Collect(NodeId root, int rootLevel, bool keepMemo, std::span<const std::pair<NodeId, int>> held,
                        std::size_t minBuckets) {
    collectWanted_ = false;
    // Mark from the root (and the empties, which Step compares against).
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
    push(root, rootLevel);
    for (const auto& [id, level] : held) push(id, level);
    while (!stack.empty()) {
        const auto [id, level] = stack.back();
        stack.pop_back();
        const Inner n = inner_[id];
        for (const NodeId c : n.child) push(c, level - 1);
        if (keepMemo && n.result != kNone) push(n.result, level - 1);
    }
    // Sweep.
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
    RehashInner(std::max({std::bit_ceil(inner_.Live() * 2), kMinBuckets, minBuckets}));
    RehashLeaves(std::max<std::size_t>(std::bit_ceil(leaf_.Live() - kTwoStateLeaves), kMinBuckets));
}

// At most one node per bucket on average; each index sized to its own nodes.
void NodeStore::RehashInner(std::size_t buckets) {
    // The hash's top bits pick the bucket, so the count must be a power of two: 4096 gives a shift
    // of 52.
    innerShift_ = 64 - std::countr_zero(buckets);
    innerHeads_.Assign(buckets, kNone);
    for (NodeId id = 0; id < inner_.Slots(); ++id) {
        Inner& n = inner_[id];
        // A free slot's next links the free list and must stay untouched.
        if (n.level == 0) continue;
        NodeId& head = innerHeads_[HashInner(n.level, n.child) >> innerShift_];
        n.next = head;
        head = id;
    }
}

void NodeStore::RehashLeaves(std::size_t buckets) {
    leafShift_ = 64 - std::countr_zero(buckets);
    leafHeads_.Assign(buckets, kNone);
    for (NodeId id = kTwoStateLeaves; id < leaf_.Slots(); ++id) {
        Leaf& n = leaf_[id];
        if (n.status == LeafStatus::Free) continue;
        NodeId& head = leafHeads_[HashLeaf(n.cell) >> leafShift_];
        n.next = head;
        head = id;
    }
}

}  // namespace grove::hash
