/*
 * Reduces a rule's lookup table to two bit masks over the live-neighbour count, then steps cells
 * with them 16 at a time. Of accepts a table only if every neighbour arrangement agrees with such
 * masks. GenerationsRows then works without branching on cell values: it builds byte masks for
 * dead, live and ageing cells and merges the three outcomes.
 */
#include "engine/generations.h"

#include <bit>
#include <cstring>

#include "rule/built_rule.h"

namespace grove {

namespace {

// Comparing two of these yields 0xFF in lanes where it holds and 0 elsewhere, so results serve
// directly as masks.
typedef std::uint8_t Cells16 __attribute__((vector_size(16)));

void Splat(std::uint8_t value, Cells16& v) { std::memset(&v, value, sizeof v); }

}  // namespace

std::optional<GenerationsRule> GenerationsRule::Of(const RuleRef& rule) {
    if (rule.fn == nullptr || rule.traits.readsGeneration || rule.traits.readsPosition) return std::nullopt;
    const std::optional<BuiltRule::Table> table = BuiltRule::TableOf(rule.fn);
    // 255 is the most that fits the states byte.
    if (!table || table->states < 3 || table->states > 255 || table->states != rule.stateCount) return std::nullopt;
    GenerationsRule made;
    made.states = static_cast<std::uint8_t>(table->states);
    // By the count alone; a dead cell gives 0 or 1, a live one 1 or 2.
    std::uint16_t seen[2] = {0, 0};
    for (unsigned centre = 0; centre < 2; ++centre) {
        std::uint16_t& set = centre == 0 ? made.birth : made.survival;
        const std::uint8_t otherwise = centre == 0 ? 0 : 2;
        for (unsigned mask = 0; mask < 256; ++mask) {
            // Bit 8 of the index is the centre and the low eight bits say which neighbours are
            // live: a live centre with mask 7 reads entry 263 and sets bit 3.
            const std::uint8_t next = table->next[centre << 8 | mask];
            const auto count = static_cast<unsigned>(std::popcount(mask));
            const auto bit = static_cast<std::uint16_t>(1u << count);
            if (next != 1 && next != otherwise) return std::nullopt;
            const bool on = next == 1;
            // Masks 3 and 5 both have two live neighbours; if their results differ, position
            // matters and the count cannot express the rule.
            if ((seen[centre] & bit) != 0 && ((set & bit) != 0) != on) return std::nullopt;
            seen[centre] = static_cast<std::uint16_t>(seen[centre] | bit);
            if (on) set = static_cast<std::uint16_t>(set | bit);
        }
    }
    return made;
}

// Reads one cell beyond the block on every side, so those must be readable. out must not overlap
// in, since later blocks still need the old neighbours.
void GenerationsRows(const GenerationsRule& rule, const std::uint8_t* in, std::ptrdiff_t inPitch, std::uint8_t* out,
                     std::ptrdiff_t outPitch, int rows, int blocks) {
    Cells16 one, two, states;
    Splat(1, one);
    Splat(2, two);
    Splat(rule.states, states);
    const std::ptrdiff_t around[8] = {-inPitch - 1, -inPitch, -inPitch + 1, -1, 1, inPitch - 1, inPitch, inPitch + 1};
    for (int r = 0; r < rows; ++r) {
        for (int b = 0; b < blocks; ++b) {
            const std::uint8_t* at = in + r * inPitch + 16 * b;
            Cells16 c, live{};
            std::memcpy(&c, at, sizeof c);
            for (const std::ptrdiff_t d : around) {
                Cells16 n;
                std::memcpy(&n, at + d, sizeof n);
                // A matching lane is 0xFF, that is -1, so subtracting it adds one to the count.
                live -= reinterpret_cast<Cells16>(n == one);
            }
            Cells16 born{}, kept{};
            // Each pass handles the lowest set bit and clears it: birth 0b1000 takes one pass,
            // comparing the counts with 3.
            for (unsigned set = rule.birth; set != 0; set &= set - 1) {
                Cells16 k;
                Splat(static_cast<std::uint8_t>(std::countr_zero(set)), k);
                born |= reinterpret_cast<Cells16>(live == k);
            }
            for (unsigned set = rule.survival; set != 0; set &= set - 1) {
                Cells16 k;
                Splat(static_cast<std::uint8_t>(std::countr_zero(set)), k);
                kept |= reinterpret_cast<Cells16>(live == k);
            }
            // A state past the last counts as dead.
            const Cells16 isOne = reinterpret_cast<Cells16>(c == one);
            const Cells16 dead = reinterpret_cast<Cells16>(c == Cells16{}) | reinterpret_cast<Cells16>(c >= states);
            const Cells16 ageing = ~(dead | isOne);
            Cells16 older = c + one;
            // With 4 states, 2 becomes 3, while 3 becomes 4 and is cleared to 0.
            older &= ~reinterpret_cast<Cells16>(older == states);
            // dead, isOne and ageing cover each lane exactly once, so the three terms can simply
            // be OR-ed.
            const Cells16 next = (dead & born & one) | (isOne & ((kept & one) | (~kept & two))) | (ageing & older);
            std::memcpy(out + r * outPitch + 16 * b, &next, sizeof next);
        }
    }
}

}  // namespace grove
