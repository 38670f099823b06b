#include "formats/pattern_file.h"

#include "formats/cells.h"
#include "formats/gzip.h"
#include "formats/life.h"
#include "formats/macrocell.h"
#include "formats/rle.h"

namespace grove {

namespace {

bool LooksLikePlaintext(const std::string& name, std::string_view text) {
    if (name.ends_with(".cells")) return true;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text.starts_with('!');
}

bool LooksLikeMacrocell(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text.starts_with("[M2]");
}

SparsePattern FromMacrocell(const std::string& text, const std::string& source) {
    CellTree tree = ParseMacrocell(text, source);
    SparsePattern pattern(std::move(tree));
    try {
        TakeRuleSuffix(pattern.rule, pattern);
    } catch (const std::invalid_argument& e) {
        throw MacrocellError(source, 1, e.what());
    }
    return pattern;
}

}  // namespace

SparsePattern ParsePattern(const std::string& text, const std::string& name, const std::string& source) {
    if (LooksLikeMacrocell(text)) return FromMacrocell(text, source);
    if (LooksLikeLife(text)) return ReadLife(text, source);
    if (LooksLikePlaintext(WithoutGzip(name), text)) return ReadCells(text, source);
    return ReadRle(text, source);
}

SparsePattern ReadPattern(const std::string& path) {
    return ParsePattern(ReadMaybeCompressed(path), path, path == "-" ? "<stdin>" : path);
}

std::string FormatPatternFile(const std::string& path, const SparsePattern& pattern, const CellRect& box,
                              const std::string& rleHeader) {
    const std::string name = WithoutGzip(path);
    std::string text;
    if (IsMacrocellPath(name)) {
        text = FormatMacrocell(pattern.Tree());
    } else if (name.ends_with(".cells")) {
        text = WriteCells(pattern, " rule " + pattern.rule + ", generation " + std::to_string(pattern.generation.value_or(0)));
    } else {
        text = rleHeader + WriteRle(pattern, box, pattern.rule);
    }
    return IsGzipPath(path) ? Gzip(text) : text;
}

}  // namespace grove
