// The soups of a census: soup i is a function of the seed, i and the soup
// options alone, so tallies do not depend on threads, ranks or order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grid.h"

namespace grove::census {

// Symmetries by the names soup searchers use: C1, C2_1, C2_2, C2_4, C4_1,
// C4_4, D2_+1, D2_+2, D2_x, D4_+1, D4_+2, D4_+4, D4_x1, D4_x4, D8_1, D8_4.
// The suffix says where the centre lies: 1 on a cell, 2 on the middle of an
// edge, 4 on a corner between cells. C2, C4, D2, D4 and D8 alone are taken
// as C2_4, C4_4, D2_+2, D4_+4 and D8_4.
struct Symmetry {
    std::string name = "C1";
};
// Throws std::invalid_argument naming the known symmetries.
Symmetry ParseSymmetry(const std::string& text);
const std::vector<std::string>& SymmetryNames();

struct SoupOptions {
    int width = 16;   // of the random part; symmetric soups are larger
    int height = 16;
    double density = 0.5;
    std::vector<int> states{1};
    Symmetry symmetry;
};

// The size of the whole soup.
std::pair<int, int> SoupSize(const SoupOptions& options);
// Soup index of the census with this seed.
Grid MakeCensusSoup(const SoupOptions& options, std::uint64_t seed, std::uint64_t index);

}  // namespace grove::census
