/*
 * Turns an object code into a sparse pattern, one bit plane at a time. ReadApgcode checks the
 * form, cuts the part after the underscore at each '-', and has DecodePlane append an entry per
 * set bit to one shared list. Sorting that list by row and column brings a cell's planes together,
 * so they merge into one state. ReadPatternFileOrCode chooses between this path and the ordinary
 * file reader.
 */
#include "formats/apgcode.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "formats/pattern_file.h"

namespace grove {
namespace {

struct PlaneCell {
    std::int64_t y = 0;
    std::int64_t x = 0;
    std::uint8_t bit = 0;
};

// One plane's cells, appended as they come; a cell may come once per plane.
void DecodePlane(const std::string& text, int bit, std::vector<PlaneCell>& cells) {
    // Both limits are tested while the characters are read, so an oversized code stops early and
    // the int coordinates (rows up to 16384 * 5 + 4 = 81924) cannot overflow.
    constexpr int kMostStrips = 1 << 14;
    constexpr int kMostColumns = 1 << 16;
    int strip = 0, column = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == 'z') {
            if (++strip > kMostStrips) throw std::invalid_argument("code: object too tall");
            column = 0;
        } else if (c == '0') {
            column += 1;
        } else if (c == 'w') {
            column += 2;
        } else if (c == 'x') {
            column += 3;
        } else if (c == 'y') {
            if (i + 1 >= text.size() || ApgcodeDigitValue(text[i + 1]) < 0) {
                throw std::invalid_argument("code: 'y' must be followed by a digit or letter");
            }
            // The increment consumes the length character too: y0 skips 4 columns, yz skips 4 + 35
            // = 39.
            column += 4 + ApgcodeDigitValue(text[++i]);
        } else {
            const int v = ApgcodeDigitValue(c);
            if (v < 1 || v > 31) throw std::invalid_argument(std::string("code: unexpected character '") + c + "'");
            // Bit w is the cell w rows below the strip's top. In 153, digit 1 sets row 0 of column
            // 0, digit 5 rows 0 and 2 of column 1, digit 3 rows 0 and 1 of column 2.
            for (int w = 0; w < 5; ++w) {
                if ((v >> w & 1) != 0) cells.push_back({strip * 5 + w, column, static_cast<std::uint8_t>(1u << bit)});
            }
            ++column;
        }
        if (column > kMostColumns) throw std::invalid_argument("code: object too wide");
    }
}

}  // namespace

int ApgcodeDigitValue(char c) {
    const char* end = kApgcodeDigits + 36;
    const char* p = std::find(kApgcodeDigits, end, c);
    return p == end ? -1 : static_cast<int>(p - kApgcodeDigits);
}

bool LooksLikeApgcode(const std::string& text) {
    if (text.size() < 4 || text[0] != 'x' || (text[1] != 's' && text[1] != 'p' && text[1] != 'q')) return false;
    const auto underscore = text.find('_');
    if (underscore == std::string::npos || underscore < 3) return false;
    for (std::size_t i = 2; i < underscore; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    // Dots, slashes and capitals are refused, so a name like xs4_33.rle does not read as a code.
    return text.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz-", underscore + 1) == std::string::npos;
}

SparsePattern ReadApgcode(const std::string& code) {
    if (!LooksLikeApgcode(code)) {
        throw std::invalid_argument("'" + code + "' is not an object code (like xs4_33, xp2_7 or xq4_153)");
    }
    const std::string body = code.substr(code.find('_') + 1);
    std::vector<PlaneCell> planes;
    std::size_t start = 0;
    for (int bit = 0;; ++bit) {
        // A state is one byte, so plane 7 is the last that fits. An empty plane adds no cells but
        // still uses up its bit.
        if (bit > 7) throw std::invalid_argument("code: more than eight planes");
        const std::size_t dash = body.find('-', start);
        DecodePlane(body.substr(start, dash == std::string::npos ? std::string::npos : dash - start), bit, planes);
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    // A cell's planes make its state.
    std::sort(planes.begin(), planes.end(),
              [](const PlaneCell& a, const PlaneCell& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
    SparsePattern pattern;
    for (std::size_t i = 0; i < planes.size();) {
        std::uint8_t state = 0;
        std::size_t j = i;
        // Takes in every entry of one cell: planes 0 and 2 give 1 | 4 = 5.
        for (; j < planes.size() && planes[j].y == planes[i].y && planes[j].x == planes[i].x; ++j) {
            state = static_cast<std::uint8_t>(state | planes[j].bit);
        }
        pattern.Add(planes[i].x, planes[i].y, 1, state);
        i = j;
    }
    if (pattern.Empty()) throw std::invalid_argument("code '" + code + "' names no cells");
    return pattern;
}

SparsePattern ReadPatternFileOrCode(const std::string& path) {
    // A name too long for a file (over 255 bytes) is no file: a long code is.
    std::error_code error;
    if (path != "-" && !std::filesystem::exists(path, error) && LooksLikeApgcode(path)) return ReadApgcode(path);
    return ReadPatternFile(path);
}

}  // namespace grove
