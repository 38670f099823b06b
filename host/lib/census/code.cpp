/*
 * Gives objects a name from their shape, so that the phases and orientations a rule treats alike
 * lead to one string. FindRuleSymmetry asks the rule and returns masks whose bits index
 * AllTransforms; CanonicalCode then turns each phase by the transforms its mask allows, writes
 * each result as text and keeps the best. The mask has to match the object's states, since a bit
 * set wrongly would merge objects that behave differently. DecodeCode goes the other way, from
 * text to cells.
 */
#include "census/code.h"

#include "formats/apgcode.h"
#include "formats/rle.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "run/soup.h"

namespace grove::census {

namespace {


// Where cell k of a block (reading order) goes under t.
std::array<int, 9> BlockPermutation(const Transform& t) {
    // Coordinates count from the centre, -1 to 1, so a turn keeps the block in place. Under the
    // quarter turn (0, -1, 1, 0), cell 0 at (-1, -1) goes to (1, -1), which is cell 2; cell 4
    // stays put under all eight.
    std::array<int, 9> to{};
    for (int k = 0; k < 9; ++k) {
        const int x = k % 3 - 1, y = k / 3 - 1;
        const int nx = t.a * x + t.b * y, ny = t.c * x + t.d * y;
        to[static_cast<std::size_t>(k)] = (ny + 1) * 3 + (nx + 1);
    }
    return to;
}

std::int32_t Call(const RuleRef& rule, std::int32_t generation, const std::array<std::int32_t, 9>& b) {
    return rule.fn(generation, 0, 0, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8]);
}

std::array<std::int32_t, 9> Permuted(const std::array<std::int32_t, 9>& block, const std::array<int, 9>& to) {
    std::array<std::int32_t, 9> out{};
    for (std::size_t k = 0; k < 9; ++k) out[static_cast<std::size_t>(to[k])] = block[k];
    return out;
}

// Asks blocks from next() until it returns false; clears the mask bits of
// transforms the rule disagrees with.
template <typename Next>
std::uint8_t Symmetric(const RuleRef& rule, Next next) {
    const auto& all = AllTransforms();
    std::array<std::array<int, 9>, 8> perms;
    for (std::size_t t = 0; t < 8; ++t) perms[t] = BlockPermutation(all[t]);
    const int generations = rule.traits.readsGeneration ? 8 : 1;
    std::uint8_t mask = 0xff;
    std::array<std::int32_t, 9> block{};
    // With only the identity left no block can change the mask, so the asking ends early.
    while (mask != 1 && next(block)) {
        for (std::int32_t g = 0; g < generations; ++g) {
            const std::int32_t base = Call(rule, g, block);
            for (std::size_t t = 1; t < 8; ++t) {
                // The centre maps to itself, so a symmetric rule must answer base again for the
                // turned block. One disagreement is final: a cleared bit is not asked again.
                if ((mask >> t & 1) != 0 && Call(rule, g, Permuted(block, perms[t])) != base) {
                    mask = static_cast<std::uint8_t>(mask & ~(1u << t));
                }
            }
        }
    }
    return mask;
}

Cells Transformed(const Cells& cells, const Transform& t) {
    Cells out;
    out.reserve(cells.size());
    for (const Cell& c : cells) out.push_back({t.a * c.x + t.b * c.y, t.c * c.x + t.d * c.y, c.state});
    return out;
}

// The planes of cells in their own box, joined by '-'.
std::string LayeredWechsler(const Cells& cells) {
    const Box box = BoxOf(cells);
    std::uint8_t used = 0;
    for (const Cell& c : cells) used = static_cast<std::uint8_t>(used | c.state);
    int top = 0;
    for (int b = 0; b < 8; ++b) {
        if ((used >> b & 1) != 0) top = b;
    }
    std::string text;
    for (int b = 0; b <= top; ++b) {
        // The separator is written even around an empty plane, so that a string's place tells its
        // plane: a lone cell of state 2 gives "-1", an empty plane 0 and then plane 1.
        if (b > 0) text += '-';
        if ((used >> b & 1) != 0) text += Wechsler(cells, box, b);
    }
    return text;
}

bool Better(const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

const std::array<Transform, 8>& AllTransforms() {
    // Mask bits, the names in DescribeSymmetry and the index CanonicalCode hands back all refer to
    // this order. The identity must stay first, since Symmetric does not test bit 0.
    static const std::array<Transform, 8> all{{{1, 0, 0, 1},
                                                {-1, 0, 0, 1},
                                                {1, 0, 0, -1},
                                                {-1, 0, 0, -1},
                                                {0, 1, 1, 0},
                                                {0, -1, 1, 0},
                                                {0, 1, -1, 0},
                                                {0, -1, -1, 0}}};
    return all;
}

RuleSymmetry FindRuleSymmetry(const RuleRef& rule, const std::vector<int>& soupStates) {
    RuleSymmetry result;
    std::uint32_t block2 = 0;
    result.twoStates = Symmetric(rule, [&](std::array<std::int32_t, 9>& b) {
        if (block2 >= 512) return false;
        for (std::size_t k = 0; k < 9; ++k) b[k] = static_cast<std::int32_t>(block2 >> k & 1u);
        ++block2;
        return true;
    });
    std::vector<std::int32_t> states{0};
    for (const int s : soupStates) {
        if (s != 0) states.push_back(s);
    }
    if (states.size() <= 2 && states.back() <= 1) {
        result.manyStates = result.twoStates;
        return result;
    }
    const auto n = static_cast<std::uint64_t>(states.size());
    std::uint64_t total = 1;
    // Stopping once past 2^20 keeps the product from overflowing. Four states give 4^9 = 262144
    // blocks, all asked; five give 1953125, so 2^17 are drawn instead.
    for (int k = 0; k < 9 && total <= (1u << 20); ++k) total *= n;
    // The seed is fixed so that repeated runs find the same mask; one that varied could give an
    // object two codes.
    std::uint64_t index = 0, seed = 0x5eed;
    const bool exhaustive = total <= (1u << 20);
    const std::uint64_t draws = exhaustive ? total : 1u << 17;
    result.manyStates = Symmetric(rule, [&](std::array<std::int32_t, 9>& b) {
        if (index >= draws) return false;
        std::uint64_t rest = index;
        for (std::size_t k = 0; k < 9; ++k) {
            if (exhaustive) {
                // Reads index as a nine-digit number in base n, lowest digit first.
                b[k] = states[rest % n];
                rest /= n;
            } else if (index % 2 == 0) {
                b[k] = states[NextRandom(seed) % n];
            } else {
                b[k] = static_cast<std::int32_t>(NextRandom(seed) % static_cast<std::uint64_t>(rule.stateCount));
            }
        }
        ++index;
        return true;
    });
    // The blocks asked here may miss a 0/1 block that breaks a symmetry, so whatever the first
    // search ruled out stays out.
    result.manyStates = static_cast<std::uint8_t>(result.manyStates & result.twoStates);
    return result;
}

std::string DescribeSymmetry(std::uint8_t mask) {
    if (mask == 0xff) return "D8";
    if (mask == 1) return "C1";
    static const char* names[8] = {"identity", "mirror x", "mirror y", "half turn",
                                   "diagonal", "quarter turn", "quarter turn back", "anti-diagonal"};
    std::string text;
    for (int t = 1; t < 8; ++t) {
        if ((mask >> t & 1) != 0) text += std::string(text.empty() ? "" : ", ") + names[t];
    }
    return text;
}

std::string Wechsler(const Cells& cells, const Box& box, int bit) {
    if (box.Empty()) return {};
    const auto width = static_cast<std::size_t>(box.Width());
    const auto strips = static_cast<std::size_t>((box.Height() + 4) / 5);
    std::vector<std::uint8_t> columns(width * strips, 0);
    for (const Cell& c : cells) {
        if ((c.state >> bit & 1) == 0 || c.x < box.x0 || c.x > box.x1 || c.y < box.y0 || c.y > box.y1) continue;
        const auto row = static_cast<std::size_t>(c.y - box.y0);
        // One byte per column of a strip, top row in bit 0: three cells one above another give 1 +
        // 2 + 4 = 7, the whole string of an upright blinker.
        columns[(row / 5) * width + static_cast<std::size_t>(c.x - box.x0)] |=
            static_cast<std::uint8_t>(1u << (row % 5));
    }
    std::string text;
    for (std::size_t s = 0; s < strips; ++s) {
        if (s > 0) text += 'z';
        std::size_t zeroes = 0;
        for (std::size_t u = 0; u < width; ++u) {
            const std::uint8_t v = columns[s * width + u];
            if (v == 0) {
                ++zeroes;
                continue;
            }
            // Empty columns are written only when a filled one follows, so those at a strip's end
            // vanish. "yz" stands for 39 of them, the most one pair can hold (4 + 35); a run of 40
            // becomes "yz0".
            for (; zeroes >= 40; zeroes -= 39) text += "yz";
            if (zeroes == 1) text += '0';
            if (zeroes == 2) text += 'w';
            if (zeroes == 3) text += 'x';
            if (zeroes >= 4) {
                text += 'y';
                text += kApgcodeDigits[zeroes - 4];
            }
            zeroes = 0;
            text += kApgcodeDigits[v];
        }
    }
    while (!text.empty() && text.back() == 'z') text.pop_back();
    // Only strip separators were popped: a strip's text ends in the digit of a filled column, at
    // most 31, and not in the 'z' of "yz".
    return text;
}

const char* ClassName(ObjectClass cls) {
    switch (cls) {
        case ObjectClass::StillLife: return "still life";
        case ObjectClass::Oscillator: return "oscillator";
        case ObjectClass::Spaceship: return "spaceship";
    }
    return "?";
}

ObjectClass ParseClass(const std::string& text) {
    for (const auto cls : {ObjectClass::StillLife, ObjectClass::Oscillator, ObjectClass::Spaceship}) {
        if (text == ClassName(cls)) return cls;
    }
    throw std::invalid_argument("unknown object class '" + text + "'");
}

std::string CanonicalCode(const std::vector<Cells>& phases, ObjectClass cls, std::uint8_t symmetryMask,
                          int* transform) {
    std::string best;
    std::size_t bestPopulation = 0;
    const auto& all = AllTransforms();
    for (const Cells& phase : phases) {
        for (std::size_t t = 0; t < 8; ++t) {
            if ((symmetryMask >> t & 1) == 0) continue;
            Cells turned = Transformed(phase, all[t]);
            std::sort(turned.begin(), turned.end(), RowMajor);
            const std::string text = LayeredWechsler(turned);
            // Only a strictly better text replaces the best, so on a tie the earliest phase and
            // then the lowest transform index stand. With no phases, transform is left unwritten.
            if (best.empty() || Better(text, best)) {
                best = text;
                bestPopulation = phase.size();
                if (transform != nullptr) *transform = static_cast<int>(t);
            }
        }
    }
    const std::size_t period = phases.size();
    switch (cls) {
        case ObjectClass::StillLife: return "xs" + std::to_string(bestPopulation) + "_" + best;
        case ObjectClass::Oscillator: return "xp" + std::to_string(period) + "_" + best;
        case ObjectClass::Spaceship: return "xq" + std::to_string(period) + "_" + best;
    }
    return best;
}

bool LooksLikeCode(const std::string& text) { return LooksLikeApgcode(text); }

Cells DecodeCode(const std::string& code) {
    const SparsePattern pattern = ReadApgcode(code);
    Cells cells;
    for (const CellRun& run : pattern.Runs()) {
        for (std::int64_t i = 0; i < run.length; ++i) cells.push_back({run.x + i, run.y, run.state});
    }
    return cells;
}

}  // namespace grove::census
