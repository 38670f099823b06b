/*
 * Picks the format of a pattern from its content, or on writing from the file name, and hands the
 * work to that format's reader or writer. Reading has two steps: the bytes are fetched and
 * uncompressed into a source, which can then be examined and parsed repeatedly without touching
 * the file again. Macrocell and Life rules have their grid suffix split off here, after their
 * readers return. Grid versions of the calls add a size check on top of the sparse ones.
 */
#include "formats/pattern_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "formats/cells.h"
#include "formats/gzip.h"
#include "formats/life.h"
#include "formats/macrocell.h"
#include "formats/text_lines.h"

namespace grove {

namespace {

std::string_view WithoutByteOrderMark(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

// Rows of '.', 'O' (or 'o', '*') and '!' comment lines only: an RLE body
// always holds a '!' after its cells, or a '$', a count or a 'b'.
bool RowsOfPlaintext(std::string_view text) {
    bool cells = false;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view row = text.substr(pos, end - pos);
        // May end up one past the text when the last row has no newline; the loop condition stops
        // there.
        pos = end + 1;
        if (row.ends_with('\r')) row.remove_suffix(1);
        if (row.starts_with('!')) continue;
        if (row.find_first_not_of(".Oo*") != std::string_view::npos) return false;
        cells = cells || !row.empty();
    }
    // Text that is empty or holds just '!' lines has no cells and is not taken for plaintext on
    // this ground.
    return cells;
}

bool LooksLikePlaintext(const std::string& name, std::string_view text) {
    text = WithoutByteOrderMark(text);
    // The ".gz" is taken off first, so "glider.cells.gz" counts as a .cells name.
    return text.starts_with('!') || WithoutGzip(name).ends_with(".cells") || RowsOfPlaintext(text);
}

SparsePattern FromMacrocell(const PatternSource& source) {
    SparsePattern pattern(ParseMacrocell(source.text, source.name));
    try {
        TakeRuleSuffix(pattern.rule, pattern);
    } catch (const std::invalid_argument& e) {
        throw MacrocellError(source.name, 1, e.what());
    }
    return pattern;
}

// A Life file's rule line ends in a grid suffix or none, as an RLE header's
// does: what grove writes of the pattern, it reads again.
SparsePattern FromLife(const PatternSource& source) {
    SparsePattern pattern = ReadLife(source.text, source.name);
    const std::string line = pattern.rule;  // a copy: the suffix is taken off pattern.rule
    try {
        TakeRuleSuffix(line, pattern);
    } catch (const std::invalid_argument& e) {
        throw RleError(source.name, 1, 1, e.what());
    }
    return pattern;
}

}  // namespace

bool PatternSource::IsMacrocell() const { return WithoutByteOrderMark(text).starts_with("[M2]"); }

PatternSource ReadPatternSource(const std::string& path) {
    // Standard input has no path to look up, so it skips the checks below.
    if (path == "-") return {ReadMaybeCompressed(path), "<stdin>"};
    struct stat info {};
    // Looked up before opening, so that a missing file and a directory get messages of their own.
    // This does not consume anything from a pipe.
    if (stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw std::runtime_error("no pattern file " + path);
        throw std::runtime_error("cannot read pattern file " + path + ": " + std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) throw std::runtime_error("cannot read pattern file " + path + ": it is a directory");
    return {ReadMaybeCompressed(path), path};
}

SparsePattern ParsePatternSource(const PatternSource& source) {
    // The order matters: the formats with a fixed opening are tried first, then plaintext, and RLE
    // takes whatever is left, reporting the faults of unknown text.
    if (source.IsMacrocell()) return FromMacrocell(source);
    if (LooksLikeLife(source.text)) return FromLife(source);
    if (LooksLikePlaintext(source.name, source.text)) return ReadCells(source.text, source.name);
    return ReadRle(source.text, source.name);
}

SparsePattern ReadPatternFile(const std::string& path) { return ParsePatternSource(ReadPatternSource(path)); }

Pattern ParsePattern(const PatternSource& source) {
    const SparsePattern pattern = ParsePatternSource(source);
    try {
        return GridPattern(pattern);
    } catch (const std::length_error& e) {
        throw RleError(source.name, 1, 1, e.what());
    }
}

Pattern ReadPattern(const std::string& path) { return ParsePattern(ReadPatternSource(path)); }

std::string FormatPatternFile(const std::string& path, const SparsePattern& pattern, const CellRect& box,
                              const std::string& rleHeader) {
    const std::string name = WithoutGzip(path);
    // Done before a format is chosen, as the rule ends up inside a single line of the output, in
    // plaintext's comment as well.
    CheckLineText(pattern.rule, "the rule");
    std::string text;
    if (IsMacrocellPath(name)) {
        text = FormatMacrocell(pattern.Tree());
    } else if (name.ends_with(".cells")) {
        text = WriteCells(pattern, " rule " + pattern.rule + ", generation " + std::to_string(pattern.generation.value_or(0)));
    } else {
        text = rleHeader + WriteRle(pattern, box, pattern.rule);
    }
    // The format came from the name without ".gz", the compression from the full path: "a.mc.gz"
    // is macrocell text, then gzip.
    return IsGzipPath(path) ? Gzip(text) : text;
}

}  // namespace grove
