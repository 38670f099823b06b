// Counting rule gated by remainders of the largest neighbour states, with
// neighbours also seen through two fixed transforms and corrections for a
// set of special states. The figures and the two transforms live here so
// that tests can hold them against known values.
#pragma once

#include <array>
#include <cstdint>

#include "grove/int_math.h"
#include "grove/rule.h"

namespace grove::aspen {

// One step of a transform: when x mod `modulus` is `remainder`, x becomes
// `offset` - x.
struct TransformStep {
    CellState modulus, remainder, offset;
};

constexpr TransformStep kOrthogonalSteps[] = {
    {19, 2, -1},   // x mod 19 = 2:  -1 - x
    {19, 3, 1},    // x mod 19 = 3:   1 - x
    {23, 13, -1},  // x mod 23 = 13: -1 - x
    {23, 14, -1},  // x mod 23 = 14: -1 - x
    {23, 15, 2},   // x mod 23 = 15:  2 - x
};

constexpr TransformStep kDiagonalSteps[] = {
    {7, 1, -1},    // x mod 7 = 1:   -1 - x
    {7, 2, 1},     // x mod 7 = 2:    1 - x
    {17, 10, -1},  // x mod 17 = 10: -1 - x
    {17, 11, -1},  // x mod 17 = 11: -1 - x
    {17, 12, 2},   // x mod 17 = 12:  2 - x
};

// |x| brought into 1..255, 0 kept. The most negative value has no absolute
// value and stays as it is.
constexpr CellState Fold(CellState x) noexcept {
    if (x == INT32_MIN) return x;
    const CellState magnitude = x < 0 ? -x : x;
    return magnitude == 0 ? 0 : RemTrunc(magnitude - 1, 255) + 1;
}

// Each step tests the value that the step before left.
template <std::size_t N>
constexpr CellState Transformed(CellState x, const TransformStep (&steps)[N]) noexcept {
    for (const TransformStep& step : steps) {
        if (RemTrunc(x, step.modulus) == step.remainder) x = WrapSub(step.offset, x);
    }
    return Fold(x);
}

constexpr CellState OrthogonalTransform(CellState x) noexcept { return Transformed(x, kOrthogonalSteps); }
constexpr CellState DiagonalTransform(CellState x) noexcept { return Transformed(x, kDiagonalSteps); }

// Both transforms of every valid state, built by the compiler.
template <CellState (*Transform)(CellState)>
constexpr std::array<std::uint8_t, 256> TransformTable() noexcept {
    std::array<std::uint8_t, 256> table{};
    for (CellState x = 0; x < 256; ++x) table[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(Transform(x));
    return table;
}

inline constexpr auto kOrthogonalTable = TransformTable<OrthogonalTransform>();
inline constexpr auto kDiagonalTable = TransformTable<DiagonalTransform>();

// x mod m with the sign of x, as every test of this rule takes it. On
// blocks whose nine states are all valid every figure is 0..255, where the
// unsigned remainder is the same and cheaper.
template <bool kBytes>
struct Remainder {
    constexpr CellState operator()(CellState x, CellState m) const noexcept {
        if constexpr (kBytes) {
            if (m > 0) return static_cast<CellState>(static_cast<std::uint32_t>(x) % static_cast<std::uint32_t>(m));
        }
        return RemTrunc(x, m);
    }
};

// Values largest first, numbered from 1 as the rows name them.
template <std::size_t N>
struct Ranked {
    std::array<CellState, N> values;

    constexpr CellState operator[](int rank) const noexcept { return values[static_cast<std::size_t>(rank - 1)]; }
};

// The figures that every row reads: R, the eight neighbour states; P and
// Q, the orthogonal and diagonal views.
struct Figures {
    Ranked<8> R;
    Ranked<4> P;
    Ranked<4> Q;
    CellState c;
};

struct Candidates {
    CellState empty = 0;
    CellState occupied = 0;
};

// kBytes selects the path for blocks whose nine states all lie in 0..255:
// the same results from compile-time tables. The other path is exact for
// any values.
template <bool kBytes>
Figures FiguresOf(const Neighbourhood& b) noexcept;
template <bool kBytes>
Candidates BaseCandidates(const Figures& f) noexcept;
template <bool kBytes>
CellState Corrected(const Figures& f, Candidates candidates) noexcept;

// The whole rule by the exact path only, for checking the fast one.
CellState ExactNextState(const Neighbourhood& b) noexcept;

// The whole rule for blocks whose nine states all lie in 0..255.
CellState ByteNextState(const Neighbourhood& b) noexcept;

}  // namespace grove::aspen
