/*
 * Calls a rule on all 512 blocks of 0s and 1s and condenses the answers into forms that need no
 * further calls to it. A rule that depends only on the centre and the count of its eight
 * neighbours becomes a list of terms keyed by the block's total. Any other two-state rule becomes
 * the nearest such list plus fixes for the blocks where it differs, so the two Of functions never
 * both accept the same rule.
 */
#include "engine/slice_rule.h"

#include <algorithm>
#include <bit>

namespace grove {

std::optional<SliceRule> SliceRule::Of(const RuleRef& rule) {
    if (rule.fn == nullptr || rule.traits.readsGeneration || rule.traits.readsPosition) return std::nullopt;
    // With a stateCount of 1 only 0 is accepted. The unsigned comparison below also turns away
    // negative results.
    const auto limit = static_cast<std::uint32_t>(std::min(rule.stateCount, 2));
    // By centre, then count of the eight around it: -1 not seen yet.
    std::array<std::array<int, 9>, 2> seen;
    for (auto& row : seen) row.fill(-1);
    for (std::uint32_t block = 0; block < (1u << 9); ++block) {
        const std::int32_t v = OnTwoStateBlock(rule, block);
        if (static_cast<std::uint32_t>(v) >= limit) return std::nullopt;
        const auto centre = static_cast<std::size_t>((block >> 4) & 1u);
        const auto count = static_cast<std::size_t>(std::popcount(block & ~(1u << 4)));
        int& slot = seen[centre][count];
        if (slot != -1 && slot != v) return std::nullopt;
        slot = v;
    }
    return OfCounts(seen);
}

// Counting the centre in the total lets both centres share a term. If a dead cell is born on 3 and
// a live one survives on 2 or 3, total 3 gets a term with dead and live set, and total 4 one with
// live alone.
SliceRule SliceRule::OfCounts(const std::array<std::array<int, 9>, 2>& next) {
    // Terms by the count of the whole block, centre included (0..9).
    SliceRule sliced;
    for (int total = 0; total <= 9; ++total) {
        const bool dead = total <= 8 && next[0][static_cast<std::size_t>(total)] == 1;
        const bool live = total >= 1 && next[1][static_cast<std::size_t>(total - 1)] == 1;
        if (!dead && !live) continue;
        SliceTerm& term = sliced.terms[static_cast<std::size_t>(sliced.termCount++)];
        // Each bit of the total is spread over a whole word: total 3 gives ones, ones, zeros,
        // zeros.
        for (std::size_t b = 0; b < 4; ++b) term.bits[b] = ((total >> b) & 1) != 0 ? ~std::uint64_t{0} : 0;
        term.live = live ? ~std::uint64_t{0} : 0;
        term.dead = dead ? ~std::uint64_t{0} : 0;
    }
    return sliced;
}

std::optional<LetteredRule> LetteredRule::Of(const RuleRef& rule) {
    if (rule.fn == nullptr || rule.traits.readsGeneration || rule.traits.readsPosition) return std::nullopt;
    const auto limit = static_cast<std::uint32_t>(std::min(rule.stateCount, 2));
    std::array<std::uint8_t, 512> next{};
    // By centre and count: how many blocks give 1, of how many.
    std::array<std::array<int, 9>, 2> ones{}, blocks{};
    for (std::uint32_t block = 0; block < (1u << 9); ++block) {
        const std::int32_t v = OnTwoStateBlock(rule, block);
        if (static_cast<std::uint32_t>(v) >= limit) return std::nullopt;
        next[block] = static_cast<std::uint8_t>(v);
        const auto centre = static_cast<std::size_t>((block >> 4) & 1u);
        const auto count = static_cast<std::size_t>(std::popcount(block & ~(1u << 4)));
        ones[centre][count] += v;
        ++blocks[centre][count];
    }
    std::array<std::array<int, 9>, 2> nearest{};
    bool totalistic = true;
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t k = 0; k < 9; ++k) {
            // A tie goes to 0; either choice would leave equally many blocks to fix.
            nearest[c][k] = 2 * ones[c][k] > blocks[c][k] ? 1 : 0;
            totalistic = totalistic && (ones[c][k] == 0 || ones[c][k] == blocks[c][k]);
        }
    }
    if (totalistic) return std::nullopt;
    LetteredRule lettered;
    lettered.base = SliceRule::OfCounts(nearest);
    for (std::uint32_t centre = 0; centre < 2; ++centre) {
        for (std::uint32_t upper = 0; upper < 16; ++upper) {
            std::uint16_t lower = 0;
            for (std::uint32_t j = 0; j < 16; ++j) {
                // Upper holds nw, n, ne and w; j holds e, sw, s and se. Upper 3, centre 1 and j 1
                // make block 51, with count 3.
                const std::uint32_t block = upper | centre << 4 | j << 5;
                const auto count = static_cast<std::size_t>(std::popcount(block & ~(1u << 4)));
                if (next[block] != nearest[centre][count]) lower = static_cast<std::uint16_t>(lower | 1u << j);
            }
            if (lower == 0) continue;
            lettered.fixes[static_cast<std::size_t>(lettered.fixCount++)] =
                Fix{static_cast<std::uint8_t>(centre), static_cast<std::uint8_t>(upper), lower};
        }
        // Fixes for a dead centre come first, so deadFixes is also the index of the first live
        // one.
        if (centre == 0) lettered.deadFixes = lettered.fixCount;
    }
    return lettered;
}

// A relative weight: a fix whose lower has two bits set adds 5.
int LetteredRule::Cost() const {
    int cost = 0;
    for (int f = 0; f < fixCount; ++f) cost += 3 + std::popcount(fixes[static_cast<std::size_t>(f)].lower);
    return cost;
}

}  // namespace grove
