// Rules that, on cells of 0 and 1, read only the centre and how many of the
// block's cells are 1 (Life and its kin): many cells at once as bits, the
// 3x3 count added up in four bit planes and matched against the counts
// that give a 1 (bit slicing). Built by calling the rule, never assumed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "engine/rule_ref.h"

namespace grove {

// A count of 1s in the 3x3 block (bit planes 0-3, each all ones or all
// zeros) whose centre becomes 1 when it was 1 (live) or 0 (dead).
struct SliceTerm {
    std::array<std::uint64_t, 4> bits;
    std::uint64_t live, dead;
};

struct SliceRule {
    std::array<SliceTerm, 10> terms{};
    int termCount = 0;

    // Nothing unless every 3x3 block of 0s and 1s gives 0 or 1 (a state the
    // rule has) decided by its centre and its count alone.
    static std::optional<SliceRule> Of(const RuleRef& rule);

    // The next cells from the block counts (n0..n3, the 3x3 count centre
    // included, bit by bit) and the centres.
    std::uint64_t Next(std::uint64_t n0, std::uint64_t n1, std::uint64_t n2, std::uint64_t n3,
                       std::uint64_t centre) const {
        std::uint64_t result = 0;
        for (int j = 0; j < termCount; ++j) {
            const SliceTerm& term = terms[static_cast<std::size_t>(j)];
            const std::uint64_t equal =
                ~((n0 ^ term.bits[0]) | (n1 ^ term.bits[1]) | (n2 ^ term.bits[2]) | (n3 ^ term.bits[3]));
            result |= equal & ((centre & term.live) | (~centre & term.dead));
        }
        return result;
    }
};

// Three cells' count (0..3) as two bit planes, summed for three rows (a, b,
// c) into the 3x3 count (0..9) as four.
inline void AddRowCounts(std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1, std::uint64_t c0,
                         std::uint64_t c1, std::array<std::uint64_t, 4>& n) {
    const std::uint64_t x0 = a0 ^ b0, carry = (a0 & b0) | (x0 & c0);
    const std::uint64_t x1 = a1 ^ b1, s1 = x1 ^ c1, carry1 = (a1 & b1) | (x1 & c1);
    const std::uint64_t k = s1 & carry;
    n = {x0 ^ c0, s1 ^ carry, carry1 ^ k, carry1 & k};
}

}  // namespace grove
