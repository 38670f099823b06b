// Rules that, on cells of 0 and 1, read only the centre and how many of the
// block's cells are 1 (Life and its kin): many cells at once as bits, the
// 3x3 count added up in four bit planes and matched against the counts
// that give a 1 (bit slicing). Built by calling the rule, never assumed.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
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
    // The terms of the rule whose next centre, by centre (0, 1) and count of
    // the eight around it, is next[centre][count] (1 gives 1, else 0).
    static SliceRule OfCounts(const std::array<std::array<int, 9>, 2>& next);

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

// Any other rule that, on cells of 0 and 1, gives 0 or 1: the totalistic
// rule that agrees with it on most blocks, and the blocks where it does not
// (isotropic rules differ in a few neighbourhood classes). A block is told
// by two minterms of four neighbours each: upper (bit 0 NW, 1 N, 2 NE, 3 W)
// and lower (bit 0 E, 1 SW, 2 S, 3 SE).
struct LetteredRule {
    struct Fix {
        std::uint8_t centre;
        std::uint8_t upper;
        // The lower minterms (bit j: minterm j) of the blocks that differ.
        std::uint16_t lower;
    };
    SliceRule base;
    // Those of a dead centre first, deadFixes of them.
    std::array<Fix, 32> fixes{};
    int fixCount = 0;
    int deadFixes = 0;

    // Nothing unless every 3x3 block of 0s and 1s gives 0 or 1 (a state the
    // rule has), or when the rule is totalistic (SliceRule takes it).
    static std::optional<LetteredRule> Of(const RuleRef& rule);
    // About the operations the fixes take on a group of rows.
    int Cost() const;

    // The next cells from the nine of their blocks, bit by bit, in any word
    // or vector of words.
    template <typename V>
    [[gnu::always_inline]] void Next(const V& nw, const V& n, const V& ne, const V& w, const V& c, const V& e,
                                     const V& sw, const V& s, const V& se, V& result) const {
        // The 3x3 count, centre included, in four bit planes.
        const V a0 = nw ^ n ^ ne, a1 = (nw & n) | ((nw ^ n) & ne);
        const V b0 = w ^ c ^ e, b1 = (w & c) | ((w ^ c) & e);
        const V c0 = sw ^ s ^ se, c1 = (sw & s) | ((sw ^ s) & se);
        const V x0 = a0 ^ b0, carry = (a0 & b0) | (x0 & c0);
        const V x1 = a1 ^ b1, s1 = x1 ^ c1, carry1 = (a1 & b1) | (x1 & c1);
        const V k = s1 & carry;
        const V n0 = x0 ^ c0, n1 = s1 ^ carry, n2 = carry1 ^ k, n3 = carry1 & k;
        const V all = ~V{};
        result = V{};
        for (int j = 0; j < base.termCount; ++j) {
            const SliceTerm& term = base.terms[static_cast<std::size_t>(j)];
            const V equal = (term.bits[0] != 0 ? n0 : ~n0) & (term.bits[1] != 0 ? n1 : ~n1) &
                            (term.bits[2] != 0 ? n2 : ~n2) & (term.bits[3] != 0 ? n3 : ~n3);
            const V wanted = term.live != 0 ? (term.dead != 0 ? all : c) : ~c;
            result |= equal & wanted;
        }
        // Minterms of pairs; a block's minterm is four of them.
        const V upperA[4] = {~nw & ~n, nw & ~n, ~nw & n, nw & n};
        const V upperB[4] = {~ne & ~w, ne & ~w, ~ne & w, ne & w};
        const V lowerA[4] = {~e & ~sw, e & ~sw, ~e & sw, e & sw};
        const V lowerB[4] = {~s & ~se, s & ~se, ~s & se, s & se};
        // Fixes for a dead centre come first; each sum kept in a register.
        auto flips = [&](int from, int to, V& flip) {
            flip = V{};
            for (int f = from; f < to; ++f) {
                const Fix& fix = fixes[static_cast<std::size_t>(f)];
                V any{};
                for (unsigned set = fix.lower; set != 0; set &= set - 1) {
                    const int j = std::countr_zero(set);
                    any |= lowerA[j & 3] & lowerB[j >> 2];
                }
                flip |= upperA[fix.upper & 3] & upperB[fix.upper >> 2] & any;
            }
        };
        V born, kept;
        flips(0, deadFixes, born);
        flips(deadFixes, fixCount, kept);
        result ^= (born & ~c) | (kept & c);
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
