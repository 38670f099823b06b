// Ranked neighbour states and the two transformed views of a block.
#include "aspen.h"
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

}  // namespace

// A view is the four largest of 0 and the four transforms. A transform is
// negative only for the most negative value, which then gives way to the 0.
template <bool kBytes>
Figures FiguresOf(const Neighbourhood& b) noexcept {
    const Four orthogonal = SortedFourDescending(
        {Orthogonal<kBytes>(b.n), Orthogonal<kBytes>(b.w), Orthogonal<kBytes>(b.e), Orthogonal<kBytes>(b.s)});
    const Four diagonal = SortedFourDescending(
        {Diagonal<kBytes>(b.nw), Diagonal<kBytes>(b.ne), Diagonal<kBytes>(b.sw), Diagonal<kBytes>(b.se)});
    return {
        {MergedDescending(OrthogonalsDescending(b), DiagonalsDescending(b))},
        {TopFourWithZero(orthogonal)},
        {TopFourWithZero(diagonal)},
        b.c,
    };
}

template Figures FiguresOf<true>(const Neighbourhood&) noexcept;
template Figures FiguresOf<false>(const Neighbourhood&) noexcept;

}  // namespace grove::aspen
