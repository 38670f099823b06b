// Macrocell files: round trips of two-state and multi-state patterns, files
// as the outside simulator writes them, patterns far larger than a grid, and
// malformed input refused with its line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "formats/macrocell.h"
#include "formats/rle.h"
#include "host_paths.h"
#include "pattern/sparse_pattern.h"
#include "shell.h"

namespace grove {
namespace {

// Patterns go through a quadtree to macrocell text and back, and are then compared as grids, live
// boxes and state counts. Expected cells come from the RLE reader: one helper puts a 3 by 3 header
// before a bare body, the other cuts a tree down to its live box. That cut drops the position, so
// a test that cares where the cells lie checks the box's x and y as well.
Grid ThreeByThree(const std::string& rle) { return ParseRle("x = 3, y = 3\n" + rle).grid; }

Grid LiveCells(const CellTree& tree) { return TreeToGrid(tree, LiveBox(tree)); }

TEST(Macrocell, TwoStatePatternsRoundTripWithBitmapLeaves) {
    const Grid rows = ParseRle(
                          "x = 36, y = 9\n24bo$22bobo$12b2o6b2o12b2o$11bo3bo4b2o12b2o$2o8bo5bo3b2o$2o8bo3bob2o4bobo$"
                          "10bo5bo7bo$11bo3bo$12b2o!")
                          .grid;
    // The pattern is placed on both sides of the origin and 2^40 cells out, with y = -x, so a
    // swapped axis, a lost sign or a coordinate cut to 32 bits shows up in the box.
    for (const std::int64_t x : {std::int64_t{-40}, std::int64_t{3}, std::int64_t{1} << 40}) {
        CellTree tree = TreeFromGrid(rows, x, -x);
        tree.rule = "B3/S23";
        tree.generation = 1234567890123;
        const std::string text = FormatMacrocell(tree);
        EXPECT_NE(text.find('*'), std::string::npos) << text;
        EXPECT_NE(text.find("#R B3/S23\n#G 1234567890123\n"), std::string::npos) << text;
        const CellTree back = ParseMacrocell(text);
        EXPECT_EQ(back.rule, "B3/S23");
        EXPECT_EQ(back.generation, 1234567890123);
        const TreeBox box = LiveBox(back);
        EXPECT_EQ(box.x, x);
        EXPECT_EQ(box.y, -x);
        EXPECT_EQ(LiveCells(back), rows);
    }
}

TEST(Macrocell, MultiStatePatternsRoundTripWithLevelOneNodes) {
    Grid g(9, 7);
    // 37 is odd, so i * 37 mod 256 gives 63 different states for the 63 cells. Only i = 0 gives 0,
    // and that corner becomes 255, the highest state.
    for (int i = 0; i < 63; ++i) g.at(i % 9, i / 9) = static_cast<std::uint8_t>((i * 37) % 256);
    g.at(0, 0) = 255;
    const CellTree tree = TreeFromGrid(g, -5, 2);
    const std::string text = FormatMacrocell(tree);
    // States above 1 do not fit in a bitmap of '.' and '*', so the cells must be written as level
    // 1 nodes that hold four states.
    EXPECT_EQ(text.find('*'), std::string::npos);
    EXPECT_NE(text.find("\n1 "), std::string::npos);
    const CellTree back = ParseMacrocell(text);
    const TreeBox box = LiveBox(back);
    EXPECT_EQ(box.x, -5);
    EXPECT_EQ(box.y, 2);
    EXPECT_EQ(TreeToGrid(back, {-5, 2, 9, 7}), g);
    EXPECT_EQ(CountTreeStates(back), CountTreeStates(tree));
}

// Files as the outside simulator wrote them, with where their cells lie.
TEST(Macrocell, ReadsWhatTheOutsideSimulatorWrites) {
    // Generations 345/2/4 on "A.B$.AB$BBA!" at (0, 0).
    const CellTree multi = ParseMacrocell(
        "[M2] (golly 3.3)\n#R 345/2/4\n1 0 0 1 0\n1 0 0 2 0\n2 0 0 1 2\n1 0 1 2 2\n1 2 0 1 0\n2 4 5 0 0\n"
        "3 0 3 0 6\n");
    EXPECT_EQ(multi.rule, "345/2/4");
    EXPECT_EQ(multi.generation, 0);
    // Nodes are numbered from 1 in file order and 0 is empty. The root's upper right child is node
    // 3, whose bottom row holds "A.B", and the two rows below come from node 6. As "A.B" is
    // expected at y = 0, the root's upper half ends on row 0, not on row -1.
    EXPECT_EQ(TreeToGrid(multi, {0, 0, 3, 3}), ThreeByThree("A.B$.AB$BBA!"));
    EXPECT_EQ(LiveBox(multi).x, 0);
    // A glider at (5, -3) one generation on.
    const CellTree life =
        ParseMacrocell("[M2] (golly 3.3)\r\n#R B3/S23\r\n#G 1\r\n$$$$$.....*.*$......**$......*$\r\n4 0 1 0 0\r\n");
    EXPECT_EQ(life.generation, 1);
    // The leaf fills the root's upper right quarter, rows -7 to 0, so its sixth row, the first
    // with cells, lies at y = -2.
    EXPECT_EQ(TreeToGrid(life, {5, -2, 3, 3}), ThreeByThree("obo$b2o$bo!"));
    EXPECT_EQ(CountTreeStates(life)[1], 5);
    // An empty pattern has no nodes.
    EXPECT_EQ(ParseMacrocell("[M2] (golly 3.3)\n#R B3/S23\n#G 4\n").root, 0u);
}

// A pattern inside one 8x8 leaf is written with a node above it, which the
// outside simulator needs: a file of the leaf line alone reads there as empty.
TEST(Macrocell, SmallPatternsAreTreesTheOutsideSimulatorReads) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("grove-small-mc-" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct Case {
        const char* name;
        const char* rle;
        std::int64_t x, y;
        std::int64_t populationAfterTwo;
    };
    for (const Case& c : {Case{"block", "x = 2, y = 2\n2o$2o!", 0, 0, 4}, Case{"beacon", "x = 4, y = 4\n2o$2o$2b2o$2b2o!", 2, 3, 8},
                          Case{"glider", "x = 3, y = 3\nbo$2bo$3o!", -3, -2, 5}}) {
        SCOPED_TRACE(c.name);
        CellTree tree = TreeFromGrid(ParseRle(c.rle).grid, c.x, c.y);
        tree.rule = "B3/S23";
        const std::string text = FormatMacrocell(tree);
        EXPECT_NE(text.find("\n4 "), std::string::npos) << text;
        const fs::path file = dir / (std::string(c.name) + ".mc");
        std::ofstream(file) << text;
        const fs::path out = dir / (std::string(c.name) + "-2.rle");
        ASSERT_EQ(test::Shell(std::string(kBgolly) + " -a HashLife -m 2 -o " + out.string() + " " + file.string() +
                              " > /dev/null 2>&1"),
                  0);
        std::ifstream in(out);
        const std::string theirs((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(ReadRle(theirs).Population(), c.populationAfterTwo) << theirs;
        EXPECT_EQ(LiveBox(ParseMacrocell(text)), LiveBox(tree));
    }
    fs::remove_all(dir);
}

TEST(Macrocell, PatternsOfBillionsOfCellsSaveAndLoad) {
    // 2^36 live cells in a square: every level shares one node.
    CellTreeBuilder b;
    std::uint32_t node = b.Make(1, {1, 1, 1, 1});
    for (int level = 2; level <= 18; ++level) node = b.Make(level, {node, node, node, node});
    b.SetRoot(node, 18);
    const CellTree tree = b.Take();
    const std::string text = FormatMacrocell(tree);
    EXPECT_LT(text.size(), 1000u);
    const CellTree back = ParseMacrocell(text);
    EXPECT_EQ(CountTreeStates(back)[1], std::int64_t{1} << 36);
    const TreeBox box = LiveBox(back);
    EXPECT_EQ(box.width, std::int64_t{1} << 18);
    // The root is centred on x = 0, so a side of 2^18 starts at -2^17.
    EXPECT_EQ(box.x, -(std::int64_t{1} << 17));
}

// A level-63 root with one cell at each end of its diagonal, `in` cells in
// from the corners: the root's line is 126.
std::string DiagonalOfTheRoot(int in) {
    std::string text = in == 0 ? "[M2]\n1 1 0 0 0\n1 0 0 0 1\n" : "[M2]\n1 0 0 0 1\n1 1 0 0 0\n";
    for (int level = 2; level <= 62; ++level) {
        const std::string l = std::to_string(level);
        text += l + " " + std::to_string(2 * level - 3) + " 0 0 0\n" + l + " 0 0 0 " + std::to_string(2 * level - 2) + "\n";
    }
    return text + "63 123 0 0 124\n";
}

TEST(Macrocell, MalformedFilesAreRefusedWithTheirLineAndColumn) {
    struct Case {
        std::string text;
        std::int64_t line;
        std::int64_t column;  // 0: the line alone
        const char* says;
    };
    const Case cases[] = {
        {"x = 3, y = 3\nbo$!\n", 1, 0, "[M2]"},
        {"[M2]\n1 0 0 1 0\n2 1 2 0 0\n", 3, 5, "not defined"},
        {"[M2]\n1 0 0 1 0\n3 1 0 0 0\n", 3, 3, "level 1, not 2"},
        {"[M2]\n1 0 0 256 0\n", 2, 7, "outside 0..255"},
        {"[M2]\n1 0 0 1\n", 2, 8, "four numbers"},
        {"[M2]\n1 0 0 1 0 7\n", 2, 11, "after a node"},
        {"[M2]\n$$..*o$\n", 2, 0, "'o'"},
        {"[M2]\n.........*$\n", 2, 0, "at most 8"},
        {"[M2]\n$$$$$$$$*$\n", 2, 0, "at most 8"},
        {"[M2]\n64 0 0 0 0\n", 2, 1, "outside 1..63"},
        {"[M2]\n#G -4\n", 2, 0, "generation"},
        {"[M2]\n#R B3/S23:K4,4\n", 2, 10, "topology"},
        // The root's west column and south row lie 2^62 from the origin.
        {DiagonalOfTheRoot(0), 126, 1, "off the plane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        try {
            ParseMacrocell(c.text, "f.mc");
            ADD_FAILURE() << "accepted";
        } catch (const MacrocellError& e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
            EXPECT_EQ(e.column(), c.column) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST(Macrocell, ALevel63RootHoldsTheWholePlane) {
    const CellTree tree = ParseMacrocell(DiagonalOfTheRoot(1));
    constexpr std::int64_t kReach = std::int64_t{1} << 62;
    EXPECT_EQ(LiveBox(tree), (TreeBox{1 - kReach, 2 - kReach, INT64_MAX - 1, INT64_MAX - 1}));
    EXPECT_EQ(CountTreeStates(tree)[1], 2);
    // Cells on both edges of such a root span more than 64 bits.
    CellTreeBuilder b;
    std::uint32_t nw = b.Make(1, {1, 0, 0, 0}), ne = b.Make(1, {0, 1, 0, 0});
    for (int level = 2; level <= 62; ++level) {
        nw = b.Make(level, {nw, 0, 0, 0});
        ne = b.Make(level, {0, ne, 0, 0});
    }
    b.SetRoot(b.Make(63, {nw, ne, 0, 0}), 63);
    EXPECT_THROW(LiveBox(b.Take()), std::length_error);
}

// A square of live cells 2^level a side: 2^62 cells at level 31, more than
// 64 bits count from level 32.
TEST(Macrocell, CountsBeyond64BitsStopAtTheLargest) {
    for (const auto& [level, cells] : {std::pair{31, std::int64_t{1} << 62}, std::pair{32, INT64_MAX},
                                       std::pair{40, INT64_MAX}, std::pair{62, INT64_MAX}}) {
        SCOPED_TRACE(level);
        std::string text = "[M2]\n1 1 1 1 1\n";
        for (int l = 2; l <= level; ++l) {
            const std::string child = " " + std::to_string(l - 1);
            text += std::to_string(l) + child + child + child + child + "\n";
        }
        const CellTree tree = ParseMacrocell(text);
        EXPECT_EQ(CountTreeStates(tree)[1], cells);
        EXPECT_EQ(SparsePattern(tree).Population(), cells);
    }
}

}  // namespace
}  // namespace grove
