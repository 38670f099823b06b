// A birth/survival rule whose variant is picked by the block's palette key:
// newborns take the largest diagonal state, and a survivor holding the one
// most frequent state (held at least three times) turns into the least
// frequent one.
#include <algorithm>
#include <array>
#include <cstdint>

#include "census.h"
#include "next_state.h"
#include "variants.h"
#include "grove/block.h"
#include "grove/int_math.h"

namespace grove {
namespace alder {
namespace {

constexpr bool HasFlag(std::uint16_t mask, int count) noexcept {
    return ((static_cast<unsigned>(mask) >> count) & 1u) != 0;
}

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

// Figures of a block whose nine states all lie in 0..255. The palette is
// read as its largest, smallest and middle state, and counted with
// byte-wise equality tests on the eight neighbours packed into one word.
constexpr std::uint64_t kEachByte = 0x0101010101010101u;
constexpr std::uint64_t kLow7Bits = 0x7F7F7F7F7F7F7F7Fu;

constexpr std::uint64_t PackedNeighbours(const Neighbourhood& b) noexcept {
    const Neighbours v = NeighboursOf(b);
    std::uint64_t packed = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        packed |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(v[i])) << (8 * i);
    }
    return packed;
}

// 0x80 in each byte of x that is 0 and 0 in the others; exact, as the sum
// never carries from one byte into the next.
constexpr std::uint64_t ZeroByteFlags(std::uint64_t x) noexcept {
    return ~(((x & kLow7Bits) + kLow7Bits) | x | kLow7Bits);
}

constexpr int CountByteFlags(std::uint64_t flags) noexcept {
    return static_cast<int>(((flags >> 7) * kEachByte) >> 56);
}

// How many of the nine cells hold the state.
constexpr int CellsHolding(CellState state, std::uint64_t packedNeighbours, CellState c) noexcept {
    const std::uint64_t everyByte = static_cast<std::uint64_t>(static_cast<std::uint32_t>(state)) * kEachByte;
    const std::uint64_t equal = ZeroByteFlags(packedNeighbours ^ everyByte);
    return CountByteFlags(equal) + (c == state ? 1 : 0);
}

// A palette of at most three valid states, with how many cells hold each;
// a state that is not there is held by no cell.
struct SmallPalette {
    bool fits;  // false: four or more states
    CellState largest, middle, smallest;
    int ofLargest, ofMiddle, ofSmallest;
};

// Selects rather than branches: what a block holds is anyone's guess in a
// running grid.
constexpr SmallPalette SmallPaletteOf(const Neighbourhood& b, int occupiedCells) noexcept {
    const std::array<CellState, 9> states = {b.nw, b.n, b.ne, b.w, b.c, b.e, b.sw, b.s, b.se};
    CellState largest = 0;
    CellState smallest = 256;
    for (const CellState state : states) {
        largest = std::max(largest, state);
        smallest = std::min(smallest, state != 0 ? state : 256);
    }
    CellState middle = 0;  // the largest state strictly between the two, if any
    for (const CellState state : states) {
        middle = std::max(middle, state > smallest && state < largest ? state : 0);
    }

    const std::uint64_t packed = PackedNeighbours(b);
    SmallPalette p{};
    p.largest = largest;
    p.middle = middle;
    p.smallest = smallest != largest ? smallest : 0;
    p.ofLargest = CellsHolding(largest, packed, b.c);
    p.ofMiddle = middle != 0 ? CellsHolding(middle, packed, b.c) : 0;
    p.ofSmallest = p.smallest != 0 ? CellsHolding(p.smallest, packed, b.c) : 0;
    // Any other state leaves some occupied cell uncounted.
    p.fits = p.ofLargest + p.ofMiddle + p.ofSmallest == occupiedCells;
    return p;
}

// One base-25 digit per state, the smallest first.
constexpr std::uint32_t KeyOf(const SmallPalette& p) noexcept {
    std::uint32_t key = 0;
    for (const CellState state : {p.smallest, p.middle, p.largest}) {
        const auto digit = static_cast<std::uint32_t>(state);
        key = state != 0 ? key * 25u + digit : key;
    }
    return key;
}


// The state a surviving cell of a small palette takes: the one most
// frequent state, held three times or more, turns into the least frequent.
constexpr CellState SurvivorOf(const SmallPalette& p, CellState c) noexcept {
    const int most = std::max({p.ofLargest, p.ofMiddle, p.ofSmallest});
    const int least =
        std::min({p.ofLargest, p.ofMiddle != 0 ? p.ofMiddle : 9, p.ofSmallest != 0 ? p.ofSmallest : 9});
    auto xorOfStatesHeld = [&p](int cells) {
        return (p.largest & AllOnesIf(p.ofLargest == cells)) ^ (p.middle & AllOnesIf(p.ofMiddle == cells)) ^
               (p.smallest & AllOnesIf(p.ofSmallest == cells));
    };
    return most > 2 && c == xorOfStatesHeld(most) ? xorOfStatesHeld(least) : c;
}

// A block whose variant matters.
CellState ValidStatesByVariant(const Neighbourhood& b, int occupied, CellState diagonal) noexcept {
    const int occupiedCells = occupied + (b.c != 0 ? 1 : 0);
    const SmallPalette p = SmallPaletteOf(b, occupiedCells);
    if (!p.fits) {
        // Seven or more states can wrap the key back into the table.
        if (occupiedCells >= 7) return ExactNextState(b);
        // Four to six valid states make a key of 16,954 or more: the default.
        // It keeps a cell only with two or three occupied neighbours, so then
        // each of the four or more states is held once, and c stays.
        static_assert(kB3S23.survival == ((1u << 2) | (1u << 3)));
        const std::uint16_t flags = b.c == 0 ? kB3S23.birth : kB3S23.survival;
        return HasFlag(flags, occupied) ? (b.c == 0 ? diagonal : b.c) : 0;
    }
    const Variant variant = VariantForKey(KeyOf(p));
    const std::uint16_t flags = b.c == 0 ? variant.birth : variant.survival;
    return HasFlag(flags, occupied) ? (b.c == 0 ? diagonal : SurvivorOf(p, b.c)) : 0;
}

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

CellState ByteNextState(const Neighbourhood& b) noexcept {
    const int occupied = OccupiedCount(b);
    const CellState diagonal = DiagonalMaximum(b);
    // Every variant, the default included, births on three occupied
    // neighbours and not below, and keeps no cell below two; a birth with no
    // diagonal neighbour leaves 0 whatever the variant. One branch then
    // parts the blocks whose variant matters from the rest.
    const bool variantMatters = b.c == 0 ? occupied > 3 && diagonal != 0 : occupied >= 2;
    if (variantMatters) return ValidStatesByVariant(b, occupied, diagonal);
    return b.c == 0 && occupied == 3 ? diagonal : 0;
}

}  // namespace alder

CellState NextState(std::int32_t /*generation*/, const Neighbourhood& b) noexcept {
    return AllStatesAreBytes(b) ? alder::ByteNextState(b) : alder::ExactNextState(b);
}

}  // namespace grove
