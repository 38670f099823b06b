/*
 * Converts between macrocell text and a cell tree. Reading goes line by line: each node or bitmap
 * line is built into the tree at once and recorded, so that later lines can name it by its
 * position, and the last one becomes the root. Writing walks the tree from the root, children
 * first, and numbers nodes in the order their lines come out, which is the numbering the parser
 * counts by. Node number 0 stands for an empty quadrant in both directions.
 */
#include "formats/macrocell.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "formats/rle.h"
#include "formats/text_lines.h"
#include "pattern/sparse_pattern.h"

namespace grove {

MacrocellError::MacrocellError(const std::string& source, std::int64_t line, const std::string& message,
                               std::int64_t column)
    : std::runtime_error(source + ":" + std::to_string(line) + (column > 0 ? ":" + std::to_string(column) : "") +
                         ": " + message),
      line_(line),
      column_(column) {}

namespace {

constexpr std::string_view kHeader = "[M2]";

// What a node line in the file turned into: its index in the builder's tree, which need not equal
// its number in the file, and its level, kept to check the parents that use it.
struct Defined {
    std::uint32_t index;
    int level;
};

class Parser {
public:
    Parser(std::string_view text, const std::string& source) : source_(source), lines_(text) {}

    CellTree Parse() {
        std::string_view line;
        if (!NextLine(line) || !line.starts_with(kHeader)) Fail("not a macrocell file (no [M2] header)");
        std::int64_t generation = 0;
        std::string rule;
        while (NextLine(line)) {
            if (line.empty()) continue;
            if (line[0] == '#') {
                if (line.starts_with("#R")) rule = ParseRule(line);
                if (line.starts_with("#G")) generation = ParseGeneration(Trim(line.substr(2)));
                continue;
            }
            // Each line that is neither blank nor a '#' line adds one entry, even if the same node
            // was built before, so that file number n stays at defined_[n - 1].
            defined_.push_back(line[0] >= '0' && line[0] <= '9' ? ParseNode(line) : ParseBitmap(line));
            rootLine_ = lines_.Number();
        }
        CellTree& tree = builder_.tree();
        tree.rule = rule;
        tree.generation = generation;
        // Children come before parents, so the last line is the root. Without node lines no root
        // is set, and the tree stays empty.
        if (!defined_.empty()) builder_.SetRoot(defined_.back().index, defined_.back().level);
        CheckOnPlane();
        return builder_.Take();
    }

private:
    bool NextLine(std::string_view& line) { return lines_.Next(line); }

    static std::string_view Trim(std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        return s;
    }

    [[noreturn]] void Fail(const std::string& message, std::int64_t column = 0) const {
        throw MacrocellError(source_, lines_.Number(), message, column);
    }

    // The rule line whole; a suffix (a bounded grid) is checked here, for its line.
    std::string ParseRule(std::string_view line) const {
        const std::string_view rule = Trim(line.substr(2));
        try {
            SparsePattern scratch;
            // The scratch pattern is thrown away: the call serves only to refuse a bad suffix
            // while the line number is at hand. The rule is returned with its suffix still on it.
            TakeRuleSuffix(std::string(rule), scratch);
        } catch (const std::invalid_argument& e) {
            // rule is a view into line, so the difference of the pointers is its offset there. In
            // "#R B3/S23:X" the rule starts at offset 3 and its colon is 6 further on, which gives
            // column 10.
            Fail(e.what(), (rule.data() - line.data()) + static_cast<std::int64_t>(rule.find(':')) + 1);
        }
        return std::string(rule);
    }

    // Only a level-63 root reaches past the plane, on its west column and south row.
    void CheckOnPlane() {
        const CellTree& tree = builder_.tree();
        if (tree.root == 0 || tree.level < kMaxTreeLevel) return;
        bool off = false;
        try {
            const TreeBox box = LiveBox(tree);
            // The root covers columns -2^62 to 2^62 - 1 and rows 1 - 2^62 to 2^62, so just the
            // first column and the last row fall outside the open range of the plane. The last row
            // of the box is y + height - 1.
            off = box.x <= -kPlaneReach || box.y + (box.height - 1) >= kPlaneReach;
        } catch (const std::length_error&) {
            // A live box too large for LiveBox to return is counted as off the plane.
            off = true;
        }
        if (off) {
            // Thrown without Fail, which would name the line reached at the end of the text and
            // not the root's.
            throw MacrocellError(source_, rootLine_,
                                 "the level-63 root holds cells in its west column or south row, 2^62 from the "
                                 "origin: off the plane, whose cells lie within 2^62 of it",
                                 1);
        }
    }

    std::int64_t ParseGeneration(std::string_view s) const {
        std::int64_t g = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), g);
        // The number must use up the whole text: "12a" is refused, and so is an empty "#G".
        if (ec != std::errc() || end != s.data() + s.size() || g < 0) Fail("bad generation \"" + std::string(s) + "\"");
        return g;
    }

    // "level nw ne sw se": states at level 1, earlier node numbers above it.
    Defined ParseNode(std::string_view line) {
        // Unsigned, so from_chars refuses a minus sign. The column of each number is kept for the
        // checks below, which run after the whole line is read.
        std::array<std::uint64_t, 5> v{};
        std::array<std::int64_t, 5> column{};
        const char* p = line.data();
        const char* end = line.data() + line.size();
        for (std::size_t i = 0; i < v.size(); ++i) {
            while (p < end && *p == ' ') ++p;
            column[i] = p - line.data() + 1;
            const auto [next, ec] = std::from_chars(p, end, v[i]);
            if (ec != std::errc() || next == p) Fail("a node line is a level and four numbers", column[i]);
            p = next;
        }
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        if (p != end) Fail("unexpected text after a node", p - line.data() + 1);
        const std::uint64_t level = v[0];
        if (level < 1 || level > kMaxTreeLevel) {
            Fail("node level " + std::to_string(level) + " outside 1.." + std::to_string(kMaxTreeLevel) +
                     " (a level-63 root holds the whole plane)",
                 column[0]);
        }
        // Starts as four empty quadrants; above level 1, a 0 in the file leaves its entry that
        // way.
        std::array<std::uint32_t, 4> part{};
        for (std::size_t q = 0; q < 4; ++q) {
            const std::uint64_t x = v[q + 1];
            if (level == 1) {
                if (x > 255) Fail("state " + std::to_string(x) + " outside 0..255", column[q + 1]);
                part[q] = static_cast<std::uint32_t>(x);
            } else if (x != 0) {
                // File numbers start at 1. While the third node line is read, defined_ holds two
                // entries, so 1 and 2 are accepted and 3, the line itself, is not. This rules out
                // cycles.
                if (x > defined_.size()) {
                    Fail("node " + std::to_string(x) + " is not defined before its use", column[q + 1]);
                }
                const Defined& child = defined_[x - 1];
                // A child covers exactly one quadrant, so its level must be one less than its
                // parent's; levels cannot be skipped.
                if (child.level != static_cast<int>(level) - 1) {
                    Fail("node " + std::to_string(x) + " has level " + std::to_string(child.level) + ", not " +
                             std::to_string(level - 1),
                         column[q + 1]);
                }
                part[q] = child.index;
            }
        }
        const int l = static_cast<int>(level);
        return {builder_.Make(l, part), l};
    }

    // An 8x8 two-state leaf: '.' and '*' cells, '$' ending each row.
    Defined ParseBitmap(std::string_view line) {
        std::array<std::array<std::uint32_t, 8>, 8> cell{};
        std::size_t x = 0, y = 0;
        for (const char c : line) {
            if (c == '$') {
                ++y;
                x = 0;
                continue;
            }
            if (c != '.' && c != '*') Fail(std::string("unexpected character '") + c + "' in a leaf");
            // Checked before the cell is stored, as x and y index the array. A short row or a
            // missing one stays dead, since the array starts at zero.
            if (x >= 8 || y >= 8) Fail("a leaf holds at most 8 rows of 8 cells");
            cell[y][x++] = c == '*' ? 1 : 0;
        }
        std::array<std::uint32_t, 4> quarter{};
        for (std::size_t q = 0; q < 4; ++q) {
            std::array<std::uint32_t, 4> pair{};
            for (std::size_t p = 0; p < 4; ++p) {
                // Quadrants are numbered nw, ne, sw, se: the low bit means east, the high bit
                // south. For q = 1 and p = 2, x0 is 4 and y0 is 2, the lower left 2x2 square of
                // the north-east quarter.
                const std::size_t x0 = (q & 1) * 4 + (p & 1) * 2, y0 = (q >> 1) * 4 + (p >> 1) * 2;
                pair[p] = builder_.Make(1, {cell[y0][x0], cell[y0][x0 + 1], cell[y0 + 1][x0], cell[y0 + 1][x0 + 1]});
            }
            quarter[q] = builder_.Make(2, pair);
        }
        return {builder_.Make(3, quarter), 3};
    }

    const std::string& source_;
    TextLines lines_;
    CellTreeBuilder builder_;
    std::vector<Defined> defined_;
    std::int64_t rootLine_ = 0;  // the last node's line: the root's
};

// Writes one tree, which it holds by reference and which must outlive it. Format is meant for a
// single call, as the output and the numbering stay in the object.
class Writer {
public:
    explicit Writer(const CellTree& tree) : tree_(tree) {}

    std::string Format() {
        out_ << "[M2] (grove)\n";
        CheckLineText(tree_.rule, "the rule");
        if (!tree_.rule.empty()) out_ << "#R " << tree_.rule << "\n";
        if (tree_.generation != 0) out_ << "#G " << tree_.generation << "\n";
        if (tree_.root == 0) return out_.str();
        // Settled before the first node is written, as it decides whether level-3 nodes become
        // bitmaps.
        twoState_ = OnlyZeroAndOne();
        // Other readers take a bitmap leaf only beneath a node: a pattern
        // that fits one leaf is written a level higher.
        if (twoState_ && tree_.level < 4) {
            CellTreeBuilder grown(tree_);
            while (grown.tree().level < 4) grown.Grow();
            const CellTree big = grown.Take();
            // The larger tree gets a writer of its own, with its own header, and the lines
            // gathered here are dropped. Its level is 4, so this does not recurse again.
            return Writer(big).Format();
        }
        Write(tree_.root);
        return out_.str();
    }

private:
    // Looks at the whole node list and not just at what the root reaches: one state above 1
    // anywhere makes the file use level-1 nodes.
    bool OnlyZeroAndOne() const {
        for (const auto& n : tree_.nodes) {
            if (n.level != 1) continue;
            for (const auto s : n.part) {
                if (s > 1) return false;
            }
        }
        return true;
    }

    // The node's number in the file, writing it (and its children) first.
    std::uint64_t Write(std::uint32_t index) {
        if (index == 0) return 0;
        // A node shared by several parents is written at its first use; later uses get its number.
        if (const auto it = number_.find(index); it != number_.end()) return it->second;
        const CellTree::Node& n = tree_.nodes[index];
        if (twoState_ && n.level == 3) {
            WriteBitmap(n);
        } else if (n.level == 1) {
            out_ << "1 " << n.part[0] << ' ' << n.part[1] << ' ' << n.part[2] << ' ' << n.part[3] << '\n';
        } else {
            std::array<std::uint64_t, 4> child{};
            // All four children are finished before the parent's line is begun, or their lines
            // would land in the middle of it.
            for (std::size_t q = 0; q < 4; ++q) child[q] = Write(n.part[q]);
            out_ << n.level << ' ' << child[0] << ' ' << child[1] << ' ' << child[2] << ' ' << child[3] << '\n';
        }
        // Numbered after its line is out, so a node's number is its line's place among the node
        // lines.
        number_.emplace(index, ++written_);
        return written_;
    }

    void WriteBitmap(const CellTree::Node& n) {
        std::array<std::string, 8> row;
        for (std::size_t q = 0; q < 4; ++q) {
            if (n.part[q] == 0) continue;
            const CellTree::Node& quarter = tree_.nodes[n.part[q]];
            for (std::size_t p = 0; p < 4; ++p) {
                if (quarter.part[p] == 0) continue;
                const CellTree::Node& pair = tree_.nodes[quarter.part[p]];
                for (std::size_t c = 0; c < 4; ++c) {
                    if (pair.part[c] == 0) continue;
                    const std::size_t x = (q & 1) * 4 + (p & 1) * 2 + (c & 1);
                    const std::size_t y = (q >> 1) * 4 + (p >> 1) * 2 + (c >> 1);
                    // A row grows just as far as its last live cell: cells at x = 0 and x = 3 give
                    // "*..*".
                    if (row[y].size() <= x) row[y].resize(x + 1, '.');
                    row[y][x] = '*';
                }
            }
        }
        std::size_t last = 8;
        while (last > 0 && row[last - 1].empty()) --last;
        // Empty rows at the end are left out, but one between live rows keeps its '$': single
        // cells at the start of rows 0 and 2 give "*$$*$".
        for (std::size_t y = 0; y < last; ++y) out_ << row[y] << '$';
        out_ << '\n';
    }

    const CellTree& tree_;
    std::ostringstream out_;
    bool twoState_ = false;
    std::unordered_map<std::uint32_t, std::uint64_t> number_;
    std::uint64_t written_ = 0;
};

}  // namespace

CellTree ParseMacrocell(std::string_view text, const std::string& source) { return Parser(text, source).Parse(); }

// Takes the file's bytes as they are, without inflating gzip; the path becomes the name in error
// messages.
CellTree ReadMacrocellFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return ParseMacrocell(text.str(), path);
}

std::string FormatMacrocell(const CellTree& tree) { return Writer(tree).Format(); }

bool IsMacrocellPath(const std::string& path) { return path.size() > 3 && path.ends_with(".mc"); }

}  // namespace grove
