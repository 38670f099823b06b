// Ranked neighbour states and the two transformed views of a block.
#include <algorithm>

#include "aspen/aspen.h"
#include "grove/block.h"

namespace grove::aspen {
namespace {

// Valid states read the compiler's tables; anything else is worked out.
inline CellState Orthogonal(CellState x) noexcept {
    return IsByte(x) ? kOrthogonalTable[static_cast<std::uint32_t>(x)] : OrthogonalTransform(x);
}

inline CellState Diagonal(CellState x) noexcept {
    return IsByte(x) ? kDiagonalTable[static_cast<std::uint32_t>(x)] : DiagonalTransform(x);
}

inline void CompareSwapDescending(CellState& a, CellState& b) noexcept {
    const CellState high = std::max(a, b);
    b = std::min(a, b);
    a = high;
}

// The four largest of 0, a, b, c, d, largest first, into view[1..4]. A
// transform is negative only for the most negative value, so 0 usually
// lands last; merging it in keeps the exact order for that value too.
inline void FillView(CellState (&view)[5], CellState a, CellState b, CellState c, CellState d) noexcept {
    CompareSwapDescending(a, b);
    CompareSwapDescending(c, d);
    CompareSwapDescending(a, c);
    CompareSwapDescending(b, d);
    CompareSwapDescending(b, c);
    view[0] = 0;
    view[1] = std::max(a, 0);
    view[2] = std::max(b, std::min(a, 0));
    view[3] = std::max(c, std::min(b, 0));
    view[4] = std::max(d, std::min(c, 0));
}

}  // namespace

Figures FiguresOf(const Neighbourhood& b) noexcept {
    Figures f{};
    const Neighbours ranked = SortedDescendingUnrolled(b);
    f.R[0] = 0;
    for (unsigned k = 0; k < 8; ++k) f.R[k + 1] = ranked[k];
    FillView(f.P, Orthogonal(b.n), Orthogonal(b.w), Orthogonal(b.e), Orthogonal(b.s));
    FillView(f.Q, Diagonal(b.nw), Diagonal(b.ne), Diagonal(b.sw), Diagonal(b.se));
    f.c = b.c;
    return f;
}

}  // namespace grove::aspen
