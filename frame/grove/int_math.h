// Integer helpers that every rule uses so that no input can reach undefined
// behaviour: sums, differences and products wrap modulo 2^32, and division
// truncates toward zero without trapping on a divisor of -1.
#pragma once

#include <cstdint>

namespace grove {

constexpr std::int32_t WrapAdd(std::int32_t a, std::int32_t b) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

constexpr std::int32_t WrapSub(std::int32_t a, std::int32_t b) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

constexpr std::int32_t WrapMul(std::int32_t a, std::int32_t b) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

constexpr std::int32_t WrapNeg(std::int32_t a) noexcept { return WrapSub(0, a); }

// Quotient truncated toward zero. The most negative value divided by -1
// wraps to itself instead of trapping; a divisor of 0 yields 0 (callers
// never divide by 0, but no input may crash the host).
constexpr std::int32_t DivTrunc(std::int32_t a, std::int32_t b) noexcept {
    if (b == 0) return 0;
    if (b == -1) return WrapNeg(a);
    return a / b;
}

// Remainder with the sign of the dividend; every integer is a multiple of -1.
constexpr std::int32_t RemTrunc(std::int32_t a, std::int32_t b) noexcept {
    if (b == 0) return 0;
    if (b == -1) return 0;
    return a % b;
}

// True when b is not 0 and a is an exact multiple of b.
constexpr bool IsMultipleOf(std::int32_t a, std::int32_t b) noexcept {
    return b != 0 && RemTrunc(a, b) == 0;
}

// True when v lies in the valid state range 0..255.
constexpr bool IsByte(std::int32_t v) noexcept { return static_cast<std::uint32_t>(v) <= 255u; }

// Conditions combined without a branch: every argument is evaluated before
// the call, so nothing short-circuits, and the result is one AND (or OR) of
// the answers, for conditions whose outcomes defeat prediction. This says
// what a `&` or `|` between conditions means, in a form every compiler takes
// without a warning.
template <class... Conditions>
constexpr bool AllOf(Conditions... conditions) noexcept {
    return (static_cast<unsigned>(static_cast<bool>(conditions)) & ...) != 0u;
}

template <class... Conditions>
constexpr bool AnyOf(Conditions... conditions) noexcept {
    return (static_cast<unsigned>(static_cast<bool>(conditions)) | ...) != 0u;
}

// All bits set when the condition holds, else 0: for choosing by AND and OR
// where a branch would be unpredictable.
constexpr std::int32_t AllOnesIf(bool condition) noexcept { return -static_cast<std::int32_t>(condition); }

// One of two values by masks: the compiler keeps this as plain arithmetic,
// where a conditional it would often turn into a branch.
constexpr std::int32_t Select(bool condition, std::int32_t ifTrue, std::int32_t ifFalse) noexcept {
    const std::int32_t mask = AllOnesIf(condition);
    return (ifTrue & mask) | (ifFalse & ~mask);
}

// Sets target to value when the condition holds, through a mask rather
// than a branch, for rule steps whose outcomes defeat prediction.
constexpr void AssignIf(std::int32_t& target, bool condition, std::int32_t value) noexcept {
    target ^= (target ^ value) & AllOnesIf(condition);
}

}  // namespace grove
