#include "formats/pattern_file.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "formats/cells.h"

namespace grove {

namespace {

bool LooksLikePlaintext(const std::string& path, std::string_view text) {
    if (path.ends_with(".cells")) return true;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text.starts_with('!');
}

}  // namespace

Pattern ReadPattern(const std::string& path) {
    std::ostringstream content;
    std::string source = path;
    if (path == "-") {
        content << std::cin.rdbuf();
        source = "<stdin>";
    } else {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open pattern file " + path);
        content << in.rdbuf();
    }
    return ParsePatternText(content.str(), source, path);
}

Pattern ParsePatternText(const std::string& text, const std::string& source, const std::string& name) {
    return LooksLikePlaintext(name, text) ? ParseCells(text, source) : ParseRle(text, source);
}

}  // namespace grove
