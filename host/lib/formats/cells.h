// Plaintext patterns (.cells): '!' comment lines, then one line per row,
// '.' for an empty cell and 'O' (or '*') for a live one.
#pragma once

#include <string>
#include <string_view>

#include "formats/rle.h"

namespace grove {

// Throws RleError naming source, line and column.
SparsePattern ReadCells(std::string_view text, const std::string& source = "pattern");
Pattern ParseCells(std::string_view text, const std::string& source = "pattern");

// The live box of a pattern of states 0 and 1 as rows of '.' and 'O';
// throws std::runtime_error for other states.
std::string WriteCells(const SparsePattern& pattern, const std::string& comment);

}  // namespace grove
