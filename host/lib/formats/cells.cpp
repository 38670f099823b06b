/*
 * Converts between plaintext rows and the sparse pattern. ReadCells scans line by line and adds a
 * one-cell run per live character, and ParseCells hands that result to GridPattern. WriteCells
 * goes the other way, turning the runs inside the live box into rows, so the pattern's position
 * and any empty margin are not written.
 */
#include "formats/cells.h"

#include <stdexcept>
#include <vector>

#include "formats/text_lines.h"

namespace grove {

SparsePattern ReadCells(std::string_view text, const std::string& source) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    SparsePattern pattern;
    std::int64_t line = 0;
    std::int64_t width = 0, rows = 0, lastRow = 0;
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
            if (c == '.') continue;
            if (c != 'O' && c != 'o' && c != '*') {
                throw RleError(source, line, static_cast<std::int64_t>(x) + 1,
                               std::string("unexpected '") + c + "' (a plaintext row holds '.' and 'O')");
            }
            pattern.Add(static_cast<std::int64_t>(x), rows, 1, 1);
        }
        width = std::max(width, static_cast<std::int64_t>(row.size()));
        ++rows;
        // Blank lines between rows count towards the height, those at the end do not: rows '.O',
        // '', 'O..', '' give a frame 3 wide and 3 high.
        if (!row.empty()) lastRow = rows;
    }
    if (lastRow == 0 || width == 0) throw RleError(source, line, 1, "no cells in the plaintext pattern");
    pattern.frame = {0, 0, width, lastRow};
    return pattern;
}

Pattern ParseCells(std::string_view text, const std::string& source) {
    try {
        return GridPattern(ReadCells(text, source));
    } catch (const std::length_error& e) {
        throw RleError(source, 1, 1, e.what());
    }
}

std::string WriteCells(const SparsePattern& pattern, const std::string& comment) {
    if (!pattern.OnlyZeroAndOne()) {
        throw std::runtime_error("plaintext (.cells) holds states 0 and 1 only; write RLE or .mc for this pattern");
    }
    // A line break inside the comment would make the rest of it read as a pattern row.
    CheckLineText(comment, "the comment");
    std::string text = "!" + comment + "\n";
    const CellRect box = pattern.LiveBox();
    std::int64_t row = box.y, column = box.x;
    pattern.ForEachRunIn(box, [&](std::int64_t x, std::int64_t y, std::int64_t length, std::uint8_t) {
        // Needs the runs row by row, left to right. With box.x 0, a run of 1 at (1, 0) and one of
        // 3 at (0, 2) give '.O', an empty row and 'OOO'.
        for (; row < y; ++row, column = box.x) text += '\n';
        text.append(static_cast<std::size_t>(x - column), '.');
        text.append(static_cast<std::size_t>(length), 'O');
        column = x + length;
    });
    if (!box.Empty()) text += '\n';
    return text;
}

}  // namespace grove
