/*
 * Calls a rule on all 512 blocks of 0s and 1s, folds the answers into a table by centre and
 * neighbour count, and turns that table into the terms that SliceRule::Next matches.
 */
#include "engine/slice_rule.h"

#include <algorithm>
#include <bit>

namespace grove {

std::optional<SliceRule> SliceRule::Of(const RuleRef& rule) {
    if (rule.fn == nullptr || rule.traits.readsGeneration || rule.traits.readsPosition) return std::nullopt;
    const auto limit = static_cast<std::uint32_t>(std::min(rule.stateCount, 2));
    // By centre, then count of the eight around it: -1 not seen yet.
    std::array<std::array<int, 9>, 2> seen;
    for (auto& row : seen) row.fill(-1);
    for (std::uint32_t block = 0; block < (1u << 9); ++block) {
        const std::int32_t v = OnTwoStateBlock(rule, block);
        // A negative result becomes a huge unsigned number, so one comparison refuses both ends.
        if (static_cast<std::uint32_t>(v) >= limit) return std::nullopt;
        const auto centre = static_cast<std::size_t>((block >> 4) & 1u);
        const auto count = static_cast<std::size_t>(std::popcount(block & ~(1u << 4)));
        int& slot = seen[centre][count];
        // Blocks with the same centre and count must agree, or the rule depends on where the 1s
        // lie.
        if (slot != -1 && slot != v) return std::nullopt;
        slot = v;
    }
    // Terms by the count of the whole block, centre included (0..9).
    SliceRule sliced;
    // A live centre counts itself: total 3 is a dead centre with 3 around it or a live one with 2.
    for (int total = 0; total <= 9; ++total) {
        const bool dead = total <= 8 && seen[0][static_cast<std::size_t>(total)] == 1;
        const bool live = total >= 1 && seen[1][static_cast<std::size_t>(total - 1)] == 1;
        if (!dead && !live) continue;
        SliceTerm& term = sliced.terms[static_cast<std::size_t>(sliced.termCount++)];
        for (std::size_t b = 0; b < 4; ++b) term.bits[b] = ((total >> b) & 1) != 0 ? ~std::uint64_t{0} : 0;
        term.live = live ? ~std::uint64_t{0} : 0;
        term.dead = dead ? ~std::uint64_t{0} : 0;
    }
    return sliced;
}

}  // namespace grove
