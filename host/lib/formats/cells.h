// Golly's plaintext patterns (.cells): '!' comment lines, then one line per
// row, '.' for an empty cell and 'O' (or '*') for a live one.
#pragma once

#include <string>
#include <string_view>

#include "formats/rle.h"

namespace grove {

// Throws RleError naming source, line and column.
Pattern ParseCells(std::string_view text, const std::string& source = "pattern");

// Rows of '.' and 'O' after a "!Name:" line; throws std::invalid_argument
// for a grid holding states other than 0 and 1.
std::string FormatCells(const Grid& grid, const std::string& name);

}  // namespace grove
