// Rule results remembered by their whole input: the nine byte states of a
// block and, for a rule that reads it, the generation. Only for a rule that
// ignores the position, which is then a pure function of that input, so a
// hit gives exactly what the call would. Direct-mapped and per thread:
// a miss just calls the rule and takes the slot.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace grove::tile {

// A block as the memo keys it: states nw..ne, w..e, s-row's first two in
// low (a byte each), the last (se) in high.
struct BlockKey {
    std::uint64_t low = 0;
    std::uint32_t high = 0;
};

class CallMemo {
public:
    // Slots (a power of two): many where an engine lives long, as under a
    // rule that ignores the generation; few where results last a generation
    // and engines are made often, as a census makes them for small patterns.
    static constexpr int kLongLivedBits = 15;
    static constexpr int kShortLivedBits = 12;

    // Allocated at the first use: most engines never call the rule.
    void Reserve(int bits) {
        if (tables_) return;
        tables_ = std::make_unique<Tables>();
        tables_->slots = std::make_unique<Slot[]>(std::size_t{1} << bits);
        shift_ = 64 - bits;
    }

    // generation: 0 for a rule that ignores it. Sets value on a hit.
    bool Find(const BlockKey& key, std::uint32_t generation, std::uint8_t& value) const {
        if (const int b = TwoStateIndex(key); b >= 0) {
            const TwoStateSlot& t = tables_->twoStates[static_cast<std::size_t>(b)];
            if (t.tag != (generation | kUsedTwoState)) return false;
            value = t.value;
            return true;
        }
        const Slot& s = tables_->slots[Index(key, generation)];
        const std::uint64_t tag = Tag(key, generation);
        if (s.low != key.low || (s.tag & kTagMask) != tag) return false;
        value = static_cast<std::uint8_t>(s.tag >> kValueShift);
        return true;
    }

    // Only results that are states are kept: an error is never served.
    void Keep(const BlockKey& key, std::uint32_t generation, std::uint8_t value) {
        if (const int b = TwoStateIndex(key); b >= 0) {
            tables_->twoStates[static_cast<std::size_t>(b)] = {generation | kUsedTwoState, value};
            return;
        }
        Slot& s = tables_->slots[Index(key, generation)];
        s.low = key.low;
        s.tag = Tag(key, generation) | (std::uint64_t{value} << kValueShift);
    }

private:
    // tag: se in bits 0-7, the generation in 8-39, a used flag at 40, the value in 48-55.
    static constexpr std::uint64_t kUsed = std::uint64_t{1} << 40;
    static constexpr int kValueShift = 48;
    static constexpr std::uint64_t kTagMask = (std::uint64_t{1} << kValueShift) - 1;
    struct Slot {
        std::uint64_t low = 0;
        std::uint64_t tag = 0;
    };

    // Blocks of 0s and 1s, the commonest, each have a slot of their own.
    struct TwoStateSlot {
        std::uint64_t tag = 0;  // the generation, and a used flag
        std::uint8_t value = 0;
    };
    static constexpr std::uint64_t kUsedTwoState = std::uint64_t{1} << 32;

    // Bit k of the result is the k-th cell of the block in reading order;
    // -1 when a state is above 1.
    static int TwoStateIndex(const BlockKey& key) {
        constexpr std::uint64_t kAboveOne = 0xfefefefefefefefeULL;
        if ((key.low & kAboveOne) != 0 || key.high > 1) return -1;
        // The 0/1 bytes of a row of three, gathered to three bits.
        auto row = [](std::uint64_t w) { return static_cast<int>(((w & 0x010101u) * 0x4081u) >> 14) & 7; };
        return row(key.low) | row(key.low >> 24) << 3 | row(key.low >> 48 | std::uint64_t{key.high} << 16) << 6;
    }
    static std::uint64_t Tag(const BlockKey& key, std::uint32_t generation) {
        return std::uint64_t{key.high & 0xffu} | (std::uint64_t{generation} << 8) | kUsed;
    }
    std::size_t Index(const BlockKey& key, std::uint32_t generation) const {
        std::uint64_t h = key.low ^ ((std::uint64_t{key.high} | (std::uint64_t{generation} << 8)) * 0xc2b2ae3d27d4eb4fULL);
        h *= 0x9e3779b97f4a7c15ULL;
        return static_cast<std::size_t>(h >> shift_);
    }

    struct Tables {
        std::array<TwoStateSlot, 512> twoStates{};
        std::unique_ptr<Slot[]> slots;
    };
    std::unique_ptr<Tables> tables_;
    int shift_ = 64;
};

}  // namespace grove::tile
