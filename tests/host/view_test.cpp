// The live view's server from the outside: cells against the reference
// engine, refusals with their status, the Host and Origin checks; and the
// pieces under it (sampling a view, identifying a pattern).
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "engine/dense_stepper.h"
#include "engine/make_stepper.h"
#include "formats/gzip.h"
#include "memory_budget.h"
#include "formats/rle.h"
#include "host_paths.h"
#include "png_pixels.h"
#include "rule/loaded_rule.h"
#include "rule/rule_file_search.h"
#include "test_support.h"
#include "view/identify.h"
#include "view/pixel_packing.h"
#include "view/server.h"
#include "view/session.h"
#include "view/snapshot.h"

namespace grove {
namespace {

using nlohmann::json;

// The folder is taken from where juniper was found. Sessions are given this folder rather than the
// file, which lets a test switch by name to another plug-in beside it, as the rule change to elm
// does.
std::string PluginDir() { return std::filesystem::path(test::FindPlugin("juniper").path).parent_path().string(); }

// All the listed cells get the same state and the rest stay 0. Coordinates go straight to the
// grid, so they must lie inside width and height; naming a cell twice changes nothing.
Grid GridOf(int width, int height, std::initializer_list<std::pair<int, int>> live, std::uint8_t state = 1) {
    Grid grid(width, height);
    for (const auto& [x, y] : live) grid.at(x, y) = state;
    return grid;
}

// Five cells in a 3x3 box whose top-left is the origin, so a test places it by adding an offset to
// each pair. It moves one right and one down every 4 generations, which the identification tests
// state as displacement (1, 1).
const std::initializer_list<std::pair<int, int>> kGlider = {{1, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};

// The first non-zero cell of each pixel's block, the slow way.
std::vector<std::uint8_t> SlowSample(const Grid& grid, const ViewRect& view) {
    // Pixels start at 0, and a block with no live cell, or one wholly outside the grid, keeps that
    // value.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(view.width * view.height), 0);
    for (int py = 0; py < view.height; ++py) {
        for (int px = 0; px < view.width; ++px) {
            // The state found doubles as the stop flag: both inner loops end once it is non-zero.
            // The scan goes row by row, so the first cell means the topmost row and, within it,
            // the leftmost cell.
            std::uint8_t found = 0;
            for (std::int64_t y = view.y + py * view.scale; y < view.y + (py + 1) * view.scale && !found; ++y) {
                for (std::int64_t x = view.x + px * view.scale; x < view.x + (px + 1) * view.scale && !found; ++x) {
                    // The bounds are tested before the coordinates are narrowed to int and used.
                    // With the view {-1, 1, 2, 40, 11}, pixel (0, 0) covers x -1..0 and y 1..2;
                    // the cells at x = -1 are skipped and column 0 alone decides.
                    if (x >= 0 && y >= 0 && x < grid.width && y < grid.height) found = grid.at(int(x), int(y));
                }
            }
            out[static_cast<std::size_t>(py * view.width + px)] = found;
        }
    }
    return out;
}

// A packed frame's pixels back to states, as the page reads them.
std::vector<std::uint8_t> Unpack(int bits, const std::vector<std::uint8_t>& palette, const std::uint8_t* packed,
                                 std::size_t count) {
    // Pixels sit lowest bits first, and widths of 1, 2, 4 and 8 divide a byte, so no pixel spans
    // two bytes. With 2 bits, pixel 5 starts at bit 10: byte 1, shifted right by 2, masked with 3.
    // That index goes through the palette, where at() throws if the packer wrote an index past its
    // end. With 8 bits the byte is the state itself and the palette is not read.
    std::vector<std::uint8_t> pixels(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t bit = i * static_cast<std::size_t>(bits);
        const unsigned byte = packed[bit / 8];
        const unsigned index = (byte >> (bit % 8)) & ((1u << bits) - 1u);
        pixels[i] = bits == 8 ? static_cast<std::uint8_t>(index) : palette.at(index);
    }
    return pixels;
}

TEST(ViewPacking, FramesPackToTheFewestBitsTheirStatesNeedAndUnpackToThemselves) {
    // The width is the smallest of 1, 2, 4 and 8 bits that can number all the states present. The
    // pairs sit on both sides of each step: 4 states fit in 2 bits, while 5 need three and so take
    // 4.
    const struct {
        unsigned states;
        int bits;
    } cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 4}, {16, 4}, {17, 8}, {256, 8}};
    // A constant seed gives the same pixels on each run. The cases depend on enough states really
    // turning up among the 1001 pixels: the 17-state case needs all of its states, or 4 bits would
    // do.
    std::mt19937 random(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.states) + " states");
        // An odd count, so that the last byte is partly filled; states spread over 0..255.
        std::vector<std::uint8_t> pixels(1001);
        // Three states become 0, 127 and 255, so the packer has to number the values it meets and
        // cannot just cut off high bits. With one state the divisor would be 0; max makes it 1 and
        // the pixel is 0. With 256 states the formula gives the drawn number back.
        for (auto& p : pixels) p = static_cast<std::uint8_t>((random() % c.states) * 255 / std::max(1u, c.states - 1));
        const PixelPacking packing = ChoosePacking(pixels.data(), pixels.size());
        EXPECT_EQ(packing.bits, c.bits);
        // The buffer is sized by PackedSize for the chosen width, and the same count is needed
        // again to unpack, because a partly filled last byte does not tell how many pixels it
        // holds.
        std::vector<std::uint8_t> packed(PackedSize(pixels.size(), packing.bits));
        PackPixels(pixels.data(), pixels.size(), packing, packed.data());
        EXPECT_EQ(Unpack(packing.bits, packing.palette, packed.data(), pixels.size()), pixels);
    }
}

// Both ways of drawing, from a snapshot and straight from the engine, are compared with the slow
// scan over the same grid. The engine is never advanced, so the grid stays a valid reference
// throughout.
TEST(ViewSampling, EachPixelShowsTheFirstLiveCellOfItsBlockAndNothingOutsideTheGrid) {
    const LoadedRule rule("juniper", {PluginDir()});
    std::mt19937 random(5);
    Grid grid(77, 23);
    // About one cell in four is live, with states 1..200. The variety matters: picking the wrong
    // cell of a block would mostly show as a wrong state, which a grid of only zeros and ones
    // could hide.
    for (auto& c : grid.cells) c = random() % 4 == 0 ? static_cast<std::uint8_t>(1 + random() % 200) : 0;
    ThreadPool pool(1);
    DenseStepper engine(RefOf(rule), grid, Edge::Torus, pool);
    const auto snapshot = TakeSnapshot(engine, 1 << 20);
    // The predicate returns the state itself, which converts to true for any non-zero value, so
    // this counts live cells whatever their state.
    EXPECT_EQ(snapshot->population, std::count_if(grid.cells.begin(), grid.cells.end(), [](auto c) { return c; }));

    const ViewRect views[] = {
        {0, 0, 1, 77, 23},   // the grid, cell for cell
        {-5, -3, 1, 90, 30},  // and the empty space around it
        {0, 0, 2, 39, 12},    // two by two blocks; the last column and row half outside
        {-1, 1, 2, 40, 11},   // pairs that straddle the view's cell pairs
        {-7, 4, 3, 20, 9},
        {10, 10, 64, 2, 2},  // a block larger than the grid
        {80, 0, 1, 5, 5},    // wholly outside
    };
    for (const ViewRect& view : views) {
        SCOPED_TRACE("view at " + std::to_string(view.x) + "," + std::to_string(view.y) + " scale " +
                     std::to_string(view.scale));
        EXPECT_EQ(SampleView(*snapshot, view), SlowSample(grid, view));
        // This overload takes the engine and its own cell budget. At 1 << 20 the budget is far
        // above the 77 x 23 = 1771 cells of the grid.
        EXPECT_EQ(SampleView(engine, view, 1 << 20), SlowSample(grid, view));
    }
    // Past the budget no pixel falls back to one cell of its block: a lone
    // live cell anywhere in it still shows.
    const ViewRect coarse{0, 0, 4, 10, 6};
    // The view covers 40 by 24 cells, 960 in all, against a budget of 16, so it cannot be read
    // cell by cell within the budget. The result must still equal the full scan.
    EXPECT_EQ(SampleView(engine, coarse, 16), SlowSample(grid, coarse));
}

// A plane pattern whose box is too large to read for a frame, with few
// live cells: zoomed out, every block holding one shows it.
TEST(ViewSampling, ASpreadOutPatternShowsEveryLiveCellZoomedOut) {
    // The outline serves twice: as the start of the engines and as the reference for the slow
    // scan. Each side of the square has its own state, so a block that picks a cell from the wrong
    // side is noticed.
    const LoadedRule rule("juniper", {PluginDir()});
    constexpr int kSide = 3000;
    Grid outline(kSide, kSide);
    // Writes a 2x2 block with its top-left at (x, y). It touches x + 1 and y + 1, which is why the
    // loops below stop while two more cells still fit.
    auto block = [&](int x, int y, std::uint8_t state) {
        for (const auto& [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) outline.at(x + dx, y + dy) = state;
    };
    // The order of the four calls decides the shared corner: at i = 0 the block at (0, 0) is
    // written with state 1 and then overwritten with 3. Engine and reference both start from the
    // finished grid, so they agree on it.
    for (int i = 0; i + 2 <= kSide; i += 10) {
        block(i, 0, 1);
        block(i, kSide - 2, 2);
        block(0, i, 3);
        block(kSide - 2, i, 4);
    }
    // The lone blocks land at 350, 1050, 1750 and 2450 each way, 16 in all, far from the outline
    // and from each other. Zoomed out, each is the one thing in its pixel's block.
    for (int y = 350; y + 2 < kSide; y += 700) {
        for (int x = 350; x + 2 < kSide; x += 700) block(x, y, 5);
    }
    ThreadPool pool(1);
    const auto engine = MakeStepper(Algo::Auto, RefOf(rule), {&outline, 0, 0, 0}, Edge::Plane, pool);
    constexpr std::int64_t kBudget = 1 << 16;
    // The box holds 3000 x 3000 = 9,000,000 cells against a budget of 65,536. Asserting that the
    // snapshot is incomplete makes sure the comparisons below really exercise drawing past the
    // budget.
    ASSERT_FALSE(TakeSnapshot(*engine, kBudget)->complete);
    // The views mix scales that are and are not powers of two with origins on and off the block
    // grid. In the last one a pixel is 4096 cells wide, so the whole pattern falls into the middle
    // one of its nine pixels.
    const ViewRect views[] = {{0, 0, 64, 47, 47}, {-37, -5, 16, 190, 190}, {1000, 1000, 8, 300, 300},
                              {-3, 7, 3, 1000, 1000}, {1, 1, 1, 400, 300}, {-4096, -4096, 4096, 3, 3}};
    for (const ViewRect& view : views) {
        SCOPED_TRACE("scale " + std::to_string(view.scale));
        EXPECT_EQ(SampleView(*engine, view, kBudget), SlowSample(outline, view));
    }
    // The hash engine's cells come as a tree, drawn from the top down: the
    // same pixels, whether from the snapshot or past its budget from the engine.
    for (auto& c : outline.cells) c = c != 0 ? 1 : 0;
    // The states were folded to 0 and 1 just above, after the multi-state engine had been
    // compared, since those comparisons read the same outline. From here the reference is the
    // two-state picture.
    const auto hash = MakeStepper(Algo::Hash, RefOf(rule), {&outline, 0, 0, 0}, Edge::Plane, pool);
    const auto snapshot = TakeSnapshot(*hash, 1 << 22);
    // The snapshot is complete although the budget of 4,194,304 is less than half of the 9,000,000
    // cells in the box, so completeness here does not depend on the box fitting. IsTree confirms
    // that the tree drawing is what gets tested.
    ASSERT_TRUE(snapshot->complete && snapshot->pattern && snapshot->pattern->IsTree());
    EXPECT_EQ(snapshot->population, hash->Population());
    for (const ViewRect& view : views) {
        SCOPED_TRACE("tree, scale " + std::to_string(view.scale));
        const auto expected = SlowSample(outline, view);
        EXPECT_EQ(SampleView(*snapshot, view), expected);
        // A budget of 16 cells forces the path that asks the engine rather than a stored copy.
        // Both paths are held to one expected picture, computed once.
        EXPECT_EQ(SampleView(*hash, view, 16), expected);
    }
}

// Each start is identified by a fresh engine and compared by kind, period and displacement. The
// cases pair the same shapes on a bounded grid and on a torus, where crossing the seam must not
// hide a movement.
TEST(ViewIdentify, FindsPeriodsAndDisplacements) {
    const LoadedRule juniper("juniper", {PluginDir()});
    struct Case {
        const char* name;
        Grid start;
        Edge edge;
        Identity::Kind kind;
        std::int64_t period;
        std::int64_t dx;
        std::int64_t dy;
    };
    const Case cases[] = {
        {"glider", GridOf(40, 40, kGlider), Edge::Empty, Identity::Kind::Repeats, 4, 1, 1},
        {"glider of state 7", GridOf(40, 40, kGlider, 7), Edge::Empty, Identity::Kind::Repeats, 4, 1, 1},
        {"blinker", GridOf(20, 20, {{5, 4}, {5, 5}, {5, 6}}), Edge::Empty, Identity::Kind::Repeats, 2, 0, 0},
        {"block", GridOf(20, 20, {{5, 5}, {5, 6}, {6, 5}, {6, 6}}), Edge::Torus, Identity::Kind::Repeats, 1, 0, 0},
        // On a torus a ship is a ship, also while it crosses the seam.
        {"glider on a torus", GridOf(16, 16, kGlider), Edge::Torus, Identity::Kind::Repeats, 4, 1, 1},
        {"glider across the corner", GridOf(16, 16, {{15, 14}, {0, 15}, {14, 0}, {15, 0}, {0, 0}}), Edge::Torus,
         Identity::Kind::Repeats, 4, 1, 1},
        {"lightweight ship on a torus", GridOf(64, 64, {{1, 0}, {4, 0}, {0, 1}, {0, 2}, {4, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}}),
         Edge::Torus, Identity::Kind::Repeats, 4, -2, 0},
        {"blinker on a torus", GridOf(20, 20, {{5, 4}, {5, 5}, {5, 6}}), Edge::Torus, Identity::Kind::Repeats, 2, 0, 0},
        {"lone cell", GridOf(10, 10, {{3, 3}}), Edge::Empty, Identity::Kind::DiesOut, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadPool pool(1);
        DenseStepper engine(RefOf(juniper), c.start, c.edge, pool);
        // The two limits are generations and live cells, in that order; the plane test below runs
        // into each of them in turn. Both are far above what these small patterns need.
        const Identity id = Identify(engine, RefOf(juniper), {1000, 1000000});
        EXPECT_EQ(id.kind, c.kind) << id.Describe();
        EXPECT_EQ(id.period, c.period);
        EXPECT_EQ(id.dx, c.dx);
        EXPECT_EQ(id.dy, c.dy);
    }
    // The wrap-around period is a detail of the ship: 64 generations to cross a 64-cell torus at c/4,
    // 4 x 64 for the glider's diagonal there.
    ThreadPool pool(1);
    // A glider moves one cell each way in 4 generations, so it is back at its starting cells after
    // 64 x 4 = 256 generations on a 64-cell torus. That figure is kept in wrapPeriod, while period
    // stays 4.
    DenseStepper ship(RefOf(juniper), GridOf(64, 64, kGlider), Edge::Torus, pool);
    const Identity glider = Identify(ship, RefOf(juniper), {1000, 1000000});
    EXPECT_EQ(glider.wrapPeriod, 256);
    EXPECT_NE(glider.Describe().find("spaceship, period 4"), std::string::npos) << glider.Describe();
    EXPECT_NE(glider.Describe().find("every 256 generations"), std::string::npos) << glider.Describe();
    DenseStepper soup(RefOf(juniper), GridOf(30, 30, {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 3}}), Edge::Torus, pool);
    // These five cells are a glider in another orientation, which first repeats after 4
    // generations. A bound of 3 falls just one short, so the answer has to be NotFound rather than
    // a guess.
    EXPECT_EQ(Identify(soup, RefOf(juniper), {3, 1000000}).kind, Identity::Kind::NotFound) << "three generations are not enough";
}

// On the plane identification is the period finder of --until period: a
// gun is periodic as pieces, each named by its code, and what never
// settles stops at a bound in generations or cells, saying which.
TEST(ViewIdentify, OnThePlaneNamesEachPieceAndStopsAtItsBounds) {
    const LoadedRule juniper("juniper", {PluginDir()});
    ThreadPool pool(1);
    // Builds a fresh plane engine from sparse cells for each call. The pattern is passed by
    // address, so it has to outlive at least the call to MakeStepper.
    const auto plane = [&](const SparsePattern& cells) {
        return MakeStepper(Algo::Auto, RefOf(juniper), {.pattern = &cells}, Edge::Plane, pool);
    };
    // The expected code is compared as well as the motion. A lone cell dies, so it has no code and
    // a period of 0.
    const struct {
        const char* name;
        const char* rle;
        Identity::Kind kind;
        std::int64_t period, dx, dy;
        const char* code;
    } wholes[] = {
        {"block", "2o$2o!", Identity::Kind::Repeats, 1, 0, 0, "xs4_33"},
        {"blinker", "3o!", Identity::Kind::Repeats, 2, 0, 0, "xp2_7"},
        {"glider", "bo$2bo$3o!", Identity::Kind::Repeats, 4, 1, 1, "xq4_153"},
        {"lone cell", "o!", Identity::Kind::DiesOut, 0, 0, 0, ""},
    };
    for (const auto& c : wholes) {
        SCOPED_TRACE(c.name);
        // One 3x3 header serves all four bodies: a body may fill less than the size its header
        // declares.
        const SparsePattern cells = ReadRle(std::string("x = 3, y = 3\n") + c.rle);
        const Identity id = Identify(*plane(cells), RefOf(juniper), {1000, 1000000});
        EXPECT_EQ(id.kind, c.kind) << id.Describe();
        EXPECT_EQ(id.period, c.period);
        EXPECT_EQ(id.dx, c.dx);
        EXPECT_EQ(id.dy, c.dy);
        EXPECT_EQ(id.code, c.code);
    }

    // A gun, started at each of its 30 phases: one gun emitting, every glider xq4_153 flying away.
    const SparsePattern gun = ReadRle(
        "x = 36, y = 9, rule = B3/S23\n"
        "24bo$22bobo$12b2o6b2o12b2o$11bo3bo4b2o12b2o$2o8bo5bo3b2o$2o8bo3bob2o4bobo$10bo5bo7bo$11bo3bo$12b2o!");
    // The gun repeats every 30 generations, so the starts 170..199 cover each phase once. At some
    // phases a new glider is still close to the gun, and the pieces must come out the same
    // wherever the cut falls.
    for (int phase = 0; phase < 30; ++phase) {
        SCOPED_TRACE("from generation " + std::to_string(170 + phase));
        const auto engine = plane(gun);
        engine->Advance(170 + phase);
        const Identity fired = Identify(*engine, RefOf(juniper), {2000, 1000000});
        ASSERT_EQ(fired.kind, Identity::Kind::Pieces) << fired.Describe();
        // The number of gliders in flight depends on the starting generation, so it is counted
        // rather than fixed. Exactly one piece may emit; the count would rise if the parts of the
        // gun were reported separately.
        std::int64_t gliders = 0, guns = 0;
        for (const IdentifiedPiece& p : fired.pieces) {
            if (p.emits) {
                ++guns;
                EXPECT_EQ(p.period, 30);
            } else {
                ++gliders;
                EXPECT_EQ(p.code, "xq4_153") << fired.Describe();
                EXPECT_EQ(p.period, 4);
                EXPECT_EQ(p.dx, 1);
                EXPECT_EQ(p.dy, 1);
            }
        }
        EXPECT_EQ(guns, 1) << fired.Describe();
        // Equal pieces are gathered in one phrase with their count in front, so the text must
        // repeat the count made from the list.
        EXPECT_NE(fired.Describe().find(std::to_string(gliders) + " x xq4_153, spaceship, period 4, moving (1, 1)"),
                  std::string::npos)
            << fired.Describe();
        EXPECT_NE(fired.Describe().find(", period 30, emitting cells"), std::string::npos) << fired.Describe();
    }

    // The same gun held to fewer cells than its stream reaches, or to fewer generations than it needs.
    const Identity grew = Identify(*plane(gun), RefOf(juniper), {100000, 60});
    EXPECT_EQ(grew.kind, Identity::Kind::NotFound);
    EXPECT_EQ(grew.grewPast, 60);
    EXPECT_NE(grew.Describe().find("grew past 60 cells"), std::string::npos) << grew.Describe();
    // Ten generations are fewer than one period of 30, and the cell limit is generous, so this
    // time the generation limit ends the search and the text has to name it.
    const Identity early = Identify(*plane(gun), RefOf(juniper), {10, 1000000});
    EXPECT_EQ(early.kind, Identity::Kind::NotFound);
    EXPECT_NE(early.Describe().find("no repeat within 10 generations"), std::string::npos) << early.Describe();
}

// Checks the two functions on their own, without a server: one judges the Host header against the
// address the server is bound to, the other compares the Origin header with the Host header.
TEST(ViewHostCheck, OnlyLocalNamesAndTheBoundAddress) {
    struct Case {
        const char* host;
        const char* bound;
        bool allowed;
    };
    // The port is not compared, but it must be well formed: an empty port or a second colon is
    // refused, as is an IPv6 literal without its closing bracket. Names are matched whole, so a
    // local name used as the front of a longer one does not pass. Bound to all interfaces,
    // literals pass and foreign names do not, since a name can be pointed at this machine by
    // somebody else's DNS.
    const Case cases[] = {
        {"127.0.0.1:8421", "127.0.0.1", true},
        {"localhost:8421", "127.0.0.1", true},
        {"LOCALHOST:9000", "127.0.0.1", true},  // an ssh tunnel may forward another port
        {"[::1]:8421", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"evil.example", "127.0.0.1", false},
        {"evil.example:8421", "127.0.0.1", false},
        {"127.0.0.1.evil.example:8421", "127.0.0.1", false},
        {"localhost.evil.example", "127.0.0.1", false},
        {"127.0.0.1:8421:80", "127.0.0.1", false},
        {"127.0.0.1:", "127.0.0.1", false},
        {"[::1", "127.0.0.1", false},
        {"", "127.0.0.1", false},
        {"192.168.1.5:8421", "127.0.0.1", false},
        {"192.168.1.5:8421", "192.168.1.5", true},  // --host given: that address too
        {"192.168.1.5:8421", "0.0.0.0", true},  // every address: any address literal
        {"[fe80::1]:8421", "0.0.0.0", true},
        {"myhost.lan:8421", "0.0.0.0", false},  // but never a name
        {"192.168.1.5.evil.example", "0.0.0.0", false},
    };
    for (const Case& c : cases) EXPECT_EQ(HostAllowed(c.host, c.bound), c.allowed) << c.host << " bound to " << c.bound;

    // An origin passes when it is plain http with the same host and port as the Host header. A
    // different port is a different site, and https or the literal text null, which browsers send
    // for an opaque origin, does not match either.
    EXPECT_TRUE(OriginAllowed("http://127.0.0.1:8421", "127.0.0.1:8421"));
    EXPECT_TRUE(OriginAllowed("http://localhost:9000", "localhost:9000"));
    EXPECT_FALSE(OriginAllowed("http://localhost:3000", "localhost:9000")) << "another local site";
    EXPECT_FALSE(OriginAllowed("http://evil.example", "127.0.0.1:8421"));
    EXPECT_FALSE(OriginAllowed("null", "127.0.0.1:8421"));
    EXPECT_FALSE(OriginAllowed("https://127.0.0.1:8421", "127.0.0.1:8421"));
}

// A client that asks as the page does.
std::unique_ptr<httplib::Client> PageClient(int port) {
    // The page's own header is a default of the client, so each request carries it; the tests that
    // need it absent build their own client. The long read timeout leaves room for slow answers
    // such as identification.
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(60, 0);
    client->set_default_headers({{kPageHeader, "1"}});
    return client;
}

// A session on a grid, served on a free loopback port.
constexpr int kWidth = 48;
// Width and height differ so that swapping them anywhere shows. Several expectations spell the
// size out as text, such as "48x40 grid" and "T48,40", and have to change along with these two
// numbers.
constexpr int kHeight = 40;

// Each test calls Start with its grid, which builds a session, a server on top of it, a thread
// that serves and a client. The helpers then speak HTTP to that server, while Reference computes
// the expected cells with a separate engine. A test may also read session_ directly to compare
// what is held with what is sent.
class ViewServerTest : public testing::Test {
protected:
    void Start(const Grid& start, Edge edge = Edge::Torus, std::size_t maxBody = 1 << 16,
               std::chrono::milliseconds requestTime = std::chrono::seconds(10)) {
        TearDown();  // a test may start a second session
        SessionConfig config;
        config.pluginDirs = {PluginDir()};
        config.rule = "juniper";
        // The fields after the grid are the position of its top-left cell and the generation it
        // starts at; other tests below start at (-500, -500) and near the largest generation
        // number.
        config.start = {start, 0, 0, 0, nullptr};
        config.edge = edge;
        config.keepEdge = true;  // as with --edge: files open into the grid the test gives
        config.threads = 2;
        config.width = start.width;
        config.height = start.height;
        config.historyBytes = 1 << 20;
        // The configuration is moved into the session and must not be read after this line. The
        // size was taken from the start grid before that.
        session_ = std::make_unique<ViewSession>(std::move(config));
        server_ = std::make_unique<ViewServer>(*session_, ServerOptions{"127.0.0.1", 0, maxBody, requestTime});
        // Port 0 asks the system for a free one and Bind returns the choice. It runs here, before
        // the serving thread starts, so the client below can be given the real number and test
        // runs do not compete for a port.
        port_ = server_->Bind();
        serving_ = std::thread([this] { server_->Serve(); });
        client_ = PageClient(port_);
    }

    // The order matters: Stop makes Serve return, only then can the thread be joined, and the
    // server goes before the session it refers to. Each step copes with nothing having been
    // started, since Start calls this first and the test framework calls it again at the end.
    void TearDown() override {
        if (server_) server_->Stop();
        if (serving_.joinable()) serving_.join();
        server_.reset();
        session_.reset();
    }

    httplib::Result Post(const std::string& path, const std::string& body,
                         const char* type = "application/json") {
        return client_->Post(path.c_str(), body, type);
    }

    // A function that returns a value cannot use the ASSERT macros, so a missing response is
    // recorded as a failure and turned into a null value. The body is parsed whatever the status,
    // which means that refusals must be JSON too.
    json PostJson(const std::string& path, const json& body, int status = 200) {
        const auto res = Post(path, body.dump());
        EXPECT_TRUE(res) << path;
        if (!res) return {};
        EXPECT_EQ(res->status, status) << path << " " << body.dump() << ": " << res->body;
        return json::parse(res->body);
    }

    // The cells the server shows for a rectangle, at one cell per pixel.
    Grid Cells(std::int64_t x, std::int64_t y, int width, int height, int scale = 1) {
        // A frame is four bytes of header length, a JSON header of that length, and then, without
        // pack=1, one byte per pixel in rows. With a scale above 1 the width and height still
        // count pixels, not cells.
        const std::string path = "/api/frame?x=" + std::to_string(x) + "&y=" + std::to_string(y) +
                                 "&scale=" + std::to_string(scale) + "&width=" + std::to_string(width) +
                                 "&height=" + std::to_string(height);
        const auto res = client_->Get(path.c_str());
        EXPECT_TRUE(res && res->status == 200);
        Grid grid(width, height);
        if (!res || res->status != 200) return grid;
        const auto& body = res->body;
        std::uint32_t length = 0;
        // The length is little-endian: bytes 0x2C, 0x01, 0, 0 give 44 + 256 = 300. The inner cast
        // to an unsigned byte is needed because char may be signed, and a byte of 0x80 or more
        // would otherwise spread ones over the higher bits.
        for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(body[static_cast<std::size_t>(i)])) << (8 * i);
        EXPECT_EQ(body.size(), 4 + length + grid.cells.size());
        std::memcpy(grid.cells.data(), body.data() + 4 + length, std::min(grid.cells.size(), body.size() - 4 - length));
        return grid;
    }

    Grid AllCells() { return Cells(0, 0, kWidth, kHeight); }

    // The whole grid as the page asks for it, packed.
    Grid AllCellsPacked() {
        // Asks for the same rectangle as AllCells but packed, so a test can compare the two forms
        // for one generation.
        const std::string path = "/api/frame?pack=1&x=0&y=0&scale=1&width=" + std::to_string(kWidth) +
                                 "&height=" + std::to_string(kHeight);
        const auto res = client_->Get(path.c_str());
        Grid grid(kWidth, kHeight);
        EXPECT_TRUE(res && res->status == 200);
        if (!res || res->status != 200) return grid;
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(res->body[static_cast<std::size_t>(i)])) << (8 * i);
        const json header = json::parse(res->body.substr(4, length));
        const int bits = header["bits"];
        // The palette is looked up only below 8 bits, where the pixels are indices. At 8 bits the
        // pixels are states and an empty palette is passed on, which Unpack does not touch.
        const auto palette = bits < 8 ? header["palette"].get<std::vector<std::uint8_t>>() : std::vector<std::uint8_t>{};
        EXPECT_EQ(res->body.size(), 4 + length + PackedSize(grid.cells.size(), bits));
        // The size was already checked as an expectation, which does not stop the helper.
        // Returning the blank grid here keeps Unpack from reading past the end of a short body,
        // and the caller's comparison then fails as well.
        if (res->body.size() != 4 + length + PackedSize(grid.cells.size(), bits)) return grid;
        grid.cells = Unpack(bits, palette, reinterpret_cast<const std::uint8_t*>(res->body.data() + 4 + length),
                            grid.cells.size());
        return grid;
    }

    json State() { return json::parse(client_->Get("/api/state")->body); }

    // The JSON header of a frame, as the page reads it.
    json FrameHeader(const std::string& path) {
        // Reads just the JSON part, so it also suits answers whose pixels do not matter. The
        // caller gives the whole path, including the size of the view.
        const auto res = client_->Get(path.c_str());
        EXPECT_TRUE(res && res->status == 200) << path;
        if (!res || res->body.size() < 4) return {};
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(res->body[static_cast<std::size_t>(i)])) << (8 * i);
        return json::parse(res->body.substr(4, length));
    }

    // Like PostJson, but the text goes out untouched as a file would. It may be compressed: the
    // string carries its length, so zero bytes inside it survive.
    json PostText(const std::string& path, const std::string& text, int status = 200) {
        const auto res = Post(path, text, "application/octet-stream");
        EXPECT_TRUE(res) << path;
        if (!res) return {};
        EXPECT_EQ(res->status, status) << path << ": " << res->body;
        return json::parse(res->body);
    }

    // Waits for the runner to pause (Step N arrives, or a change cancels it).
    json WaitUntilPaused() {
        json state = State();
        // Polls every 10 ms, up to 3000 times, so it gives up after about 30 seconds. In that case
        // the state it returns still says running, and the caller's check on the generation or the
        // flag fails instead of the test hanging.
        for (int i = 0; i < 3000 && state["running"].get<bool>(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            state = State();
        }
        return state;
    }

    // Generations are counted from the grid given here, whatever number the session had reached:
    // Reference(drawn, 4) stands for generation 11 when the drawing was made at 7. The engine,
    // rule and pool are its own, so nothing is shared with the server under test.
    Grid Reference(const Grid& start, int generations, Edge edge = Edge::Torus) {
        const LoadedRule rule("juniper", {PluginDir()});
        ThreadPool pool(1);
        DenseStepper engine(RefOf(rule), start, edge, pool);
        EXPECT_FALSE(engine.Advance(generations));
        return engine.Snapshot();
    }

    // The session comes before the server because the server holds a reference to it. TearDown
    // releases them in the opposite order, after the thread has been joined.
    std::unique_ptr<ViewSession> session_;
    std::unique_ptr<ViewServer> server_;
    std::thread serving_;
    std::unique_ptr<httplib::Client> client_;
    int port_ = 0;
};

// The seed is constant, so each call returns the same grid; several tests call it again at the end
// to check that nothing changed. About half of the cells are live, with states from the whole
// range up to 255.
Grid Soup() {
    std::mt19937 random(11);
    Grid grid(kWidth, kHeight);
    for (auto& c : grid.cells) c = random() % 2 ? static_cast<std::uint8_t>(random() % 256) : 0;
    return grid;
}

TEST_F(ViewServerTest, StepsDrawsAndShowsTheCellsTheEngineComputes) {
    const Grid soup = Soup();
    Start(soup);
    EXPECT_EQ(AllCells(), soup);

    EXPECT_EQ(PostJson("/api/step", {{"generations", 7}})["generation"], 7);
    const Grid seven = Reference(soup, 7);
    EXPECT_EQ(AllCells(), seven);
    // Zoomed out, each pixel is the first live cell of its block, as the sampling promises.
    const auto snapshot = session_->State().snapshot;
    // At scale 3 this covers x from -4 to 55 and y from -4 to 46: the whole 48x40 grid, a margin
    // of empty space around it, and blocks that lie half outside.
    const ViewRect coarse{-4, -4, 3, 20, 17};
    const Grid shown = Cells(coarse.x, coarse.y, coarse.width, coarse.height, coarse.scale);
    EXPECT_EQ(shown.cells, SlowSample(seven, coarse));

    // Draw a glider of state 3 into a cleared corner, then run it four generations.
    json edits = json::array();
    // The request first clears an 8x8 corner and then lists the glider inside it. Some cells are
    // named twice, and the later entry has to win, so the order of the list is part of what is
    // tested.
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) edits.push_back({x, y, 0});
    }
    for (const auto& [x, y] : kGlider) edits.push_back({x + 2, y + 2, 3});
    const json after = PostJson("/api/cells", {{"cells", edits}});
    Grid drawn = seven;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) drawn.at(x, y) = 0;
    }
    for (const auto& [x, y] : kGlider) drawn.at(x + 2, y + 2) = 3;
    EXPECT_EQ(AllCells(), drawn);
    PostJson("/api/step", {{"generations", 4}});
    // The expected cells start from the drawn grid, not from the soup. A session that replayed
    // from the original start would lose the drawing and differ here.
    EXPECT_EQ(AllCells(), Reference(drawn, 4));
    EXPECT_EQ(State()["generation"], 11);

    // Back: the generation before, exactly, though only 7 and 11 were shown.
    EXPECT_EQ(PostJson("/api/back", json::object())["generation"], 10);
    EXPECT_EQ(AllCells(), Reference(drawn, 3));
    // Reset: the start.
    EXPECT_EQ(PostJson("/api/reset", json::object())["generation"], 0);
    EXPECT_EQ(AllCells(), soup);
    // At generation 0 there is nothing earlier, which is reported as a conflict with the current
    // state (409) and not as a malformed request.
    PostJson("/api/back", json::object(), 409);
}

TEST_F(ViewServerTest, RunsUntilPausedAndKeepsTheGridWhenTheRuleChanges) {
    const Grid soup = Soup();
    Start(soup);
    PostJson("/api/run", {{"running", true}, {"generationsPerFrame", 2}, {"framesPerSecond", 0}});
    // Waits at most about a minute for ten generations. Where the runner stops is up to timing, so
    // the checks below use the generation it reports rather than a number fixed beforehand.
    for (int i = 0; i < 6000 && State()["generation"].get<int>() < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    PostJson("/api/run", {{"running", false}});
    const json paused = State();
    EXPECT_FALSE(paused["running"]);
    EXPECT_GE(paused["generation"].get<int>(), 10);
    // Gives a runner that had not really stopped time to move on. The reply to the pause alone
    // would not show that.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(State()["generation"], paused["generation"]);
    const int generation = paused["generation"];
    EXPECT_EQ(AllCells(), Reference(soup, generation));
    // The packed frame must decode to the same cells as the plain one. Both are asked for while
    // paused, so they show the same generation.
    EXPECT_EQ(AllCellsPacked(), AllCells());

    // A page that shows the latest version waits for the next; none comes while paused.
    const auto version = State()["version"].get<std::uint64_t>();
    // The parameter tells the server which version the caller already shows. When nothing newer
    // exists, the answer is a header saying unchanged, with no pixels after it.
    const std::string since = "/api/frame?x=0&y=0&scale=1&width=4&height=4&since=" + std::to_string(version);
    const auto same = client_->Get(since.c_str());
    ASSERT_TRUE(same);
    // Only the two low bytes of the length are read, which is enough for a header shorter than
    // 65,536 bytes.
    const auto length = static_cast<std::size_t>(static_cast<std::uint8_t>(same->body[0])) |
                        static_cast<std::size_t>(static_cast<std::uint8_t>(same->body[1])) << 8;
    EXPECT_TRUE(json::parse(same->body.substr(4, length))["unchanged"]);
    EXPECT_EQ(same->body.size(), 4 + length) << "no pixels";
    PostJson("/api/step", {{"generations", 1}});
    // The same request now names an outdated version, because the step made a new one. What
    // follows the header is the full view again: 4 x 4 pixels, 16 bytes.
    const auto next = client_->Get(since.c_str());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body.size() - 4 - static_cast<std::uint8_t>(next->body[0]) -
                  (static_cast<std::size_t>(static_cast<std::uint8_t>(next->body[1])) << 8),
              16u);
    PostJson("/api/back", json::object());

    const Grid before = AllCells();
    EXPECT_EQ(PostJson("/api/rule", {{"name", "elm"}})["rule"], "elm");
    EXPECT_EQ(AllCells(), before);
    const json info = json::parse(client_->Get("/api/info")->body);
    // The menu must list the plug-ins and the rule files found on this machine, so the expected
    // number is computed rather than written down.
    EXPECT_EQ(info["rules"].size(), test::AllPlugins().size() + ListRuleFiles().size());
    EXPECT_EQ(info["palette"].size(), 256u);
}

TEST_F(ViewServerTest, PatternsGoInAndComeOutAsRle) {
    Start(Grid(kWidth, kHeight));
    // In multi-state RLE a dot is an empty cell, A to X are states 1 to 24, and a leading p adds
    // 24, so pA is state 25. The second row is therefore 25, three empty cells and 2: five cells,
    // as the header says.
    const std::string rle = "x = 5, y = 3, rule = juniper\n2.A$pA3.B$5C!\n";
    const auto res = Post("/api/pattern", rle, "text/plain");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const Pattern original = ParseRle(rle);
    // An opened pattern is placed in the centre of the grid kept by the session. The expectation
    // uses CentreInGrid with the same size, which also settles how an odd remainder is rounded.
    EXPECT_EQ(AllCells(), CentreInGrid(original.grid, kWidth, kHeight, "rle"));

    const auto saved = client_->Get("/api/pattern");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 200);
    // The suggested file name is the rule, a dash and the generation.
    EXPECT_NE(saved->get_header_value("Content-Disposition").find("juniper-0.rle"), std::string::npos);
    const Pattern back = ParseRle(saved->body);
    EXPECT_EQ(back.grid, CentreInGrid(original.grid, kWidth, kHeight, "rle"));
    EXPECT_EQ(back.rule, "juniper");
    EXPECT_EQ(back.generation, 0);
}

// A file naming a rule string brings it along though no plug-in has it, a
// rule string typed in is taken, and the saved file names it without a '/'
// in its file name.
TEST_F(ViewServerTest, RuleStringsComeInByFileAndByName) {
    Start(Grid(kWidth, kHeight));
    // The string means birth on 2 neighbours, no survival, and 3 states. The session reports it in
    // one normal form, /2/3: survival counts, birth counts, number of states.
    auto res = Post("/api/pattern", "x = 3, y = 1, rule = b2/s/c3\n3o!\n", "text/plain");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(State()["rule"], "/2/3");
    EXPECT_EQ(State()["stateCount"], 3);
    const auto saved = client_->Get("/api/pattern");
    ASSERT_TRUE(saved);
    // Each slash becomes an underscore in the file name, while the rule line inside the file keeps
    // the slashes so that the file opens again.
    EXPECT_NE(saved->get_header_value("Content-Disposition").find("_2_3-0.rle"), std::string::npos);
    EXPECT_EQ(ParseRle(saved->body).rule, "/2/3");
    EXPECT_EQ(PostJson("/api/rule", {{"name", "B36/S23"}})["rule"], "B36/S23");
    res = Post("/api/pattern", "x = 3, y = 1, rule = B3x/S23\n3o!\n", "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    // The x is the third character of the rule string. The message has to point there, and the
    // rule chosen before must still be in force.
    EXPECT_NE(res->body.find("column 3"), std::string::npos) << res->body;
    EXPECT_EQ(State()["rule"], "B36/S23");
}

// The menu offers the rule files of the rules folders beside the plug-ins,
// each with its description and colours; one that cannot be read is listed
// with the reason, and choosing it says so and changes nothing.
TEST_F(ViewServerTest, RuleFilesJoinThePlugInsInTheMenu) {
    namespace fs = std::filesystem;
    // The process number in the name keeps test processes running side by side out of each other's
    // folder.
    const fs::path dir = fs::temp_directory_path() / ("grove-view-rules-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // A table line lists the cell, its four neighbours and then the new state. The five variables
    // have different names, so each may take any value independently, and this one line sends each
    // possible neighbourhood to 2.
    std::ofstream(dir / "AllTwo.rule") << "@RULE AllTwo\nEvery cell becomes 2.\n@TABLE\nn_states:3\nneighborhood:vonNeumann\n"
                                          "symmetries:none\nvar a={0,1,2}\nvar b={0,1,2}\nvar c={0,1,2}\nvar d={0,1,2}\n"
                                          "var e={0,1,2}\na,b,c,d,e,2\n@COLORS\n2 255 0 0\n";
    // The neighbourhood this file asks for stands on its fourth line, and the listing below has to
    // report that position.
    std::ofstream(dir / "Broken.rule") << "@RULE Broken\n@TABLE\nn_states:3\nneighborhood:Hexagonal\n";
    std::ofstream(dir / "elm.rule") << "@RULE elm\n@TREE\nnum_states=2\nnum_neighbors=4\nnum_nodes=1\n1 0 0\n";
    // The folders are a setting of the whole process, not of the session. It is made before the
    // session starts and is emptied again at the end, so that later tests do not see these files.
    SetRulesDirs({dir.string()});
    Start(Grid(kWidth, kHeight));
    const json rules = json::parse(client_->Get("/api/info")->body)["rules"];
    // Goes through the whole list instead of stopping at the first match, so that a rule listed
    // twice is noticed. A name that is not there gives a null value.
    auto entry = [&](const std::string& name) {
        json found;
        for (const json& r : rules) {
            if (r["name"] == name) {
                EXPECT_TRUE(found.is_null()) << name << " listed twice";
                found = r;
            }
        }
        return found;
    };
    ASSERT_FALSE(entry("AllTwo").is_null()) << rules.dump();
    EXPECT_EQ(entry("AllTwo")["description"], "Every cell becomes 2.");
    EXPECT_EQ(entry("AllTwo")["palette"][2], json({255, 0, 0}));
    EXPECT_NE(entry("Broken")["description"].get<std::string>().find("Broken.rule:4"), std::string::npos);
    // A plug-in of the name is the rule, as on the command line.
    EXPECT_EQ(entry("elm")["description"].get<std::string>().find("elm.rule"), std::string::npos);
    // This folder exists only where the package that owns it is installed, so the check is made
    // just there.
    if (fs::exists("/usr/share/golly/Rules/WireWorld.rule")) {
        EXPECT_FALSE(entry("WireWorld").is_null());
    }

    EXPECT_EQ(PostJson("/api/rule", {{"name", "AllTwo"}})["rule"], "AllTwo");
    EXPECT_EQ(State()["stateCount"], 3);
    PostJson("/api/step", {{"n", 1}});
    // After the step each cell must be 2, including those that were empty. That shows the table
    // read from the file is really the one that runs.
    Grid twos(kWidth, kHeight);
    std::fill(twos.cells.begin(), twos.cells.end(), std::uint8_t{2});
    EXPECT_EQ(AllCells(), twos);
    const auto refused = Post("/api/rule", json{{"name", "Broken"}}.dump());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_NE(refused->body.find("Hexagonal"), std::string::npos) << refused->body;
    EXPECT_EQ(State()["rule"], "AllTwo");
    // Clears the process-wide setting before the folder it points to is deleted.
    SetRulesDirs({});
    fs::remove_all(dir);
}

// Every refusal leaves the grid as it was.
TEST_F(ViewServerTest, RefusesBadRequestsWithTheirStatusAndChangesNothing) {
    const Grid soup = Soup();
    Start(soup);
    struct Case {
        const char* method;
        std::string path;
        std::string body;
        int status;
        const char* says;
    };
    // The last field is a piece of the error message that must appear, so that a refusal for some
    // other reason does not pass. An empty piece is found in any text, so for those rows the
    // status alone is checked. Several bodies begin with a valid cell and end with a bad one,
    // which shows that a request is applied whole or not at all.
    const Case cases[] = {
        {"GET", "/api/frame", "", 400, "missing parameter x"},
        {"GET", "/api/frame?x=0&y=0&scale=1&width=0&height=5", "", 400, "width"},
        {"GET", "/api/frame?x=0&y=0&scale=1&width=5000&height=5", "", 400, "width"},
        {"GET", "/api/frame?x=0&y=0&scale=0&width=5&height=5", "", 400, "scale"},
        {"GET", "/api/frame?x=1e3&y=0&scale=1&width=5&height=5", "", 400, "parameter x"},
        {"GET", "/api/frame?x=99999999999999999999&y=0&scale=1&width=5&height=5", "", 400, "parameter x"},
        {"POST", "/api/step", "not json", 400, "JSON"},
        {"POST", "/api/step", R"({"generations": 0})", 400, "generations"},
        {"POST", "/api/step", R"({"generations": "ten"})", 400, "wrong type"},
        {"POST", "/api/step", R"({"generations": 1.5})", 400, "wrong type"},
        {"POST", "/api/run", R"({"framesPerSecond": -1})", 400, "frames per second"},
        {"POST", "/api/run", R"({"generationsPerFrame": 0})", 400, "generations per frame"},
        {"POST", "/api/cells", R"({"cells": [[1, 1, 1], [2, 2, 256]]})", 400, "state 256"},
        {"POST", "/api/cells", R"({"cells": [[1, 1, 1], [48, 2, 1]]})", 400, "outside the 48x40 grid"},
        {"POST", "/api/cells", R"({"cells": [[1, 1, -1]]})", 400, "state -1"},
        {"POST", "/api/cells", R"({"cells": [[1, 1]]})", 400, "[x, y, state]"},
        {"POST", "/api/cells", R"({"cells": 5})", 400, "array"},
        {"POST", "/api/rule", R"({"name": "../../plugins/elm"})", 400, "no rule named"},
        {"POST", "/api/rule", R"({"name": "/usr/lib/x86_64-linux-gnu/libc.so.6"})", 400, "no rule named"},
        {"POST", "/api/rule", R"({})", 400, "missing field name"},
        {"POST", "/api/edge", R"({"edge": "moebius"})", 400, "unknown edge"},
        {"POST", "/api/soup", R"({"density": 2, "states": "1"})", 400, "density"},
        {"POST", "/api/soup", R"({"density": 0.5, "states": "3-999"})", 400, "states"},
        {"POST", "/api/pattern", "x = 3, y = 3\nbo$2bZ!\n", 400, "line 2, column 6"},
        {"POST", "/api/pattern", "x = 300, y = 3\n300o!\n", 400, "larger than the 48x40 grid"},
        {"POST", "/api/pattern", std::string(70000, 'o'), 413, "limit"},
        // What a file declares is read by the reader, not guessed from its first line.
        {"POST", "/api/pattern", "#C big\nx = 30000, y = 30000\no!\n", 400, "30000x30000, larger than the 48x40 grid"},
        {"POST", "/api/pattern", "  #C indented\nx = 8193, y = 8193\no!\n", 400, "8193x8193, larger"},
        {"POST", "/api/identify", R"({"cells": 0})", 400, "live cells"},
        {"POST", "/api/back", "", 409, "no earlier generation"},
        {"GET", "/index.html.bak", "", 404, "no such page"},
        {"GET", "/../CMakeLists.txt", "", 404, ""},
        {"GET", "/api/step", "", 404, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body.substr(0, 60));
        const auto res = std::string(c.method) == "GET" ? client_->Get(c.path.c_str())
                                                        : Post(c.path, c.body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        // With exceptions switched off, a body that is not JSON gives a value that is not an
        // object. The next check then fails with the body printed, rather than the test ending in
        // an exception.
        const json body = json::parse(res->body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << res->body;
        EXPECT_NE(body.value("error", "").find(c.says), std::string::npos) << res->body;
    }
    // Compared once after all the refusals: any of them that had changed a cell, stepped or
    // switched the rule would show here.
    EXPECT_EQ(AllCells(), soup);
    EXPECT_EQ(State()["generation"], 0);
    EXPECT_EQ(State()["rule"], "juniper");
}

TEST_F(ViewServerTest, AnswersOnlyTheLocalMachineAndThePageItself) {
    Start(Soup());
    const std::string port = std::to_string(port_);
    struct Case {
        const char* host;
        const char* origin;
        int status;
    };
    // The table below stores plain pointers into these two strings, so they need names and must
    // live as long as the table.
    const std::string local = "127.0.0.1:" + port;
    const std::string localOrigin = "http://" + local;
    const Case cases[] = {
        {local.c_str(), nullptr, 200},
        {local.c_str(), localOrigin.c_str(), 200},
        {"localhost:9000", "http://localhost:9000", 200},  // through a tunnel
        {"evil.example", nullptr, 403},                    // DNS rebinding
        {"evil.example:80", "http://evil.example", 403},
        {local.c_str(), "http://evil.example", 403},  // another site's page
        {local.c_str(), "http://localhost:3000", 403},
        {local.c_str(), "null", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + (c.origin ? c.origin : "(no origin)"));
        // The Host header is set by hand, while the connection still goes to the loopback address.
        // The page's own header comes from the client's defaults, so the outcome here depends on
        // Host and Origin.
        httplib::Headers headers = {{"Host", c.host}};
        if (c.origin) headers.emplace("Origin", c.origin);
        const auto get = client_->Get("/api/state", headers);
        ASSERT_TRUE(get);
        EXPECT_EQ(get->status, c.status);
        const auto post = client_->Post("/api/step", headers, R"({"generations": 1})", "application/json");
        ASSERT_TRUE(post);
        EXPECT_EQ(post->status, c.status);
        // The page itself is held to the same checks on these two headers, along with the call
        // that reads and the call that changes.
        const auto page = client_->Get("/", headers);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, c.status);
    }
    const auto page = client_->Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("<canvas id=\"view\""), std::string::npos);
    // The headers restrict the page to its own resources and forbid showing it in a frame. The
    // script is requested separately because a browser that honours its declared type will run it
    // only if that type is right.
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
    EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
    const auto script = client_->Get("/app.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
}


TEST_F(ViewServerTest, BackGoesExactlyOneGenerationAndGoToReachesAny) {
    const Grid soup = Soup();
    Start(soup);
    // Only generations 10 and 20 are reached by a request here. Going back to 19 and 18 therefore
    // cannot come from stored frames alone and has to be computed.
    PostJson("/api/step", {{"generations", 10}});
    PostJson("/api/step", {{"generations", 10}});
    EXPECT_EQ(PostJson("/api/back", json::object())["generation"], 19);
    EXPECT_EQ(AllCells(), Reference(soup, 19));
    EXPECT_EQ(PostJson("/api/back", json::object())["generation"], 18);
    EXPECT_EQ(AllCells(), Reference(soup, 18));

    // Go to a later generation runs there showing frames; an earlier one rewinds.
    PostJson("/api/goto", {{"generation", 40}});
    // The reply to goto may come before the target is reached, so the test waits for the runner to
    // pause and only then reads cells.
    EXPECT_EQ(WaitUntilPaused()["generation"], 40);
    EXPECT_EQ(AllCells(), Reference(soup, 40));
    PostJson("/api/goto", {{"generation", 7}});
    EXPECT_EQ(WaitUntilPaused()["generation"], 7);
    EXPECT_EQ(AllCells(), Reference(soup, 7));
    // Reset brings the session to its first generation, where going back is refused with 409 even
    // though later generations were computed.
    PostJson("/api/reset", json::object());
    PostJson("/api/back", json::object(), 409);
}

TEST_F(ViewServerTest, StepNShowsItsWayAndAnyChangeStopsIt) {
    Start(Soup());
    // A hundred million generations cannot finish during the test, so the run can end only by
    // being stopped. The field until gives the generation aimed for, and is -1 when there is no
    // target.
    const json stepping = PostJson("/api/run", {{"steps", 100000000}});
    EXPECT_TRUE(stepping["running"]);
    EXPECT_EQ(stepping["until"], 100000000);
    // Frames come while it steps.
    json state = State();
    // Waits for a generation above 0, which proves that progress becomes visible during the run
    // and not just at its end.
    for (int i = 0; i < 3000 && state["generation"].get<int>() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state = State();
    }
    EXPECT_GT(state["generation"].get<int>(), 0);
    const json reset = PostJson("/api/reset", json::object());
    EXPECT_EQ(reset["generation"], 0);
    EXPECT_FALSE(reset["running"]);
    EXPECT_EQ(reset["until"], -1);
    PostJson("/api/run", {{"steps", 5}});
    // After the cancelled run the counter begins at 0 again, so five steps end at exactly 5. A
    // target left over from the earlier run would show here.
    EXPECT_EQ(WaitUntilPaused()["generation"], 5);
    // Drawing while it steps stops it too.
    PostJson("/api/run", {{"steps", 100000000}});
    PostJson("/api/cells", {{"cells", {{1, 1, 1}}}});
    // The drawing request is answered with 200 and ends the run, although its target was far away.
    EXPECT_FALSE(WaitUntilPaused()["running"]);
}

TEST_F(ViewServerTest, CellsPerSecondIsThroughputNotTheEnginesBurst) {
    Start(Soup());
    PostJson("/api/run", {{"running", true}, {"generationsPerFrame", 1}, {"framesPerSecond", 10}});
    json state = State();
    // Twelve generations at ten a second take more than a second, time for a rate to be measured
    // over more than a single burst. The loop gives up after about a minute.
    for (int i = 0; i < 3000 && !(state["generation"].get<int>() >= 12 && state["cellsPerSecond"].get<double>() > 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state = State();
    }
    PostJson("/api/run", {{"running", false}});
    // 10 generations a second of 48x40 cells; the engine alone goes many times faster.
    const double expected = 10.0 * kWidth * kHeight;
    EXPECT_GT(state["cellsPerSecond"].get<double>(), expected / 3);
    EXPECT_LT(state["cellsPerSecond"].get<double>(), expected * 3);
}

TEST_F(ViewServerTest, ResetKeepsWhatWasDrawnAtTheStartAndUndoRedoEveryChange) {
    Start(Grid(kWidth, kHeight));
    json glider = json::array();
    for (const auto& [x, y] : kGlider) glider.push_back({x + 10, y + 10, 1});
    // One stroke in two requests: one undo step.
    PostJson("/api/cells", {{"cells", json::array({glider[0], glider[1]})}, {"group", 7}});
    // The equal group number joins this request to the one before, so a stroke sent in parts is a
    // single undo step.
    PostJson("/api/cells", {{"cells", json::array({glider[2], glider[3], glider[4]})}, {"group", 7}});
    const Grid drawn = AllCells();
    PostJson("/api/step", {{"generations", 6}});
    // The glider was drawn at generation 0 and so became part of the start: reset returns to five
    // cells and not to the empty grid the session was opened with.
    EXPECT_EQ(PostJson("/api/reset", json::object())["population"], 5);
    EXPECT_EQ(AllCells(), drawn);
    // Undo the reset: back at generation 6.
    EXPECT_EQ(PostJson("/api/undo", json::object())["generation"], 6);
    // Undoing a reset restores the later generation with its cells. Redo then goes back to the
    // start, so both directions are compared with known grids.
    EXPECT_EQ(AllCells(), Reference(drawn, 6));
    EXPECT_EQ(PostJson("/api/redo", json::object())["generation"], 0);
    EXPECT_EQ(AllCells(), drawn);

    PostJson("/api/soup", {{"density", 0.5}, {"states", "1"}});
    const Grid soup = AllCells();
    PostJson("/api/edit", {{"op", "clear"}, {"rect", {{"x", 0}, {"y", 0}, {"width", kWidth}, {"height", kHeight}}}});
    EXPECT_EQ(State()["population"], 0);
    PostJson("/api/undo", json::object());
    EXPECT_EQ(AllCells(), soup);
    PostJson("/api/undo", json::object());
    EXPECT_EQ(AllCells(), drawn) << "the soup undone";
    // Four changes are on the stack by now: the stroke, the reset, the soup and the clearing. The
    // last two are already undone; this takes back the reset and the next call the stroke, which
    // leaves nothing, so a fifth undo is refused with 409.
    PostJson("/api/undo", json::object());
    PostJson("/api/undo", json::object());
    EXPECT_EQ(State()["population"], 0) << "the stroke undone whole";
    PostJson("/api/undo", json::object(), 409);
    PostJson("/api/redo", json::object());
    EXPECT_EQ(State()["population"], 5);
    // A new change forgets what could be redone.
    PostJson("/api/cells", {{"cells", {{0, 0, 1}}}});
    // The reset, the soup and the clearing could still have been redone until the cell was drawn.
    // A new change drops them, and redo is refused with 409.
    PostJson("/api/redo", json::object(), 409);
}

TEST_F(ViewServerTest, SelectionEditsCopyAndPaste) {
    Start(Grid(kWidth, kHeight));
    // An L of three cells in a 3x2 rectangle at (4, 5).
    PostJson("/api/cells", {{"cells", {{4, 5, 1}, {4, 6, 2}, {5, 6, 3}}}});
    const auto copy = client_->Get("/api/copy?x=4&y=5&width=3&height=2");
    ASSERT_TRUE(copy);
    // The third column of the rectangle is empty, but the copy keeps the full 3x2 size. The lambda
    // is called on the spot and just builds the expected grid.
    EXPECT_EQ(ParseRle(copy->body).grid, ([] {
                  Grid g(3, 2);
                  g.at(0, 0) = 1;
                  g.at(0, 1) = 2;
                  g.at(1, 1) = 3;
                  return g;
              }()));
    const auto rect = [](int x, int y, int w, int h) { return json{{"x", x}, {"y", y}, {"width", w}, {"height", h}}; };
    // For a turn, take positions inside the rectangle of width w and height h. Clockwise, (x, y)
    // goes to (h - 1 - y, x): the cell at (0, 0) goes to (1, 0), which is (5, 5) on the grid.
    // Anticlockwise, it goes to (y, w - 1 - x): (0, 0) goes to (0, 2), which is (4, 7).
    struct Case {
        const char* op;
        json rect;
        std::vector<std::array<int, 3>> cells;
    };
    // Each from the L as drawn (undone after), the cells it leaves.
    const Case cases[] = {
        {"flip-left-right", rect(4, 5, 3, 2), {{6, 5, 1}, {6, 6, 2}, {5, 6, 3}}},
        {"flip-top-bottom", rect(4, 5, 3, 2), {{4, 6, 1}, {4, 5, 2}, {5, 5, 3}}},
        // About the centre: the 3x2 becomes 2x3 at (4, 5).
        {"rotate-clockwise", rect(4, 5, 3, 2), {{5, 5, 1}, {4, 5, 2}, {4, 6, 3}}},
        {"rotate-anticlockwise", rect(4, 5, 3, 2), {{4, 7, 1}, {5, 7, 2}, {5, 6, 3}}},
        {"clear", rect(4, 6, 3, 1), {{4, 5, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        PostJson("/api/edit", {{"op", c.op}, {"rect", c.rect}});
        Grid expected(kWidth, kHeight);
        for (const auto& [x, y, state] : c.cells) expected.at(x, y) = static_cast<std::uint8_t>(state);
        EXPECT_EQ(AllCells(), expected);
        // Returns to the L before the next case, so that the cases do not depend on each other or
        // on their order.
        PostJson("/api/undo", json::object());
    }
    // Turning back undoes a turn, in place.
    const Grid before = AllCells();
    const json turned = PostJson("/api/edit", {{"op", "rotate-clockwise"}, {"rect", rect(4, 5, 3, 2)}});
    // A turn exchanges width and height, so the second turn must use the rectangle that the first
    // one returned. With the original 3x2 it would cover other cells.
    PostJson("/api/edit", {{"op", "rotate-anticlockwise"}, {"rect", turned["rect"]}});
    EXPECT_EQ(AllCells(), before);
    const json filled = PostJson("/api/edit", {{"op", "fill"}, {"rect", rect(10, 10, 20, 20)}, {"density", 0.5}, {"state", 4}});
    // The counts are pairs of a state and its number of cells, in rising order of state. State 4
    // appears nowhere else on the grid, so the last pair counts exactly what the fill put there.
    const auto counts = filled["counts"];
    ASSERT_GE(counts.size(), 2u);
    EXPECT_EQ(counts.back()[0], 4);
    // Half of 20 x 20 cells is 200. The fill is random, and the range of 120 to 280 is wide enough
    // for chance but excludes an empty or a full rectangle.
    EXPECT_GT(counts.back()[1].get<int>(), 120);
    EXPECT_LT(counts.back()[1].get<int>(), 280);
    PostJson("/api/undo", json::object());

    // Pasted RLE goes in with its top-left where asked; .cells text too.
    PostText("/api/paste?x=20&y=20", "x = 3, y = 3\nbo$2bo$3o!\n");
    // The name decides how the text is read: here it is plain rows, where the letter O is a live
    // cell.
    PostText("/api/paste?x=30&y=30&name=a.cells", "!Name: blinker\nOOO\n");
    Grid expected(kWidth, kHeight);
    expected.at(4, 5) = 1;
    expected.at(4, 6) = 2;
    expected.at(5, 6) = 3;
    for (const auto& [x, y] : kGlider) expected.at(20 + x, 20 + y) = 1;
    for (int x = 30; x < 33; ++x) expected.at(x, 30) = 1;
    EXPECT_EQ(AllCells(), expected);
    PostText("/api/paste?x=0&y=0", "x = 3, y = 3\nbo$2bZ!\n", 400);
    PostJson("/api/edit", {{"op", "spin"}, {"rect", rect(0, 0, 2, 2)}}, 400);
    PostJson("/api/edit", {{"op", "fill"}, {"rect", rect(0, 0, 2, 2)}, {"state", 256}}, 400);
    // Covers the three refusals above: a bad letter in the pasted text, an unknown operation and a
    // state past 255. None of them may leave a trace.
    EXPECT_EQ(AllCells(), expected);

    // A new size keeps the cells where they are.
    EXPECT_EQ(PostJson("/api/grid", {{"width", 40}, {"height", 35}})["extent"]["width"], 40);
    // Three cells of the L, five of the glider and three of the blinker make 11. The outermost lie
    // at x = 32 and y = 30, so they all fit into the smaller 40x35 grid.
    EXPECT_EQ(State()["population"], 11);
    PostJson("/api/undo", json::object());
    EXPECT_EQ(AllCells(), expected);
}

TEST_F(ViewServerTest, SavesNameTheirGenerationAndCarryTheRuleLines) {
    Start(Soup());
    PostJson("/api/run", {{"running", true}, {"generationsPerFrame", 1}, {"framesPerSecond", 0}});
    // The saves are made while the generation keeps moving. File name, generation number and
    // comment lines must all come from one moment; taken at different moments they would disagree
    // in some of the twelve rounds.
    for (int i = 0; i < 12; ++i) {
        const auto saved = client_->Get("/api/pattern");
        ASSERT_TRUE(saved);
        const std::string name = saved->get_header_value("Content-Disposition");
        const Pattern pattern = ParseRle(saved->body);
        ASSERT_TRUE(pattern.generation);
        EXPECT_NE(name.find("juniper-" + std::to_string(*pattern.generation) + ".rle"), std::string::npos) << name;
        EXPECT_NE(saved->body.find("#C rule juniper\n#C generation " + std::to_string(*pattern.generation) + "\n"),
                  std::string::npos);
    }
    PostJson("/api/run", {{"running", false}});
}

// Saved and copied cells of states 0 and 1 name the rule string other
// programs read, as grove run --out does, with the grid they ran on.
TEST_F(ViewServerTest, SavesAndCopiesNameTheRuleOtherProgramsRead) {
    Start(GridOf(kWidth, kHeight, kGlider));
    // The saved file names the torus and its size after the rule, because the whole grid was
    // saved. The copy is a piece cut out of it, so its header gives the rule alone.
    const struct {
        const char* what;
        std::string path;
        const char* header;
    } binary[] = {
        {"save", "/api/pattern", "x = 48, y = 40, rule = B3/S23:T48,40\n"},
        {"copy", "/api/copy?x=0&y=0&width=3&height=3", "x = 3, y = 3, rule = B3/S23\n"},
    };
    for (const auto& c : binary) {
        const auto res = client_->Get(c.path.c_str());
        ASSERT_TRUE(res && res->status == 200) << c.what;
        EXPECT_NE(res->body.find(c.header), std::string::npos) << c.what << ": " << res->body;
    }
    // A state past 1 is juniper's own: its name, which grove reads back.
    PostJson("/api/cells", {{"cells", json::array({json::array({10, 10, 2})})}});
    const auto saved = client_->Get("/api/pattern");
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->body.find("rule = juniper:T48,40\n"), std::string::npos) << saved->body;
    // The rectangle covers 0..10 each way, so it just includes the cell of state 2 at (10, 10).
    // That one cell is what makes the copy use the rule's own name.
    const auto copied = client_->Get("/api/copy?x=0&y=0&width=11&height=11");
    ASSERT_TRUE(copied);
    EXPECT_NE(copied->body.find("rule = juniper\n"), std::string::npos) << copied->body;
}

// Paused, the state the page gets with a frame carries the counts of the
// generation shown, though the page asks for them only now and then while
// running: the legend after Step N is that generation's.
TEST_F(ViewServerTest, EveryPausedFrameCountsTheGenerationItShows) {
    const Grid soup = Soup();
    Start(soup);
    PostJson("/api/run", {{"steps", 6}});
    ASSERT_EQ(WaitUntilPaused()["generation"], 6);
    const Grid six = Reference(soup, 6);
    // Builds the list as the page expects it: pairs of state and number, in rising order, without
    // state 0 and without states that do not occur.
    json expected = json::array();
    for (int state = 1; state < 256; ++state) {
        const auto n = std::count(six.cells.begin(), six.cells.end(), static_cast<std::uint8_t>(state));
        if (n > 0) expected.push_back({state, n});
    }
    EXPECT_EQ(FrameHeader("/api/frame?x=0&y=0&scale=1&width=4&height=4")["counts"], expected);
    // The reply to a pause that changes nothing carries the same counts, so a page learns them
    // from either kind of answer.
    EXPECT_EQ(PostJson("/api/run", {{"running", false}})["counts"], expected);
}

TEST_F(ViewServerTest, OpensFilesOfEveryFormatAndSaysWhatTheyAre) {
    Start(Grid(kWidth, kHeight));
    const json rle = PostText("/api/pattern?name=g.rle", "#N Glider\n#O Someone\n#C A ship.\nx = 3, y = 3, rule = nosuchrule\nbo$2bo$3o!\n");
    EXPECT_EQ(rle["notes"]["name"], "Glider");
    EXPECT_EQ(rle["notes"]["author"], "Someone");
    EXPECT_EQ(rle["notes"]["comments"], json::array({"A ship."}));
    // An unknown rule name does not stop the file from opening: the cells go in, and the message
    // mentions the name that could not be found.
    EXPECT_NE(rle["message"].get<std::string>().find("nosuchrule"), std::string::npos);
    EXPECT_EQ(rle["population"], 5);
    const json cells = PostText("/api/pattern?name=b.cells", "!Name: Blinker\n!An oscillator.\n.O.\n.O.\n.O.\n");
    EXPECT_EQ(cells["notes"]["name"], "Blinker");
    EXPECT_EQ(cells["population"], 3);
    EXPECT_EQ(cells["message"], "");
    const json elm = PostText("/api/pattern?name=e.rle", "x = 1, y = 1, rule = elm\no!\n");
    EXPECT_EQ(elm["rule"], "elm");
    EXPECT_NE(elm["message"].get<std::string>().find("switched"), std::string::npos);
    // A file in a rule's equivalent notation means that rule.
    const json life = PostText("/api/pattern?name=l.rle", "#N Glider\n#C by hand\nx = 3, y = 3, rule = B3/S23\nbo$2bo$3o!\n");
    EXPECT_EQ(life["rule"], "juniper");
    EXPECT_NE(life["message"].get<std::string>().find("switched to juniper"), std::string::npos);
    // The rule named here is the one already running, written in small letters, so there is no
    // switch to report and the message is empty.
    EXPECT_EQ(PostText("/api/pattern?name=l.rle", "x = 1, y = 1, rule = b3/s23\no!\n")["message"], "");
    // Saves keep the file's credits, as grove run does.
    PostText("/api/pattern?name=l.rle", "#N Glider\n#O Someone\n#C by hand\nx = 3, y = 3, rule = B3/S23\nbo$2bo$3o!\n");
    const auto saved = client_->Get("/api/pattern");
    ASSERT_TRUE(saved);
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the credits come first and that the program's own rule comment follows them.
    EXPECT_EQ(saved->body.rfind("#N Glider\n#O Someone\n#C by hand\n#C rule juniper\n", 0), 0u) << saved->body;
    // Macrocell, through the same reader as the command line: a glider in a level-4 node.
    const json mc = PostText("/api/pattern?name=g.mc", "[M2]\n#R B3/S23\n#G 1\n$$$$$.....*.*$......**$......*$\n4 0 1 0 0\n");
    // The file states its generation, and the session takes it over instead of counting from 0.
    EXPECT_EQ(mc["population"], 5);
    EXPECT_EQ(mc["generation"], 1);
    PostText("/api/pattern?name=bad.mc", "[M2]\n1 0 0 1 0\n2 1 2 0 0\n", 400);
        // Gzip'd, the same reader; its credits show though the page cannot read the bytes.
    const json gz = PostText("/api/pattern?name=g.rle.gz", Gzip("#N Zipped glider\nx = 3, y = 3\nbo$2bo$3o!\n"));
    EXPECT_EQ(gz["population"], 5);
    EXPECT_EQ(gz["notes"]["name"], "Zipped glider");
    // Two cells far apart do not fit the grid the page keeps (the plane takes them).
    EXPECT_NE(PostText("/api/pattern?name=far.lif", "#Life 1.06\n0 0\n100000 100000\n", 400)["error"]
                  .get<std::string>()
                  .find("100001x100001"),
              std::string::npos);
        // A name that tries to be a path only chooses a format.
    PostText("/api/pattern?name=../../etc/x.cells", "O\n");
    EXPECT_EQ(State()["population"], 1);
    // A name that is not UTF-8 shows with a replacement character, and every later answer still carries it.
    EXPECT_EQ(PostText("/api/pattern?name=b.cells", "!Name: \xa7" "Blinker\n.O.\n.O.\n.O.\n")["notes"]["name"],
              "\xEF\xBF\xBD" "Blinker");
    // Asks for the state once more after the odd name was stored. The helper parses the answer as
    // JSON, which would throw if the invalid byte had been passed on as it was.
    EXPECT_EQ(State()["population"], 3);
    // Pasted text is read by what it holds: an RLE body without its header, plaintext rows alone.
    for (const char* text : {"bo$2bo$3o!", ".O.\n..O\nOOO\n"}) {
        // The name says .rle both times, while the second text is plain rows. The content decides,
        // and both texts hold the same five-cell glider.
        PostText("/api/pattern?name=pasted.rle", text);
        EXPECT_EQ(State()["population"], 5) << text;
    }
}

TEST_F(ViewServerTest, ExportsPicturesWithTheCommandLinesWritersAndIdentifyCanBeCancelled) {
    Start(Soup());
    const auto png = client_->Get("/api/export.png?x=0&y=0&scale=1&width=48&height=40&px=3");
    ASSERT_TRUE(png);
    ASSERT_EQ(png->status, 200) << png->body;
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    // The width and height end at byte 24 of a PNG file, so the length is checked before be32
    // reads there.
    ASSERT_GT(png->body.size(), 24u);
    EXPECT_EQ(png->body.substr(1, 3), "PNG");
    // The IHDR chunk's width and height, big-endian: 48 x 40 cells at 3 pixels each.
    const auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(png->body[at + i]);
        return v;
    };
    EXPECT_EQ(be32(16), 144u);
    EXPECT_EQ(be32(20), 120u);
    const auto gif = client_->Get("/api/export.gif?x=0&y=0&scale=1&width=48&height=40&px=2&generations=5");
    ASSERT_TRUE(gif);
    ASSERT_EQ(gif->status, 200) << gif->body;
    EXPECT_EQ(gif->body.substr(0, 6), "GIF89a");
    EXPECT_EQ(State()["generation"], 0) << "a copy runs the GIF's generations";
    // 4000 cells at 64 pixels each would make a picture 256,000 pixels wide, which is refused with
    // 400 before any picture is sent.
    const auto big = client_->Get("/api/export.png?x=0&y=0&scale=1&width=4000&height=40&px=64");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 400);

    // A glider on a torus of 2000 cells a side, told to look for longer than the test waits.
    Start(GridOf(2000, 2000, {{1, 1}, {2, 2}, {3, 2}, {10, 10}, {11, 10}, {12, 10}, {500, 500}, {501, 501}, {502, 501}, {500, 502}, {501, 502}}));
    // The thread writes this, and the test reads it only after joining the thread. The flag beside
    // it is atomic because the loop below reads it while the thread still runs.
    json identity;
    std::atomic<bool> done{false};
    std::thread identifying([&] {
        identity = PostJson("/api/identify", {{"generations", 10000000}});
        done = true;
    });
    // Cancelled as soon as it runs (a cancel before it starts has nothing to stop).
    const auto started = std::chrono::steady_clock::now();
    // The shared client is busy waiting for the answer to identify, so the cancel requests go out
    // over a second client.
    const auto other = PageClient(port_);
    // Cancelling is repeated every 100 ms because an early request may arrive before the search
    // has begun. The loop ends with the answer, or after 50 seconds.
    while (!done && std::chrono::steady_clock::now() - started < std::chrono::seconds(50)) {
        const auto cancelled = other->Post("/api/identify/cancel", "{}", "application/json");
        ASSERT_TRUE(cancelled && cancelled->status == 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    identifying.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));
    EXPECT_NE(identity["text"].get<std::string>().find("stopped"), std::string::npos) << identity.dump();

    // On the plane, two gliders flying apart: the answer lists each piece with its code.
    Start(GridOf(40, 40, {{1, 2}, {0, 1}, {2, 0}, {1, 0}, {0, 0}, {38, 37}, {39, 38}, {37, 39}, {38, 39}, {39, 39}}), Edge::Plane);
    const json pieces = PostJson("/api/identify", {{"generations", 1000}});
    EXPECT_EQ(pieces["kind"], "pieces") << pieces.dump();
    ASSERT_EQ(pieces["pieceCount"], 2) << pieces.dump();
    // Both gliders must carry the same code although they point opposite ways, since a code does
    // not depend on orientation.
    for (const json& p : pieces["pieces"]) {
        EXPECT_EQ(p["code"], "xq4_153") << p.dump();
        EXPECT_EQ(p["period"], 4);
        EXPECT_EQ(std::abs(p["dx"].get<int>()), 1);
        EXPECT_TRUE(p["alone"].get<bool>());
    }
    // The order of the list is not assumed. One glider moves by +1 and the other by -1 in x, so
    // the product is -1 whichever comes first.
    EXPECT_EQ(pieces["pieces"][0]["dx"].get<int>() * pieces["pieces"][1]["dx"].get<int>(), -1) << "opposite ways";
}

// A loopback connection that sends bytes as they are: the requests a browser
// or a hostile client sends that no HTTP library writes.
class RawConnection {
public:
    // Port and address are converted to network byte order, as the socket interface requires. A
    // failure is only recorded in connected_; the constructor does not throw, so a test that
    // depends on the connection asks for it.
    explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The destructor closes the descriptor, so a copy would close it a second time. Tests that
    // keep many connections hold them through unique_ptr.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    bool closed() const { return closed_; }
    const std::string& received() const { return received_; }

    // False once the server no longer takes bytes.
    bool Send(std::string_view bytes) {
        // A socket may take fewer bytes than offered, so the rest is sent again until nothing is
        // left. MSG_NOSIGNAL turns writing to a closed connection into an error code; otherwise
        // the signal would end the whole test program.
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }
    // Closes just the sending direction. The server sees the end of the body, which is how a
    // request without a length ends, and its answer can still be received.
    void FinishSending() { ::shutdown(fd_, SHUT_WR); }

    // Takes what the server sends until it closes the connection.
    void ReceiveUntilClosed() {
        char buffer[65536];
        // Reads until the other side closes; an error counts as closed too. There is no time
        // limit, so a caller relies on the server to end the connection. What arrived before the
        // end stays in received_.
        while (!closed_) {
            const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
            if (got <= 0) closed_ = true;
            if (got > 0) received_.append(buffer, static_cast<std::size_t>(got));
        }
    }

private:
    int fd_;
    bool connected_ = false;
    bool closed_ = false;
    std::string received_;
};

// The status of the first response in what a raw connection received.
int FirstStatus(const std::string& received) {
    // The fixed text before the code is 9 characters long and the code takes the next 3, so at
    // least 12 characters must be there. Anything else, including no answer at all, gives 0.
    if (received.rfind("HTTP/1.1 ", 0) != 0 || received.size() < 12) return 0;
    return std::stoi(received.substr(9, 3));
}

// Writes a body in chunked transfer coding: each piece is preceded by its length in hexadecimal,
// and a piece of length 0 ends the body. 100,000 bytes in pieces of 4096 give 24 pieces marked
// 1000 and a last one of 1696 bytes marked 6a0. The piece size must be above 0, or the loop would
// not advance.
std::string Chunked(const std::string& body, std::size_t chunk) {
    std::string out;
    char size[32];
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        const std::size_t n = std::min(chunk, body.size() - at);
        std::snprintf(size, sizeof(size), "%zx\r\n", n);
        out += size + body.substr(at, n) + "\r\n";
    }
    return out + "0\r\n\r\n";
}

TEST_F(ViewServerTest, NumbersOutsideTheirRangeAreRefusedWithoutTouchingTheEngine) {
    // On the plane no grid bounds the cells, so only the number checks stand between a request and the engine.
    Start(GridOf(kWidth, kHeight, kGlider), Edge::Plane);
    const json before = State();
    struct Case {
        const char* path;
        const char* body;
        const char* says;
    };
    // The rows lie just outside the limits of the types involved. 9007199254740993 is 2^53 + 1,
    // one past the accepted range; 18446744073709551615 fits only an unsigned 64-bit number and
    // would turn into -1 if converted. Numbers with a point or an exponent, even 1.0, are refused
    // for their type.
    const Case cases[] = {
        {"/api/cells", R"({"cells": [[-9223372036854775808, 0, 1]]})", "a cell's x must lie in -2^53..2^53"},
        {"/api/cells", R"({"cells": [[0, 9223372036854775807, 1]]})", "a cell's y must lie in"},
        {"/api/cells", R"({"cells": [[0, 18446744073709551615, 1]]})", "a cell's y must lie in"},
        {"/api/cells", R"({"cells": [[9007199254740993, 0, 1]]})", "a cell's x must lie in"},
        {"/api/cells", R"({"cells": [[1e300, 0, 1]]})", "a cell's x has the wrong type"},
        {"/api/cells", R"({"cells": [[0, 0, 18446744073709551615]]})", "a cell's state must lie in"},
        {"/api/cells", R"({"cells": [[0, 0, 1.0]]})", "a cell's state has the wrong type"},
        {"/api/edit", R"({"op": "clear", "rect": {"x": -9223372036854775808, "y": 0, "width": 2, "height": 2}})",
         "field x must lie in"},
        {"/api/edit", R"({"op": "fill", "rect": {"x": 9007199254740992, "y": 0, "width": 9223372036854775807, "height": 2}})",
         "field width must lie in 1..2^53"},
        {"/api/edit", R"({"op": "fill", "rect": {"x": 0, "y": 0, "width": 2, "height": 2}, "state": 1e9})",
         "field state has the wrong type"},
        {"/api/step", R"({"generations": 18446744073709551615})", "field generations must lie in 1..2^40"},
        {"/api/run", R"({"steps": -9223372036854775808})", "field steps must lie in 1..2^40"},
        {"/api/run", R"({"generationsPerFrame": 18446744073709551615})", "field generationsPerFrame must lie in"},
        {"/api/goto", R"({"generation": 1e20})", "field generation has the wrong type"},
        {"/api/identify", R"({"generations": 9223372036854775808})", "field generations must lie in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        const auto res = Post(c.path, c.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        EXPECT_NE(json::parse(res->body).value("error", "").find(c.says), std::string::npos) << res->body;
    }
    const json after = State();
    EXPECT_EQ(after["population"], before["population"]);
    EXPECT_EQ(after["bounds"], before["bounds"]);
    // A refused request must not leave an undo step behind either, so that field is compared along
    // with the cells.
    EXPECT_EQ(after["undo"], before["undo"]);
}

// A request head with another method and path.
std::string Retarget(const std::string& head, const std::string& methodAndPath) {
    // Keeps the text from the protocol version onwards, so all the header lines stay as they were
    // and just the first line gets another method and path.
    return methodAndPath + head.substr(head.find(" HTTP/1.1"));
}

TEST_F(ViewServerTest, BodiesAreCappedHoweverTheyArrive) {
    Start(Soup());  // a limit of 64 KiB
    const std::string port = std::to_string(port_);
    // The head stops before the blank line that would end it, so each case can add its own framing
    // headers. Asking for the connection to be closed is what lets ReceiveUntilClosed return after
    // an accepted request.
    const std::string head = "POST /api/pattern?name=p.cells HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" +
                             kPageHeader + ": 1\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
    const std::string big(100000, 'O');
    const std::string small = "O\n";
    struct Case {
        const char* framing;
        std::string request;
        bool finish;  // the body ends where the sender stops sending
        int status;
    };
    // The body of 100,000 bytes is over the limit of 65,536 in each way of sending it. The
    // compressed one is small on the wire and passes the limit only when inflated, so counting
    // received bytes would not be enough. Two requests have no end at all: a chunk size line and a
    // header line that just go on.
    const Case cases[] = {
        {"declared length", head + "Content-Length: 100000\r\n\r\n" + big, false, 413},
        {"chunks", head + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(big, 4096), false, 413},
        {"chunks of a byte", head + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(big, 1), false, 413},
        {"no length", head + "\r\n" + big, true, 413},
        {"compressed", head + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(Gzip(big).size()) +
                           "\r\n\r\n" + Gzip(big), false, 413},
        {"a chunk size line without end", head + "Transfer-Encoding: chunked\r\n\r\n1" + std::string(200000, '0'), false, 413},
        {"headers without end", head + "X-Long: " + std::string((std::size_t{1} << 20) + 100000, 'a'), false, 431},
        // Where no route takes a body, or no method does.
        {"compressed, to a page that takes none", Retarget(head, "POST /api/frame") + "Content-Encoding: gzip\r\nContent-Length: " +
                                                     std::to_string(Gzip(big).size()) + "\r\n\r\n" + Gzip(big), false, 413},
        {"compressed, put", Retarget(head, "PUT /api/pattern") + "Content-Encoding: gzip\r\nContent-Length: " +
                                std::to_string(Gzip(big).size()) + "\r\n\r\n" + Gzip(big), false, 405},
        // Within the limit, each framing is read as the same file.
        {"small, in chunks", head + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(small, 1), false, 200},
        {"small, compressed", head + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(Gzip(small).size()) +
                                  "\r\n\r\n" + Gzip(small), false, 200},
        {"small, no length", head + "\r\n" + small, true, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.framing);
        RawConnection connection(port_);
        ASSERT_TRUE(connection.connected());
        // The result is not checked, because the server may refuse and close before it has taken
        // the whole request. The answer it gives is what counts.
        connection.Send(c.request);
        if (c.finish) connection.FinishSending();
        connection.ReceiveUntilClosed();
        EXPECT_EQ(FirstStatus(connection.received()), c.status) << connection.received().substr(0, 300);
        if (c.status == 413) {
            EXPECT_NE(connection.received().find("limit of"), std::string::npos);
        }
        if (c.status == 200) {
            // The file is a single letter O and a line end, so one live cell shows that the body
            // was decoded correctly in that framing.
            EXPECT_EQ(State()["population"], 1);
        }
    }
}

TEST_F(ViewServerTest, ARefusedRequestsBodyIsNeverReadAsARequest) {
    Start(Soup());
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    // This is a complete, valid request that would set cell (0, 0) to state 200. Its body is 24
    // characters of JSON and a line end, which makes the 26 bytes it declares.
    const std::string inner = "POST /api/cells HTTP/1.1\r\n" + host + kPageHeader +
                              ": 1\r\nContent-Type: application/json\r\nContent-Length: 26\r\n\r\n" +
                              R"({"cells": [[0, 0, 200]]})" + "\r\n";
    // What a foreign page's form may post: refused for its Origin, or for lacking the page's header.
    const std::string refusals[] = {
        "POST /api/step HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\nContent-Type: text/plain\r\n",
        "POST /api/step HTTP/1.1\r\n" + host + "Content-Type: text/plain\r\n",
    };
    for (const std::string& refused : refusals) {
        SCOPED_TRACE(refused);
        RawConnection connection(port_);
        // The outer request declares the inner one as its body. If the server refused the outer
        // one but kept the connection open without discarding those bytes, it would read them as
        // the next request.
        connection.Send(refused + "Content-Length: " + std::to_string(inner.size()) + "\r\n\r\n" + inner);
        connection.ReceiveUntilClosed();
        EXPECT_EQ(FirstStatus(connection.received()), 403);
        EXPECT_TRUE(connection.closed());
        // The search starts at position 1 to step over the first status line, so a match would be
        // the start of another answer.
        EXPECT_EQ(connection.received().find("HTTP/1.1", 1), std::string::npos) << "a second response";
    }
    EXPECT_EQ(AllCells(), Soup());
}

TEST_F(ViewServerTest, RefusesWhatAnotherSitesPageCanMakeTheBrowserSend) {
    Start(Soup());
    // The usual client adds the page's header by default. This one does not, so the headers in the
    // table are the only ones that speak for the caller.
    httplib::Client bare("127.0.0.1", port_);  // without the page's header
    bare.set_read_timeout(60, 0);
    const std::string picture = "/api/export.gif?x=0&y=0&scale=1&width=8&height=8&px=1&generations=2";
    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
    };
    const Case cases[] = {
        {"an <img> of another site", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "no-cors"}}, 403},
        {"an <img> of a browser that does not say", {}, 403},
        {"another local site, even with the header", {{"Sec-Fetch-Site", "same-site"}, {kPageHeader, "1"}}, 403},
        {"another site, even with the header", {{"Sec-Fetch-Site", "CROSS-SITE"}, {kPageHeader, "1"}}, 403},
        {"the page", {{"Sec-Fetch-Site", "same-origin"}, {kPageHeader, "1"}}, 200},
        {"the address bar", {{"Sec-Fetch-Site", "none"}, {kPageHeader, "1"}}, 200},
        {"a script or the tests", {{kPageHeader, "1"}}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is tried on a call that has to compute a picture, on one that just reads, and
        // then on one that changes the session, because all three must be guarded alike.
        for (const std::string& path : {picture, std::string("/api/state")}) {
            const auto res = bare.Get(path.c_str(), c.headers);
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, c.status) << path;
        }
        const auto step = bare.Post("/api/step", c.headers, "{}", "application/json");
        ASSERT_TRUE(step);
        EXPECT_EQ(step->status, c.status);
    }
    // A link from elsewhere still opens the page, which computes nothing.
    const auto page = bare.Get("/", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}});
    // The start page is open to a navigation from another site even without the page's header. Its
    // calls are checked separately, as shown above.
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
}

TEST_F(ViewServerTest, SlowClientsAreCutOffAndDoNotLockThePageOut) {
    // Time for a request is cut to one second here, so that a hundred unfinished ones can be
    // waited for.
    Start(Soup(), Edge::Torus, 1 << 16, std::chrono::seconds(1));
    // More than the server has threads, each sending its header lines and never the end of them.
    const std::string begin = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    std::vector<std::unique_ptr<RawConnection>> slow;
    // The requests stop in the middle of their header lines, with no blank line to end them, and
    // the connections stay open in the vector. Each of them holds the server's attention until its
    // time runs out.
    for (int i = 0; i < 100; ++i) {
        slow.push_back(std::make_unique<RawConnection>(port_));
        ASSERT_TRUE(slow.back()->connected());
        slow.back()->Send(begin);
    }
    std::atomic<int> pageStatus{0};
    // The page's request runs while all the slow connections are open. A missing answer is
    // recorded as -1, which differs from the 0 the variable starts with.
    std::thread page([&] {
        const auto res = client_->Get("/api/state");
        pageStatus = res ? res->status : -1;
    });
    // The page is answered while they hold on; a line more after that buys
    // them nothing: each is cut off (a server that never cuts them off
    // leaves this test to the test runner's timeout).
    page.join();
    std::size_t open = 0;
    for (auto& c : slow) {
        // The extra line may fail to go out if the server has already closed; that is fine, and
        // the result is ignored.
        c->Send("X-Slow: 1\r\n");
        c->ReceiveUntilClosed();
        if (!c->closed()) ++open;
    }
    EXPECT_EQ(open, 0u) << "slow clients still held on";
    EXPECT_EQ(pageStatus, 200);
    for (auto& c : slow) {
        const int status = FirstStatus(c->received());
        // A client that was cut off either gets the timeout status or sees the connection close
        // with no answer, which FirstStatus reports as 0.
        EXPECT_TRUE(status == 408 || status == 0) << c->received().substr(0, 200);
    }
    // The server serves on.
    EXPECT_EQ(State()["generation"], 0);
}

TEST_F(ViewServerTest, GzipdUploadsInflateWithinTheMemoryBudget) {
    Start(Soup());
    // The smaller budget applies until the end of the test, when the object goes out of scope.
    const ScopedMemoryBudget budget(std::uint64_t{4} << 20);  // a pattern's text: at most 1 MiB
    // Two mebibytes of line ends compress to very little, so the upload stays below the 64 KiB
    // body limit. The refusal can then come only from the size after inflating, which the message
    // has to say.
    const std::string lineEnds = "x = 3, y = 3\n" + std::string(std::size_t{2} << 20, '\n') + "bo$2bo$3o!\n";
    for (const char* path : {"/api/pattern?name=b.rle.gz", "/api/paste?x=0&y=0&name=b.rle.gz"}) {
        SCOPED_TRACE(path);
        const json refused = PostText(path, Gzip(lineEnds), 413);
        EXPECT_NE(refused.value("error", "").find("inflates to more than 1 MiB"), std::string::npos) << refused;
    }
    EXPECT_EQ(State()["generation"], 0);
    // The same kind of file with a thousand line ends is accepted under the same budget, so it is
    // the inflated size and not the compression that was refused.
    PostText("/api/pattern?name=g.rle.gz", Gzip("x = 3, y = 3\n" + std::string(1000, '\n') + "bo$2bo$3o!\n"));
}

// Uses the default server options rather than the small body limit of the other tests. The file is
// saved and then posted back, so the defaults must admit what the server itself produces for a
// 2048x2048 grid.
TEST(ViewServerLimits, ThePageOpensWhatItSavesOfALargeGrid) {
    constexpr int kSide = 2048;
    std::mt19937 random(2);
    Grid soup(kSide, kSide);
    // Half the cells are live with states 1..255 in random order. There are few runs for RLE to
    // shorten, which pushes the saved file above 4 MiB.
    for (auto& c : soup.cells) c = random() % 2 ? static_cast<std::uint8_t>(1 + random() % 255) : 0;
    SessionConfig config;
    config.pluginDirs = {PluginDir()};
    config.rule = "juniper";
    config.start = {soup, 0, 0, 0, nullptr};
    config.width = kSide;
    config.height = kSide;
    ViewSession session(std::move(config));
    ViewServer server(session, ServerOptions{});
    const int port = server.Bind();
    std::thread serving([&] { server.Serve(); });
    const auto client = PageClient(port);
    const auto saved = client->Get("/api/pattern");
    ASSERT_TRUE(saved);
    EXPECT_GT(saved->body.size(), std::size_t{4} << 20);
    const auto opened = client->Post("/api/pattern", saved->body, "application/octet-stream");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 200) << opened->body.substr(0, 200);
    // The session started with the same grid, so this shows that opening the large file left
    // exactly the saved cells.
    EXPECT_EQ(session.State().snapshot->cells, soup);
    server.Stop();
    serving.join();
}

// A start near the largest generation number runs up to it and stops
// there with the reason shown, by a step and by the runner alike: the
// server runs on.
TEST(ViewSessionLimits, TheLastGenerationNumberStopsTheRunNotTheServer) {
    Grid blinker(8, 8);
    blinker.at(2, 3) = blinker.at(3, 3) = blinker.at(4, 3) = 1;
    SessionConfig config;
    config.pluginDirs = {PluginDir()};
    config.rule = "juniper";
    // Five generations remain before the largest number a signed 64-bit counter can hold. The
    // first call below uses two of them and the runner the last three.
    config.start = {blinker, 0, 0, INT64_MAX - 5, nullptr};
    config.width = config.height = 8;
    ViewSession session(std::move(config));
    EXPECT_EQ(session.Step(2, 10), 2);
    RunSettings run;
    run.running = true;
    run.framesPerSecond = 0;
    session.SetRun(run);
    auto state = session.State();
    // Waits for changes rather than sleeping: each call names the version last seen and lasts up
    // to 100 ms. With 500 rounds the wait ends after about 50 seconds at most.
    for (int i = 0; i < 500 && state.run.running; ++i) {
        state = session.WaitForChange(state.version, std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(state.run.running);
    EXPECT_EQ(state.snapshot->generation, INT64_MAX);
    EXPECT_NE(state.error.find("would pass generation 9223372036854775807"), std::string::npos) << state.error;
    // At the last generation a step does nothing and returns 0, the number of generations done;
    // the session stays usable and keeps its generation.
    EXPECT_EQ(session.Step(1, 10), 0);
    EXPECT_EQ(session.State().snapshot->generation, INT64_MAX);
}

// A session served on a free loopback port, configured by the test.
struct Served {
    // The server takes a reference to the session, so the session is built first. The thread
    // starts in the body, when both are complete and the port is known.
    explicit Served(SessionConfig config) : session(std::move(config)), server(session, ServerOptions{}) {
        port = server.Bind();
        serving = std::thread([this] { server.Serve(); });
        client = PageClient(port);
    }
    // Runs before any member is destroyed: the thread must have left Serve while session and
    // server still exist, and destroying a thread that was not joined would end the program.
    ~Served() {
        server.Stop();
        serving.join();
    }
    // Opens a text as a file and returns the parsed answer, or a null value when no answer came.
    // The expected status is passed in, so refusals can be opened too.
    json Open(const std::string& text, int status = 200) {
        const auto res = client->Post("/api/pattern", text, "application/octet-stream");
        EXPECT_TRUE(res);
        if (!res) return {};
        EXPECT_EQ(res->status, status) << text << ": " << res->body;
        return json::parse(res->body);
    }

    // Members are built in this order and destroyed in reverse, so the session must stay above the
    // server that refers to it.
    ViewSession session;
    ViewServer server;
    int port = 0;
    std::thread serving;
    std::unique_ptr<httplib::Client> client;
};

// An empty grid of the usual size with no edge given. Since keepEdge is not set, an opened file
// may move the session to another grid or to the plane.
SessionConfig TorusConfig(const std::string& rule = "juniper") {
    SessionConfig config;
    config.pluginDirs = {PluginDir()};
    config.rule = rule;
    config.start = {Grid(kWidth, kHeight), 0, 0, 0, nullptr};
    config.width = kWidth;
    config.height = kHeight;
    return config;
}

// Without --edge a file opens where grove run would run it: on the grid its
// rule line names, else on the plane for a rule that keeps empty space
// empty (however small the grid before), else on a torus it fits, said so.
TEST(ViewFiles, OpenWhereGroveRunWouldRunThem) {
    Served view(TorusConfig());
    json opened = view.Open("x = 300, y = 3\n300o!\n");
    EXPECT_EQ(opened["edge"], "plane");
    EXPECT_EQ(opened["population"], 300);
    // The header declares three rows, but the bounds cover the live cells alone, so the height is
    // 1. The 300 cells would not fit the 48x40 grid the session had before.
    EXPECT_EQ(opened["bounds"], json({{"x", 0}, {"y", 0}, {"width", 300}, {"height", 1}}));

    opened = view.Open("x = 3, y = 3, rule = B3/S23:T20,10\nbo$2bo$3o!\n");
    EXPECT_EQ(opened["edge"], "torus");
    EXPECT_EQ(opened["extent"], json({{"x", 0}, {"y", 0}, {"width", 20}, {"height", 10}}));
    EXPECT_EQ(opened["rule"], "juniper");
    // Undo goes back to the plane and its cells.
    EXPECT_EQ(view.client->Post("/api/undo", "", "application/json")->status, 200);
    // Undoing the opening brings back the edge as well as the cells, since the file had changed
    // both.
    EXPECT_EQ(view.session.State().snapshot->edge, Edge::Plane);
    EXPECT_EQ(view.session.State().snapshot->population, 300);

    // Births on no neighbours would fill the plane at once: the rule runs
    // there as grove run runs it, on the complement of a live sea.
    opened = view.Open("x = 3, y = 1, rule = B0/S8\n3o!\n");
    EXPECT_EQ(opened["rule"], "B0/S8");
    EXPECT_EQ(opened["edge"], "plane");
    // Three generations let the background change as well, so the count shows that cells are still
    // counted against that background and remain finite.
    const auto stepped = view.client->Post("/api/step", R"({"generations": 3})", "application/json");
    ASSERT_TRUE(stepped && stepped->status == 200);
    EXPECT_EQ(json::parse(stepped->body)["population"], 63);  // as the outside simulator counts

    // A grid the file cannot fit in is refused, and changes nothing.
    view.Open("x = 30, y = 3, rule = B3/S23:T20,10\n30o!\n", 400);
    // The refused file named another rule too. The rule is still the one from the file before, so
    // nothing of the refused file was taken.
    EXPECT_EQ(view.session.State().rule, "B0/S8");
}

TEST(ViewFiles, GivenAnEdgeFilesKeepIt) {
    SessionConfig config = TorusConfig();
    config.keepEdge = true;
    Served view(std::move(config));
    const json opened = view.Open("x = 3, y = 3, rule = B3/S23:T20,10\nbo$2bo$3o!\n");
    EXPECT_EQ(opened["edge"], "torus");
    EXPECT_EQ(opened["extent"]["width"], kWidth);
    // The row is 300 cells wide and the grid 48. With the edge kept, the session may not move to
    // the plane, so the file is refused and the message says what the user can do.
    EXPECT_NE(view.Open("x = 300, y = 3\n300o!\n", 400)["error"].get<std::string>().find("make the grid larger"),
              std::string::npos);
}

// Two gliders 10^6 cells apart: the view holds, steps, draws, saves and
// undoes them at the cost of their ten cells, with a budget far below their box.
TEST(ViewFiles, ThePlaneHoldsCellsFarApartAtTheCostOfTheCells) {
    SessionConfig config = TorusConfig();
    // The limit is 65,536 cells, while the box around both gliders has about 10^12. The pattern
    // can be complete in a snapshot only if it is kept as a list of its cells.
    config.snapshotCells = 1 << 16;
    Served view(std::move(config));
    const std::string gliders = "#Life 1.06\n1 0\n2 1\n0 2\n1 2\n2 2\n1000001 1000000\n1000002 1000001\n"
                                "1000000 1000002\n1000001 1000002\n1000002 1000002\n";
    const json opened = view.Open(gliders);
    EXPECT_EQ(opened["edge"], "plane");
    EXPECT_EQ(opened["population"], 10);
    EXPECT_EQ(opened["bounds"], json({{"x", 0}, {"y", 0}, {"width", 1000003}, {"height", 1000003}}));
    auto snapshot = view.session.State().snapshot;
    ASSERT_TRUE(snapshot->complete && snapshot->pattern);
    // The dense grid stays empty when the snapshot holds a sparse pattern. Code that reads a
    // snapshot has to look at which of the two is filled.
    EXPECT_TRUE(snapshot->cells.cells.empty());
    // At 16,384 cells a pixel, 64 pixels cover 1,048,576 cells each way, which takes in both
    // gliders.
    const ViewRect whole{0, 0, 1 << 14, 64, 64};
    std::vector<std::uint8_t> pixels(64 * 64, 0);
    view.session.Sample(*snapshot, whole, pixels.data());
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), 64 * 64 - 2);
    // The far glider begins at 1,000,000, and 1,000,000 / 16,384 is a little over 61, so it falls
    // into pixel 61 both ways. Each glider lights one pixel, hence the two non-zero pixels above.
    EXPECT_EQ(pixels[61 * 64 + 61], 1);

    view.session.Step(4, 10);
    snapshot = view.session.State().snapshot;
    EXPECT_EQ(snapshot->population, 10);
    // In 4 generations both gliders have moved by (1, 1), so the box moves by one and keeps its
    // size.
    EXPECT_EQ(snapshot->live, (CellRect{1, 1, 1000003, 1000003}));
    EXPECT_EQ(view.session.Back(), 3);
    EXPECT_EQ(view.session.State().snapshot->population, 10);
    // Saved, the file opens again as the same cells where they were.
    const SparsePattern saved = ReadRle(view.session.SavePattern().text);
    EXPECT_EQ(saved.Population(), 10);
    EXPECT_EQ(view.session.Copy({1000000, 1000000, 5, 5}).find("x = 5, y = 5"), 0u);
    // Stepping and going back are not undo steps. The one change so far is the opening of the
    // file, so a single undo returns to the torus the session began with.
    view.session.Undo();
    EXPECT_EQ(view.session.State().snapshot->edge, Edge::Torus);
}

// Blocks every 10 cells round the edge of a side-by-side square, and a lone
// block every 700 cells inside: few cells over a vast box.
SparsePattern OutlineOfBlocks(std::int64_t side) {
    // Top and left side both begin with the corner (0, 0). Collecting the corners in a set removes
    // the duplicate before the cells are added, so each block is added once.
    SparsePattern outline;
    std::set<std::pair<std::int64_t, std::int64_t>> corners;
    for (std::int64_t i = 0; i + 2 <= side; i += 10) {
        for (const auto& corner : {std::pair{i, std::int64_t{0}}, {i, side - 2}, {std::int64_t{0}, i}, {side - 2, i}}) {
            corners.insert(corner);
        }
    }
    for (std::int64_t y = 350; y + 2 < side; y += 700) {
        for (std::int64_t x = 350; x + 2 < side; x += 700) corners.insert({x, y});
    }
    for (const auto& [x, y] : corners) {
        // Each call adds a run of two cells of state 1; the two rows together make a 2x2 block,
        // which does not change from one generation to the next.
        outline.Add(x, y, 2, 1);
        outline.Add(x, y + 1, 2, 1);
    }
    return outline;
}

// Reads from the proc file system the most physical memory the process has used so far, in KiB.
// The number is parsed after the 6 characters of the label; conversion skips the blanks and stops
// at the unit. It gives -1 when there is no such line, so the process must still be running when
// this is called.
std::int64_t PeakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6));
    }
    return -1;
}

// The program itself on a 20000x20000 outline: its memory follows the cells,
// from reading the file to drawing the whole of it zoomed out.
TEST(ViewMemory, ASpreadOutFileCostsItsCellsNotItsBox) {
    namespace fs = std::filesystem;
    const fs::path file = fs::temp_directory_path() / ("grove-view-outline-" + std::to_string(getpid()) + ".rle");
    const SparsePattern outline = OutlineOfBlocks(20000);
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before the program is started on it.
    std::ofstream(file) << WriteRle(outline, {0, 0, 20000, 20000}, "B3/S23");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the writing end of the pipe, and the child gives up the
    // reading end, which stays with the test.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = kGroveProgram, command = "view", patternFlag = "--pattern", path = file.string(),
                noBrowser = "--no-browser", portFlag = "--port", port = "0";
    // The argument list needs writable characters, so each argument is a named string that
    // outlives the call, and the list ends with a null pointer. Port 0 again asks for a free port.
    char* argv[] = {program.data(), command.data(), patternFlag.data(), path.data(), noBrowser.data(),
                    portFlag.data(), port.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, kGroveProgram, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The test must give up its own copy of the writing end. Otherwise, if the program ended
    // early, the loop below would wait for ever instead of seeing the end of the output.
    close(out[1]);
    // The first line names the address once it serves.
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    const auto at = line.find("http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << line;
    // The text searched for is 17 characters long, so the port number starts right after it.
    // Conversion stops at the first character that is not a digit.
    const int served = std::stoi(line.substr(at + 17));
    const std::int64_t openedKiB = PeakKiB(pid);
    const auto client = PageClient(served);
    // 313 pixels of 64 cells are 20,032 cells, just enough for the whole outline.
    const ViewRect zoomedOut{0, 0, 64, 313, 313};
    const auto res = client->Get("/api/frame?x=0&y=0&scale=64&width=313&height=313");
    ASSERT_TRUE(res && res->status == 200);
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(res->body[static_cast<std::size_t>(i)])) << (8 * i);
    const std::string pixels = res->body.substr(4 + length);
    // Since this is a peak, it includes the reading of the file as well as the drawing. Both
    // figures have to be taken before the process is told to end.
    const std::int64_t drawnKiB = PeakKiB(pid);
    kill(pid, SIGINT);
    // Collects the ended child, so that it does not linger in the process table; after this the
    // file it was reading can be removed.
    waitpid(pid, nullptr, 0);
    close(out[0]);
    fs::remove(file);

    const std::vector<std::uint8_t> got(pixels.begin(), pixels.end());
    std::vector<std::uint8_t> expected(static_cast<std::size_t>(zoomedOut.width * zoomedOut.height), 0);
    SampleView(outline, zoomedOut, expected.data());
    EXPECT_EQ(got, expected);
    // Each border pixel of the 313x313 picture is lit, 4 x 312 of them, because blocks stand 10
    // cells apart and a pixel covers 64. Inside, blocks stand from 350 to 19,950 in steps of 700,
    // 29 each way, and each falls into a pixel of its own.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), 1), 4 * 312 + 29 * 29);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's shadow memory is not the program's
    // The limit is 100 MiB, given in KiB. One byte for each cell of the box would already take
    // 400,000,000 bytes, so a dense copy made anywhere on the way would break it.
    EXPECT_LT(openedKiB, 100 << 10);
    EXPECT_LT(drawnKiB, 100 << 10);
#else
    (void)openedKiB;
    (void)drawnKiB;
#endif
}

// A plane pattern whose box passes the budget is kept as its cells, which
// the legend counts.
TEST(ViewLegend, ASpreadOutPatternIsCountedFromItsCells) {
    // Two blocks of states 1 and 3 in opposite corners of a box of 1002 x 1002 cells, 1,004,004 in
    // all, against a limit of 65,536. The dense grid is used just to describe the start.
    Grid far(1002, 1002);
    for (const auto& [x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
        far.at(x, y) = 1;
        far.at(1000 + x, 1000 + y) = 3;
    }
    SessionConfig config;
    config.pluginDirs = {PluginDir()};
    config.rule = "juniper";
    config.start = {far, -500, -500, 0, nullptr};
    config.edge = Edge::Plane;
    config.snapshotCells = 1 << 16;
    ViewSession session(std::move(config));
    // Looks at the start and again after one step, so the counts are checked both for the pattern
    // as given and for one that came out of the engine. Blocks stand still, so the same numbers
    // hold both times.
    for (int step = 0; step < 2; ++step) {
        const auto snapshot = session.State().snapshot;
        ASSERT_TRUE(snapshot->complete);
        EXPECT_EQ(snapshot->Counts()[1], 4);
        EXPECT_EQ(snapshot->Counts()[3], 4);
        EXPECT_EQ(snapshot->population, 8);
        session.Step(1, 10);
    }
}

// The page and the view's pictures take a rule's colours from the place
// PNG and GIF output take them.
TEST(ViewServerLooks, AManifestsColoursAndNamesReachThePageAndItsPictures) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("grove-view-looks-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The plug-in is copied under a new name, and the description beside it has the same stem, so
    // the colours apply to the copy and the real juniper stays as it is.
    fs::copy_file(test::FindPlugin("juniper").path, dir / "tinted.so", fs::copy_options::overwrite_existing);
    std::ofstream(dir / "tinted.json") << R"({"reads_generation": false, "quiescent": true,
        "state_colours": {"0": "#102030", "1": "#ff0000"}, "state_names": {"1": "alive"}})";
    Grid block(4, 4);
    for (const auto& [x, y] : {std::pair{1, 1}, {2, 1}, {1, 2}, {2, 2}}) block.at(x, y) = 1;
    SessionConfig config;
    config.pluginDirs = {dir.string()};
    config.rule = "tinted";
    config.start = {block, 0, 0, 0, nullptr};
    config.width = config.height = 4;
    ViewSession session(std::move(config));
    ViewServer server(session, ServerOptions{});
    const int port = server.Bind();
    std::thread serving([&] { server.Serve(); });
    // A failed ASSERT returns from the test at once. This object is declared after the server and
    // the thread, so it is destroyed before them, and the server is stopped and the thread joined
    // on each way out.
    struct Stopper {
        ViewServer& server;
        std::thread& serving;
        ~Stopper() {
            server.Stop();
            serving.join();
        }
    } stopper{server, serving};
    const auto client = PageClient(port);
    const json info = json::parse(client->Get("/api/info")->body);
    // Beside it in the list: the rule files of the rules folders.
    const auto& rules = info["rules"];
    const auto named = std::find_if(rules.begin(), rules.end(), [](const json& r) { return r["name"] == "tinted"; });
    // The result is checked before it is used, since the list may lack the rule, and reading
    // through the end position would be undefined.
    ASSERT_NE(named, rules.end()) << rules.dump();
    const json& rule = *named;
    EXPECT_EQ(rule["palette"][0], json({0x10, 0x20, 0x30}));
    EXPECT_EQ(rule["palette"][1], json({0xff, 0, 0}));
    // The description gives no colour for state 2, so the default palette fills it in: a rule may
    // name colours for some of its states.
    EXPECT_EQ(rule["palette"][2], json({StatePalette()[2].r, StatePalette()[2].g, StatePalette()[2].b}));
    EXPECT_EQ(rule["states"]["1"]["name"], "alive");
    const auto png = client->Get("/api/export.png?x=0&y=0&scale=1&width=4&height=4&px=1");
    ASSERT_TRUE(png && png->status == 200);
    const test::RgbPixels pixels = test::PngPixels(png->body);
    // With scale 1 and one pixel per cell, picture coordinates are cell coordinates. (0, 0) is an
    // empty cell and (1, 1) belongs to the block.
    EXPECT_EQ(test::Hex(pixels.At(0, 0)), "#102030");
    EXPECT_EQ(test::Hex(pixels.At(1, 1)), "#ff0000");
    const auto gif = client->Get("/api/export.gif?x=0&y=0&scale=1&width=4&height=4&px=1&generations=1");
    ASSERT_TRUE(gif && gif->status == 200);
    // Colours in a GIF are looked up by number, and entry 1 of its colour table must hold the
    // colour of state 1.
    EXPECT_EQ(test::Hex(test::GifColour(gif->body, 1)), "#ff0000");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace grove
