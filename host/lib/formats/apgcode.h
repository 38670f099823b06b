// Object codes as a pattern format beside RLE and macrocell: "xq4_153" is a
// glider, "xs4_33" a block. After the prefix (xs<population>, xp<period> or
// xq<period>) and '_' comes the extended Wechsler string of each bit plane
// of the states, plane 0 first, joined by '-'. Decoded straight into a
// sparse pattern: the cost follows the code's characters, never its box.
#pragma once

#include <string>

#include "pattern/sparse_pattern.h"

namespace grove {

// The digits of a Wechsler string: a column of five cells, or with 'y' a
// run of blank columns.
inline constexpr char kApgcodeDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
// A digit's value; -1 for any other character.
int ApgcodeDigitValue(char c);

// True when text has the form of a code (so that --pattern can tell one
// from a file name).
bool LooksLikeApgcode(const std::string& text);

// The cells a code names, its canonical phase with its box at the origin;
// throws std::invalid_argument for a malformed code.
SparsePattern ReadApgcode(const std::string& code);

// A pattern file (any format ReadPatternFile knows); or, when no file has
// that name and it reads as a code, the object the code names.
SparsePattern ReadPatternFileOrCode(const std::string& path);

}  // namespace grove
