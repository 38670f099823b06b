#include "formats/cells.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace grove {

Pattern ParseCells(std::string_view text, const std::string& source) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::string_view> rows;
    std::vector<int> rowLines;
    int line = 0;
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view row = text.substr(pos, end - pos);
        pos = end + 1;
        ++line;
        if (row.ends_with('\r')) row.remove_suffix(1);
        if (row.starts_with('!')) continue;
        for (std::size_t x = 0; x < row.size(); ++x) {
            const char c = row[x];
            if (c != '.' && c != 'O' && c != 'o' && c != '*') {
                throw RleError(source, line, static_cast<int>(x) + 1,
                               std::string("unexpected '") + c + "' (a plaintext row holds '.' and 'O')");
            }
        }
        if (row.size() > static_cast<std::size_t>(kMaxPatternSide)) {
            throw RleError(source, line, 1, "row wider than " + std::to_string(kMaxPatternSide));
        }
        width = std::max(width, row.size());
        rows.push_back(row);
        rowLines.push_back(line);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    if (rows.empty() || width == 0) throw RleError(source, line, 1, "no cells in the plaintext pattern");
    if (rows.size() > static_cast<std::size_t>(kMaxPatternSide)) {
        throw RleError(source, rowLines[static_cast<std::size_t>(kMaxPatternSide)], 1,
                       "more rows than " + std::to_string(kMaxPatternSide));
    }
    Pattern pattern;
    pattern.grid = Grid(static_cast<int>(width), static_cast<int>(rows.size()));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        for (std::size_t x = 0; x < rows[y].size(); ++x) {
            if (rows[y][x] != '.') pattern.grid.at(static_cast<int>(x), static_cast<int>(y)) = 1;
        }
    }
    return pattern;
}

std::string FormatCells(const Grid& grid, const std::string& name) {
    if (std::any_of(grid.cells.begin(), grid.cells.end(), [](std::uint8_t c) { return c > 1; })) {
        throw std::invalid_argument("a plaintext (.cells) pattern holds states 0 and 1 only; write RLE for more");
    }
    std::string text = "!Name: " + name + "\n";
    for (int y = 0; y < grid.height; ++y) {
        for (int x = 0; x < grid.width; ++x) text += grid.at(x, y) != 0 ? 'O' : '.';
        text += '\n';
    }
    return text;
}

}  // namespace grove
