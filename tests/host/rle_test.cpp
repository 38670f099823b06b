// Patterns in and out: every state round-trips, and malformed files are
// refused with the line and column of the fault.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "formats/cells.h"
#include "formats/macrocell.h"
#include "formats/rle.h"

namespace grove {
namespace {

// The 256 states fill the cells in reading order, so state 255 lands at x = 15, y = 6, and the
// rest of that row and all of row 7 stay empty. One text thus carries one-letter and two-letter
// tokens, trailing dead cells and a blank row.
TEST(Rle, EveryStateRoundTrips) {
    Grid grid(40, 9);
    for (int i = 0; i < 256; ++i) grid.at(i % 40, i / 40) = static_cast<std::uint8_t>(i);
    grid.at(39, 8) = 7;  // a final row that ends in a live cell
    const std::string text = FormatRle(grid, "elm");
    const Pattern back = ParseRle(text);
    EXPECT_EQ(back.grid, grid);
    EXPECT_EQ(back.rule, "elm");
    // The list holds a single string, so the loop runs once, on the text up to its first line
    // break, which is the header.
    for (const auto& line : {text.substr(0, text.find('\n'))}) EXPECT_EQ(line, "x = 40, y = 9, rule = elm");
}

// States 1 to 24 are the letters A to X; above that a prefix from p to y adds 24 for each step.
// State 255 is y, the tenth prefix, so 10 * 24 = 240, plus O, the fifteenth letter.
TEST(Rle, TokensOfTheExtendedAlphabet) {
    EXPECT_EQ(StateToken(0), ".");
    EXPECT_EQ(StateToken(1), "A");
    EXPECT_EQ(StateToken(24), "X");
    EXPECT_EQ(StateToken(25), "pA");
    EXPECT_EQ(StateToken(48), "pX");
    EXPECT_EQ(StateToken(49), "qA");
    EXPECT_EQ(StateToken(255), "yO");
}

// This grid holds only 0 and 1 and is written with b and o, where the grid of RunsRowsAndBlankRows
// takes '.' and letters. The body reads as one dead and one live cell, two dead and one live,
// three live; dead cells after a row's last live one are left out.
TEST(Rle, TwoStateFilesUseBAndO) {
    const Pattern glider = ParseRle("#N glider\nx = 3, y = 3, rule = B3/S23\nbo$2bo$3o!\n");
    Grid expected(3, 3);
    expected.at(1, 0) = expected.at(2, 1) = expected.at(0, 2) = expected.at(1, 2) = expected.at(2, 2) = 1;
    EXPECT_EQ(glider.grid, expected);
    EXPECT_EQ(glider.rule, "B3/S23");
    EXPECT_EQ(FormatRle(expected, "B3/S23"), "x = 3, y = 3, rule = B3/S23\nbo$2bo$3o!\n");
}

// State 30 is 24 + 6, so pF, and the count goes before the prefix: 2pF. Going from row 0 to row 3
// takes three row ends, 3$, which also skips the blank rows. An empty rule leaves the header
// without its rule part.
TEST(Rle, RunsRowsAndBlankRows) {
    Grid grid(5, 4);
    grid.at(0, 0) = 30;
    grid.at(1, 0) = 30;
    grid.at(4, 3) = 2;
    const std::string text = FormatRle(grid, "");
    EXPECT_EQ(text, "x = 5, y = 4\n2pF3$4.B!\n");
    EXPECT_EQ(ParseRle(text).grid, grid);
    // Counts before '$' skip rows; whitespace and line breaks between tokens are fine.
    EXPECT_EQ(ParseRle("x = 5, y = 4\n2pF 3$\n4.B\n!").grid, grid);
}

TEST(Rle, LongLinesAreWrapped) {
    Grid grid(200, 1);
    // State 77 is 3 * 24 + 5, the token rE, and the zeros between keep runs from forming: 100
    // tokens, 99 dots and the '!' make 300 characters, far more than one line may hold.
    for (int x = 0; x < 200; x += 2) grid.at(x, 0) = 77;
    const std::string text = FormatRle(grid, "");
    std::size_t longest = 0;
    for (std::size_t start = 0; start < text.size();) {
        // The text must end in a line break: if find came back empty-handed, end + 1 would wrap to
        // 0 and the scan would start over without end.
        const auto end = text.find('\n', start);
        longest = std::max(longest, end - start);
        start = end + 1;
    }
    EXPECT_LE(longest, 70u);
    EXPECT_EQ(ParseRle(text).grid, grid);
}

TEST(Rle, PlacementOnThePlaneRoundTrips) {
    Grid grid(2, 1);
    grid.at(1, 0) = 1;
    // The placement line goes before the header. Its x and generation both need more than 32 bits,
    // so a narrowing anywhere on the way would show.
    const Pattern p = ParseRle(PlacementLine(-5000000000LL, 7, 123456789012LL) + FormatRle(grid, "juniper"));
    EXPECT_EQ(p.x, -5000000000LL);
    EXPECT_EQ(p.y, 7);
    EXPECT_EQ(p.generation, 123456789012LL);
    EXPECT_EQ(p.grid, grid);
    const Pattern plain = ParseRle(FormatRle(grid, "juniper"));
    EXPECT_EQ(plain.x, 0);
    // Without a placement line the position falls back to the origin, but the generation stays
    // unset, which is not the same as generation 0.
    EXPECT_FALSE(plain.generation);
}

// A rule or comment with a line break would add lines of its own to the
// file (a "#C" line, a second header): every writer refuses it.
TEST(Rle, WritersKeepHeaderTextOnItsLine) {
    Grid grid(2, 1);
    grid.at(0, 0) = 1;
    const SparsePattern cells = SparsePattern::FromGrid(grid, 0, 0);
    // The writers take different arguments, so each is wrapped as text in, file out, and the loop
    // can put the same strings through every one.
    const std::pair<const char*, std::function<std::string(const std::string&)>> kWriters[] = {
        {"RLE", [&](const std::string& rule) { return WriteRle(cells, {0, 0, 2, 1}, rule); }},
        {"grove's comments", [](const std::string& rule) { return RleComments(rule, 0); }},
        {"plaintext", [&](const std::string& comment) { return WriteCells(cells, comment); }},
        {"macrocell",
         [&](const std::string& rule) {
             // The tree is built anew in each call, so a refused rule is not left behind for the
             // next one.
             CellTree tree = cells.Tree();
             tree.rule = rule;
             return FormatMacrocell(tree);
         }},
    };
    for (const auto& [format, write] : kWriters) {
        SCOPED_TRACE(format);
        // The control: harmless text has to be written, or a writer that refused everything would
        // pass the checks below.
        EXPECT_NE(write("B3/S23 ok"), "");
        // The third string has no line break but an escape character, so the refusal must cover
        // more than line ends.
        for (const char* bad : {"B3/S23\n#C x", "B3/S23\r", "elm\x1b[2J"}) {
            EXPECT_THROW(write(bad), std::invalid_argument) << bad;
        }
    }
}

TEST(Rle, MalformedFilesNameTheLineAndColumn) {
    // Lines and columns count from 1. In 'bo$2bz$3o!' the z is the sixth character, so column 6; a
    // text that breaks off is reported one past its end, so 'bo$2bo' gives 7. A run that is too
    // wide is reported at its count, a count of 0 at the token after it.
    struct Case {
        const char* what;
        const char* text;
        int line, column;
        const char* message;
    };
    const Case kCases[] = {
        {"no header and no body", "#C nothing\nhello!\n", 2, 1, "unknown token 'h' (and no header line"},
        {"no header and no cells", "#C nothing\n\n", 3, 1, "no header line 'x = <width>, y = <height>' and no cells"},
        {"no header, past the plane", "$4611686018427387904o!", 1, 2, "reaches past the plane"},
        {"header without y", "x = 3\nbo!", 1, 6, "expected ','"},
        {"zero width", "x = 0, y = 3\n!", 1, 5, "at least 1"},
        {"huge width", "x = 99999999999999999999, y = 3\n!", 1, 5, "larger than the plane"},
        {"unknown token", "x = 3, y = 3\nbo$2bz$3o!", 2, 6, "unknown token 'z'"},
        {"state over 255", "x = 3, y = 1\n.yP!", 2, 2, "state 256 ('yP') is over 255"},
        {"prefix without letter", "x = 3, y = 1\nqz!", 2, 1, "must be followed by a letter"},
        {"row wider than header", "x = 3, y = 3\n4o!", 2, 1, "wider than the header's x = 3"},
        {"more rows than header", "x = 3, y = 2\no$o$o!", 2, 5, "more rows"},
        {"truncated", "x = 3, y = 3\nbo$2bo", 2, 7, "no '!'"},
        {"truncated after a count", "x = 3, y = 3\nbo$2", 2, 5, "run count"},
        {"truncated after a prefix", "x = 3, y = 3\nbo$p", 2, 5, "needs a letter"},
        {"zero count", "x = 3, y = 3\n0o!", 2, 2, "run count of 0"},
        {"binary junk", "x = 3, y = 3\n\x01!", 2, 1, "byte 0x1"},
        {"placement without y", "#CXRLE Pos=4 Gen=2\nx = 1, y = 1\no!", 1, 1, "bad Pos"},
        {"negative generation", "#CXRLE Gen=-2\nx = 1, y = 1\no!", 1, 1, "bad Gen"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        try {
            ParseRle(c.text, "in.rle");
            ADD_FAILURE() << "accepted";
        } catch (const RleError& e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
            EXPECT_EQ(e.column(), c.column) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // Searching backwards from position 0 can match only at the very start, so this asks
            // that the message begins with the file name and line.
            EXPECT_EQ(std::string(e.what()).rfind("in.rle:" + std::to_string(c.line) + ":", 0), 0u) << e.what();
        }
    }
}

// What other simulators write and read: each spelling is the same glider.
TEST(Rle, ReadsWhatGollyReads) {
    const Grid glider = ParseRle("x = 3, y = 3\nbo$2bo$3o!\n").grid;
    const char* kSpellings[] = {
        "\xEF\xBB\xBFx = 3, y = 3\nbo$2bo$3o!\n",                // byte-order mark
        "#N glider\r\nx = 3, y = 3, rule = B3/S23\r\nbo$2bo$3o!\r\n",  // CRLF
        "x = 3, y = 3\nbo$2bo$3o$!\n",                             // '$' before the '!'
        "x = 3, y = 3\nbo$2bo$3o3$!\n",                            // empty rows past the last
        "x = 3, y = 3\nbo$2\nbo$3o!\n",                           // a count broken by a line end
        "x = 3, y = 3\n#C a note\nbo$2bo$\n#C another\n3o!\n",     // '#' lines in the data
    };
    for (const char* text : kSpellings) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseRle(text).grid, glider);
    }
}

// Spells each run out cell by cell. The lists it is compared with go row by row from the left, so
// the order in which runs are visited counts too.
std::vector<std::pair<std::int64_t, std::int64_t>> LiveCells(const SparsePattern& p) {
    std::vector<std::pair<std::int64_t, std::int64_t>> cells;
    p.ForEachRunIn(p.LiveBox(), [&](std::int64_t x, std::int64_t y, std::int64_t length, std::uint8_t) {
        for (std::int64_t i = 0; i < length; ++i) cells.emplace_back(x + i, y);
    });
    return cells;
}

// A body without a header line, as some programs write: its frame reaches
// from its top-left cell (the origin, or the #CXRLE place) to its last live cell.
TEST(Rle, ABodyWithoutAHeaderIsSizedByItsCells) {
    struct Case {
        const char* text;
        CellRect frame;
        std::vector<std::pair<std::int64_t, std::int64_t>> live;
    };
    // In '2$3bo3b$!' two rows and three columns are skipped, so the live cell is at 3, 2 and the
    // frame is 4 by 3: the trailing 3b adds no width. In the last case two skips of 2^62 rows add
    // up to 2^63, one more than a signed 64-bit number holds, yet without a live cell the frame is
    // just empty.
    const Case kCases[] = {
        {"bo$2bo$3o!", {0, 0, 3, 3}, {{1, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}},
        {"#N glider\r\nbo$2bo$\r\n3o!\r\n", {0, 0, 3, 3}, {{1, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}},
        {"2$3bo3b$!", {0, 0, 4, 3}, {{3, 2}}},  // empty rows and columns before a cell count
        {"#CXRLE Pos=-7,5 Gen=4\nbo!", {-7, 5, 2, 1}, {{-6, 5}}},
        {"xA!", {0, 0, 1, 1}, {{0, 0}}},  // 'x' as a state prefix, not a header
        {"3b$!", {0, 0, 0, 0}, {}},
        {"#CXRLE Pos=0,-9\n4611686018427387904$4611686018427387904$!", {0, -9, 0, 0}, {}},  // rows near 2^62
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const SparsePattern p = ReadRle(c.text, "body.rle");
        EXPECT_EQ(p.frame, c.frame);
        EXPECT_EQ(p.rule, "");
        EXPECT_EQ(LiveCells(p), c.live);
    }
    EXPECT_EQ(ReadRle("#N glider\nbo!").credits, std::vector<std::string>{"#N glider"});
    EXPECT_EQ(ReadRle("#CXRLE Gen=4\nbo!").generation, 4);
    // The prefix x is the ninth from p, so xA is 9 * 24 + 1 = 217.
    EXPECT_EQ(ReadRle("xA!").Runs().at(0).state, 217);
}

TEST(Cells, ReadsPlaintextPatterns) {
    // Lines starting with '!' are comments, the rows differ in length, and a blank line follows
    // the last; the result must still be the 3 by 3 glider.
    const Pattern p = ParseCells("!Name: glider\r\n!\r\n.O\r\n..O\r\nOOO\r\n\r\n", "g.cells");
    EXPECT_EQ(p.grid, ParseRle("x = 3, y = 3\nbo$2bo$3o!\n").grid);
    try {
        ParseCells("!x\n.O\n.X.\n", "bad.cells");
        ADD_FAILURE() << "accepted";
    } catch (const RleError& e) {
        EXPECT_STREQ(e.what(), "bad.cells:3:2: unexpected 'X' (a plaintext row holds '.' and 'O')");
    }
}

TEST(Rle, PatternLargerThanTheGridIsRefused) {
    const Grid pattern(10, 4);
    // The height of 4 would fit in 8; the width of 10 alone is enough for the refusal.
    EXPECT_THROW(CentreInGrid(pattern, 8, 8, "p.rle"), std::invalid_argument);
    Grid glider(3, 3);
    glider.at(1, 1) = 9;
    // The margins are (7 - 3) / 2 = 2 and (5 - 3) / 2 = 1, so the cell at 1, 1 moves to 3, 2.
    EXPECT_EQ(CentreInGrid(glider, 7, 5, "p.rle").at(3, 2), 9);
}

// Random bytes and random edits of good files: the reader either accepts
// or throws RleError, and nothing else happens (run under the sanitizers).
TEST(Rle, FuzzedInputNeverCrashes) {
    // The fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 engine(99);
    Grid seedGrid(12, 7);
    // A remainder other than 0 gives a dead cell, so about two cells in three are dead and the
    // good text has runs as well as tokens.
    for (auto& cell : seedGrid.cells) cell = static_cast<std::uint8_t>(engine() % 3 ? 0 : engine() % 256);
    const std::string good = FormatRle(seedGrid, "rule");
    const std::string alphabet = "0123456789bo.$!ABCXpqyxy=, \n#\x01\xff";
    int accepted = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string text = good;
        const int edits = 1 + static_cast<int>(engine() % 6);
        for (int k = 0; k < edits; ++k) {
            // The position may equal the length: an insertion then appends, while erasing and
            // replacing check for it and do nothing.
            const std::size_t at = engine() % (text.size() + 1);
            switch (engine() % 3) {
                case 0: text.insert(at, 1, alphabet[engine() % alphabet.size()]); break;
                case 1: if (at < text.size()) text.erase(at, 1); break;
                default: if (at < text.size()) text[at] = static_cast<char>(engine() % 256); break;
            }
        }
        // Every tenth text is also cut at a random length, for files that end in mid-token. The
        // modulus keeps the new length from exceeding the old.
        if (i % 10 == 0) text.resize(engine() % (text.size() + 1));
        try {
            const Pattern p = ParseRle(text);
            ASSERT_EQ(p.grid.cells.size(), static_cast<std::size_t>(p.grid.width) * static_cast<std::size_t>(p.grid.height));
            ++accepted;
        } catch (const RleError&) {
        }
    }
    // Without this, a reader that refused every text would pass.
    EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace grove
