#include "rule/table_rule.h"

#include <array>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "memory_budget.h"

namespace grove {

namespace {

// Live rule-file rules of one layout at once in one process.
constexpr std::size_t kSlots = 64;
// A flat table of at most this many entries (a byte each) replaces the tree.
constexpr int kFlatBits = 20;

enum Layout { kMooreFlat, kVonNeumannFlat, kMooreTree, kVonNeumannTree, kLayouts };

struct Slot {
    const std::uint32_t* entries = nullptr;
    const std::uint8_t* flat = nullptr;
    const RuleTree* tree = nullptr;
    std::uint32_t root = 0;
    unsigned bits = 1;  // per state in a flat index
    // A state with any of these bits set is outside the table's width.
    std::uint32_t outside = 0;
};

// Written only while its slot is free, under the registry's lock.
std::array<std::array<Slot, kSlots>, kLayouts> gSlots;

inline std::uint32_t U(std::int32_t v) { return static_cast<std::uint32_t>(v); }

template <int L, std::size_t K>
std::int32_t GROVE_CALL SlotRule(GROVE_CARULE_PARAMS) {
    (void)generation, (void)col, (void)row;
    const Slot& t = gSlots[L][K];
    if (((U(nw) | U(n) | U(ne) | U(w) | U(c) | U(e) | U(sw) | U(s) | U(se)) & t.outside) != 0) {
        return t.tree->Next({nw, n, ne, w, c, e, sw, s, se});
    }
    if constexpr (L == kMooreFlat) {
        const unsigned b = t.bits;
        std::uint32_t i = U(nw);
        for (const std::int32_t v : {ne, sw, se, n, w, e, s, c}) i = i << b | U(v);
        return t.flat[i];
    } else if constexpr (L == kVonNeumannFlat) {
        const unsigned b = t.bits;
        return t.flat[(((U(n) << b | U(w)) << b | U(e)) << b | U(s)) << b | U(c)];
    } else if constexpr (L == kMooreTree) {
        const std::uint32_t* x = t.entries;
        std::uint32_t i = x[t.root + U(nw)];
        i = x[i + U(ne)];
        i = x[i + U(sw)];
        i = x[i + U(se)];
        i = x[i + U(n)];
        i = x[i + U(w)];
        i = x[i + U(e)];
        i = x[i + U(s)];
        return static_cast<std::int32_t>(x[i + U(c)]);
    } else {
        const std::uint32_t* x = t.entries;
        std::uint32_t i = x[t.root + U(n)];
        i = x[i + U(w)];
        i = x[i + U(e)];
        i = x[i + U(s)];
        return static_cast<std::int32_t>(x[i + U(c)]);
    }
}

template <int L, std::size_t... K>
constexpr std::array<RuleFn, kSlots> SlotFunctions(std::index_sequence<K...>) {
    return {&SlotRule<L, K>...};
}
constexpr std::array<std::array<RuleFn, kSlots>, kLayouts> kSlotFns = {
    SlotFunctions<kMooreFlat>(std::make_index_sequence<kSlots>{}),
    SlotFunctions<kVonNeumannFlat>(std::make_index_sequence<kSlots>{}),
    SlotFunctions<kMooreTree>(std::make_index_sequence<kSlots>{}),
    SlotFunctions<kVonNeumannTree>(std::make_index_sequence<kSlots>{}),
};

struct Registry {
    std::mutex lock;
    std::array<std::array<bool, kSlots>, kLayouts> used{};
    std::array<std::array<std::string, kSlots>, kLayouts> key;
    std::array<std::array<std::weak_ptr<const TableRule>, kSlots>, kLayouts> owner;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;  // outlives rules destroyed at exit
    return *registry;
}

unsigned BitsPerState(const RuleTree& tree) {
    unsigned bits = 0;
    while ((1u << bits) < tree.width) ++bits;
    return bits;
}

// Every block's next state, indexed by the states in the tree's order. A
// node's entries fill one run of the table; a node met again (identical
// nodes are kept once, so most are) copies its first run.
class FlatFiller {
public:
    FlatFiller(const RuleTree& tree, unsigned bits, std::uint8_t* flat) : tree_(tree), bits_(bits), flat_(flat) {}
    void Fill() { Fill(0, tree_.root, 0); }

private:
    void Fill(int level, std::uint32_t at, std::uint64_t start) {
        const bool last = level + 1 == tree_.Levels();
        const std::uint64_t run = std::uint64_t{1} << (bits_ * static_cast<unsigned>(tree_.Levels() - level));
        if (!last) {
            const auto [first, added] = filled_.try_emplace(std::uint64_t{at} << 4 | static_cast<unsigned>(level), start);
            if (!added) {
                std::memcpy(flat_ + start, flat_ + first->second, static_cast<std::size_t>(run));
                return;
            }
        }
        const std::uint64_t step = run >> bits_;
        for (std::uint32_t v = 0; v < tree_.width; ++v) {
            const std::uint32_t next = tree_.entries[at + v];
            if (last) {
                flat_[start + v] = static_cast<std::uint8_t>(next);
            } else {
                Fill(level + 1, next, start + v * step);
            }
        }
    }

    const RuleTree& tree_;
    unsigned bits_;
    std::uint8_t* flat_;
    std::unordered_map<std::uint64_t, std::uint64_t> filled_;  // (node, level): where its run starts
};

}  // namespace

TableRule::TableRule(RuleFile file, int layout, int slot, RuleFn slotFn)
    : file_(std::move(file)), layout_(layout), slot_(slot), fn_(slotFn) {}

std::shared_ptr<const TableRule> TableRule::Make(RuleFile file, const std::string& key) {
    const bool moore = file.tree.neighbours == TreeNeighbours::kMoore;
    const unsigned bits = BitsPerState(file.tree);
    const bool flat = bits * static_cast<unsigned>(file.tree.Levels()) <= kFlatBits;
    const int layout = flat ? (moore ? kMooreFlat : kVonNeumannFlat) : (moore ? kMooreTree : kVonNeumannTree);
    Registry& r = TheRegistry();
    std::lock_guard hold(r.lock);
    const auto L = static_cast<std::size_t>(layout);
    for (std::size_t k = 0; k < kSlots; ++k) {
        if (!r.used[L][k] || r.key[L][k] != key) continue;
        if (auto live = r.owner[L][k].lock()) return live;
    }
    for (std::size_t k = 0; k < kSlots; ++k) {
        if (r.used[L][k]) continue;
        std::shared_ptr<TableRule> made(new TableRule(std::move(file), layout, static_cast<int>(k), kSlotFns[L][k]));
        if (flat) {
            const std::uint64_t size = std::uint64_t{1} << (bits * static_cast<unsigned>(made->tree().Levels()));
            CheckMemoryBudget(size, "the flat table of " + made->file_.name);
            // Left unset: the fill writes every byte once.
            made->flat_.reset(new std::uint8_t[static_cast<std::size_t>(size)]);
            FlatFiller(made->tree(), bits, made->flat_.get()).Fill();
        }
        Slot& slot = gSlots[L][k];
        slot = Slot{made->tree().entries.data(), made->flat_.get(), &made->tree(), made->tree().root, bits,
                    ~(made->tree().width - 1)};
        r.used[L][k] = true;
        r.key[L][k] = key;
        r.owner[L][k] = made;
        return made;
    }
    throw PluginError("more than " + std::to_string(kSlots) + " rules from rule files of this kind in use at once");
}

TableRule::~TableRule() {
    Registry& r = TheRegistry();
    std::lock_guard hold(r.lock);
    r.used[static_cast<std::size_t>(layout_)][static_cast<std::size_t>(slot_)] = false;
}

}  // namespace grove
