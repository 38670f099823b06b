// Particles and signals that head for a cell, weighed into four counters by
// the side they come from: the arrival and passing tables and the plain
// routines that read them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "grove/int_math.h"
#include "grove/rule.h"

namespace grove::spruce {

inline constexpr CellState kFirstDirection = 232;
inline constexpr int kDirectionCount = 24;

// The direction state for k. Only ever given 0..23, or a direction state
// plus one (the next direction clockwise, D23 + 1 turning to D0).
constexpr CellState DirectionState(std::int32_t k) noexcept {
    if (k > 48) k = WrapSub(k, kFirstDirection);
    return kFirstDirection + RemTrunc(WrapAdd(k, 480), kDirectionCount);
}

// Dk: a particle travelling k * 15 degrees clockwise from north (D0 north,
// D6 east, D12 south, D18 west).
constexpr CellState D(int k) noexcept { return DirectionState(k); }

constexpr bool IsDirection(CellState v) noexcept {
    return v >= kFirstDirection && v < kFirstDirection + kDirectionCount;
}

// The four counters, indexed by the side that what they weigh comes from.
enum Side : std::uint8_t { kFromNorth, kFromSouth, kFromWest, kFromEast };
inline constexpr Side kSides[] = {kFromNorth, kFromSouth, kFromWest, kFromEast};

struct Counters {
    std::array<int, 4> from{};

    constexpr int& operator[](Side side) noexcept { return from[side]; }
    constexpr int operator[](Side side) const noexcept { return from[side]; }
    friend constexpr bool operator==(const Counters&, const Counters&) = default;
};

constexpr Counters operator+(Counters a, const Counters& b) noexcept {
    for (const Side side : kSides) a[side] += b[side];
    return a;
}

constexpr Counters operator-(Counters a, const Counters& b) noexcept {
    for (const Side side : kSides) a[side] -= b[side];
    return a;
}

constexpr Counters Weight(Side side, int amount) noexcept {
    Counters c;
    c[side] = amount;
    return c;
}
constexpr Counters North(int amount) noexcept { return Weight(kFromNorth, amount); }
constexpr Counters South(int amount) noexcept { return Weight(kFromSouth, amount); }
constexpr Counters West(int amount) noexcept { return Weight(kFromWest, amount); }
constexpr Counters East(int amount) noexcept { return Weight(kFromEast, amount); }

// The neighbours in the order of NeighboursOf.
enum Position : std::uint8_t { kNw, kN, kNe, kW, kE, kSw, kS, kSe };
inline constexpr int kPositionCount = 8;

// A short fixed set of states.
template <std::size_t Capacity>
struct StateSet {
    std::array<CellState, Capacity> states{};
    std::size_t size = 0;

    constexpr StateSet(std::initializer_list<CellState> list) noexcept {
        for (const CellState v : list) states[size++] = v;
    }
    constexpr bool Holds(CellState v) const noexcept {
        for (std::size_t i = 0; i < size; ++i) {
            if (states[i] == v) return true;
        }
        return false;
    }
};

struct DirectionArrival {
    CellState state;
    Counters weights;
};

struct ArrivalRow {
    Position neighbour;
    StateSet<2> signals;
    Counters signalAdds;
    std::array<DirectionArrival, 3> directions;
};

// What arrives from each neighbour. The direction states of a row are those
// that point at the centre from that neighbour, give or take 15 degrees.
inline constexpr ArrivalRow kArrivals[] = {
    // neighbour, signal states, counters they add 1 to, direction states and their weights
    {kN, {3, 13}, North(1), {{{D(11), North(2) + West(1)}, {D(12), North(1)}, {D(13), North(2) + East(1)}}}},
    {kS, {3, 13}, South(1), {{{D(23), South(2) + East(1)}, {D(0), South(1)}, {D(1), South(2) + West(1)}}}},
    {kW, {2, 13}, West(1), {{{D(5), West(2) + South(1)}, {D(6), West(1)}, {D(7), West(2) + North(1)}}}},
    {kE, {2, 13}, East(1), {{{D(17), East(2) + North(1)}, {D(18), East(1)}, {D(19), East(2) + South(1)}}}},
    {kNw, {5, 7}, North(1) + West(1),
     {{{D(8), West(3) + North(1)}, {D(9), North(1) + West(1)}, {D(10), North(3) + West(1)}}}},
    {kNe, {5, 6}, North(1) + East(1),
     {{{D(14), North(3) + East(1)}, {D(15), North(1) + East(1)}, {D(16), East(3) + North(1)}}}},
    {kSw, {4, 7}, South(1) + West(1),
     {{{D(2), South(3) + West(1)}, {D(3), South(1) + West(1)}, {D(4), West(3) + South(1)}}}},
    {kSe, {4, 6}, South(1) + East(1),
     {{{D(20), East(3) + South(1)}, {D(21), South(1) + East(1)}, {D(22), South(3) + East(1)}}}},
};

struct PassingRow {
    Position neighbour;
    StateSet<4> directions;
    Counters lowered;
};

// Particles that pass the cell by, lowering two counters by 1 each.
inline constexpr PassingRow kPassing[] = {
    // neighbour, direction states, counters lowered by 1
    {kNw, {D(6), D(7), D(11), D(12)}, South(1) + East(1)},
    {kNe, {D(12), D(13), D(17), D(18)}, South(1) + West(1)},
    {kSw, {D(0), D(1), D(5), D(6)}, North(1) + East(1)},
    {kSe, {D(0), D(18), D(19), D(23)}, North(1) + West(1)},
    {kN, {D(14), D(15), D(18)}, South(1) + West(1)},
    {kN, {D(6), D(9), D(10)}, South(1) + East(1)},
    {kS, {D(18), D(21), D(22)}, North(1) + West(1)},
    {kS, {D(2), D(3), D(6)}, North(1) + East(1)},
    {kW, {D(0), D(3), D(4)}, North(1) + West(1)},
    {kW, {D(8), D(9), D(12)}, South(1) + West(1)},
    {kE, {D(0), D(20), D(21)}, North(1) + East(1)},
    {kE, {D(12), D(15), D(16)}, South(1) + East(1)},
};

// What state v at neighbour p adds to the counters.
constexpr Counters ArrivalWeights(Position p, CellState v) noexcept {
    Counters sum;
    for (const ArrivalRow& row : kArrivals) {
        if (row.neighbour != p) continue;
        if (row.signals.Holds(v)) sum = sum + row.signalAdds;
        for (const DirectionArrival& d : row.directions) {
            if (d.state == v) sum = sum + d.weights;
        }
    }
    return sum;
}

// How far state v at neighbour p lowers the counters, when it does.
constexpr Counters PassingAmounts(Position p, CellState v) noexcept {
    Counters sum;
    for (const PassingRow& row : kPassing) {
        if (row.neighbour == p && row.directions.Holds(v)) sum = sum + row.lowered;
    }
    return sum;
}

constexpr bool AnyPositive(const Counters& k) noexcept {
    for (const Side side : kSides) {
        if (k[side] > 0) return true;
    }
    return false;
}

// Everything that arrives, less what passes by; nothing passes by unless
// something has arrived.
constexpr Counters WeighNeighbours(const std::array<CellState, kPositionCount>& neighbours) noexcept {
    Counters k;
    for (int p = 0; p < kPositionCount; ++p) {
        k = k + ArrivalWeights(Position(p), neighbours[static_cast<std::size_t>(p)]);
    }
    if (!AnyPositive(k)) return k;
    for (int p = 0; p < kPositionCount; ++p) {
        k = k - PassingAmounts(Position(p), neighbours[static_cast<std::size_t>(p)]);
    }
    return k;
}

namespace detail {

// From each neighbour, the direction that heads straight for the centre.
constexpr int InwardDirection(Position p) noexcept {
    constexpr int kInward[kPositionCount] = {9, 12, 15, 6, 18, 3, 0, 21};
    return kInward[p];
}

constexpr bool ArrivalsHeadForTheCentre() noexcept {
    for (const ArrivalRow& row : kArrivals) {
        const int inward = InwardDirection(row.neighbour);
        for (int turn = -1; turn <= 1; ++turn) {
            if (row.directions[static_cast<std::size_t>(turn + 1)].state != D(inward + turn)) return false;
        }
    }
    return true;
}

constexpr bool EachNeighbourPassesByOneRowAtMost() noexcept {
    for (int p = 0; p < kPositionCount; ++p) {
        for (CellState v = 0; v < 256; ++v) {
            int rows = 0;
            for (const PassingRow& row : kPassing) rows += row.neighbour == p && row.directions.Holds(v);
            if (rows > 1) return false;
        }
    }
    return true;
}

}  // namespace detail

static_assert(detail::ArrivalsHeadForTheCentre());
static_assert(detail::EachNeighbourPassesByOneRowAtMost());

}  // namespace grove::spruce
