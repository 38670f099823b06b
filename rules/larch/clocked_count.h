// What the clocked counting rules share: the B3/S23 flags, the census of
// the due neighbours, the union mixture that a newborn may take, and the
// fate of an occupied cell.
#pragma once

#include "grove/block.h"
#include "grove/clock.h"

namespace grove::clocked {

// Flags indexed by a count 0..8.
constexpr bool kBirth[9] = {false, false, false, true, false, false, false, false, false};
constexpr bool kSurvival[9] = {false, false, true, true, false, false, false, false, false};

constexpr bool BirthAt(int count) noexcept { return kBirth[static_cast<unsigned>(count)]; }
constexpr bool SurvivalAt(int count) noexcept { return kSurvival[static_cast<unsigned>(count)]; }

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
        census.mixture ^= v & -static_cast<CellState>(due);
    }
    return census;
}

// The XOR of the orthogonal and diagonal unions; where they are equal, the
// XOR of the eight neighbours, or the common union where that is 0.
constexpr CellState UnionMixture(const Neighbourhood& b) noexcept {
    const CellState orthogonal = b.n | b.w | b.e | b.s;
    const CellState diagonal = b.nw | b.ne | b.sw | b.se;
    if (orthogonal != diagonal) return orthogonal ^ diagonal;
    const CellState all = b.nw ^ b.n ^ b.ne ^ b.w ^ b.e ^ b.sw ^ b.s ^ b.se;
    return all != 0 ? all : orthogonal;
}

template <class Clock>
constexpr bool AnyDue(const Clock& clock, const Neighbourhood& b) noexcept {
    return clock.IsDue(b.nw) | clock.IsDue(b.n) | clock.IsDue(b.ne) | clock.IsDue(b.w) | clock.IsDue(b.e) |
           clock.IsDue(b.sw) | clock.IsDue(b.s) | clock.IsDue(b.se);
}

// The next state of an occupied cell: it keeps its state on a survival
// count, and otherwise only while neither it nor any neighbour is due.
// The due tests are left out where the count decides.
template <class Clock>
constexpr CellState OccupiedNext(const Clock& clock, const Neighbourhood& b, int occupied) noexcept {
    const bool kept = SurvivalAt(occupied) || !(clock.IsDue(b.c) || AnyDue(clock, b));
    return kept ? b.c : 0;
}

}  // namespace grove::clocked
