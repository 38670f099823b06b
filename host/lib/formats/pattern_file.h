// Reads a start pattern in any format grove knows, from a file or, for "-",
// from standard input. The format follows the name (.cells is plaintext) or,
// without one, the content.
#pragma once

#include <string>

#include "formats/rle.h"

namespace grove {

// Throws RleError for malformed content, std::runtime_error when unreadable.
Pattern ReadPattern(const std::string& path);
// The same for text in hand; name (a file name or empty) hints at the format.
Pattern ParsePatternText(const std::string& text, const std::string& source, const std::string& name = "");

}  // namespace grove
