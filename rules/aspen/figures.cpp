// Ranked neighbour states and the two transformed views of a block.
#include <algorithm>

#include "aspen/aspen.h"
#include "grove/block.h"

namespace grove::aspen {
namespace {

template <bool kBytes>
inline CellState Orthogonal(CellState x) noexcept {
    if constexpr (kBytes) return kOrthogonalTable[static_cast<std::uint8_t>(x)];
    return OrthogonalTransform(x);
}

template <bool kBytes>
inline CellState Diagonal(CellState x) noexcept {
    if constexpr (kBytes) return kDiagonalTable[static_cast<std::uint8_t>(x)];
    return DiagonalTransform(x);
}

inline void CompareSwapDescending(CellState& a, CellState& b) noexcept {
    const bool swap = a < b;
    const CellState high = swap ? b : a;
    b = swap ? a : b;
    a = high;
}

// The four largest of 0, a, b, c, d, largest first. A transform is
// negative only for the most negative value, so 0 usually lands last;
// merging it in keeps the exact order for that value too.
inline Ranked<4> View(CellState a, CellState b, CellState c, CellState d) noexcept {
    CompareSwapDescending(a, b);
    CompareSwapDescending(c, d);
    CompareSwapDescending(a, c);
    CompareSwapDescending(b, d);
    CompareSwapDescending(b, c);
    return {{std::max(a, 0), std::max(b, std::min(a, 0)), std::max(c, std::min(b, 0)), std::max(d, std::min(c, 0))}};
}

}  // namespace

template <bool kBytes>
Figures FiguresOf(const Neighbourhood& b) noexcept {
    return {
        {SortedDescendingUnrolled(b)},
        View(Orthogonal<kBytes>(b.n), Orthogonal<kBytes>(b.w), Orthogonal<kBytes>(b.e), Orthogonal<kBytes>(b.s)),
        View(Diagonal<kBytes>(b.nw), Diagonal<kBytes>(b.ne), Diagonal<kBytes>(b.sw), Diagonal<kBytes>(b.se)),
        b.c,
    };
}

template Figures FiguresOf<true>(const Neighbourhood&) noexcept;
template Figures FiguresOf<false>(const Neighbourhood&) noexcept;

}  // namespace grove::aspen
