// The neighbour total drives an occupied cell up, down or out and lets an
// empty cell copy a neighbour on odd-prime totals; a cell without occupied
// orthogonal neighbours and with at most one occupied neighbour empties.
#include <cstddef>
#include <cstdint>

#include "grove/int_math.h"
#include "grove/rule.h"
#include "grove/totals.h"

namespace grove {
namespace {

using namespace totals;

// The second value of the eight neighbour states sorted descending.
constexpr CellState SecondLargestNeighbour(const Four& orthogonal, const Four& diagonal) noexcept {
    const OrderedPair firsts = Ordered(orthogonal[0], diagonal[0]);
    return Larger(firsts.smaller, Larger(orthogonal[1], diagonal[1]));
}

// Every step for any 32-bit states, each later one overriding the earlier ones.
CellState ExactNextState(const Neighbourhood& b) noexcept {
    const CellState c = b.c;
    const Four orthogonalStates = OrthogonalsDescending(b);
    const Four diagonalStates = DiagonalsDescending(b);
    const RanksWithZero orthogonal = RanksWithZeroOf(orthogonalStates);
    const RanksWithZero diagonal = RanksWithZeroOf(diagonalStates);
    const CellState t = NeighbourTotal(b);
    const bool totalPasses = PassesDivisorScreen(t);

    CellState occupied = OccupiedByTotal(0, c, t, totalPasses);

    CellState empty = t == 5;
    // Trial division of the side sums only where the copy can apply.
    if (totalPasses && t >= 11) {
        empty = EmptyByOddPrimeCopy(empty, t, totalPasses, PassesDivisorScreen(orthogonal.topFourSum),
                                    PassesDivisorScreen(diagonal.topFourSum), SmallestRaisedNeighbour(b));
    }

    const bool isolated =
        (SecondLargestNeighbour(orthogonalStates, diagonalStates) == 0) & (orthogonal.largest == 0);
    occupied = Select(isolated, 0, occupied);

    return ZeroOutsideStates(Select(c != 0, occupied, empty));
}

// The same steps for states 0..255, where every total and side sum lies in
// the screen's table. The second-largest neighbour state is 0 exactly when
// at most one neighbour is occupied, so isolation reads: no occupied
// orthogonal neighbour and at most one occupied diagonal one.
CellState ByteNextState(const Neighbourhood& b) noexcept {
    const CellState c = b.c;
    const ByteSide o = OrthogonalBytes(b);
    const ByteSide d = DiagonalBytes(b);
    const CellState t = o.sum + d.sum;
    const bool totalPasses = kScreenPasses[static_cast<std::size_t>(t)];

    CellState occupied = OccupiedByTotal(0, c, t, totalPasses);

    CellState empty = t == 5;
    // The odd-prime copy is rare on a running grid: a branch seldom taken.
    if (AllOf(totalPasses, t >= 11, kScreenPasses[static_cast<std::size_t>(o.sum)],
              !kScreenPasses[static_cast<std::size_t>(d.sum)])) {
        const CellState raised = SmallestRaisedNeighbour(b);
        empty = Select(raised != 0, raised - 1, empty);
    }

    occupied = Select((o.occupied == 0) & (d.occupied <= 1), 0, occupied);

    return ZeroOutsideStates(Select(c != 0, occupied, empty));
}

}  // namespace

CellState NextState(std::int32_t /*generation*/, const Neighbourhood& b) noexcept {
    return AllStatesAreBytes(b) ? ByteNextState(b) : ExactNextState(b);
}

}  // namespace grove
