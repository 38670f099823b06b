/*
 * Turns live cells into lists and back into grids, compares and keys shapes wherever they lie, and
 * groups positions by distance. ReadCells and FromGrid scan row by row, so their lists come out
 * row-major without a sort, and EqualShifted and ShapeKey depend on both sides using one order.
 * ToGrid and ShapeKey measure from the corner that BoxOf finds. GroupsWithinReach sorts indices
 * instead of its input and joins them in a UnionFind.
 */
#include "census/cells.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <unordered_map>

#include "memory_budget.h"

namespace grove::census {

void Box::Add(std::int64_t x, std::int64_t y) {
    // An empty box holds 0 to -1, so it is replaced, not widened: adding (5, 5) through min and
    // max would give 0 to 5 instead of 5 to 5.
    if (Empty()) {
        x0 = x1 = x;
        y0 = y1 = y;
        return;
    }
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
}

void Box::Add(const Box& other) {
    // The corners of an empty box are (0, 0) and (-1, -1); adding them would stretch this box to
    // the origin.
    if (other.Empty()) return;
    Add(other.x0, other.y0);
    Add(other.x1, other.y1);
}

Box BoxOf(const Cells& cells) {
    Box box;
    for (const Cell& c : cells) box.Add(c.x, c.y);
    return box;
}

Cells ReadCells(const Stepper& engine) {
    const CellRect rect = engine.LiveBounds();
    Cells cells;
    if (rect.Empty()) return cells;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(rect.width * rect.height));
    engine.Read(rect, buffer.data());
    // Mostly empty: skip eight zero bytes at a time.
    const std::size_t size = buffer.size();
    const auto width = static_cast<std::size_t>(rect.width);
    for (std::size_t i = 0; i < size;) {
        if (i + 8 <= size) {
            std::uint64_t word;
            // memcpy reads the bytes as one word within the aliasing rules; since the word is
            // compared with 0 alone, byte order does not matter.
            std::memcpy(&word, &buffer[i], 8);
            if (word == 0) {
                i += 8;
                continue;
            }
        }
        // Both a word with a live cell and the last size % 8 bytes, too few for a whole word, are
        // read here. With 20 bytes, words start at 0 and 8, and bytes 16 to 19 come straight here.
        const std::size_t stop = std::min(size, i + 8);
        for (; i < stop; ++i) {
            if (buffer[i] != 0) {
                cells.push_back({rect.x + static_cast<std::int64_t>(i % width),
                                 rect.y + static_cast<std::int64_t>(i / width), buffer[i]});
            }
        }
    }
    return cells;
}

Cells Shifted(const Cells& cells, std::int64_t dx, std::int64_t dy) {
    Cells out = cells;
    for (Cell& c : out) {
        c.x += dx;
        c.y += dy;
    }
    return out;
}

bool EqualShifted(const Cells& a, const Cells& b, std::int64_t dx, std::int64_t dy) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].x != b[i].x + dx || a[i].y != b[i].y + dy || a[i].state != b[i].state) return false;
    }
    return true;
}

Grid ToGrid(const Cells& cells) {
    const Box box = BoxOf(cells);
    // Few cells can span a huge box, so the area is checked before anything is allocated;
    // saturating keeps the product from wrapping to a small number.
    CheckMemoryBudget(SaturatingProduct(static_cast<std::uint64_t>(box.Width()), static_cast<std::uint64_t>(box.Height())),
                      "a grid of " + std::to_string(box.Width()) + "x" + std::to_string(box.Height()) + " cells");
    // No cells still give a grid of 1x1.
    Grid grid(static_cast<int>(std::max<std::int64_t>(box.Width(), 1)),
              static_cast<int>(std::max<std::int64_t>(box.Height(), 1)));
    for (const Cell& c : cells) grid.at(static_cast<int>(c.x - box.x0), static_cast<int>(c.y - box.y0)) = c.state;
    return grid;
}

Cells FromGrid(const Grid& grid, std::int64_t x, std::int64_t y) {
    Cells cells;
    for (int r = 0; r < grid.height; ++r) {
        for (int c = 0; c < grid.width; ++c) {
            if (grid.at(c, r) != 0) cells.push_back({x + c, y + r, grid.at(c, r)});
        }
    }
    return cells;
}

void Erase(Stepper& engine, const Cells& cells) {
    for (const Cell& c : cells) engine.Set(c.x, c.y, 0);
}

UnionFind::UnionFind(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }

int UnionFind::Find(int i) {
    while (parent[static_cast<std::size_t>(i)] != i) {
        // Pointing each node at its grandparent shortens the path for later calls; Join does not
        // balance the trees, so this is what keeps them low.
        parent[static_cast<std::size_t>(i)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])];
        i = parent[static_cast<std::size_t>(i)];
    }
    return i;
}

std::string ShapeKey(const Cells& cells, std::int64_t extra) {
    const Box box = BoxOf(cells);
    std::string key(reinterpret_cast<const char*>(&extra), sizeof extra);
    for (const Cell& c : cells) {
        // Offsets from the corner make the key the same wherever the shape lies; an offset of
        // 65536 would wrap to 0 and could give two shapes one key.
        const auto x = static_cast<std::uint16_t>(c.x - box.x0), y = static_cast<std::uint16_t>(c.y - box.y0);
        key.append(reinterpret_cast<const char*>(&x), 2);
        key.append(reinterpret_cast<const char*>(&y), 2);
        key += static_cast<char>(c.state);
    }
    return key;
}

std::vector<int> GroupsWithinReach(const std::vector<Position>& positions, int reach,
                                   int& count) {
    // Swept in row-major order, each cell is joined with the ones before it
    // within reach: on its own row just behind it, and in each of the rows
    // above through a window that only moves right.
    const std::size_t n = positions.size();
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    const auto x = [&](int i) { return positions[static_cast<std::size_t>(i)].first; };
    const auto y = [&](int i) { return positions[static_cast<std::size_t>(i)].second; };
    std::sort(order.begin(), order.end(), [&](int a, int b) { return std::pair(y(a), x(a)) < std::pair(y(b), x(b)); });
    UnionFind sets(n);
    struct Row {
        std::int64_t y;
        std::size_t begin, end, scan;
    };
    std::vector<Row> above;
    for (std::size_t first = 0; first < n;) {
        const std::int64_t row = y(order[first]);
        std::size_t end = first;
        while (end < n && y(order[end]) == row) ++end;
        // Rows are visited downwards, so one that is out of reach now stays out of reach.
        std::erase_if(above, [&](const Row& r) { return row - r.y > reach; });
        for (Row& r : above) r.scan = r.begin;
        for (std::size_t a = first; a < end; ++a) {
            const std::int64_t ax = x(order[a]);
            // b is tested before it is decremented, so the walk runs from a - 1 down to first and
            // ends properly when first is 0.
            for (std::size_t b = a; b-- > first && x(order[b]) >= ax - reach;) sets.Join(order[a], order[b]);
            for (Row& r : above) {
                while (r.scan < r.end && x(order[r.scan]) < ax - reach) ++r.scan;
                // With reach 2, a cell at (10, 5) is joined with those at x 8 to 12 in rows 3 and
                // 4.
                for (std::size_t b = r.scan; b < r.end && x(order[b]) <= ax + reach; ++b) sets.Join(order[a], order[b]);
            }
        }
        above.push_back({row, first, end, first});
        first = end;
    }
    std::vector<int> label(positions.size());
    std::unordered_map<int, int> roots;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        // Labels follow the order of the input, not of the sweep: a root seen for the first time
        // takes the number of roots before it.
        const auto [it, fresh] = roots.try_emplace(sets.Find(static_cast<int>(i)), static_cast<int>(roots.size()));
        label[i] = it->second;
    }
    count = static_cast<int>(roots.size());
    return label;
}

std::int64_t Gap(const Box& a, const Box& b) {
    // Coordinates are subtracted, so x ranges 0 to 3 and 6 to 8 give 3, though two columns lie
    // between them.
    const std::int64_t gx = std::max({a.x0 - b.x1, b.x0 - a.x1, std::int64_t{0}});
    const std::int64_t gy = std::max({a.y0 - b.y1, b.y0 - a.y1, std::int64_t{0}});
    return std::max(gx, gy);
}

}  // namespace grove::census
