/*
 * Tests a plug-in's rule function against the claims of its manifest by calling it and comparing
 * results. CheckTraits goes from purity (when thorough) to the empty block, then to pairs of calls
 * that differ just in what the rule claims to ignore. CheckEquivalentRule stands apart and
 * compares the rule with the parsed birth/survival counts on blocks of states 0 and 1. Both stop
 * at the first contradiction and return the calls that show it as text. A pass of the sampled
 * checks means that no counterexample was met, not that the claim is proved.
 */
#include "rule/trait_check.h"

#include <array>
#include <climits>
#include <vector>

namespace grove {

namespace {

using Block = std::array<std::int32_t, 9>;

// The arguments of one call, kept together so that it can be repeated, varied in one field and
// printed as evidence.
struct Call {
    std::int32_t generation = 0, col = 0, row = 0;
    Block block{};
};

// Spreads the block over nine parameters in index order. Index 4 is the cell itself, as
// CheckEquivalentRule assumes when it counts neighbours.
std::int32_t Invoke(RuleFn rule, const Call& a) {
    const Block& b = a.block;
    return rule(a.generation, a.col, a.row, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8]);
}

std::string Describe(const Call& a, std::int32_t result) {
    std::string text = "CARule(generation " + std::to_string(a.generation) + ", col " + std::to_string(a.col) +
                       ", row " + std::to_string(a.row) + ", block";
    for (const auto v : a.block) text += " " + std::to_string(v);
    return text + ") = " + std::to_string(result);
}

// A fixed sequence: the check gives the same verdict every time.
class Mix {
public:
    // The state moves on by a fixed step and a scrambled copy is returned, so a result depends
    // just on how many draws came before. An added draw therefore shifts the samples after it. The
    // arithmetic is unsigned because it is meant to wrap.
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::int32_t Any() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(Next())); }

    // Blocks as rules meet them: states 0 and 1 around 40% live, small
    // states, any state, and (when asked) any value.
    Block MakeBlock(std::int64_t i, bool anyValues) {
        Block b{};
        // Cycles through the kinds, so a few blocks in a row cover each of them; i must not be
        // negative.
        const auto kind = anyValues ? i % 4 : i % 3;
        for (auto& v : b) {
            const std::uint64_t r = Next();
            switch (kind) {
                case 0: v = (r % 5) < 2 ? 1 : 0; break;
                // One cell in three gets a value from 0..7, which may be 0 again, so about 1/3 *
                // 7/8 = 29% of the cells are nonzero.
                case 1: v = (r % 3) == 0 ? static_cast<std::int32_t>((r >> 8) % 8) : 0; break;
                case 2: v = static_cast<std::int32_t>(r % 256); break;
                default: v = static_cast<std::int32_t>(static_cast<std::uint32_t>(r >> 16)); break;
            }
        }
        return b;
    }

private:
    std::uint64_t state_ = 20261214;
};

std::optional<TraitViolation> CheckQuiescent(RuleFn rule, const TraitCheckDepth& depth) {
    std::vector<std::int32_t> generations;
    for (std::int64_t g = -depth.emptyGenerations; g <= depth.emptyGenerations; ++g) {
        generations.push_back(static_cast<std::int32_t>(g));
    }
    if (depth.anyValues) {
        for (const std::int32_t g : {INT_MIN, INT_MIN + 1, INT_MAX - 1, INT_MAX, 1 << 30, -(1 << 30)}) generations.push_back(g);
    }
    for (const std::int32_t g : generations) {
        // Two distant positions, because a rule may give 0 at the origin and something else far
        // away. The quick check makes 9 generations * 2 positions = 18 calls here.
        for (const auto& [col, row] : {std::pair{0, 0}, std::pair{INT_MAX, INT_MIN}}) {
            const Call call{g, col, row, {}};
            if (const auto result = Invoke(rule, call); result != 0) {
                return TraitViolation{"quiescent", Describe(call, result) + ": the empty block does not stay empty"};
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<TraitViolation> CheckTraits(RuleFn rule, const RuleTraits& claimed, const TraitCheckDepth& depth) {
    Mix mix;
    const bool thorough = depth.anyValues;
    if (thorough) {
        // The same arguments, asked again after other calls, give the same result.
        std::vector<Call> calls;
        // The results are compared after the whole list has run, so 4095 other calls lie between
        // the two askings of any one entry.
        std::vector<std::int32_t> first;
        for (std::int64_t i = 0; i < 4096; ++i) {
            calls.push_back({mix.Any(), mix.Any(), mix.Any(), mix.MakeBlock(i, true)});
            first.push_back(Invoke(rule, calls.back()));
        }
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (const auto again = Invoke(rule, calls[i]); again != first[i]) {
                return TraitViolation{"pure", Describe(calls[i], first[i]) + ", then " + std::to_string(again) +
                                                  " for the same arguments: the rule keeps state between calls"};
            }
        }
    }
    // After purity: a rule that keeps state would break any claim, for the wrong reason.
    if (claimed.quiescent) {
        if (auto v = CheckQuiescent(rule, depth)) return v;
    }
    // With both traits claimed as read there is nothing to vary, and the two calls below would be
    // the same.
    if (claimed.readsGeneration && claimed.readsPosition) return std::nullopt;
    for (std::int64_t i = 0; i < depth.blocks; ++i) {
        // Quick: generations 0 and 1, where a rule of the parity of the generation shows;
        // thorough: any two.
        Call a{thorough ? mix.Any() : 0, thorough ? mix.Any() : 0, thorough ? mix.Any() : 0, mix.MakeBlock(i, thorough)};
        // b departs from a just in what the rule claims to ignore, so a different result
        // contradicts a claim.
        Call b = a;
        // The quick values 1, 2, 3, 1, ... never equal the 0 in a, so each pair really differs in
        // generation.
        if (!claimed.readsGeneration) b.generation = thorough ? mix.Any() : 1 + static_cast<std::int32_t>(i % 3);
        if (!claimed.readsPosition) {
            b.col = thorough ? mix.Any() : 7 + static_cast<std::int32_t>(i);
            b.row = thorough ? mix.Any() : -3 - static_cast<std::int32_t>(i);
        }
        const auto ra = Invoke(rule, a), rb = Invoke(rule, b);
        if (ra == rb) continue;
        const bool generationDiffers = a.generation != b.generation;
        // Which claim broke: try the generation alone.
        std::string trait = "reads_position";
        if (generationDiffers) {
            Call g = a;
            g.generation = b.generation;
            // g is a with b's generation. If that alone changes the result, the generation is to
            // blame; if not, the position must be, as it is all that still separates g from b.
            // When the position is claimed as read it was not varied, which leaves the generation.
            if (Invoke(rule, g) != ra || claimed.readsPosition) trait = "reads_generation";
        }
        return TraitViolation{trait, Describe(a, ra) + " but " + Describe(b, rb)};
    }
    return std::nullopt;
}

std::optional<TraitViolation> CheckEquivalentRule(RuleFn rule, const RuleTraits& claimed,
                                                   const std::string& equivalentRule) {
    const auto lifeLike = ParseLifeLikeRule(equivalentRule);
    if (!lifeLike) return TraitViolation{"equivalent_rule", "\"" + equivalentRule + "\" is not Bn/Sn"};
    // Every block of states 0 and 1; at several generations for a rule that reads them.
    const std::int32_t generations = claimed.readsGeneration ? 8 : 1;
    // i holds the generation above the block's nine bits: i = 1030 is generation 2 with bits 6, so
    // cells 1 and 2 are live. The position stays at 0, 0.
    for (std::uint32_t i = 0; i < 512 * static_cast<std::uint32_t>(generations); ++i) {
        const std::uint32_t bits = i % 512;
        Call call;
        call.generation = static_cast<std::int32_t>(i / 512);
        int count = 0;
        for (std::size_t k = 0; k < 9; ++k) {
            call.block[k] = static_cast<std::int32_t>((bits >> k) & 1);
            if (k != 4) count += call.block[k];
        }
        // For B3/S23, bits 6 have a dead centre and count 2, and birth[2] is false, so 0 is
        // expected. Bits 22 add the live centre, and survival[2] gives 1.
        const auto& counts = call.block[4] != 0 ? lifeLike->survival : lifeLike->birth;
        const std::int32_t expected = counts[static_cast<std::size_t>(count)] ? 1 : 0;
        if (const auto result = Invoke(rule, call); result != expected) {
            return TraitViolation{"equivalent_rule", Describe(call, result) + ", where " + equivalentRule + " gives " +
                                                         std::to_string(expected)};
        }
    }
    return std::nullopt;
}

}  // namespace grove
