// Seeded random starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grid.h"

namespace grove {

// Each cell is occupied with probability density, by a state drawn evenly
// from states; the same seed gives the same soup on every machine.
Grid MakeSoup(int width, int height, double density, const std::vector<int>& states, std::uint64_t seed);

// "1,2,5-9" -> {1, 2, 5, 6, 7, 8, 9}; throws std::invalid_argument.
std::vector<int> ParseStateSet(const std::string& text);
std::string FormatStateSet(const std::vector<int>& states);

// "WxH" -> {W, H}; throws std::invalid_argument.
std::pair<int, int> ParseSize(const std::string& text);

}  // namespace grove
