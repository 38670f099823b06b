/*
 * Fills grids with seeded random cells, and converts state sets and sizes from and to text.
 * MakeSoup walks the cells in storage order with one running random state, so the order and number
 * of draws are part of the result. The parsers share ParseInt and report bad text as
 * std::invalid_argument.
 */
#include "run/soup.h"

#include <stdexcept>

namespace grove {

namespace {

int ParseInt(const std::string& text, const std::string& what) {
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // A failed conversion leaves used at 0, and trailing text leaves it short: "12x" stops at 2 of
    // 3 characters.
    if (used == 0 || used != text.size()) throw std::invalid_argument("not a number in " + what + ": '" + text + "'");
    return value;
}

}  // namespace

// splitmix64: small, fast and the same everywhere.
std::uint64_t NextRandom(std::uint64_t& s) {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::uint64_t DensityThreshold(double density) {
    // Written as a negated comparison so that NaN gives 0 too, like density 0. A density of 0.5
    // gives 2^63.
    return density >= 1.0 || !(density > 0.0) ? 0 : static_cast<std::uint64_t>(density * 18446744073709551615.0);
}

Grid MakeSoup(int width, int height, double density, const std::vector<int>& states, std::uint64_t seed) {
    if (states.empty()) throw std::invalid_argument("the soup needs at least one state");
    Grid grid(width, height);
    // At density 1 the product is 2^64, which no uint64_t holds; every cell is
    // taken then, with the draw still made so that the sequence stays the same.
    const bool everyCell = density >= 1.0;
    const std::uint64_t threshold = DensityThreshold(density);
    std::uint64_t s = seed;
    for (auto& cell : grid.cells) {
        // An empty cell takes one draw and an occupied one two, so a change here shifts the draws
        // of the cells after it.
        if (NextRandom(s) >= threshold && !everyCell) continue;
        cell = static_cast<std::uint8_t>(states[NextRandom(s) % states.size()]);
    }
    return grid;
}

std::vector<int> ParseStateSet(const std::string& text) {
    std::vector<int> states;
    std::size_t start = 0;
    // With <=, the empty item after a final comma, as in "1,", still reaches ParseInt and is
    // refused, as is empty text.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Searching from index 1 leaves a leading minus to the number, so "-3" fails the range
        // check instead of being split.
        const std::size_t dash = item.find('-', 1);
        const int first = ParseInt(item.substr(0, dash), "state set");
        const int last = dash == std::string::npos ? first : ParseInt(item.substr(dash + 1), "state set");
        if (first < 0 || first > 255 || last < 0 || last > 255) {
            throw std::invalid_argument("state set item '" + item + "' is not within 0..255");
        }
        if (first > last) {
            throw std::invalid_argument("state range '" + item + "' runs backwards; write " + std::to_string(last) + "-" +
                                        std::to_string(first));
        }
        // Duplicates are kept: "1,1-2" gives {1, 1, 2}, from which MakeSoup draws 1 about twice as
        // often as 2.
        for (int v = first; v <= last; ++v) states.push_back(v);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return states;
}

std::string FormatStateSet(const std::vector<int>& states) {
    std::string out;
    for (std::size_t i = 0; i < states.size();) {
        // Stretches j over consecutive values, so {1, 2, 5} becomes "1-2,5".
        std::size_t j = i;
        while (j + 1 < states.size() && states[j + 1] == states[j] + 1) ++j;
        if (!out.empty()) out += ',';
        out += std::to_string(states[i]);
        if (j > i) out += "-" + std::to_string(states[j]);
        i = j + 1;
    }
    return out;
}

std::string SizeRangeText() {
    const std::string side = std::to_string(kMaxSide);
    return "1x1.." + side + "x" + side;
}

std::pair<int, int> ParseSize(const std::string& text) {
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string::npos) throw std::invalid_argument("size must look like WxH, not '" + text + "'");
    const int w = ParseInt(text.substr(0, x), "size");
    const int h = ParseInt(text.substr(x + 1), "size");
    if (!SizeInRange(w, h)) throw std::invalid_argument("size " + text + " is outside " + SizeRangeText());
    return {w, h};
}

}  // namespace grove
