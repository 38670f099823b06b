// Golly's plaintext patterns (.cells): '!' comment lines, then one line per
// row, '.' for an empty cell and 'O' (or '*') for a live one.
#pragma once

#include <string>
#include <string_view>

#include "formats/rle.h"

namespace grove {

// Throws RleError naming source, line and column.
Pattern ParseCells(std::string_view text, const std::string& source = "pattern");

}  // namespace grove
