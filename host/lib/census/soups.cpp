/*
 * Makes the starting grids of a census from options, a seed and an index. ShapeOf turns the
 * symmetry name into the full grid size and the coordinate maps that generate the symmetry;
 * MakeCensusSoup walks that grid row by row, draws a value for the first cell it meets of each
 * group of tied cells and copies it to the rest. SoupSize goes through ShapeOf too, so the size it
 * reports is that of the grid made.
 */
#include "census/soups.h"

#include <algorithm>
#include <array>
#include <functional>
#include <stdexcept>

#include "run/soup.h"

namespace grove::census {

namespace {

const char* const kAliases[][2] = {{"C2", "C2_4"}, {"C4", "C4_4"}, {"D2", "D2_+2"}, {"D4", "D4_+4"}, {"D8", "D8_4"}};

// Keeps n when it already has the wanted parity, else takes one more: RoundTo(16, true) is 17,
// RoundTo(16, false) stays 16.
int RoundTo(int n, bool odd) { return (n % 2 == 1) == odd ? n : n + 1; }

using Map = std::function<std::pair<int, int>(int, int)>;

struct Shape {
    int width, height;
    // Not the whole group: MakeCensusSoup applies these over and over, so two are enough for the
    // eight maps of D8.
    std::vector<Map> generators;
};

Shape ShapeOf(const SoupOptions& o) {
    const std::string& s = o.symmetry.name;
    const int w = o.width, h = o.height, n = std::max(w, h);
    auto shape = [](int fw, int fh) { return Shape{fw, fh, {}}; };
    Shape out = shape(w, h);
    // The centre suffix. A bare "C2" would give '0' here and the odd sizes, so aliases must have
    // gone through ParseSymmetry first.
    const char kind = s.size() > 3 ? s.back() : '0';
    if (s == "C1") return out;
    if (s.starts_with("C2")) {
        // The random part on top, turned half round below it.
        out = kind == '4' ? shape(RoundTo(w, false), 2 * h) : kind == '2' ? shape(RoundTo(w, false), 2 * h - 1)
                                                                          : shape(RoundTo(w, true), 2 * h - 1);
    } else if (s.starts_with("C4") || s.starts_with("D8") || s.starts_with("D4_x")) {
        // Quarter turns and diagonal mirrors need a square, so the longer side sets both: 16 by 8
        // becomes 32 by 32 for C4_4 and 31 by 31 for C4_1.
        out = kind == '4' ? shape(2 * n, 2 * n) : shape(2 * n - 1, 2 * n - 1);
    } else if (s == "D2_x") {
        out = shape(n, n);
    } else if (s.starts_with("D2_+")) {
        // With 2 * w - 1 columns the middle one is its own mirror image; with 2 * w the axis falls
        // between two columns.
        out = kind == '2' ? shape(2 * w, h) : shape(2 * w - 1, h);
    } else if (s.starts_with("D4_+")) {
        out = kind == '4' ? shape(2 * w, 2 * h) : kind == '2' ? shape(2 * w, 2 * h - 1) : shape(2 * w - 1, 2 * h - 1);
    }
    const int fw = out.width, fh = out.height;
    const Map half = [fw, fh](int x, int y) { return std::pair(fw - 1 - x, fh - 1 - y); };
    // Holds on a square only, as fw serves both axes. On a side of 32, (0, 0) goes to (31, 0),
    // (31, 31), (0, 31) and back.
    const Map quarter = [fw](int x, int y) { return std::pair(fw - 1 - y, x); };
    const Map mirrorX = [fw](int x, int y) { return std::pair(fw - 1 - x, y); };
    const Map mirrorY = [fh](int x, int y) { return std::pair(x, fh - 1 - y); };
    const Map diagonal = [](int x, int y) { return std::pair(y, x); };
    const Map anti = [fw](int x, int y) { return std::pair(fw - 1 - y, fw - 1 - x); };
    if (s.starts_with("C2")) out.generators = {half};
    if (s.starts_with("C4")) out.generators = {quarter};
    if (s.starts_with("D2_+")) out.generators = {mirrorX};
    if (s == "D2_x") out.generators = {diagonal};
    if (s.starts_with("D4_+")) out.generators = {mirrorX, mirrorY};
    if (s.starts_with("D4_x")) out.generators = {diagonal, anti};
    if (s.starts_with("D8")) out.generators = {quarter, mirrorX};
    return out;
}

}  // namespace

const std::vector<std::string>& SymmetryNames() {
    static const std::vector<std::string> names{"C1",    "C2_1",  "C2_2",  "C2_4",  "C4_1",  "C4_4",
                                                "D2_+1", "D2_+2", "D2_x",  "D4_+1", "D4_+2", "D4_+4",
                                                "D4_x1", "D4_x4", "D8_1",  "D8_4"};
    return names;
}

Symmetry ParseSymmetry(const std::string& text) {
    for (const auto& alias : kAliases) {
        if (text == alias[0]) return {alias[1]};
    }
    const auto& names = SymmetryNames();
    if (std::find(names.begin(), names.end(), text) != names.end()) return {text};
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
    throw std::invalid_argument("unknown symmetry '" + text + "' (known: " + list + "; C2, C4, D2, D4, D8 for C2_4, " +
                                "C4_4, D2_+2, D4_+4, D8_4)");
}

std::pair<int, int> SoupSize(const SoupOptions& options) {
    const Shape shape = ShapeOf(options);
    return {shape.width, shape.height};
}

Grid MakeCensusSoup(const SoupOptions& options, std::uint64_t seed, std::uint64_t index) {
    if (options.states.empty()) throw std::invalid_argument("the soup needs at least one state");
    const Shape shape = ShapeOf(options);
    Grid grid(shape.width, shape.height);
    std::vector<bool> drawn(grid.cells.size(), false);
    std::uint64_t key = seed;
    // Each index gets a random state of its own, so a soup can be made without making those before
    // it.
    std::uint64_t s = NextRandom(key) ^ (index * 0xd1342543de82ef95ULL);
    NextRandom(s);
    // Density 1 skips the draw.
    const std::uint64_t threshold = DensityThreshold(options.density);
    std::vector<std::pair<int, int>> orbit;
    for (int y = 0; y < grid.height; ++y) {
        for (int x = 0; x < grid.width; ++x) {
            const auto at = static_cast<std::size_t>(y) * static_cast<std::size_t>(grid.width) +
                            static_cast<std::size_t>(x);
            if (drawn[at]) continue;
            std::uint8_t value = 0;
            // A live cell takes a second draw for its state, even when only one is listed. Any
            // change to the number or order of draws changes the soups that existing seeds give.
            if (options.density >= 1.0 || NextRandom(s) < threshold) {
                value = static_cast<std::uint8_t>(options.states[NextRandom(s) % options.states.size()]);
            }
            // Every cell the symmetry ties to this one gets its value.
            orbit.assign(1, {x, y});
            // The orbit grows while it is walked, hence the index instead of iterators; it is
            // complete when no map leads to a new cell.
            for (std::size_t i = 0; i < orbit.size(); ++i) {
                for (const Map& g : shape.generators) {
                    const auto next = g(orbit[i].first, orbit[i].second);
                    if (std::find(orbit.begin(), orbit.end(), next) == orbit.end()) orbit.push_back(next);
                }
            }
            for (const auto& [ox, oy] : orbit) {
                grid.at(ox, oy) = value;
                drawn[static_cast<std::size_t>(oy) * static_cast<std::size_t>(grid.width) +
                      static_cast<std::size_t>(ox)] = true;
            }
        }
    }
    return grid;
}

}  // namespace grove::census
