// The sparse pattern between files and engines: patterns far larger than
// any grid read, run and written; gzip'd files; the split run count; rule
// suffixes for bounded grids; Life 1.05/1.06; where a pattern file runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/make_stepper.h"
#include "formats/apgcode.h"
#include "formats/cells.h"
#include "formats/gzip.h"
#include "memory_budget.h"
#include "formats/life.h"
#include "formats/macrocell.h"
#include "formats/pattern_file.h"
#include "formats/rle.h"
#include "host_paths.h"
#include "png_pixels.h"
#include "rule/loaded_rule.h"
#include "run/soup.h"
#include "shell.h"
#include "test_support.h"

namespace grove::test {
namespace {

namespace fs = std::filesystem;

// Text or files become a SparsePattern, which an engine here or the program in a shell then runs,
// and the result is mostly compared as runs of live cells. Runs keep the work small however wide
// the pattern is: the gliders this distance apart need six, where a grid would need over 10^12
// cells. The fixture gives its tests a scratch directory for files passed to the program and read
// back. Tests that start the program check its exit status or search its output, and those about
// periods parse that output as JSON.
constexpr std::int64_t kApart = 1'000'000'000'000;

// Two gliders kApart cells apart, flying the same way.
std::string TwoFarGliders() {
    // The first glider's top cell is at x = 1. After kApart - 1 dead cells the next is at x =
    // kApart + 1, exactly kApart further. The bottom row is three cells wide, so its gap is kApart
    // - 3.
    const std::string gap = std::to_string(kApart - 1);
    return "x = " + std::to_string(kApart + 3) + ", y = 3, rule = B3/S23\nbo" + gap + "bo$2bo" + gap + "bo$3o" +
           std::to_string(kApart - 3) + "b3o!\n";
}

class SparsePatterns : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's files.
        // Tests within one process share the name, so TearDown must empty it between them.
        dir_ = fs::temp_directory_path() / ("grove-sparse-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    void Write(const std::string& name, const std::string& text) const {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before anything reads it. Binary mode leaves gzip bytes and "\r\n" as they are.
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    fs::path dir_;
};

TEST_F(SparsePatterns, TwoGlidersFarApartReadRunAndWrittenWithoutAGrid) {
    const SparsePattern start = ReadRle(TwoFarGliders());
    EXPECT_EQ(start.Population(), 10);
    EXPECT_EQ(start.LiveBox(), (CellRect{0, 0, kApart + 3, 3}));
    EXPECT_EQ(start.Runs().size(), 6u);

    const LoadedRule juniper(FindPlugin("juniper").path, {});
    ThreadPool pool(2);
    std::vector<SparsePattern> ends;
    for (const Algo algo : {Algo::Tile, Algo::Hash}) {
        auto engine = MakeStepper(algo, RefOf(juniper), {nullptr, 0, 0, 0, 0, 0, &start, 0}, Edge::Plane, pool);
        ASSERT_FALSE(engine->Advance(100));
        ends.push_back(engine->ToPattern());
    }
    EXPECT_EQ(ends[0].Runs(), ends[1].Runs());
    // Auto: a macrocell start this wide is the hash engine's; the same cells from RLE stay on tiles.
    const SparsePattern asTree(start.Tree());
    EXPECT_EQ(ResolveAlgo(Algo::Auto, juniper.traits(), Edge::Plane, ShapeOf(asTree, RefOf(juniper), 0, 0)), Algo::Hash);
    EXPECT_EQ(ResolveAlgo(Algo::Auto, juniper.traits(), Edge::Plane, ShapeOf(start, RefOf(juniper), 0, 0)), Algo::Tile);
    // A million cells as a tree: the hash engine's when the tree repeats
    // itself (a full square), the race's when it does not (a soup).
    Grid full(1024, 1024);
    std::fill(full.cells.begin(), full.cells.end(), std::uint8_t{1});
    const SparsePattern square(SparsePattern::FromGrid(full, 0, 0).Tree());
    const SparsePattern soup(SparsePattern::FromGrid(MakeSoup(2048, 1100, 0.5, {1}, 5), 0, 0).Tree());
    ASSERT_GE(soup.Population(), square.Population());
    EXPECT_EQ(ResolveAlgo(Algo::Auto, juniper.traits(), Edge::Plane, ShapeOf(square, RefOf(juniper), 0, 0)), Algo::Hash);
    EXPECT_EQ(ResolveAlgo(Algo::Auto, juniper.traits(), Edge::Plane, ShapeOf(soup, RefOf(juniper), 0, 0)), Algo::Tile);
    // 100 generations move a glider 25 cells diagonally.
    EXPECT_EQ(ends[0].LiveBox(), (CellRect{25, 25, kApart + 3, 3}));

    // RLE and macrocell, plain and gzip'd, give the same cells back.
    for (const char* name : {"end.rle", "end.mc", "end.rle.gz", "end.mc.gz"}) {
        SCOPED_TRACE(name);
        ends[0].rule = "juniper";
        ends[0].generation = 100;
        const CellRect box = ends[0].LiveBox();
        Write(name, FormatPatternFile(name, ends[0], box, PlacementLine(box.x, box.y, 100)));
        const SparsePattern back = ReadPatternFile(Path(name));
        EXPECT_EQ(back.Runs(), ends[0].Runs());
        EXPECT_EQ(back.rule, "juniper");
        EXPECT_EQ(back.generation, 100);
        if (std::string(name).ends_with(".gz")) {
            std::ifstream in(Path(name), std::ios::binary);
            EXPECT_EQ(in.get(), 0x1f);  // a gzip stream, not plain text
        }
    }
}

TEST_F(SparsePatterns, QuadtreeAndRunsAgreeOnPlacement) {
    SparsePattern p;
    p.Add(-5, -7, 3, 1);
    p.Add(kApart, 9, 1, 200);
    // This run goes back to row -7 after one in row 9, so the runs are not added in row order. The
    // comparison below needs the pattern and its quadtree to give them in the same order all the
    // same.
    p.Add(4, -7, 2, 7);
    const SparsePattern viaTree(p.Tree());
    EXPECT_EQ(viaTree.Runs(), p.Runs());
    EXPECT_EQ(LiveBox(p.Tree()), p.LiveBox());
    // States 200 and 7 are present, so the pattern does not count as two-state.
    EXPECT_FALSE(p.OnlyZeroAndOne());
}

TEST(PatternFormats, ARunCountBrokenByALineEndIsOneCount) {
    EXPECT_EQ(ReadRle("x = 12, y = 1\n1\n2o!\n").Population(), 12);
    // The count of 1 is split from its '$' by "\r\n" and still means one row down, so the last run
    // is three cells at the start of row 1.
    EXPECT_EQ(ReadRle("x = 12, y = 2\n12o1\r\n$3o!\n").Runs().back(), (CellRun{0, 1, 3, 1}));
}

// A run's length is the file's word: its cells are counted, without
// overflow, before a quadtree or a grid is made of them.
TEST(PatternFormats, CellsThatRunsDeclareAreCountedBeforeTheyAreMade) {
    const std::string far = "4611686018427387903o";
    const SparsePattern four =
        ReadRle("x = 4611686018427387903, y = 4\n" + far + "$" + far + "$" + far + "$" + far + "!\n");
    EXPECT_EQ(four.Population(), INT64_MAX);
    const ScopedMemoryBudget budget(std::uint64_t{4} << 20);
    const SparsePattern line = ReadRle("x = 1048576, y = 1\n1048576o!\n");
    EXPECT_THROW(line.Tree(), MemoryBudgetError);
    EXPECT_THROW(line.ToGrid({0, 0, 1 << 20, 8}), MemoryBudgetError);
    EXPECT_EQ(SparsePattern(ReadRle("x = 1024, y = 1\n1024o!\n").Tree()).Population(), 1024);
}

TEST(PatternFormats, RuleSuffixesNameBoundedGridsAndOthersAreRefused) {
    const SparsePattern torus = ReadRle("x = 3, y = 1, rule = B3/S23:T48,40\n3o!");
    EXPECT_EQ(torus.rule, "B3/S23");
    ASSERT_TRUE(torus.bounded);
    EXPECT_TRUE(torus.bounded->torus);
    EXPECT_EQ(torus.bounded->width, 48);
    EXPECT_EQ(torus.bounded->height, 40);
    const SparsePattern walled = ReadRle("x = 3, y = 1, rule = B3/S23:P40,30\n3o!");
    ASSERT_TRUE(walled.bounded);
    EXPECT_FALSE(walled.bounded->torus);
    for (const char* suffix : {":K10,10", ":T10+1,10", ":T0,10", ":S10", ":T10", ":"}) {
        SCOPED_TRACE(suffix);
        try {
            ReadRle(std::string("x = 3, y = 1, rule = B3/S23") + suffix + "\n3o!");
            ADD_FAILURE() << "accepted";
        } catch (const RleError& e) {
            EXPECT_NE(std::string(e.what()).find("rule suffix"), std::string::npos) << e.what();
            EXPECT_EQ(e.column(), 22) << e.what();
        }
    }
    // A macrocell file's rule line names its grid as RLE's does.
    const SparsePattern mc = ParsePatternSource({"[M2]\n#R B3/S23:T64,32\n1 1 1 0 0\n", "f.mc"});
    EXPECT_EQ(mc.rule, "B3/S23");
    ASSERT_TRUE(mc.bounded);
    EXPECT_TRUE(mc.bounded->torus);
    EXPECT_EQ(mc.bounded->width, 64);
    EXPECT_EQ(mc.bounded->height, 32);
    EXPECT_FALSE(ParsePatternSource({"[M2]\n#R B3/S23:P9,8\n1 1 1 0 0\n", "f.mc"}).bounded->torus);
}

TEST(PatternFormats, LifeFilesOfBothVersions) {
    const SparsePattern old = ReadLife("#Life 1.05\n#D glider\n#R 23/3\n#P -1 -1\n.*\n..*\n***\n#P 100 0\n*\n");
    EXPECT_EQ(old.rule, "B3/S23");
    EXPECT_EQ(old.Population(), 6);
    EXPECT_EQ(old.LiveBox(), (CellRect{-1, -1, 102, 3}));
    // A cell listed twice counts once.
    const SparsePattern listed = ReadLife("#Life 1.06\n0 -1\n1 0\n-1 1\n0 1\n1 1\n1 1\n");
    EXPECT_EQ(listed.Runs(), ReadLife("#Life 1.05\n#P -1 -1\n.*\n..*\n***\n").Runs());
    EXPECT_EQ(ParsePatternSource({"#Life 1.06\n0 0\n", "x"}).Population(), 1);
    EXPECT_THROW(ReadLife("#Life 1.06\n0 zero\n"), RleError);
    EXPECT_EQ(ReadLife("#Life 1.05\n#P\n.*\n").Runs(), ReadLife("#Life 1.05\n#P 0 0\n.*\n").Runs());
    EXPECT_THROW(ReadLife("#Life 1.05\n#P 3\n.*\n"), RleError);
    // A rule line's suffix is a grid's or refused, as in RLE: what grove writes of the pattern reads again.
    EXPECT_THROW(ParsePatternSource({"#Life 1.05\n#R 2:/3\n#P 0 0\n*\n", "x"}), RleError);
    EXPECT_THROW(ParsePatternSource({"#Life 1.05\n#R 23/3\r7\n#P 0 0\n*\n", "x"}), RleError);
    EXPECT_THROW(ParsePatternSource({"x = 1, y = 1, rule = B3/S23\x01" "05\no!\n", "x.rle"}), RleError);
}

// An object code is a format: decoded into runs at the origin, its planes
// making states, at the cost of its characters however wide its box.
TEST(PatternFormats, ObjectCodesDecodeStraightIntoCells) {
    EXPECT_EQ(ReadApgcode("xq4_153").Runs(), ReadRle("x = 3, y = 3\n3o$2bo$bo!\n").Runs());
    EXPECT_EQ(ReadApgcode("xs4_33-33").Runs(), ReadRle("x = 2, y = 2\n2C$2C!\n").Runs());
    EXPECT_EQ(ReadApgcode("xs4_33").rule, "");
    // Two cells 62401 columns apart: two runs, no grid of the box between them.
    std::string wide = "xs2_1";
    for (int i = 0; i < 1600; ++i) wide += "yz";
    wide += "1";
    const SparsePattern far = ReadApgcode(wide);
    EXPECT_EQ(far.Runs().size(), 2u);
    EXPECT_EQ(far.LiveBox(), (CellRect{0, 0, 2 + 1600 * 39, 1}));
    for (const std::string bad : {"xs4_", "xq4_153z!", "xp2_y", "xs1_0", "xs1_1-1-1-1-1-1-1-1-1", "ys4_33"}) {
        EXPECT_THROW(ReadApgcode(bad), std::invalid_argument) << bad;
    }
    // A name that is no file and reads as a code is the object it names.
    EXPECT_EQ(ReadPatternFileOrCode("xq4_153").Population(), 5);
    EXPECT_THROW(ReadPatternFileOrCode("no-such-file.rle"), std::runtime_error);
}

// Text given without a name that tells its format (Python's read_pattern,
// a pasted pattern) is read by what it holds, as files are.
TEST(PatternFormats, TheContentNamesTheFormat) {
    const auto shape = [](SparsePattern p) {
        const CellRect box = p.LiveBox();
        p.Translate(-box.x, -box.y);
        return p.Runs();
    };
    const auto glider = shape(ReadRle("x = 3, y = 3\nbo$2bo$3o!\n"));
    const char* kTexts[] = {
        "bo$2bo$3o!\n",                          // RLE without its header line
        ".O.\n..O\nOOO\n",                        // plaintext rows alone
        ".O.\r\n..O\r\n***\r\n",                   // with '*' and CRLF
        "!Name: glider\n.O\n..O\nOOO\n",           // plaintext with its comment line
        "#Life 1.06\n1 0\n2 1\n0 2\n1 2\n2 2\n",
        "#Life 1.05\n#P 0 0\n.*\n..*\n***\n",
        "[M2] (grove)\n.*$..*$***$\n",
    };
    for (const char* text : kTexts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(shape(ParsePatternSource({text, "pattern text"})), glider);
    }
    // RLE's own tokens keep it RLE, and what is neither says where it goes wrong.
    EXPECT_EQ(ParsePatternSource({"xA!", "pattern text"}).Runs().at(0).state, 217);
    EXPECT_THROW(ParsePatternSource({"..O\n.O.x\n", "pattern text"}), RleError);
}

TEST(PatternFormats, GzipOfAnythingReadsBackAndPlainFilesPassThrough) {
    const std::string text = "x = 2, y = 1\n2o!\n";
    const std::string packed = Gzip(text);
    EXPECT_NE(packed, text);
    const fs::path p = fs::temp_directory_path() / ("grove-gz-" + std::to_string(getpid()));
    std::ofstream(p, std::ios::binary) << packed;
    EXPECT_EQ(ReadMaybeCompressed(p.string()), text);
    std::ofstream(p, std::ios::binary) << text;
    EXPECT_EQ(ReadMaybeCompressed(p.string()), text);
    // Members back to back read as one file; bytes after a member that are not another are ignored.
    std::ofstream(p, std::ios::binary) << packed << Gzip("3o!\n");
    EXPECT_EQ(ReadMaybeCompressed(p.string()), text + "3o!\n");
    std::ofstream(p, std::ios::binary) << packed << "\n\n";
    EXPECT_EQ(ReadMaybeCompressed(p.string()), text);
    // The three are cut in the middle, followed by the two bytes that open another member but
    // nothing more, and cut inside the header. The second differs from the ignored newlines above
    // in that it promises a member that never comes.
    for (const std::string& broken : {packed.substr(0, packed.size() / 2), packed + "\x1f\x8b", packed.substr(0, 3)}) {
        std::ofstream(p, std::ios::binary) << broken;
        EXPECT_THROW(ReadMaybeCompressed(p.string()), std::runtime_error) << broken.size();
    }
    std::string corrupt = packed;
    // The fixed gzip header takes bytes 0 to 9, so byte 10 starts the compressed data. With all
    // bits set it asks for block type 3, which deflate reserves, so decompression must fail.
    corrupt[10] = static_cast<char>(0xff);  // the first deflate block's header
    std::ofstream(p, std::ios::binary) << corrupt;
    EXPECT_THROW(ReadMaybeCompressed(p.string()), std::runtime_error);
    // Larger than one piece of the decompressor's output.
    std::string big;
    // The growing numbers keep the text from being one repeated piece, so a part lost or doubled
    // where two pieces of output meet would change the result.
    for (int i = 0; big.size() < 300000; ++i) big += std::to_string(i * 7919) + "o$";
    std::ofstream(p, std::ios::binary) << Gzip(big);
    EXPECT_EQ(ReadMaybeCompressed(p.string()), big);
    fs::remove(p);
}

TEST_F(SparsePatterns, APatternFileRunsWhereItsAuthorMeantIt) {
    const std::string grove = std::string(kGroveProgram) + " run juniper -q --generations 40 --json --pattern ";
    // A glider on the plane flies on; a torus of its own size would kill it.
    Write("glider.rle", "x = 3, y = 3, rule = B3/S23\nbo$2bo$3o!\n");
    ShellResult r = RunShell(grove + Path("glider.rle"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\"edge\":\"plane\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"population\":5"), std::string::npos) << r.output;
    // A body without a header names no rule: it runs under the command's, on the plane.
    Write("bare.rle", "bo$2bo$3o!\n");
    r = RunShell(grove + Path("bare.rle"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\"edge\":\"plane\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"population\":5"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("names the rule"), std::string::npos) << r.output;
    // The rule line's grid.
    Write("torus.rle", "x = 3, y = 3, rule = B3/S23:T12,10\nbo$2bo$3o!\n");
    r = RunShell(grove + Path("torus.rle") + " --out " + Path("torus-end.rle"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\"edge\":\"torus\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"width\":12"), std::string::npos) << r.output;
    EXPECT_EQ(ReadPatternFile(Path("torus-end.rle")).bounded->width, 12);
    Write("walled.rle", "x = 3, y = 3, rule = B3/S23:P12,10\nbo$2bo$3o!\n");
    r = RunShell(grove + Path("walled.rle"));
    EXPECT_NE(r.output.find("\"edge\":\"empty\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"population\":4"), std::string::npos) << r.output;  // a block in the corner
    // A rule not known to keep empty space empty runs on a torus, with a warning.
    r = RunShell(grove + Path("glider.rle") + " --traits quiescent=no");
    EXPECT_NE(r.output.find("\"edge\":\"torus\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("runs on a torus of its own size (3x3)"), std::string::npos) << r.output;
    // Other suffixes stop before the first generation.
    Write("klein.rle", "x = 3, y = 3, rule = B3/S23:K12,10\nbo$2bo$3o!\n");
    r = RunShell(grove + Path("klein.rle"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("rule suffix ':K12,10'"), std::string::npos) << r.output;
}

TEST_F(SparsePatterns, UntilPeriodSeesPiecesThatFlyApart) {
    const std::string grove = std::string(kGroveProgram) + " run juniper --generations 1000 --until period --json --pattern ";
    // Two gliders escaping: periodic as two pieces, never as a whole.
    Write("apart.rle", "x = 14, y = 3, rule = juniper\n3o8b3o$o12bo$bo10bo!\n");
    ShellResult r = RunShell(grove + Path("apart.rle"));
    ASSERT_EQ(r.status, 0) << r.output;
    // The parser throws on anything that is not JSON, so the captured output must hold the result
    // and nothing else.
    const auto until = nlohmann::json::parse(r.output)["until"];
    EXPECT_EQ(until["found"], "pieces") << r.output;
    ASSERT_EQ(until["pieces"].size(), 2u) << r.output;
    for (const auto& piece : until["pieces"]) {
        EXPECT_EQ(piece["period"], 4);
        EXPECT_EQ(piece["dy"], -1);
        // One glider flies left and the other right, both upwards. Taking the absolute value lets
        // the two pieces be listed in either order.
        EXPECT_EQ(std::abs(piece["dx"].get<int>()), 1);
    }
    // A gun: the gun and its stream repeat in place every 30, the lead glider flies off.
    Write("gun.rle", "x = 36, y = 9, rule = juniper\n24bo$22bobo$12b2o6b2o12b2o$11bo3bo4b2o12b2o$2o8bo5bo3b2o$"
                     "2o8bo3bob2o4bobo$10bo5bo7bo$11bo3bo$12b2o!\n");
    r = RunShell(grove + Path("gun.rle"));
    ASSERT_EQ(r.status, 0) << r.output;
    const auto gun = nlohmann::json::parse(r.output)["until"];
    EXPECT_EQ(gun["found"], "pieces") << r.output;
    int periodThirty = 0, flying = 0;
    for (const auto& piece : gun["pieces"]) {
        // A comparison adds 1 or 0, so this counts the pieces of period 30. The next line counts
        // those that move one cell right and one down in four generations, as the lead glider
        // does.
        periodThirty += piece["period"] == 30;
        flying += piece["period"] == 4 && piece["dx"] == 1 && piece["dy"] == 1;
    }
    EXPECT_GE(periodThirty, 2) << r.output;
    // Exactly one piece may fly off. A higher count would mean that gliders of the stream were
    // reported one by one instead of as part of what repeats in place.
    EXPECT_EQ(flying, 1) << r.output;
    // The same two, mirrored, meet: whatever repeats then is a whole.
    Write("meet.rle", "x = 14, y = 3, rule = juniper\nbo10bo$2bo8bo$3o8b3o!\n");
    r = RunShell(grove + Path("meet.rle"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(nlohmann::json::parse(r.output)["until"]["found"], "period") << r.output;
}

TEST_F(SparsePatterns, AHugePictureIsDrawnShrunkOrInPart) {
    Write("far.rle", TwoFarGliders());
    const std::string run = std::string(kGroveProgram) + " run juniper -q --generations 4 --pattern " + Path("far.rle");
    ShellResult r = RunShell(run + " --png " + Path("all.png"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("--png-box"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::exists(Path("all.png")));
    r = RunShell(run + " --png " + Path("part.png") + " --png-box 0,0,8,8 --scale 4");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("--png-box"), std::string::npos) << r.output;
    r = RunShell(run + " --png " + Path("bad.png") + " --png-box 0,0,8");
    EXPECT_EQ(r.status, 2) << r.output;
    // Smaller by choice: a pixel for 8x8 cells, the glider's showing in the first.
    r = RunShell(run + " --png " + Path("small.png") + " --png-box 0,0,64,8 --png-scale 1/2^3");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("more than a picture holds"), std::string::npos) << r.output;
    std::ifstream in(Path("small.png"), std::ios::binary);
    const RgbPixels small = PngPixels(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_EQ(small.width, 8);
    ASSERT_EQ(small.height, 1);
    EXPECT_NE(Hex(small.At(0, 0)), Hex(small.At(1, 0)));
    for (int x = 2; x < 8; ++x) EXPECT_EQ(Hex(small.At(x, 0)), Hex(small.At(1, 0))) << x;
    for (const char* bad : {"1/3", "2", "1/2^31", "1/0", "1/-4"}) {
        r = RunShell(run + " --png " + Path("bad.png") + " --png-scale " + bad);
        EXPECT_EQ(r.status, 2) << bad << ": " << r.output;
        EXPECT_NE(r.output.find("--png-scale"), std::string::npos) << r.output;
        r = RunShell(run + " --gif " + Path("bad.gif") + " --gif-scale " + bad);
        EXPECT_EQ(r.status, 2) << bad << ": " << r.output;
        EXPECT_NE(r.output.find("--gif-scale"), std::string::npos) << r.output;
    }
}

// The GIF's logical screen, from its header.
std::pair<int, int> GifSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (bytes.size() < 10 || bytes.compare(0, 6, "GIF89a") != 0) return {0, 0};
    const auto at = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(bytes[i])); };
    return {at(6) | at(7) << 8, at(8) | at(9) << 8};
}

// Shrunk, a GIF holds the whole of a spread-out pattern, a pixel a block; on
// a bounded grid its frames are the grid's blocks.
TEST_F(SparsePatterns, AGifIsDrawnShrunkWhenAsked) {
    Write("far.rle", TwoFarGliders());
    const std::string run = std::string(kGroveProgram) + " run juniper -q --generations 8 --pattern " + Path("far.rle");
    ShellResult r = RunShell(run + " --gif " + Path("cut.gif"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("the GIF shows the middle"), std::string::npos) << r.output;
    r = RunShell(run + " --gif " + Path("whole.gif") + " --gif-scale 1/2^30");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("the GIF shows the middle"), std::string::npos) << r.output;
    const auto [width, height] = GifSize(Path("whole.gif"));
    EXPECT_GE(width, static_cast<int>(kApart >> 30));
    EXPECT_LE(width, static_cast<int>(kApart >> 29));
    EXPECT_LE(height, width / 4);

    r = RunShell(std::string(kGroveProgram) + " run juniper -q --size 100x36 --edge torus --generations 3 --gif " +
                 Path("grid.gif") + " --gif-scale 1/8");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(GifSize(Path("grid.gif")), std::pair(13, 5));
}

}  // namespace
}  // namespace grove::test
