// Reads a start pattern in any format grove knows, from a file, from standard
// input ("-") or from a pipe (/dev/fd/N of a process substitution). The format
// follows the content: "[M2]" opens macrocell, a leading '!' line plaintext;
// a name ending in .cells is plaintext; anything else is RLE.
#pragma once

#include <string>
#include <string_view>

#include "formats/cell_tree.h"
#include "formats/rle.h"

namespace grove {

// A pattern's bytes, read once (a pipe cannot be read twice), and the name
// that messages give it.
struct PatternSource {
    std::string text;
    std::string name;
    bool IsMacrocell() const;
};

// Throws std::runtime_error when path is missing or unreadable.
PatternSource ReadPatternSource(const std::string& path);

// RLE or plaintext; throws RleError for malformed content (a macrocell source
// is an error here: it needs a CellTree).
Pattern ParsePattern(const PatternSource& source);

// Any format, macrocell included, as cells on a grid placed at their position.
// Throws RleError or MacrocellError for malformed content, std::runtime_error
// when unreadable.
Pattern ReadPattern(const std::string& path);

}  // namespace grove
