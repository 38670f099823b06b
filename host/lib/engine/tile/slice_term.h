#pragma once

#include <array>
#include <cstdint>

namespace grove::tile {

// A count of 1s in the 3x3 block (bit planes 0-3, each all ones or all
// zeros) whose centre becomes 1 when it was 1 (live) or 0 (dead).
struct SliceTerm {
    std::array<std::uint64_t, 4> bits;
    std::uint64_t live, dead;
};

}  // namespace grove::tile
