// Turning the four counters into the state the cell holds next: a direction
// state, a signal state, or what the cell started from.
#pragma once

#include <algorithm>
#include <array>
#include <initializer_list>

#include "particles.h"

namespace grove::spruce {

inline constexpr CellState kMarker11 = 11;

// A negative total is lifted by 1 on every side, at most twice; what is
// still below 0 then counts as nothing.
constexpr Counters Balanced(Counters k) noexcept {
    int total = k[kFromNorth] + k[kFromSouth] + k[kFromWest] + k[kFromEast];
    for (int lift = 0; lift < 2 && total < 0; ++lift) {
        for (const Side side : kSides) ++k[side];
        total += 4;
    }
    for (const Side side : kSides) k[side] = std::max(k[side], 0);
    return k;
}

constexpr bool AllPositive(const Counters& k, std::initializer_list<Side> sides) noexcept {
    for (const Side side : sides) {
        if (k[side] <= 0) return false;
    }
    return true;
}

// Weight from all four sides meets in the four-way signal.
constexpr void MeetFromFourSides(Counters& k, CellState& result) noexcept {
    if (!AllPositive(k, {kFromNorth, kFromSouth, kFromWest, kFromEast})) return;
    const int least = std::min({k[kFromNorth], k[kFromSouth], k[kFromWest], k[kFromEast]});
    for (const Side side : kSides) k[side] -= least;
    result = 13;
}

// Weight from one side sends a particle on across the cell; from two, the
// diagonal between them or, for opposite sides, a straight signal.
constexpr void FollowOneOrTwoSides(const Counters& k, CellState& result) noexcept {
    const bool n = k[kFromNorth] > 0, s = k[kFromSouth] > 0, w = k[kFromWest] > 0, e = k[kFromEast] > 0;
    if (w) result = D(6);
    if (e) result = w ? 2 : D(18);
    if (n) result = w ? D(9) : e ? D(15) : D(12);
    if (s) result = w ? D(3) : e ? D(21) : n ? 3 : D(0);
}

struct ThreeSides {
    std::array<Side, 3> sides;
    CellState result;
};

// Weight from three sides gives the signal that fans out to them; each
// match uses up one unit from each of its sides.
inline constexpr ThreeSides kThreeSides[] = {
    {{kFromEast, kFromSouth, kFromWest}, 4},
    {{kFromEast, kFromNorth, kFromWest}, 5},
    {{kFromSouth, kFromEast, kFromNorth}, 6},
    {{kFromSouth, kFromWest, kFromNorth}, 7},
};

constexpr void MeetFromThreeSides(Counters& k, CellState& result) noexcept {
    for (const ThreeSides& t : kThreeSides) {
        if (!AllPositive(k, {t.sides[0], t.sides[1], t.sides[2]})) continue;
        for (const Side side : t.sides) --k[side];
        result = t.result;
    }
}

struct Proportion {
    Side first, other;
    CellState whenLess;       // first < other
    CellState whenLessByTwo;  // first + 1 < other
};

// Uneven weight from two sides bends the particle toward the heavier one.
// A row applies only while its first counter is positive; every test that
// holds replaces the result, so the later rows win.
inline constexpr Proportion kProportions[] = {
    {kFromSouth, kFromEast, D(20), D(19)},
    {kFromSouth, kFromWest, D(4), D(5)},
    {kFromNorth, kFromEast, D(16), D(17)},
    {kFromNorth, kFromWest, D(8), D(7)},
    {kFromEast, kFromSouth, D(22), D(23)},
    {kFromWest, kFromSouth, D(2), D(1)},
    {kFromEast, kFromNorth, D(14), D(13)},
    {kFromWest, kFromNorth, D(10), D(11)},
};

constexpr void WeighProportions(const Counters& k, CellState& result) noexcept {
    for (const Proportion& p : kProportions) {
        if (k[p.first] <= 0) continue;
        if (k[p.first] < k[p.other]) result = p.whenLess;
        if (k[p.first] + 1 < k[p.other]) result = p.whenLessByTwo;
    }
}

// From the weighed counters to the state the particles leave in the cell,
// before the ranked neighbour states have their say.
constexpr CellState ParticleResult(Counters k, CellState c) noexcept {
    k = Balanced(k);
    CellState result = c == kMarker11 ? kMarker11 : 0;
    MeetFromFourSides(k, result);
    FollowOneOrTwoSides(k, result);
    // The four-way meeting leaves at least one side at 0 and the passes only
    // lower counters, so no later test finds weight on all four sides.
    MeetFromThreeSides(k, result);
    WeighProportions(k, result);
    MeetFromThreeSides(k, result);
    return result;
}

}  // namespace grove::spruce
