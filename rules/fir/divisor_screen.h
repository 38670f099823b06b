// The trial-division screen of the neighbour-total rules: x itself when
// trial division finds no divisor of x, else 0. So 1, the odd primes and
// every number below 1 except 0 pass; 0, 2 and the composites fail.
#pragma once

#include <array>
#include <cstdint>

#include "grove/int_math.h"

namespace grove {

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

}  // namespace grove
