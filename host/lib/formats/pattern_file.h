// Reads a start pattern in any format grove knows, from a file or, for "-",
// from standard input, plain or gzip-compressed. The format follows the
// content ("[M2]" macrocell, "#Life 1.0x", a '!' comment: plaintext) or
// the name (.cells), else RLE.
#pragma once

#include <string>

#include "pattern/sparse_pattern.h"

namespace grove {

// Throws RleError or MacrocellError for malformed content,
// std::runtime_error when unreadable.
SparsePattern ReadPattern(const std::string& path);
SparsePattern ParsePattern(const std::string& text, const std::string& name, const std::string& source);

// The pattern in the format its name asks for: .mc macrocell, .cells
// plaintext, else RLE; gzip-compressed when the name ends in .gz.
// box is what RLE covers (the live box on the plane, a bounded grid's
// extent), after the lines of rleHeader.
std::string FormatPatternFile(const std::string& path, const SparsePattern& pattern, const CellRect& box,
                              const std::string& rleHeader);

}  // namespace grove
