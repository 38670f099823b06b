/*
 * Reads and writes run-length encoded patterns and holds the rule-suffix and grid conversions
 * built on them. The reader goes through the text once: comments first, since they may place the
 * pattern, then the header if there is one, then the body, whose runs are checked against the
 * frame before they are added. A body without a header is given all the room the plane has and is
 * measured afterwards. The writer turns the sparse runs inside a box back into tokens, and the
 * grid calls convert to or from the sparse form around both.
 */
#include "formats/rle.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>

#include "formats/text_lines.h"

namespace grove {

RleError::RleError(const std::string& source, std::int64_t line, std::int64_t column, const std::string& message)
    : std::runtime_error(source + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message),
      line_(line),
      column_(column) {}

namespace {

// A reader for a single parse. It views the text and refers to the source name without copying, so
// both must outlive it.
class Reader {
public:
    Reader(std::string_view text, const std::string& source) : text_(text), source_(source) {}

    SparsePattern Parse() {
        SparsePattern pattern;
        // The mark is skipped without counting columns, so the first visible character is still
        // column 1.
        if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;  // a UTF-8 byte-order mark
        // Must come before the header: "#CXRLE" sets the frame's corner, which the plane checks
        // for a header and for a body without one both use.
        SkipCommentsAndBlankLines(pattern);
        if (AtHeader()) {
            ParseHeader(pattern);
        } else {
            headerless_ = true;
            ExtendToThePlane(pattern);
            SkipWhitespaceAndComments();
            // Tested here so that empty or comment-only text gets this message and not the one
            // about a missing '!'.
            if (AtEnd()) Fail("no header line 'x = <width>, y = <height>' and no cells");
        }
        ParseBody(pattern);
        if (headerless_) FitFrameToCells(pattern);
        return pattern;
    }

private:
    bool AtEnd() const { return pos_ >= text_.size(); }
    // Peek and Next do not test for the end; callers check AtEnd first.
    char Peek() const { return text_[pos_]; }

    // Text is consumed here, apart from the byte-order mark, so line_ and column_ stay in step
    // with pos_. Moving pos_ elsewhere would make error positions wrong.
    char Next() {
        const char c = text_[pos_++];
        if (c == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        return c;
    }

    [[noreturn]] void Fail(const std::string& message) const { throw RleError(source_, line_, column_, message); }
    [[noreturn]] void FailAt(std::int64_t line, std::int64_t column, const std::string& message) const {
        throw RleError(source_, line, column, message);
    }

    // A run past the frame: past the header's size, or for a body without one past the plane.
    [[noreturn]] void FailPastFrame(std::int64_t line, std::int64_t column, const std::string& headerFault) const {
        FailAt(line, column, headerless_ ? "the pattern reaches past the plane (2^62 from the origin)" : headerFault);
    }

    static std::string Describe(char c) {
        // The cast is needed because isprint is undefined for a negative char, which bytes above
        // 127 can be.
        if (std::isprint(static_cast<unsigned char>(c))) return std::string("'") + c + "'";
        std::ostringstream out;
        out << "byte 0x" << std::hex << static_cast<int>(static_cast<unsigned char>(c));
        return out.str();
    }

    void SkipLine() {
        while (!AtEnd() && Peek() != '\n') Next();
        if (!AtEnd()) Next();
    }

    void SkipCommentsAndBlankLines(SparsePattern& pattern) {
        while (!AtEnd()) {
            std::size_t p = pos_;
            while (p < text_.size() && (text_[p] == ' ' || text_[p] == '\t' || text_[p] == '\r')) ++p;
            // Returns with the line's leading blanks unread; the lookahead in AtHeader and the
            // later steps skip them on their own.
            if (p < text_.size() && text_[p] != '#' && text_[p] != '\n') return;
            // Without a newline, find gives npos, which min turns into the end of the text.
            const std::size_t end = std::min(text_.find('\n', p), text_.size());
            const std::string_view comment = text_.substr(p, end - p);
            // Tested before "#C", which it also starts with, or placements would be kept as
            // credits.
            if (comment.starts_with("#CXRLE")) {
                ReadPlacement(comment, pattern);
            } else if ((comment.starts_with("#N") || comment.starts_with("#O") || comment.starts_with("#C")) &&
                       !IsGroveComment(comment)) {
                std::string_view line = comment;
                while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
                // The '#' and its letter stay on the line. The rule and generation lines grove
                // itself writes are not credits and were filtered out above.
                pattern.credits.emplace_back(line);
            }
            SkipLine();
        }
    }

    // "#CXRLE Pos=X,Y Gen=G": where the pattern's top-left cell lies, and its generation.
    void ReadPlacement(std::string_view line, SparsePattern& pattern) const {
        // Starts after the six characters of "#CXRLE". Words other than Pos= and Gen= are ignored.
        std::istringstream words{std::string(line.substr(6))};
        for (std::string word; words >> word;) {
            long long a = 0, b = 0;
            char comma = 0;
            // A word without '=' gives npos, and adding 1 wraps to 0, so the whole word is taken;
            // neither branch below then uses it.
            std::istringstream value(word.substr(word.find('=') + 1));
            if (word.starts_with("Pos=")) {
                // eof() holds just when the second number ran to the end of the word, so
                // "Pos=3,4x" is refused.
                if (!(value >> a >> comma >> b) || comma != ',' || !value.eof()) Fail("#CXRLE: bad Pos '" + word + "'");
                if (a <= -kPlaneReach || a >= kPlaneReach || b <= -kPlaneReach || b >= kPlaneReach) {
                    Fail("#CXRLE: Pos '" + word + "': a pattern must lie within 2^62 cells of the origin");
                }
                pattern.frame.x = a;
                pattern.frame.y = b;
            } else if (word.starts_with("Gen=")) {
                if (!(value >> a) || a < 0 || !value.eof()) Fail("#CXRLE: bad Gen '" + word + "'");
                pattern.generation = a;
            }
        }
    }

    void SkipSpaces() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\r')) Next();
    }

    // May return an empty string when no letter, digit or underscore follows; the header then
    // reports an unknown field ''.
    std::string Word() {
        std::string word;
        while (!AtEnd() && (std::isalnum(static_cast<unsigned char>(Peek())) || Peek() == '_')) word += Next();
        return word;
    }

    std::int64_t HeaderNumber(const char* name) {
        SkipSpaces();
        if (AtEnd() || !std::isdigit(static_cast<unsigned char>(Peek()))) {
            Fail(std::string("header: expected a number after '") + name + " ='");
        }
        // The start of the number is remembered, so that range errors point there and not at the
        // digit where the limit was passed.
        const std::int64_t line = line_;
        const std::int64_t column = column_;
        long long value = 0;
        while (!AtEnd() && std::isdigit(static_cast<unsigned char>(Peek()))) {
            const int digit = Peek() - '0';
            // Asked before multiplying: if value is at most (2^62 - digit) / 10, then value * 10 +
            // digit is at most 2^62, so the sum cannot overflow.
            if (value > (kPlaneReach - digit) / 10) {
                FailAt(line, column, std::string("header: ") + name + " is larger than the plane (2^62)");
            }
            value = value * 10 + (Next() - '0');
        }
        if (value < 1) FailAt(line, column, std::string("header: ") + name + " must be at least 1");
        return value;
    }

    void Expect(char c, const std::string& what) {
        SkipSpaces();
        if (AtEnd() || Peek() != c) Fail("header: expected " + what);
        Next();
    }

    // "x =" opens a header; in a body 'x' is a state prefix, followed by a letter.
    bool AtHeader() const {
        std::size_t p = pos_;
        while (p < text_.size() && (text_[p] == ' ' || text_[p] == '\t' || text_[p] == '\r')) ++p;
        if (p >= text_.size() || text_[p] != 'x') return false;
        for (++p; p < text_.size() && (text_[p] == ' ' || text_[p] == '\t'); ++p) {
        }
        return p < text_.size() && text_[p] == '=';
    }

    // A body without a header (as some programs write) may reach as far as
    // the plane; its size is then that of its cells.
    void ExtendToThePlane(SparsePattern& pattern) {
        // Keeps corner plus size below 2^62, the same bound a header has to meet: a corner at 0
        // leaves 2^62 - 1 cells. For a negative corner the size itself is capped at 2^62.
        pattern.frame.width = std::min(kPlaneReach, kPlaneReach - 1 - pattern.frame.x);
        pattern.frame.height = std::min(kPlaneReach, kPlaneReach - 1 - pattern.frame.y);
    }

    void FitFrameToCells(SparsePattern& pattern) const {
        // The corner stays where it was, so leading dead rows and columns remain in the frame.
        // Without a live cell both sizes are 0.
        pattern.frame.width = right_;
        pattern.frame.height = bottom_;
    }

    void ParseHeader(SparsePattern& pattern) {
        const std::int64_t startLine = line_;
        SkipSpaces();
        // Takes the 'x' that AtHeader has already seen, so this method must not be called without
        // that check.
        Next();
        Expect('=', "'=' after 'x'");
        const std::int64_t width = HeaderNumber("x");
        Expect(',', "',' after the width");
        SkipSpaces();
        if (AtEnd() || Peek() != 'y') Fail("header: expected 'y = <height>'");
        Next();
        Expect('=', "'=' after 'y'");
        const std::int64_t height = HeaderNumber("y");
        SkipSpaces();
        // The rule is optional, but it is the one field accepted after y.
        if (!AtEnd() && Peek() == ',') {
            Next();
            SkipSpaces();
            const std::string key = Word();
            if (key != "rule") Fail("header: unknown field '" + key + "'");
            Expect('=', "'=' after 'rule'");
            SkipSpaces();
            const std::int64_t ruleColumn = column_;
            // The rule takes the rest of the line, commas included, as a suffix such as ":T10,20"
            // holds one.
            std::string rule;
            while (!AtEnd() && Peek() != '\n' && Peek() != '\r') rule += Next();
            while (!rule.empty() && std::isspace(static_cast<unsigned char>(rule.back()))) rule.pop_back();
            try {
                TakeRuleSuffix(rule, pattern);
            } catch (const std::invalid_argument& e) {
                FailAt(line_, ruleColumn, e.what());
            }
        }
        SkipSpaces();
        // The newline is left unread; the body skips it as blank space.
        if (!AtEnd() && Peek() != '\n') Fail("header: unexpected " + Describe(Peek()));
        pattern.frame.width = width;
        pattern.frame.height = height;
        // A corner is below 2^62 and a size at most 2^62, so each sum still fits 64 bits. This
        // relies on the corner having been read before the header.
        if (pattern.frame.x + width >= kPlaneReach || pattern.frame.y + height >= kPlaneReach) {
            FailAt(startLine, 1, "the pattern reaches past the plane (2^62 from the origin)");
        }
    }

    // Follows x and y through the frame, counted from its corner, and keeps x at or below width.
    // Each token is a count, 1 when absent, and a letter or sign.
    void ParseBody(SparsePattern& pattern) {
        // A run takes a character, and in two states a gap follows it.
        pattern.Reserve((text_.size() - pos_) / 2 + 1);
        const std::int64_t width = pattern.frame.width, height = pattern.frame.height;
        std::int64_t x = 0;
        std::int64_t y = 0;
        while (true) {
            SkipWhitespaceAndComments();
            if (AtEnd()) Fail("truncated pattern: no '!' at the end");
            const std::int64_t tokenLine = line_;
            const std::int64_t tokenColumn = column_;
            const std::int64_t count = RunCount();
            // A run count may be broken from its token by a line end.
            while (!AtEnd() && std::isspace(static_cast<unsigned char>(Peek()))) Next();
            if (AtEnd()) Fail("truncated pattern: a run count with nothing after it");
            const char c = Next();
            // The pattern ends here: text after the '!' is not looked at, and a count before it
            // has no effect.
            if (c == '!') return;
            if (c == '$') {
                // Rows past the last are fine while they stay empty ("$!" ends many files).
                y = count > height + 1 - y ? height + 1 : y + count;  // without overflow: both may near 2^62
                x = 0;
                continue;
            }
            const int state = State(c, tokenLine, tokenColumn);
            // Dead cells are let through below the last row, though the width test that follows
            // still applies to them.
            if (state != 0 && y >= height) {
                FailPastFrame(tokenLine, tokenColumn, "more rows than the header's y = " + std::to_string(height));
            }
            // Written as a subtraction because x never passes width: the result is not negative,
            // and x + count cannot overflow later. With width 3 and x at 2, "2b" is refused even
            // though its cells are dead.
            if (count > width - x) {
                FailPastFrame(tokenLine, tokenColumn,
                              "row " + std::to_string(y + 1) + " is wider than the header's x = " + std::to_string(width));
            }
            if (state != 0) {
                // Dead runs are not stored; they just move x.
                pattern.Add(pattern.frame.x + x, pattern.frame.y + y, count, static_cast<std::uint8_t>(state));
                // Measured from live runs alone, so dead cells at a row's end do not widen a frame
                // that is fitted later.
                right_ = std::max(right_, x + count);
                bottom_ = std::max(bottom_, y + 1);
            }
            x += count;
        }
    }

    // Blank space, and '#' lines, which may come anywhere before the '!'.
    void SkipWhitespaceAndComments() {
        while (!AtEnd()) {
            if (std::isspace(static_cast<unsigned char>(Peek()))) {
                Next();
            } else if (Peek() == '#' && column_ == 1) {
                SkipLine();
            } else {
                return;
            }
        }
    }

    // Digits broken by a line end are one count ("1" ending a line, "2o" on the next: 12o).
    std::int64_t RunCount() {
        // Peek needs a character here, which ParseBody has made sure of.
        if (!std::isdigit(static_cast<unsigned char>(Peek()))) return 1;
        std::int64_t count = 0;
        // Only line ends may interrupt the digits. A space ends the count, so in "1 2o" the '2' is
        // then taken as a token and refused.
        while (!AtEnd() && (std::isdigit(static_cast<unsigned char>(Peek())) || Peek() == '\n' || Peek() == '\r')) {
            if (!std::isdigit(static_cast<unsigned char>(Peek()))) {
                Next();
                continue;
            }
            const int digit = Peek() - '0';
            // The same test before multiplying as in HeaderNumber, so count cannot pass 2^62.
            if (count > (kPlaneReach - digit) / 10) Fail("run count larger than the plane (2^62)");
            count = count * 10 + (Next() - '0');
        }
        // A count without digits returned 1 above, so 0 means it was written out.
        if (count == 0) Fail("run count of 0");
        return count;
    }

    // Turns a token into its state, 0 to 255, reading a second letter after a prefix. The line and
    // column are those of the whole token, count included.
    int State(char c, std::int64_t line, std::int64_t column) {
        if (c == '.' || c == 'b') return 0;
        if (c == 'o') return 1;
        // One letter covers the states 1 (A) to 24 (X).
        if (c >= 'A' && c <= 'X') return c - 'A' + 1;
        if (c >= 'p' && c <= 'y') {
            if (AtEnd()) Fail("truncated pattern: '" + std::string(1, c) + "' needs a letter A-X after it");
            const char letter = Next();
            if (letter < 'A' || letter > 'X') {
                FailAt(line, column, std::string("'") + c + "' must be followed by a letter A-X, not " +
                                         Describe(letter));
            }
            // Each prefix adds 24: "pA" is 24 + 1 = 25 and "yO" is 240 + 15 = 255, the last one
            // accepted. "yP" would be 256.
            const int state = 24 * (c - 'p' + 1) + (letter - 'A' + 1);
            if (state > 255) {
                FailAt(line, column, "state " + std::to_string(state) + " ('" + std::string(1, c) + letter +
                                         "') is over 255");
            }
            return state;
        }
        FailAt(line, column, "unknown token " + Describe(c) +
                                 (headerless_ ? " (and no header line 'x = <width>, y = <height>' before it)" : ""));
    }

    std::string_view text_;
    const std::string& source_;
    std::size_t pos_ = 0;
    // 64-bit: a file may hold more than 2^31 lines, or a line more than 2^31 bytes.
    std::int64_t line_ = 1;
    // Counts bytes from 1, not displayed characters.
    std::int64_t column_ = 1;
    bool headerless_ = false;
    // How far the live cells reach from the frame's top-left cell.
    std::int64_t right_ = 0, bottom_ = 0;
};

// Formatted in place: a pattern of millions of runs would otherwise build a
// string for each.
void AppendRun(std::string& body, int& lineLength, std::int64_t count, std::string_view token) {
    // Room for up to 20 digits and the token, which is one or two characters.
    char run[32];
    char* end = run;
    // A count of 1 is left out, as the reader assumes it.
    if (count > 1) end = std::to_chars(run, run + 20, count).ptr;
    end = std::copy(token.begin(), token.end(), end);
    const int size = static_cast<int>(end - run);
    // The line is broken before a run that would pass 70 characters, so a count is never parted
    // from its token.
    if (lineLength + size > 70) {
        body += '\n';
        lineLength = 0;
    }
    body.append(run, end);
    lineLength += size;
}

}  // namespace

// The inverse of the reader's State for 0 to 255, in the notation for many states. Taking 1 off
// first puts 24 at 'X' and 25 at "pA"; for 255, 254 / 24 is 10 and the remainder 14, which gives
// "yO".
std::string StateToken(int state) {
    if (state == 0) return ".";
    if (state <= 24) return std::string(1, static_cast<char>('A' + state - 1));
    const int prefix = (state - 1) / 24;
    const int letter = (state - 1) % 24;
    return std::string(1, static_cast<char>('p' + prefix - 1)) + static_cast<char>('A' + letter);
}

SparsePattern ReadRle(std::string_view text, const std::string& source) { return Reader(text, source).Parse(); }

// Splits a rule line at its first colon into the rule and the grid. The line is taken by value
// because callers may pass pattern.rule itself, which is overwritten below.
void TakeRuleSuffix(std::string line, SparsePattern& pattern) {
    // The rule goes into every header grove writes: a control character in
    // it (a carriage return from a Life or macrocell file ends an RLE rule)
    // would make a file that reads back wrong, or not at all.
    CheckLineText(line, "the rule");
    const std::size_t colon = line.find(':');
    // Without a colon this takes the whole line, and pattern.bounded is left as it was. The rule
    // is already stored when a bad suffix is refused further down.
    pattern.rule = line.substr(0, colon);
    if (colon == std::string::npos) return;
    const std::string suffix = line.substr(colon + 1);
    // Builds the exception but does not throw it; each use below does.
    const auto refuse = [&](const std::string& why) {
        return std::invalid_argument("rule suffix ':" + suffix + "' " + why +
                                     "; grove runs a torus (:TW,H) or an empty-edged grid (:PW,H) of a given size");
    };
    if (suffix.empty()) throw refuse("is empty");
    // The letter may be in either case: ":t10,20" is a torus too.
    const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(suffix[0])));
    if (kind != 'T' && kind != 'P') throw refuse("names a topology grove does not run");
    std::int64_t side[2] = {0, 0};
    std::size_t i = 1;
    for (int k = 0; k < 2; ++k) {
        if (k == 1) {
            if (i >= suffix.size() || suffix[i] != ',') throw refuse("is not a width and a height");
            ++i;
        }
        const std::size_t start = i;
        while (i < suffix.size() && std::isdigit(static_cast<unsigned char>(suffix[i])) != 0) {
            side[k] = side[k] * 10 + (suffix[i++] - '0');
            // Tested after every digit, so the side stays far from overflowing 64 bits however
            // long the number is. 2^31 itself is allowed.
            if (side[k] > (std::int64_t{1} << 31)) throw refuse("has a side over 2^31");
        }
        if (i == start) throw refuse("is not a width and a height");
    }
    if (i != suffix.size()) throw refuse("has a shift or twist");
    // A 0 is read as an unbounded side, not as an empty grid.
    if (side[0] == 0 || side[1] == 0) throw refuse("is unbounded in one direction");
    // Set last, once the whole suffix has passed.
    pattern.bounded = BoundedGrid{kind == 'T', side[0], side[1]};
}

// Gives the form TakeRuleSuffix reads back, colon included.
std::string RuleSuffix(const BoundedGrid& grid) {
    return (grid.torus ? ":T" : ":P") + std::to_string(grid.width) + "," + std::to_string(grid.height);
}

// Encodes the cells inside box, with positions relative to its corner; the corner itself is not
// written here. A glider in a 3x3 box has the body "bo$2bo$3o!".
std::string WriteRle(const SparsePattern& pattern, const CellRect& box, const std::string& rule) {
    // One state above 1 switches the whole body from 'b' and 'o' to '.' and letters.
    const bool twoState = pattern.OnlyZeroAndOne();
    // Every state's token made once, not once a run.
    std::array<std::string, 256> tokens;
    for (int state = 0; state < 256; ++state) {
        tokens[static_cast<std::size_t>(state)] = twoState ? (state != 0 ? "o" : "b") : StateToken(state);
    }
    // Hands out views into tokens, which must stay unchanged while the runs are written.
    auto token = [&](int state) -> std::string_view { return tokens[static_cast<std::size_t>(state)]; };
    // An empty pattern (an extinct plane) as one empty cell: readers refuse a side of 0.
    std::string text = "x = " + std::to_string(std::max<std::int64_t>(1, box.width)) +
                       ", y = " + std::to_string(std::max<std::int64_t>(1, box.height));
    if (!rule.empty()) {
        CheckLineText(rule, "the rule");
        text += ", rule = " + rule;
    }
    text += '\n';
    // The body written in place: a pattern's text is not copied again.
    text.reserve(text.size() + 4 * pattern.Runs().size() + 2);
    int lineLength = 0;
    std::int64_t row = 0, column = 0;  // where the encoding has reached, relative to the box
    // The encoding can only move forward, so the runs have to arrive row by row from the top and
    // from left to right within a row.
    pattern.ForEachRunIn(box, [&](std::int64_t x, std::int64_t y, std::int64_t length, std::uint8_t state) {
        x -= box.x;
        y -= box.y;
        if (y > row) {
            // Several rows are skipped with one token: from row 0 to row 3 is "3$". Dead cells
            // left at the end of the old row are not written.
            AppendRun(text, lineLength, y - row, "$");
            row = y;
            column = 0;
        }
        // The gap before a run is written as dead cells, counted from where the last run ended.
        if (x > column) AppendRun(text, lineLength, x - column, token(0));
        AppendRun(text, lineLength, length, token(state));
        column = x + length;
    });
    AppendRun(text, lineLength, 1, "!");
    text += '\n';
    return text;
}

// The declared frame wins, with its dead margins; without one the live cells set the size.
CellRect GridPatternBox(const SparsePattern& pattern) {
    return pattern.frame.Empty() ? pattern.LiveBox() : pattern.frame;
}

Pattern GridPattern(const SparsePattern& pattern) {
    const CellRect frame = GridPatternBox(pattern);
    // Checked before ToGrid, since a sparse pattern may span far more cells than a grid should
    // hold.
    if (frame.width > kMaxPatternSide || frame.height > kMaxPatternSide) {
        throw std::length_error("the pattern is " + std::to_string(frame.width) + " by " +
                                std::to_string(frame.height) + " cells, larger than " +
                                std::to_string(kMaxPatternSide) + " a side");
    }
    return {pattern.ToGrid(frame), pattern.rule, frame.x, frame.y, pattern.generation, pattern.credits};
}

Pattern ParseRle(std::string_view text, const std::string& source) {
    const SparsePattern pattern = ReadRle(text, source);
    try {
        return GridPattern(pattern);
    } catch (const std::length_error& e) {
        // The size belongs to the pattern as a whole, so the error points at the start of the
        // text.
        throw RleError(source, 1, 1, e.what());
    }
}

Pattern ReadRleFile(const std::string& path) {
    // Binary mode keeps the bytes as they are, carriage returns included; the reader deals with
    // those.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open pattern file " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return ParseRle(content.str(), path);
}

Grid CentreInGrid(const Grid& pattern, int width, int height, const std::string& source) {
    if (pattern.width > width || pattern.height > height) {
        throw std::invalid_argument("pattern " + source + " is " + std::to_string(pattern.width) + "x" +
                                    std::to_string(pattern.height) + ", larger than the " + std::to_string(width) +
                                    "x" + std::to_string(height) + " grid");
    }
    Grid grid(width, height);
    // The differences are not negative after the check above. An odd one leaves the extra cell on
    // the right or below: 3 cells in a width of 10 start at column 3, with 4 free after them.
    Place(pattern, grid, (width - pattern.width) / 2, (height - pattern.height) / 2);
    return grid;
}

std::string FormatRle(const Grid& grid, const std::string& rule) {
    // The box is the whole grid, so dead edges count in the header's width and height.
    return WriteRle(SparsePattern::FromGrid(grid, 0, 0), {0, 0, grid.width, grid.height}, rule);
}

// Recognises the lines RleComments writes, so that the reader does not keep them as credits. The
// two must be changed together.
bool IsGroveComment(std::string_view line) {
    return line.starts_with("#C rule ") || line.starts_with("#C generation ");
}

std::string RleComments(const std::string& rule, std::int64_t generation) {
    // A line break in the rule would end the comment early and put the rest into the file as
    // pattern text.
    CheckLineText(rule, "the rule");
    return "#C rule " + rule + "\n#C generation " + std::to_string(generation) + "\n";
}

// Written in the form ReadPlacement parses: two numbers joined by a comma without a space, as
// words are split at blanks.
std::string PlacementLine(std::int64_t x, std::int64_t y, std::int64_t generation) {
    return "#CXRLE Pos=" + std::to_string(x) + "," + std::to_string(y) + " Gen=" + std::to_string(generation) + "\n";
}

}  // namespace grove
