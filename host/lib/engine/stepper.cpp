/*
 * Default whole-grid queries for engines, built only on their LiveBounds, Extent and Read, plus
 * the overflow check on generation numbers. Both queries scan in row-major order through a small
 * buffer, never holding the whole box at once unless it is that small.
 */
#include "engine/stepper.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace grove {

const char* EdgeName(Edge edge) {
    switch (edge) {
        case Edge::Torus: return "torus";
        case Edge::Empty: return "empty";
        case Edge::Plane: return "plane";
    }
    return "?";
}

std::int64_t GenerationAfter(std::int64_t generation, std::int64_t n) {
    if (n < 1) return generation;
    std::int64_t after = 0;
    // From INT64_MAX - 5, n = 5 still passes and n = 6 throws; a plain signed sum would be
    // undefined there.
    if (__builtin_add_overflow(generation, n, &after)) {
        throw std::overflow_error(std::to_string(n) + " generations from generation " + std::to_string(generation) +
                                  " would pass generation " + std::to_string(INT64_MAX) + ", the largest there is");
    }
    return after;
}

SparsePattern Stepper::ToPattern() const {
    SparsePattern pattern;
    const CellRect box = LiveBounds();
    constexpr std::int64_t kBand = 64;
    std::vector<std::uint8_t> band;
    for (std::int64_t y = box.y; y < box.y + box.height; y += kBand) {
        // The last band is cut short: 100 rows are read as 64, then 36.
        const std::int64_t rows = std::min(kBand, box.y + box.height - y);
        band.assign(static_cast<std::size_t>(rows * box.width), 0);
        Read({box.x, y, box.width, rows}, band.data());
        for (std::int64_t r = 0; r < rows; ++r) {
            const std::uint8_t* row = band.data() + r * box.width;
            for (std::int64_t x = 0; x < box.width;) {
                // Equal neighbours merge within a row: 0 0 3 3 3 gives a run of two 0s, then three
                // 3s.
                std::int64_t end = x + 1;
                while (end < box.width && row[end] == row[x]) ++end;
                pattern.Add(box.x + x, y + r, end - x, row[x]);
                x = end;
            }
        }
    }
    return pattern;
}

StateCounts Stepper::CountStates() const {
    StateCounts counts{};
    const CellRect box = edge() == Edge::Plane ? LiveBounds() : Extent();
    std::vector<std::uint8_t> row(static_cast<std::size_t>(box.width));
    for (std::int64_t y = box.y; y < box.y + box.height; ++y) {
        Read({box.x, y, box.width, 1}, row.data());
        for (const auto s : row) ++counts[s];
    }
    // The plane's zeros are unbounded; those counted merely fell inside the live box.
    if (edge() == Edge::Plane) counts[0] = 0;
    return counts;
}

}  // namespace grove
