/*
 * Gives each rule string a plain function pointer by pairing a numbered slot's table with the
 * SlotRule instance compiled for that number. Make hands out a live rule with the same key or
 * fills a free slot, the destructor frees the slot, and TableOf goes back from a pointer to its
 * table. The registry's mutex orders these three, but rule calls take no lock, so a table has to
 * stay unchanged while its slot is in use.
 */
#include "rule/built_rule.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace grove {

namespace {

// More rules than this alive at once in one process are refused.
constexpr std::size_t kSlots = 256;

struct SlotTable {
    // By (c << 8 | neighbour mask) for c 0 and 1; from odd generations
    // `odd` when the rule strobes (a plane form).
    std::array<std::uint8_t, 512> next{};
    std::array<std::uint8_t, 512> odd{};
    bool strobes = false;
    std::int32_t states = 2;
};

void Fill(std::array<std::uint8_t, 512>& next, const ParsedRule& parsed) {
    for (unsigned mask = 0; mask < 256; ++mask) {
        next[mask] = static_cast<std::uint8_t>(NextOf(parsed, 0, mask));
        next[256 | mask] = static_cast<std::uint8_t>(NextOf(parsed, 1, mask));
    }
}

// Written only while its slot is free, under the registry's lock.
std::array<SlotTable, kSlots> gTables;

template <std::size_t K>
std::int32_t GROVE_CALL SlotRule(GROVE_CARULE_PARAMS) {
    (void)col, (void)row;
    const SlotTable& t = gTables[K];
    const std::array<std::uint8_t, 512>& next = t.strobes && (generation & 1) != 0 ? t.odd : t.next;
    // Only state 1 sets a bit, with nw as bit 0; a neighbour that is ageing (2 and up) counts as
    // dead.
    const unsigned mask = static_cast<unsigned>(nw == 1) | static_cast<unsigned>(n == 1) << kN |
                          static_cast<unsigned>(ne == 1) << kNe | static_cast<unsigned>(w == 1) << kW |
                          static_cast<unsigned>(e == 1) << kE | static_cast<unsigned>(sw == 1) << kSw |
                          static_cast<unsigned>(s == 1) << kS | static_cast<unsigned>(se == 1) << kSe;
    // State 1 reads the upper half: with mask 7 the index is 256 + 7 = 263.
    if (c == 0 || c == 1) return next[static_cast<unsigned>(c) << 8 | mask];
    // With 4 states, 2 becomes 3 and 3 becomes 0, whatever the neighbours are.
    if (c > 1 && c < t.states) return c + 1 < t.states ? c + 1 : 0;
    return next[mask];  // out of range: dead
}

template <std::size_t... K>
constexpr std::array<RuleFn, kSlots> SlotFunctions(std::index_sequence<K...>) {
    // Entry K is SlotRule<K>, so one slot number indexes both gTables and kSlotFns.
    return {&SlotRule<K>...};
}
constexpr std::array<RuleFn, kSlots> kSlotFns = SlotFunctions(std::make_index_sequence<kSlots>{});

struct Registry {
    std::mutex lock;
    std::array<bool, kSlots> used{};
    std::array<std::string, kSlots> key;
    // Weak, since a strong pointer here would keep every rule alive and no slot would ever come
    // free.
    std::array<std::weak_ptr<const BuiltRule>, kSlots> owner;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;  // outlives rules destroyed at exit
    return *registry;
}

}  // namespace

std::shared_ptr<const BuiltRule> BuiltRule::Make(const ParsedRule& parsed) {
    return Make(parsed, parsed.canonical, parsed, std::nullopt);
}

std::shared_ptr<const BuiltRule> BuiltRule::MakePlaneForm(const ParsedRule& parsed) {
    const std::optional<PlaneForm> form = PlaneFormOf(parsed);
    if (!form) return nullptr;
    // The suffix keeps the plane form from sharing a slot with the plain rule, whose key is the
    // bare canonical string.
    return Make(parsed, parsed.canonical + " on the plane", form->even, form->odd);
}

std::shared_ptr<const BuiltRule> BuiltRule::Make(const ParsedRule& named, const std::string& key, const ParsedRule& even,
                                                 const std::optional<ParsedRule>& odd) {
    Registry& r = TheRegistry();
    std::lock_guard hold(r.lock);
    for (std::size_t k = 0; k < kSlots; ++k) {
        if (!r.used[k] || r.key[k] != key) continue;
        // This fails when the last owner is gone but its destructor still waits for the lock; the
        // search then goes on and a fresh slot is taken.
        if (auto live = r.owner[k].lock()) return live;
    }
    for (std::size_t k = 0; k < kSlots; ++k) {
        if (r.used[k]) continue;
        SlotTable& t = gTables[k];
        t.states = even.states;
        Fill(t.next, even);
        t.strobes = odd.has_value();
        // Without an odd rule, entries of an earlier occupant may remain in t.odd; strobes,
        // already false, keeps SlotRule from reading them.
        if (odd) Fill(t.odd, *odd);
        std::shared_ptr<const BuiltRule> made(new BuiltRule(named, static_cast<int>(k), kSlotFns[k], odd.has_value()));
        r.used[k] = true;
        r.key[k] = key;
        r.owner[k] = made;
        return made;
    }
    throw PluginError("more than " + std::to_string(kSlots) + " rule strings in use at once");
}

std::optional<BuiltRule::Table> BuiltRule::TableOf(RuleFn fn) {
    Registry& r = TheRegistry();
    std::lock_guard hold(r.lock);
    for (std::size_t k = 0; k < kSlots; ++k) {
        if (kSlotFns[k] != fn || !r.used[k] || gTables[k].strobes) continue;
        return Table{gTables[k].next, gTables[k].states};
    }
    return std::nullopt;
}

BuiltRule::~BuiltRule() {
    Registry& r = TheRegistry();
    std::lock_guard hold(r.lock);
    // Key and owner stay behind, so lookups have to test used first. The mutex is not recursive:
    // the last reference must not be dropped while holding it.
    r.used[static_cast<std::size_t>(slot_)] = false;
}

}  // namespace grove
