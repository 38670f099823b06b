// Rules of the Generations kind (state 1 live; a live cell that does not
// survive ages through 2..states-1 and then dies) whose births and
// survivals go by how many neighbours are live: 16 cells at a time as
// bytes, instead of a call per cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/rule_ref.h"

namespace grove {

struct GenerationsRule {
    // Bit k: born, or surviving, on k live neighbours.
    std::uint16_t birth = 0;
    std::uint16_t survival = 0;
    std::uint8_t states = 3;

    // Nothing unless the rule's function is a built rule of that kind with
    // more than two states, read back from its own table (never guessed
    // from its name).
    static std::optional<GenerationsRule> Of(const RuleRef& rule);
};

// One generation of rows by 16 * blocks cells into out (rows outPitch
// apart), from in, which points at the same cell and has its neighbours at
// -1, +1 and inPitch apart.
void GenerationsRows(const GenerationsRule& rule, const std::uint8_t* in, std::ptrdiff_t inPitch, std::uint8_t* out,
                     std::ptrdiff_t outPitch, int rows, int blocks);

}  // namespace grove
