// Line by line through a pattern file's text, counting lines for messages;
// a CR before the LF is dropped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace grove {

class TextLines {
public:
    explicit TextLines(std::string_view text) : text_(text) {}

    bool Next(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        const std::size_t end = std::min(text_.find('\n', pos_), text_.size());
        line = text_.substr(pos_, end - pos_);
        if (line.ends_with('\r')) line.remove_suffix(1);
        pos_ = end + 1;
        ++number_;
        return true;
    }
    // The number of the line Next gave last (1 for the first).
    std::int64_t Number() const { return number_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::int64_t number_ = 0;
};

// Text a writer puts into a header or comment line (a rule, a comment) must
// stay on that line: a line break in it would add lines of its own to the
// file. Throws std::invalid_argument naming what and the first control
// character (a tab included: no rule holds one).
inline void CheckLineText(std::string_view text, std::string_view what) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7f) continue;
        char shown[8];
        if (c == '\n' || c == '\r' || c == '\t') {
            std::snprintf(shown, sizeof shown, "\\%c", c == '\n' ? 'n' : c == '\r' ? 'r' : 't');
        } else {
            std::snprintf(shown, sizeof shown, "\\x%02x", c);
        }
        throw std::invalid_argument(std::string(what) + " holds a control character (" + shown + " at character " +
                                    std::to_string(i + 1) + "); a pattern file's header line cannot hold one");
    }
}

}  // namespace grove
