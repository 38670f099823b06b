// The macrocell format (.mc): a quadtree written one node per line, children
// before parents. Two-state patterns use 8x8 bitmap leaves ('.', '*', '$'),
// others level-1 nodes holding four states; "#R" names the rule, "#G" the
// generation. The root of level L has its top-left cell at (-2^(L-1), 1-2^(L-1)).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "formats/cell_tree.h"

namespace grove {

class MacrocellError : public std::runtime_error {
public:
    MacrocellError(const std::string& source, int line, const std::string& message);
    int line() const { return line_; }

private:
    int line_;
};

// Throws MacrocellError naming source and line for anything malformed.
CellTree ParseMacrocell(std::string_view text, const std::string& source = "pattern");
CellTree ReadMacrocellFile(const std::string& path);

// Writes the nodes reachable from the root, each once.
std::string FormatMacrocell(const CellTree& tree);

// Whether a file name asks for macrocell (".mc").
bool IsMacrocellPath(const std::string& path);

}  // namespace grove
