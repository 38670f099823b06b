// Figures of a block that several rules form: the neighbours as an array,
// the occupied count, the neighbours sorted by fixed networks, and the range
// test that sends a block to a rule's path for valid states.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "grove/rule.h"

namespace grove {

using Neighbours = std::array<CellState, 8>;

// The eight neighbours in row-major order: nw, n, ne, w, e, sw, s, se.
constexpr Neighbours NeighboursOf(const Neighbourhood& b) noexcept {
    return {b.nw, b.n, b.ne, b.w, b.e, b.sw, b.s, b.se};
}

// Number of the eight neighbours whose state is not 0.
constexpr int OccupiedCount(const Neighbourhood& b) noexcept {
    return (b.nw != 0) + (b.n != 0) + (b.ne != 0) + (b.w != 0) + (b.e != 0) + (b.sw != 0) + (b.s != 0) +
           (b.se != 0);
}

// Four values, largest first.
using Four = std::array<CellState, 4>;

namespace detail {

// The positions one comparator of a network orders.
struct Comparator {
    std::size_t first, second;
};

template <bool Descending, std::size_t N>
[[gnu::always_inline]] constexpr void CompareSwap(std::array<CellState, N>& v, Comparator p) noexcept {
    const CellState a = v[p.first];
    const CellState b = v[p.second];
    const bool swap = Descending ? a < b : b < a;
    v[p.first] = swap ? b : a;
    v[p.second] = swap ? a : b;
}

// Every comparator written out by the fold, so that no compiler keeps the
// network as a loop over its table, and always inlined, so that no compiler
// leaves it a call with the values in memory.
template <bool Descending, std::size_t N, std::size_t M, std::size_t... I>
[[gnu::always_inline]] constexpr std::array<CellState, N> Network(std::array<CellState, N> v, const std::array<Comparator, M>& comparators,
                                           std::index_sequence<I...>) noexcept {
    (CompareSwap<Descending>(v, comparators[I]), ...);
    return v;
}

template <bool Descending, std::size_t N, std::size_t M>
[[gnu::always_inline]] constexpr std::array<CellState, N> Network(const std::array<CellState, N>& v,
                                           const std::array<Comparator, M>& comparators) noexcept {
    return Network<Descending>(v, comparators, std::make_index_sequence<M>{});
}

// The optimal 19-comparator network for eight values.
inline constexpr std::array<Comparator, 19> kEightSort = {{{0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6},
                                                           {3, 7}, {0, 1}, {2, 3}, {4, 5}, {6, 7}, {2, 4}, {3, 5},
                                                           {1, 4}, {3, 6}, {1, 2}, {3, 4}, {5, 6}}};

// The optimal 5-comparator network for four values.
inline constexpr std::array<Comparator, 5> kFourSort = {{{0, 1}, {2, 3}, {0, 2}, {1, 3}, {1, 2}}};

// The odd-even merge of two sorted lists of four (9 comparators).
inline constexpr std::array<Comparator, 9> kFourFourMerge = {
    {{0, 4}, {1, 5}, {2, 6}, {3, 7}, {2, 4}, {3, 5}, {1, 2}, {3, 4}, {5, 6}}};

}  // namespace detail

// The eight neighbour states, largest first (equal values kept as often as they occur).
constexpr Neighbours SortedDescending(const Neighbourhood& b) noexcept {
    return detail::Network<true>(NeighboursOf(b), detail::kEightSort);
}

// The eight neighbour states, smallest first.
constexpr Neighbours SortedAscending(const Neighbourhood& b) noexcept {
    return detail::Network<false>(NeighboursOf(b), detail::kEightSort);
}

// Any four values, largest first.
constexpr Four SortedFourDescending(const Four& v) noexcept { return detail::Network<true>(v, detail::kFourSort); }

// The orthogonal neighbours n, w, e, s, largest first.
constexpr Four OrthogonalsDescending(const Neighbourhood& b) noexcept {
    return SortedFourDescending({b.n, b.w, b.e, b.s});
}

// The diagonal neighbours nw, ne, sw, se, largest first.
constexpr Four DiagonalsDescending(const Neighbourhood& b) noexcept {
    return SortedFourDescending({b.nw, b.ne, b.sw, b.se});
}

// The four largest of 0 and four values given largest first: a negative
// value gives way to the 0, so for states 0..255 this is the list itself.
constexpr Four TopFourWithZero(const Four& descending) noexcept {
    Four top{};
    CellState carried = 0;
    for (unsigned i = 0; i < 4; ++i) {
        top[i] = descending[i] < carried ? carried : descending[i];
        carried = descending[i] < carried ? descending[i] : carried;
    }
    return top;
}

// Two lists of four, each largest first, merged into one list of eight,
// largest first (odd-even merge, 9 comparators). With the orthogonal and
// diagonal lists this gives SortedDescending at the cost of the merge.
constexpr Neighbours MergedDescending(const Four& x, const Four& y) noexcept {
    return detail::Network<true>(Neighbours{x[0], x[1], x[2], x[3], y[0], y[1], y[2], y[3]}, detail::kFourFourMerge);
}

// True when all nine states of the block lie in 0..255: the one test by which
// a rule with a fast path sends the block to ByteNextState, and every other
// block to ExactNextState, which is exact for any 32-bit values.
constexpr bool AllStatesAreBytes(const Neighbourhood& b) noexcept {
    const CellState any = b.nw | b.n | b.ne | b.w | b.c | b.e | b.sw | b.s | b.se;
    return static_cast<std::uint32_t>(any) <= 255u;
}

}  // namespace grove
