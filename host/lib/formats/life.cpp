/*
 * Turns Life 1.05 or 1.06 text into a sparse pattern, one cell at a time. The first line settles
 * the version; after it, lines starting with '#' go to the directives and the others are read as
 * coordinate pairs (1.06) or as rows of a block (1.05). A "#P" directive sets the block's corner
 * and restarts the row count, and each later row is placed from both. Faults are thrown as
 * RleError with the current line number.
 */
#include "formats/life.h"

#include <cctype>
#include <charconv>

#include "formats/text_lines.h"

namespace grove {

namespace {

std::string_view StripBom(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

// "S/B" digits as a "B.../S..." rule line.
std::string RuleFromSurvivalBirth(std::string_view sb) {
    // The digits before the slash are survival, those after it birth: "23/3" becomes "B3/S23".
    // Text without a slash is returned as it stands.
    const std::size_t slash = sb.find('/');
    if (slash == std::string_view::npos) return std::string(sb);
    return "B" + std::string(sb.substr(slash + 1)) + "/S" + std::string(sb.substr(0, slash));
}

class LifeReader {
public:
    LifeReader(std::string_view text, const std::string& source) : source_(source), lines_(StripBom(text)) {}

    SparsePattern Parse() {
        std::string_view line;
        Next(line);
        const bool v106 = line.find("1.06") != std::string_view::npos;
        while (Next(line)) {
            if (line.empty()) continue;
            if (line[0] == '#') {
                Directive(line);
            } else if (v106) {
                Coordinates(line);
            } else {
                Row(line);
            }
        }
        // A member is not moved from implicitly, so the move is spelled out. It empties pattern_:
        // a reader parses once.
        return std::move(pattern_);
    }

private:
    bool Next(std::string_view& line) { return lines_.Next(line); }

    [[noreturn]] void Fail(std::int64_t column, const std::string& message) const {
        throw RleError(source_, lines_.Number(), column, message);
    }

    // Reads a signed number at line[i...], skipping blanks before it.
    std::int64_t Number(std::string_view line, std::size_t& i) const {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::int64_t v = 0;
        const auto [end, ec] = std::from_chars(line.data() + i, line.data() + line.size(), v);
        // The bounds are strict on both sides, so 2^62 and -2^62 are refused. from_chars takes a
        // leading '-' but no '+'.
        if (ec != std::errc() || v <= -kPlaneReach || v >= kPlaneReach) {
            Fail(static_cast<std::int64_t>(i) + 1, "expected a coordinate");
        }
        i = static_cast<std::size_t>(end - line.data());
        return v;
    }

    void Directive(std::string_view line) {
        if (line.starts_with("#P")) {
            // A bare "#P" (as published files have it) places the block at the origin.
            std::size_t i = 2;
            const bool bare = line.find_first_not_of(" \t", i) == std::string_view::npos;
            // Number moves i past what it reads, so x must be read before y.
            blockX_ = bare ? 0 : Number(line, i);
            blockY_ = bare ? 0 : Number(line, i);
            row_ = 0;
        } else if (line.starts_with("#N")) {
            pattern_.rule = "B3/S23";
        } else if (line.starts_with("#R")) {
            std::string_view r = line.substr(2);
            while (!r.empty() && (r.front() == ' ' || r.front() == '\t')) r.remove_prefix(1);
            while (!r.empty() && (r.back() == ' ' || r.back() == '\t')) r.remove_suffix(1);
            pattern_.rule = RuleFromSurvivalBirth(r);
        }
    }

    void Row(std::string_view line) {
        for (std::size_t x = 0; x < line.size(); ++x) {
            const char c = line[x];
            if (c == '.') continue;
            if (c != '*' && c != 'O' && c != 'o') {
                Fail(static_cast<std::int64_t>(x) + 1, std::string("unexpected '") + c + "' (a Life 1.05 row holds '.' and '*')");
            }
            // After "#P -2 1", the first row ".*" has its live cell at x = 1, row 0, which lands
            // on (-1, 1).
            Add(blockX_ + static_cast<std::int64_t>(x), blockY_ + row_);
        }
        // A row of dots alone still moves the block down a row; an empty line does not, as Parse
        // skips it before it gets here.
        ++row_;
    }

    void Coordinates(std::string_view line) {
        std::size_t i = 0;
        const std::int64_t x = Number(line, i);
        const std::int64_t y = Number(line, i);
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i != line.size()) Fail(static_cast<std::int64_t>(i) + 1, "a Life 1.06 line is two coordinates");
        Add(x, y);
    }

    void Add(std::int64_t x, std::int64_t y) {
        try {
            // A cell the pattern refuses as out of range is reported with the file's line, which
            // the pattern itself does not know.
            pattern_.Add(x, y, 1, 1);
        } catch (const std::out_of_range& e) {
            Fail(1, e.what());
        }
    }

    // Held by reference: the caller's string must outlive the reader.
    const std::string& source_;
    TextLines lines_;
    std::int64_t blockX_ = 0, blockY_ = 0, row_ = 0;
    SparsePattern pattern_;
};

}  // namespace

bool LooksLikeLife(std::string_view text) { return StripBom(text).starts_with("#Life 1.0"); }

SparsePattern ReadLife(std::string_view text, const std::string& source) {
    SparsePattern p = LifeReader(text, source).Parse();
    // A cell listed twice must count once.
    p.Runs();
    return p;
}

}  // namespace grove
