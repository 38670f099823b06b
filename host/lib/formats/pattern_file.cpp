#include "formats/pattern_file.h"

#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "formats/cells.h"
#include "formats/macrocell.h"

namespace grove {

namespace {

std::string_view WithoutByteOrderMark(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

bool LooksLikePlaintext(const std::string& name, std::string_view text) {
    return WithoutByteOrderMark(text).starts_with('!') || name.ends_with(".cells");
}

}  // namespace

bool PatternSource::IsMacrocell() const { return WithoutByteOrderMark(text).starts_with("[M2]"); }

PatternSource ReadPatternSource(const std::string& path) {
    std::ostringstream content;
    if (path == "-") {
        content << std::cin.rdbuf();
        return {content.str(), "<stdin>"};
    }
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) throw std::runtime_error("no pattern file " + path);
    if (S_ISDIR(info.st_mode)) throw std::runtime_error("cannot read pattern file " + path + ": it is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open pattern file " + path);
    content << in.rdbuf();
    return {content.str(), path};
}

Pattern ParsePattern(const PatternSource& source) {
    if (source.IsMacrocell()) throw RleError(source.name, 1, 1, "a macrocell pattern is not read here");
    return LooksLikePlaintext(source.name, source.text) ? ParseCells(source.text, source.name)
                                                       : ParseRle(source.text, source.name);
}

Pattern ReadPattern(const std::string& path) {
    const PatternSource source = ReadPatternSource(path);
    if (!source.IsMacrocell()) return ParsePattern(source);
    const CellTree tree = ParseMacrocell(source.text, source.name);
    const TreeBox box = LiveBox(tree);
    Pattern pattern;
    pattern.grid = TreeToGrid(tree, box);
    pattern.x = box.x;
    pattern.y = box.y;
    pattern.generation = tree.generation;
    pattern.rule = tree.rule;
    return pattern;
}

}  // namespace grove
