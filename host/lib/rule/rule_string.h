// Rules named by a rule string rather than a plug-in: Life-like ("B36/S23",
// "23/36"), isotropic in Hensel's letters ("B2-a/S12"), and Generations
// ("B2/S/C3", "/2/3", "23/3/8"), each totalistic one also on the von Neumann
// or hexagonal neighbourhood ("B2/SV", "B2/S34H", "/2/3V"), read into the
// table the built-in rule looks up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace grove {

// A malformed rule string; what() names the string, the column (from 1) and the fault.
struct RuleStringError : std::invalid_argument {
    RuleStringError(const std::string& message, std::size_t at)
        : std::invalid_argument(message), column(at) {}
    std::size_t column;
};

// The neighbours in the order of a neighbour mask's bits, 0 to 7.
enum NeighbourBit { kNw, kN, kNe, kW, kE, kSw, kS, kSe };

// The neighbours a rule counts, run on the Moore block: von Neumann the four
// orthogonal ones; hexagonal all but the north-east and south-west corners
// (the hex grid laid on the square one, sheared that way).
enum class CountedNeighbours { kMoore, kVonNeumann, kHexagonal };
constexpr unsigned kAllNeighbours = 0xFFu;
constexpr unsigned kVonNeumannNeighbours = 1u << kN | 1u << kW | 1u << kE | 1u << kS;
constexpr unsigned kHexagonalNeighbours = kAllNeighbours & ~(1u << kNe | 1u << kSw);

constexpr unsigned NeighboursOf(CountedNeighbours n) {
    return n == CountedNeighbours::kVonNeumann ? kVonNeumannNeighbours
           : n == CountedNeighbours::kHexagonal ? kHexagonalNeighbours
                                            : kAllNeighbours;
}

struct ParsedRule {
    // Whether a dead cell is born (birth) or a live one stays (survival),
    // by neighbour mask: bit k set when neighbour k is in state 1.
    std::array<bool, 256> birth{};
    std::array<bool, 256> survival{};
    int states = 2;         // 2: Life-like; more: Generations
    bool totalistic = true;  // by the count alone, no letters
    CountedNeighbours neighbourhood = CountedNeighbours::kMoore;
    std::string canonical;  // as files write it: B36/S23; Generations /2/3 (survival/birth/states); B2/S34H
};

// Whether a rule name is meant as a rule string (and so is read as one,
// errors and all) rather than a plug-in's name or path.
bool LooksLikeRuleString(std::string_view text);

// Throws RuleStringError.
ParsedRule ParseRuleString(std::string_view text);

// A two-state rule with birth on 0 would fill the plane; there it runs as
// other programs run it, on cells that stand for the complement of the true
// ones whenever the true background is live: with survival on a full
// neighbourhood that is every generation (one rule, `even`), else every odd
// generation (`even` from even generations, `odd` from odd ones). Either way
// the rules run keep empty space empty. None for any other rule.
struct PlaneForm {
    ParsedRule even;
    std::optional<ParsedRule> odd;
};
std::optional<PlaneForm> PlaneFormOf(const ParsedRule& parsed);

// The rule's result for a cell (c) and its neighbour mask, for any c: only
// state 1 is live, and a state outside 0..states-1 counts as dead (empty).
inline std::int32_t NextOf(const ParsedRule& parsed, std::int32_t c, unsigned mask) {
    if (c == 1) return parsed.survival[mask] ? 1 : (parsed.states > 2 ? 2 : 0);
    if (c >= 2 && c < parsed.states) return c + 1 < parsed.states ? c + 1 : 0;
    return parsed.birth[mask] ? 1 : 0;
}

}  // namespace grove
