// The family of clocked counting rules (larch, oak): the B3/S23 flags, the census of
// the due neighbours, the union mixture that a newborn may take, and the
// fate of an occupied cell. Choices are made by masks where the block's
// figures would defeat branch prediction.
#pragma once

#include "grove/block.h"
#include "grove/clock.h"
#include "grove/int_math.h"
#include "grove/life.h"

namespace grove::clocked {

// B3/S23 by a count 0..8.
constexpr bool BirthAt(int count) noexcept { return kB3S23Birth[static_cast<unsigned>(count)]; }
constexpr bool SurvivalAt(int count) noexcept { return kB3S23Survival[static_cast<unsigned>(count)]; }

struct DueCensus {
    int count = 0;          // due neighbours
    CellState mixture = 0;  // XOR of the due neighbours' states
};

template <class Clock>
constexpr DueCensus CensusOfDue(const Clock& clock, const Neighbourhood& b) noexcept {
    DueCensus census;
    for (const CellState v : NeighboursOf(b)) {
        const bool due = clock.IsDue(v);
        census.count += due;
        census.mixture ^= v & AllOnesIf(due);
    }
    return census;
}

// The XOR of the orthogonal and diagonal unions; where they are equal (the
// XOR is 0), the XOR of the eight neighbours, or the common union where that
// is 0 too.
constexpr CellState UnionMixture(const Neighbourhood& b) noexcept {
    const CellState orthogonal = b.n | b.w | b.e | b.s;
    const CellState diagonal = b.nw | b.ne | b.sw | b.se;
    const CellState unions = orthogonal ^ diagonal;
    const CellState all = b.nw ^ b.n ^ b.ne ^ b.w ^ b.e ^ b.sw ^ b.s ^ b.se;
    const CellState ofEqualUnions = all | (orthogonal & AllOnesIf(all == 0));
    return unions | (ofEqualUnions & AllOnesIf(unions == 0));
}

template <class Clock>
constexpr bool AnyNeighbourDue(const Clock& clock, const Neighbourhood& b) noexcept {
    return AnyOf(clock.IsDue(b.nw), clock.IsDue(b.n), clock.IsDue(b.ne), clock.IsDue(b.w), clock.IsDue(b.e),
                 clock.IsDue(b.sw), clock.IsDue(b.s), clock.IsDue(b.se));
}

// An occupied cell keeps its state on a survival count, and otherwise only
// while neither it nor any neighbour is due. An empty cell gives 0.
template <class Clock>
constexpr CellState OccupiedNext(const Clock& clock, const Neighbourhood& b, int occupied,
                                 bool anyNeighbourDue) noexcept {
    const bool kept = AnyOf(SurvivalAt(occupied), !AnyOf(clock.IsDue(b.c), anyNeighbourDue));
    return b.c & AllOnesIf(kept);
}

// The step both rules share around their newborn state. Branches only where
// whole figures can be skipped: an empty cell with fewer than three occupied
// neighbours stays empty, and an occupied cell needs no newborn. A result
// outside 0..255 (only from invalid states) becomes 0.
template <class Clock, class NewbornOf>
constexpr CellState ClockedCountNext(const Clock& clock, const Neighbourhood& b, NewbornOf newborn) noexcept {
    const int occupied = OccupiedCount(b);
    CellState r = 0;
    if (b.c != 0) {
        r = OccupiedNext(clock, b, occupied, AnyNeighbourDue(clock, b));
    } else if (occupied >= 3) {
        r = newborn(clock, b, occupied, CensusOfDue(clock, b));
    }
    return r & AllOnesIf(IsByte(r));
}

// The whole rule around a newborn state, called as newborn(clock, block,
// occupied, census) for either clock. Blocks of valid states tick by the
// multiplying clock; the rare others by division, out of line, which leaves
// the common path small enough to inline into the export.
template <class NewbornOf>
[[gnu::noinline]] CellState ExactNextState(std::int32_t generation, const Neighbourhood& b,
                                           NewbornOf newborn) noexcept {
    return ClockedCountNext(ExactClock(generation), b, newborn);
}

template <class NewbornOf>
constexpr CellState ByteNextState(std::int32_t generation, const Neighbourhood& b, NewbornOf newborn) noexcept {
    return ClockedCountNext(ByteClock(generation), b, newborn);
}

template <class NewbornOf>
constexpr CellState ClockedNextState(std::int32_t generation, const Neighbourhood& b, NewbornOf newborn) noexcept {
    return AllStatesAreBytes(b) ? ByteNextState(generation, b, newborn) : ExactNextState(generation, b, newborn);
}

}  // namespace grove::clocked
