// Life 1.05 and 1.06 patterns (.lif, .life). 1.05: "#P x y" opens a block
// of '.' and '*' rows whose top-left cell is (x, y); "#N" is Conway's rule,
// "#R S/B" another. 1.06: one "x y" pair per live cell.
#pragma once

#include <string>
#include <string_view>

#include "formats/rle.h"

namespace grove {

// Whether text opens with a "#Life 1.0x" line.
bool LooksLikeLife(std::string_view text);

// Throws RleError naming source, line and column.
SparsePattern ReadLife(std::string_view text, const std::string& source = "pattern");

}  // namespace grove
