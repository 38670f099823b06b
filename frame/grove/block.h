// Figures of a block that several rules form: the neighbours as an array,
// the occupied count, and the neighbours sorted by a fixed network.
#pragma once

#include <array>
#include <cstdint>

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

namespace detail {

template <bool Descending>
constexpr void CompareSwap(Neighbours& v, int i, int j) noexcept {
    const CellState a = v[static_cast<unsigned>(i)];
    const CellState b = v[static_cast<unsigned>(j)];
    const bool swap = Descending ? a < b : b < a;
    v[static_cast<unsigned>(i)] = swap ? b : a;
    v[static_cast<unsigned>(j)] = swap ? a : b;
}

// The optimal 19-comparator network for eight values.
template <bool Descending>
constexpr Neighbours SortedBy(Neighbours v) noexcept {
    constexpr int kPairs[19][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6},
                                   {3, 7}, {0, 1}, {2, 3}, {4, 5}, {6, 7}, {2, 4}, {3, 5},
                                   {1, 4}, {3, 6}, {1, 2}, {3, 4}, {5, 6}};
    for (const auto& p : kPairs) CompareSwap<Descending>(v, p[0], p[1]);
    return v;
}

}  // namespace detail

// The eight neighbour states, largest first (equal values kept as often as they occur).
constexpr Neighbours SortedDescending(const Neighbourhood& b) noexcept {
    return detail::SortedBy<true>(NeighboursOf(b));
}

// The eight neighbour states, smallest first.
constexpr Neighbours SortedAscending(const Neighbourhood& b) noexcept {
    return detail::SortedBy<false>(NeighboursOf(b));
}

// Four values, largest first.
using Four = std::array<CellState, 4>;

namespace detail {

// The optimal 5-comparator network for four values.
constexpr Four SortedFourDescending(Four v) noexcept {
    constexpr int kPairs[5][2] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}, {1, 2}};
    for (const auto& p : kPairs) {
        const CellState a = v[static_cast<unsigned>(p[0])];
        const CellState b = v[static_cast<unsigned>(p[1])];
        v[static_cast<unsigned>(p[0])] = a < b ? b : a;
        v[static_cast<unsigned>(p[1])] = a < b ? a : b;
    }
    return v;
}

}  // namespace detail

// The orthogonal neighbours n, w, e, s, largest first.
constexpr Four OrthogonalsDescending(const Neighbourhood& b) noexcept {
    return detail::SortedFourDescending({b.n, b.w, b.e, b.s});
}

// The diagonal neighbours nw, ne, sw, se, largest first.
constexpr Four DiagonalsDescending(const Neighbourhood& b) noexcept {
    return detail::SortedFourDescending({b.nw, b.ne, b.sw, b.se});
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
    Neighbours v = {x[0], x[1], x[2], x[3], y[0], y[1], y[2], y[3]};
    constexpr int kPairs[9][2] = {{0, 4}, {1, 5}, {2, 6}, {3, 7}, {2, 4}, {3, 5}, {1, 2}, {3, 4}, {5, 6}};
    for (const auto& p : kPairs) detail::CompareSwap<true>(v, p[0], p[1]);
    return v;
}

// True when all nine states of the block lie in 0..255.
constexpr bool AllStatesAreBytes(const Neighbourhood& b) noexcept {
    const CellState any = b.nw | b.n | b.ne | b.w | b.c | b.e | b.sw | b.s | b.se;
    return static_cast<std::uint32_t>(any) <= 255u;
}

}  // namespace grove
