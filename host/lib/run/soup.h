// Seeded random starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grid.h"

namespace grove {

// The next number of the seeded sequence every soup draws from (splitmix64);
// soups and census codes are pinned to its output.
std::uint64_t NextRandom(std::uint64_t& state);
// A draw below this occupies a cell at density 0..1; at density 1 the bound
// would be 2^64, so callers take every cell there instead of comparing.
std::uint64_t DensityThreshold(double density);

// Each cell is occupied with probability density, by a state drawn evenly
// from states; the same seed gives the same soup on every machine.
Grid MakeSoup(int width, int height, double density, const std::vector<int>& states, std::uint64_t seed);

// "1,2,5-9" -> {1, 2, 5, 6, 7, 8, 9}; throws std::invalid_argument.
std::vector<int> ParseStateSet(const std::string& text);
std::string FormatStateSet(const std::vector<int>& states);

// The sides a size given as WxH may have, wherever it is given.
inline constexpr int kMaxSide = 65536;
inline constexpr bool SizeInRange(std::int64_t width, std::int64_t height) {
    return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide;
}
// "1x1..65536x65536", for messages.
std::string SizeRangeText();

// "WxH" -> {W, H}; throws std::invalid_argument.
std::pair<int, int> ParseSize(const std::string& text);

}  // namespace grove
