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

// x mod m with the sign of x, as every test of this rule takes it.
constexpr CellState Mod(CellState x, CellState m) noexcept { return RemTrunc(x, m); }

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
    return magnitude == 0 ? 0 : Mod(magnitude - 1, 255) + 1;
}

// Each step tests the value that the step before left.
template <std::size_t N>
constexpr CellState Transformed(CellState x, const TransformStep (&steps)[N]) noexcept {
    for (const TransformStep& step : steps) {
        if (Mod(x, step.modulus) == step.remainder) x = WrapSub(step.offset, x);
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

// The figures that every row reads. Indices start at 1 as the rows name
// them: R[1] is the largest neighbour state, P[1] and Q[1] the largest of
// the orthogonal and diagonal views; index 0 is unused.
struct Figures {
    CellState R[9];
    CellState P[5];
    CellState Q[5];
    CellState c;
};

struct Candidates {
    CellState empty = 0;
    CellState occupied = 0;
};

Figures FiguresOf(const Neighbourhood& b) noexcept;
Candidates BaseCandidates(const Figures& f) noexcept;
CellState Corrected(const Figures& f, Candidates candidates) noexcept;

}  // namespace grove::aspen
