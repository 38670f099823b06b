// The family of neighbour-total rules (fir, willow): the trial-division
// screen of a total, and the figures and steps these rules share.
// Candidates are chosen by selects rather than branches: the figures of a
// live grid are unpredictable, and a mispredicted branch costs more than
// most of a rule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "grove/block.h"
#include "grove/int_math.h"
#include "grove/rule.h"

namespace grove::totals {

// ---- The divisor screen: x itself when trial division finds no divisor of
// x, else 0. So 1, the odd primes and every number below 1 except 0 pass;
// 0, 2 and the composites fail.

// Divisors 2, 3, 4, ... in turn until one divides x or its square exceeds x.
// Past 2 only odd x remain, which no even divisor divides, so each odd d
// also answers for the even d + 1 after it: the same results at half the
// divisions. The square is formed in 64 bits: for x near the 32-bit limit d
// reaches 46341, whose square does not fit.
constexpr std::int32_t TrialDivisionScreen(std::int32_t x) noexcept {
    if (x < 1) return x;
    if (IsMultipleOf(x, 2)) return 0;
    if (x < 4) return x;
    for (std::int32_t d = 3;; d += 2) {
        if (IsMultipleOf(x, d)) return 0;
        if (std::int64_t{d + 1} * (d + 1) > x) return x;
    }
}

// Every total of eight valid states lies in 0..kScreenedTotals.
inline constexpr std::int32_t kScreenedTotals = 8 * 255;

namespace detail {

constexpr std::array<bool, kScreenedTotals + 1> ScreenPasses() noexcept {
    std::array<bool, kScreenedTotals + 1> passes{};
    for (std::int32_t x = 0; x <= kScreenedTotals; ++x) {
        passes[static_cast<std::size_t>(x)] = TrialDivisionScreen(x) != 0;
    }
    return passes;
}

}  // namespace detail

// Whether x passes, for x in 0..kScreenedTotals; built by the compiler.
inline constexpr std::array<bool, kScreenedTotals + 1> kScreenPasses = detail::ScreenPasses();

// Totals of valid states come from the table; only invalid states produce
// the others, which get the trial division.
constexpr bool PassesDivisorScreen(std::int32_t x) noexcept {
    if (static_cast<std::uint32_t>(x) <= static_cast<std::uint32_t>(kScreenedTotals)) {
        return kScreenPasses[static_cast<std::size_t>(x)];
    }
    return TrialDivisionScreen(x) != 0;
}

constexpr std::int32_t DivisorScreen(std::int32_t x) noexcept { return PassesDivisorScreen(x) ? x : 0; }

// ---- Figures and steps.

// Sum of the eight neighbour states, wrapping for invalid states.
constexpr CellState NeighbourTotal(const Neighbourhood& b) noexcept {
    return WrapAdd(WrapAdd(WrapAdd(b.nw, b.n), WrapAdd(b.ne, b.w)), WrapAdd(WrapAdd(b.e, b.sw), WrapAdd(b.s, b.se)));
}

// A comparator: the larger, then the smaller (recovered by exclusive OR, so
// that the compiler keeps a single select rather than a branch).
struct OrderedPair {
    CellState larger, smaller;
};

constexpr OrderedPair Ordered(CellState a, CellState b) noexcept {
    const CellState larger = a < b ? b : a;
    return {larger, a ^ b ^ larger};
}

constexpr CellState Larger(CellState a, CellState b) noexcept { return Ordered(a, b).larger; }
constexpr CellState Smaller(CellState a, CellState b) noexcept { return Ordered(a, b).smaller; }

// The ranks of the five values 0 and four states given largest first (as
// OrthogonalsDescending and DiagonalsDescending give them). The extra 0 only
// matters for negative states: they count as 0 in the maxima and drop out
// of the sum in favour of the 0.
struct RanksWithZero {
    CellState largest;
    CellState second;
    CellState third;
    CellState topFourSum;  // the four largest of the five, added
};

constexpr RanksWithZero RanksWithZeroOf(const Four& s) noexcept {
    const CellState sumOfFour = WrapAdd(WrapAdd(s[0], s[1]), WrapAdd(s[2], s[3]));
    return {Larger(s[0], 0), Larger(s[1], Smaller(s[0], 0)), Larger(s[2], Smaller(s[1], 0)),
            WrapSub(sumOfFour, Smaller(s[3], 0))};
}

// The four orthogonal or the four diagonal neighbours read for states
// 0..255, where the extra 0 of the ranks changes nothing and no sum wraps.
struct ByteSide {
    int occupied;
    CellState largest;
    CellState sum;
};

constexpr ByteSide ByteSideOf(CellState a, CellState b, CellState c, CellState d) noexcept {
    return {(a != 0) + (b != 0) + (c != 0) + (d != 0), Larger(Larger(a, b), Larger(c, d)), a + b + c + d};
}

constexpr ByteSide OrthogonalBytes(const Neighbourhood& b) noexcept { return ByteSideOf(b.n, b.w, b.e, b.s); }
constexpr ByteSide DiagonalBytes(const Neighbourhood& b) noexcept { return ByteSideOf(b.nw, b.ne, b.sw, b.se); }

// The smallest neighbour state above 1, or 0 when no neighbour exceeds 1
// (0 is never a raised state, so it can stand for "absent").
constexpr CellState SmallestRaisedNeighbour(const Neighbourhood& b) noexcept {
    // States at or below 1 become the largest value, which only a raised
    // state of that same value could tie with; the flag tells them apart.
    constexpr CellState kNone = INT32_MAX;
    const auto key = [](CellState v) { return Select(v > 1, v, kNone); };
    const CellState smallest = Smaller(Smaller(Smaller(key(b.nw), key(b.n)), Smaller(key(b.ne), key(b.w))),
                                       Smaller(Smaller(key(b.e), key(b.sw)), Smaller(key(b.s), key(b.se))));
    const bool anyRaised = (b.nw > 1) | (b.n > 1) | (b.ne > 1) | (b.w > 1) | (b.e > 1) | (b.sw > 1) | (b.s > 1) |
                           (b.se > 1);
    return Select(anyRaised, smallest, 0);
}

// The occupied cell driven by the total: 8 lowers it by one, 10 sets it to
// 2, and a total of 14 or more that fails the screen raises it by one.
// The composite totals 4, 6, 9 and 12 leave `start` as it is.
constexpr CellState OccupiedByTotal(CellState start, CellState c, CellState total, bool totalPasses) noexcept {
    CellState occupied = Select(total == 10, 2, start);
    occupied = Select(total == 8, WrapSub(c, 1), occupied);
    return Select(!totalPasses & (total >= 14), WrapAdd(c, 1), occupied);
}

// Odd-prime copy: on a passing total of 11 or more, with a passing
// orthogonal sum and a failing diagonal sum, the empty cell takes the
// smallest raised neighbour less one; with no raised neighbour it keeps
// `empty`. The side sums' screens are read only when the total passes and
// is at least 11.
constexpr CellState EmptyByOddPrimeCopy(CellState empty, CellState total, bool totalPasses, bool orthogonalSumPasses,
                                        bool diagonalSumPasses, CellState smallestRaised) noexcept {
    const bool copies = totalPasses & (total >= 11) & orthogonalSumPasses & !diagonalSumPasses &
                        (smallestRaised != 0);
    return Select(copies, smallestRaised - 1, empty);
}

// The range step: a candidate outside the states 0..255 becomes 0.
constexpr CellState ZeroOutsideStates(CellState v) noexcept { return Select(IsByte(v), v, 0); }

}  // namespace grove::totals
