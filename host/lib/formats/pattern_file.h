// Reads a start pattern in any format grove knows, from a file, from standard
// input ("-") or from a pipe (/dev/fd/N of a process substitution), plain or
// gzip-compressed. The format follows the content: "[M2]" opens macrocell,
// "#Life 1.0x" Life 1.05/1.06, a leading '!' line or rows of '.' and 'O'
// alone plaintext; a name ending in .cells is plaintext; anything else is
// RLE, with a header line or without one. Text and files alike.
#pragma once

#include <string>
#include <string_view>

#include "formats/rle.h"
#include "pattern/sparse_pattern.h"

namespace grove {

// A pattern's bytes, read once (a pipe cannot be read twice) and
// uncompressed, and the name that messages give it.
struct PatternSource {
    std::string text;
    std::string name;
    bool IsMacrocell() const;
};

// Throws std::runtime_error when path is missing or unreadable.
PatternSource ReadPatternSource(const std::string& path);

// Any format, at any size the plane holds. Throws RleError or
// MacrocellError for malformed content.
SparsePattern ParsePatternSource(const PatternSource& source);
// The same from a file; also std::runtime_error when it is unreadable.
SparsePattern ReadPatternFile(const std::string& path);

// A small pattern as a grid placed at its position (the view); throws as
// above, and RleError past kMaxPatternSide.
Pattern ParsePattern(const PatternSource& source);
Pattern ReadPattern(const std::string& path);

// The pattern in the format its name asks for: .mc macrocell, .cells
// plaintext, else RLE; gzip-compressed when the name ends in .gz.
// box is what RLE covers (the live box on the plane, a bounded grid's
// extent), after the lines of rleHeader.
std::string FormatPatternFile(const std::string& path, const SparsePattern& pattern, const CellRect& box,
                              const std::string& rleHeader);

}  // namespace grove
