// Births and survival on two or three occupied neighbours, with the new state
// mixed bitwise from the block and vetoed by a parity over touching pairs.
#include "grove/int_math.h"
#include "grove/rule.h"

namespace grove {
namespace {

constexpr int Occupied(CellState v) noexcept { return v != 0 ? 1 : 0; }

// The XOR of the ANDs of the eight touching pairs, grouped by the
// orthogonal neighbour that each pair shares.
constexpr CellState TouchingPairParity(const Neighbourhood& b) noexcept {
    return (b.n & (b.nw ^ b.ne)) ^ (b.e & (b.ne ^ b.se)) ^ (b.s & (b.se ^ b.sw)) ^ (b.w & (b.sw ^ b.nw));
}

}  // namespace

// The steps of the rule folded by occupied count:
// - two occupied: the OR of the two; a non-zero parity needs the two to
//   touch, which makes one orthogonal and one diagonal, and the OR of two
//   non-zero states is non-zero, so the veto always hands the cell back c;
// - three occupied: the XOR of the block, or c where it is 0; a non-zero
//   parity gives 0, the rescue needing exactly two;
// - any other count: 0.
// Selects rather than branches: the counts of a random grid defeat prediction.
CellState NextState(std::int32_t /*generation*/, const Neighbourhood& b) noexcept {
    const int occupied = Occupied(b.nw) + Occupied(b.n) + Occupied(b.ne) + Occupied(b.w) + Occupied(b.e) +
                         Occupied(b.sw) + Occupied(b.s) + Occupied(b.se);
    const CellState vetoed = AllOnesIf(TouchingPairParity(b) != 0);

    const CellState orOfTwo = b.nw | b.n | b.ne | b.w | b.e | b.sw | b.s | b.se;
    const CellState ofTwo = (b.c & vetoed) | (orOfTwo & ~vetoed);

    const CellState mixed = b.nw ^ b.n ^ b.ne ^ b.w ^ b.c ^ b.e ^ b.sw ^ b.s ^ b.se;
    const CellState ofThree = (mixed | (b.c & AllOnesIf(mixed == 0))) & ~vetoed;

    return (ofTwo & AllOnesIf(occupied == 2)) | (ofThree & AllOnesIf(occupied == 3));
}

}  // namespace grove
