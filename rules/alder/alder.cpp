// A birth/survival rule whose variant is picked by the block's palette key:
// newborns take the largest diagonal state, and a survivor holding the one
// most frequent state (held at least three times) turns into the least
// frequent one.
#include <algorithm>
#include <array>
#include <cstdint>

#include "alder/census.h"
#include "alder/next_state.h"
#include "alder/variants.h"
#include "grove/block.h"
#include "grove/int_math.h"

namespace grove {
namespace alder {
namespace {

constexpr bool HasFlag(std::uint16_t mask, int count) noexcept { return ((mask >> count) & 1u) != 0; }

constexpr CellState DiagonalMaximum(const Neighbourhood& b) noexcept {
    return std::max(std::max(b.nw, b.ne), std::max(b.sw, b.se));
}

// The fast path leans on what every variant shares, default included: no
// birth below three occupied neighbours and always a birth on three, no
// survival below two.
constexpr bool EveryVariantBirthsOnThreeOnly(const Variant& v) noexcept {
    return (v.birth & 0b1111u) == 0b1000u && (v.survival & 0b11u) == 0 && v.birth < (1u << 9) &&
           v.survival < (1u << 9);
}
static_assert(std::all_of(kVariantTable.begin(), kVariantTable.end(), EveryVariantBirthsOnThreeOnly));
static_assert(EveryVariantBirthsOnThreeOnly(kB3S23));

}  // namespace

CellState ExactNextState(const Neighbourhood& b) noexcept {
    const Census census = TakeCensus(b);
    const Variant variant = VariantForKey(census.key);
    if (b.c == 0) return HasFlag(variant.birth, census.occupied) ? DiagonalMaximum(b) : 0;
    if (!HasFlag(variant.survival, census.occupied)) return 0;

    // c is not 0, so the palette has at least one entry.
    std::array<CellState, 10> xorByMultiplicity{};
    int smallest = 9;
    int largest = 1;
    for (int i = 0; i < census.size; ++i) {
        const PaletteEntry& entry = census.palette[static_cast<std::size_t>(i)];
        xorByMultiplicity[static_cast<std::size_t>(entry.multiplicity)] ^= entry.state;
        smallest = std::min(smallest, entry.multiplicity);
        largest = std::max(largest, entry.multiplicity);
    }
    if (largest > 2 && b.c == xorByMultiplicity[static_cast<std::size_t>(largest)]) {
        return xorByMultiplicity[static_cast<std::size_t>(smallest)];
    }
    return b.c;
}

CellState ValidStatesNextState(const Neighbourhood& b) noexcept { return ExactNextState(b); }

}  // namespace alder

CellState NextState(std::int32_t /*generation*/, const Neighbourhood& b) noexcept {
    const auto all = static_cast<std::uint32_t>(b.nw) | static_cast<std::uint32_t>(b.n) |
                     static_cast<std::uint32_t>(b.ne) | static_cast<std::uint32_t>(b.w) |
                     static_cast<std::uint32_t>(b.c) | static_cast<std::uint32_t>(b.e) |
                     static_cast<std::uint32_t>(b.sw) | static_cast<std::uint32_t>(b.s) |
                     static_cast<std::uint32_t>(b.se);
    return all <= 255u ? alder::ValidStatesNextState(b) : alder::ExactNextState(b);
}

}  // namespace grove
