// The macrocell format (.mc): a quadtree written one node per line, children
// before parents. Two-state patterns use 8x8 bitmap leaves ('.', '*', '$'),
// others level-1 nodes holding four states; "#R" names the rule, "#G" the
// generation. The root of level L has its top-left cell at (-2^(L-1), 1-2^(L-1)).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "formats/cell_tree.h"

namespace grove {

class MacrocellError : public std::runtime_error {
public:
    // A column of 0 names the line alone.
    MacrocellError(const std::string& source, std::int64_t line, const std::string& message, std::int64_t column = 0);
    std::int64_t line() const { return line_; }
    std::int64_t column() const { return column_; }

private:
    std::int64_t line_;
    std::int64_t column_;
};

// Throws MacrocellError naming source and line (and the column where one
// number is at fault) for anything malformed, for a rule suffix other than
// a bounded grid's, and for cells off the plane (a level-63 root's west
// column and south row lie 2^62 from the origin).
CellTree ParseMacrocell(std::string_view text, const std::string& source = "pattern");
CellTree ReadMacrocellFile(const std::string& path);

// Writes the nodes reachable from the root, each once.
std::string FormatMacrocell(const CellTree& tree);

// Whether a file name asks for macrocell (".mc").
bool IsMacrocellPath(const std::string& path);

}  // namespace grove
