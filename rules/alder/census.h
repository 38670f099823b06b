// The census of a block: its palette (distinct non-zero states, largest
// first) with how many of the nine cells hold each, the palette key and the
// occupied count. Exact for any 32-bit states; the rule's fast path for
// blocks of valid states must agree with it.
#pragma once

#include <array>
#include <cstdint>

#include "grove/block.h"
#include "grove/int_math.h"
#include "grove/rule.h"

namespace grove::alder {

struct PaletteEntry {
    CellState state;
    int multiplicity;

    friend constexpr bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

struct Census {
    std::array<PaletteEntry, 9> palette{};  // the first `size` entries, state descending
    int size = 0;
    std::uint32_t key = 0;
    int occupied = 0;
};

// The nine states of the block, largest first: the sorted neighbours with c
// merged in.
constexpr std::array<CellState, 9> BlockDescending(const Neighbourhood& b) noexcept {
    const Neighbours sorted = SortedDescending(b);
    std::array<CellState, 9> all{};
    std::size_t from = 0;
    bool placed = false;
    for (std::size_t to = 0; to < all.size(); ++to) {
        if (!placed && (from == sorted.size() || b.c >= sorted[from])) {
            all[to] = b.c;
            placed = true;
        } else {
            all[to] = sorted[from++];
        }
    }
    return all;
}

// Base-25 digits from the smallest state up, so the largest state is the
// last digit; the sum wraps modulo 2^32 and a negative state adds its
// two's-complement value.
constexpr std::uint32_t PaletteKey(const Census& census) noexcept {
    std::uint32_t key = 0;
    for (int i = census.size - 1; i >= 0; --i) {
        const CellState state = census.palette[static_cast<std::size_t>(i)].state;
        key = static_cast<std::uint32_t>(WrapAdd(WrapMul(static_cast<std::int32_t>(key), 25), state));
    }
    return key;
}

constexpr Census TakeCensus(const Neighbourhood& b) noexcept {
    Census census;
    for (const CellState state : BlockDescending(b)) {
        if (state == 0) continue;
        if (census.size > 0 && census.palette[static_cast<std::size_t>(census.size - 1)].state == state) {
            ++census.palette[static_cast<std::size_t>(census.size - 1)].multiplicity;
        } else {
            census.palette[static_cast<std::size_t>(census.size++)] = {state, 1};
        }
    }
    census.key = PaletteKey(census);
    census.occupied = OccupiedCount(b);
    return census;
}

}  // namespace grove::alder
