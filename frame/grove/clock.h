// States as clocks: a state v ticks (is due) in the generations that are
// exact multiples of v. State 0 never ticks; generation 0 makes every other
// state due.
#pragma once

#include <array>
#include <cstdint>

#include "grove/int_math.h"
#include "grove/rule.h"

namespace grove {

// Exact for every value. A state of -1 is due in every generation, the most
// negative one included, where a plain remainder would trap.
constexpr bool IsDue(CellState v, std::int32_t generation) noexcept { return IsMultipleOf(generation, v); }

// The due test of any state in one generation, for rules written once over
// a clock type.
class ExactClock {
public:
    constexpr explicit ExactClock(std::int32_t generation) noexcept : generation_(generation) {}

    constexpr bool IsDue(CellState v) const noexcept { return grove::IsDue(v, generation_); }

private:
    std::int32_t generation_;
};

namespace detail {

// For d >= 2 and m = ceil(2^64 / d), a 32-bit n is a multiple of d exactly
// when n * m mod 2^64 < m. State 1 gets multiplier 0 and bound 1 (always
// due), state 0 bound 0 (never due).
struct Divisibility {
    std::uint64_t multiplier;
    std::uint64_t bound;
};

inline constexpr std::array<Divisibility, 256> kByteDivisibility = [] {
    std::array<Divisibility, 256> table{};
    table[1] = {0, 1};
    for (std::uint64_t d = 2; d < 256; ++d) {
        const std::uint64_t m = ~std::uint64_t{0} / d + 1;
        table[static_cast<std::size_t>(d)] = {m, m};
    }
    return table;
}();

}  // namespace detail

// The due test of the states 0..255 in one generation by a multiplication
// instead of a division. The sign of the generation does not matter.
class ByteClock {
public:
    constexpr explicit ByteClock(std::int32_t generation) noexcept
        : magnitude_(generation < 0 ? 0u - static_cast<std::uint32_t>(generation)
                                    : static_cast<std::uint32_t>(generation)) {}

    // Only bits 0..7 of v are read: callers pass states in 0..255.
    constexpr bool IsDue(CellState v) const noexcept {
        const detail::Divisibility& d = detail::kByteDivisibility[static_cast<std::uint32_t>(v) & 255u];
        return magnitude_ * d.multiplier < d.bound;
    }

private:
    std::uint64_t magnitude_;
};

}  // namespace grove
