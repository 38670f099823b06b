// Patterns in extended run-length encoding: states 1-24 as A-X, 25-255 as
// pA..yO, '.' or 'b' for 0, 'o' for 1, run counts, '$' ends a row, '!' the
// pattern, after an "x = W, y = H, rule = R" header.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "grid.h"
#include "pattern/sparse_pattern.h"

namespace grove {

class RleError : public std::runtime_error {
public:
    RleError(const std::string& source, std::int64_t line, std::int64_t column, const std::string& message);
    std::int64_t line() const { return line_; }
    std::int64_t column() const { return column_; }

private:
    std::int64_t line_;
    std::int64_t column_;
};

// Reads any extent the plane holds; the cells' cost follows their runs.
// Throws RleError naming source, line and column for anything malformed,
// including a rule suffix other than a bounded grid's.
SparsePattern ReadRle(std::string_view text, const std::string& source = "pattern");

// The cells of box (the header's x by y; runs relative to its top-left
// cell). Two-state patterns use b and o, others . and the letter codes.
std::string WriteRle(const SparsePattern& pattern, const CellRect& box, const std::string& rule);

// Splits a bounded-grid suffix (":T48,48" a torus, ":P40,30" an empty edge)
// off a rule line into pattern.bounded; throws std::invalid_argument for
// any other suffix. line is a copy: it may be pattern.rule itself.
void TakeRuleSuffix(std::string line, SparsePattern& pattern);
// The suffix that names a bounded grid again: ":T48,48" or ":P40,30".
std::string RuleSuffix(const BoundedGrid& grid);

// A small pattern as a grid, for callers that hold one (the view).
struct Pattern {
    Grid grid;         // exactly the header's x by y
    std::string rule;  // empty when the header names none
    // From a "#CXRLE Pos=X,Y Gen=G" line: where the top-left cell lies on
    // the plane, and the generation.
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::optional<std::int64_t> generation;
    // Its "#N", "#O" and "#C" lines (name, author, comments), kept when grove
    // writes the pattern again; not "#CXRLE" or the lines grove writes itself.
    std::vector<std::string> credits;
};

// Largest width or height of a pattern read as a grid (ParseRle, ParseCells).
inline constexpr int kMaxPatternSide = 1 << 15;
// The cells GridPattern makes a grid of: the declared frame, else the live box.
CellRect GridPatternBox(const SparsePattern& pattern);
// The grid form of a pattern; throws std::length_error past kMaxPatternSide.
Pattern GridPattern(const SparsePattern& pattern);

// Throws RleError naming source, line and column for anything malformed.
Pattern ParseRle(std::string_view text, const std::string& source = "pattern");
Pattern ReadRleFile(const std::string& path);

// The pattern centred in a width by height grid; throws std::invalid_argument
// when it does not fit.
Grid CentreInGrid(const Grid& pattern, int width, int height, const std::string& source);

// Two-state grids use b and o, others . and the letter codes.
std::string FormatRle(const Grid& grid, const std::string& rule);

// Lines grove writes itself, and so does not keep as a pattern's credits.
bool IsGroveComment(std::string_view line);

// The "#C" lines that open every RLE file grove writes: the rule and the generation.
std::string RleComments(const std::string& rule, std::int64_t generation);

// The "#CXRLE Pos=X,Y Gen=G" line (with its newline) for a pattern on the plane.
std::string PlacementLine(std::int64_t x, std::int64_t y, std::int64_t generation);

// The token for one state, as written in a multi-state file.
std::string StateToken(int state);

}  // namespace grove
