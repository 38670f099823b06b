// The census's parts: names of hand-made objects, splitting, escaping
// spaceships, symmetric soups, tallies and their files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "census/bit_soup.h"
#include "census/census.h"
#include "census/code.h"
#include "census/names.h"
#include "census/report.h"
#include "census/growth.h"
#include "census/settle.h"
#include "census/soups.h"
#include "rule/loaded_rule.h"
#include "test_support.h"

namespace grove::test {
namespace {

using namespace grove::census;

// Rows of '.' (0), 'o' (1) or a digit (that state), top-left at (x, y).
Cells Pattern(const std::vector<std::string>& rows, std::int64_t x = 0, std::int64_t y = 0) {
    // x grows to the right and y downwards, so the character in column c of row r lands at (x + c,
    // y + r).
    Cells cells;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const char ch = rows[r][c];
            // '3' gives 3; '.', '0' and any other character give 0 and add no cell, so the list
            // holds live cells alone.
            const int state = ch == 'o' ? 1 : ch >= '1' && ch <= '9' ? ch - '0' : 0;
            if (state != 0) cells.push_back({x + static_cast<std::int64_t>(c), y + static_cast<std::int64_t>(r),
                                             static_cast<std::uint8_t>(state)});
        }
    }
    // Sorted by the same order as the census code's own lists, so that == can compare this with
    // what DecodeCode returns.
    std::sort(cells.begin(), cells.end(), RowMajor);
    return cells;
}

// a is a copy, so the caller's list stays as it was. Sorting again is needed because cells of b
// may belong between those of a. Duplicates are not removed: the two patterns must not overlap.
Cells Join(Cells a, const Cells& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end(), RowMajor);
    return a;
}

// The plug-in is loaded once for the whole suite and shared through a static pointer, which Ref()
// dereferences; it is valid only between SetUpTestSuite and TearDownTestSuite. Codes() is the path
// most tests take: cells go through a fresh SoupRunner and come back as the codes of the objects
// they settle into.
class Census : public testing::Test {
protected:
    static void SetUpTestSuite() { juniper_ = new LoadedRule(FindPlugin("juniper").path, {}); }
    static void TearDownTestSuite() { delete juniper_; }
    static RuleRef Ref() { return RefOf(*juniper_); }

    // The codes of what cells settle into, sorted.
    static std::vector<std::string> Codes(const Cells& cells, std::vector<FoundObject>* found = nullptr) {
        SoupRunner runner(Ref(), FindRuleSymmetry(Ref(), {1, 2, 3}), SoupLimits{});
        const SoupOutcome out = runner.Run(cells);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns one.
        EXPECT_TRUE(out.settled) << out.behaviour;
        std::vector<std::string> codes;
        for (const auto& o : out.objects) codes.push_back(o.code);
        // Sorting makes comparisons independent of the order in which objects are found. Repeats
        // stay, so two blocks give two entries.
        std::sort(codes.begin(), codes.end());
        // found keeps the runner's order, so its indexes match those of the sorted codes for
        // certain only when there is a single object.
        if (found != nullptr) *found = out.objects;
        return codes;
    }

    static LoadedRule* juniper_;
};
LoadedRule* Census::juniper_ = nullptr;

TEST_F(Census, NamesLifeObjectsAsTheLifeCommunityDoes) {
    const Cells pulsar = Pattern({"..ooo...ooo..", ".............", "o....o.o....o", "o....o.o....o",
                                  "o....o.o....o", "..ooo...ooo..", ".............", "..ooo...ooo..",
                                  "o....o.o....o", "o....o.o....o", "o....o.o....o", ".............",
                                  "..ooo...ooo.."});
    struct Case {
        const char* name;
        Cells cells;
        const char* code;
        ObjectClass cls;
        std::int64_t period;
    };
    // The prefix gives the kind, followed by the cell count for a still life and the period for
    // the others. After the underscore a character holds a column of cells as bits: 33 is two
    // columns of two cells, and 696 is the beehive's 0110, 1001, 0110. The blinker is given as a
    // row yet named 7, one column of three, so the code does not depend on how the object lies.
    const std::vector<Case> cases{
        {"block", Pattern({"oo", "oo"}), "xs4_33", ObjectClass::StillLife, 1},
        {"blinker", Pattern({"ooo"}), "xp2_7", ObjectClass::Oscillator, 2},
        {"beehive", Pattern({".oo.", "o..o", ".oo."}), "xs6_696", ObjectClass::StillLife, 1},
        {"glider", Pattern({".o.", "..o", "ooo"}), "xq4_153", ObjectClass::Spaceship, 4},
        {"LWSS", Pattern({".o..o", "o....", "o...o", "oooo."}), "xq4_6frc", ObjectClass::Spaceship, 4},
        {"pulsar", pulsar, "xp3_co9nas0san9oczgoldlo0oldlogz1047210127401", ObjectClass::Oscillator, 3},
    };
    for (const Case& c : cases) {
        std::vector<FoundObject> found;
        EXPECT_EQ(Codes(c.cells, &found), std::vector<std::string>{c.code}) << c.name;
        // The comparison above has already failed if there is not exactly one object; this keeps
        // found[0] from reading an empty list.
        if (found.size() != 1) continue;
        EXPECT_EQ(found[0].cls, c.cls) << c.name;
        EXPECT_EQ(found[0].period, c.period) << c.name;
        // Every code opens: its cells are the object again.
        EXPECT_EQ(Codes(DecodeCode(c.code)), std::vector<std::string>{c.code}) << c.name;
    }
}

TEST_F(Census, ObjectsOfManyStatesGetCodesThatDecodeBack) {
    // Under juniper each bit plane lives on its own: a block of 3s is a
    // block in planes 0 and 1; a blinker of 2s is one in plane 1 only.
    const std::vector<std::pair<Cells, std::string>> cases{
        {Pattern({"33", "33"}), "xs4_33-33"},
        {Pattern({"222"}), "xp2_-7"},
        // A beehive of 2s around a block of 1s, sharing two cells (3s).
        {Pattern({".22.", "2112", ".33."}), ""},
    };
    // An empty code means that the name is not fixed and only the way back is checked. The number
    // after xs counts cells, not bits: four cells of state 3 give xs4, although the block appears
    // in both planes.
    for (const auto& [cells, code] : cases) {
        const auto codes = Codes(cells);
        // Fatal, because codes[0] is read below.
        ASSERT_EQ(codes.size(), 1u);
        if (!code.empty()) {
            EXPECT_EQ(codes[0], code);
        }
        // The dash separates bit planes, so a pattern using plane 1 must have one, even where
        // plane 0 is empty as in xp2_-7.
        EXPECT_NE(codes[0].find('-'), std::string::npos);
        EXPECT_EQ(Codes(DecodeCode(codes[0])), codes);
    }
    // Also fixes the position: decoded cells start at (0, 0).
    EXPECT_EQ(DecodeCode("xs4_33-33"), Pattern({"33", "33"}));
    // One fault each: no body, a character outside the alphabet, an unknown prefix, no number, and
    // a y with nothing after it.
    for (const char* bad : {"xs4_", "xs4_33!", "ys4_33", "xs_33", "xs4_y"}) {
        EXPECT_THROW(DecodeCode(bad), std::invalid_argument) << bad;
    }
}

TEST_F(Census, ObjectsApartAreTwoAndObjectsThatInteractAreOne) {
    // The block fills columns 0 and 1. With the second one at x = 3, the empty cells of column 2
    // next to them have 4 or 2 live neighbours, never 3, so nothing is born between them.
    const Cells block = Pattern({"oo", "oo"});
    EXPECT_EQ(Codes(Join(block, Pattern({"oo", "oo"}, 10, 0))), (std::vector<std::string>{"xs4_33", "xs4_33"}));
    // Two blocks one cell apart do not touch each other's cells: two.
    EXPECT_EQ(Codes(Join(block, Pattern({"oo", "oo"}, 3, 0))), (std::vector<std::string>{"xs4_33", "xs4_33"}));
    // The pulsar's quarters lie apart in every phase, yet none lives
    // alone: one object (checked by name with the other Life objects).
    const auto pulsar = Codes(Pattern({"..ooo...ooo..", ".............", "o....o.o....o", "o....o.o....o",
                                       "o....o.o....o", "..ooo...ooo..", ".............", "..ooo...ooo..",
                                       "o....o.o....o", "o....o.o....o", "o....o.o....o", ".............",
                                       "..ooo...ooo.."}));
    EXPECT_EQ(pulsar.size(), 1u);
}

TEST_F(Census, CompoundsComeApartIntoObjectsThatLiveAlone) {
    const std::string pulsar = "xp3_co9nas0san9oczgoldlo0oldlogz1047210127401";
    const Cells pulsarCells = DecodeCode(pulsar);
    const Box box = BoxOf(pulsarCells);
    struct Case {
        const char* name;
        Cells cells;
        std::vector<std::string> parts;
    };
    const std::vector<Case> cases{
        {"two gliders side by side", DecodeCode("xq4_153wkc8"), {"xq4_153", "xq4_153"}},
        {"two gliders one behind the other", DecodeCode("xq4_o8g351z1"), {"xq4_153", "xq4_153"}},
        {"two gliders apart in both directions", DecodeCode("xq4_742gzx321"), {"xq4_153", "xq4_153"}},
        // Three blinkers around a still life that is one object of its own.
        {"blinkers and a still life", DecodeCode("xp2_70gggzey1iu066"), {"xp2_7", "xp2_7", "xp2_7", "xs10_32qr"}},
        {"pulsar and block", DecodeCode(pulsar + "ko"), {pulsar, "xs4_33"}},
        // Period 6 together: the blinker's cells touch the pulsar's.
        {"pulsar and blinker", Join(pulsarCells, Pattern({"ooo"}, box.x1 + 1, box.y0 - 2)), {"xp2_7", pulsar}},
        // Two blocks whose gap cells have four neighbours, never three.
        {"bi-block", Pattern({"oo.oo", "oo.oo"}), {"xs4_33", "xs4_33"}},
        // One still life: each half alone would give birth between them.
        {"xs14_6970796", DecodeCode("xs14_6970796"), {"xs14_6970796"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Codes(c.cells), c.parts) << c.name;
}

// Against a plain flood fill: random scatters of every density, both
// reaches, rows with gaps wider than the reach and cells given in any order.
TEST(CensusGroups, CellsWithinReachShareAGroupNumberedByFirstAppearance) {
    std::uint64_t seed = 12345;
    auto next = [&seed](std::uint64_t range) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::int64_t>((seed >> 33) % range);
    };
    for (const int reach : {1, 2}) {
        for (const std::uint64_t side : {6u, 20u, 60u}) {
            std::vector<Position> positions;
            for (int i = 0; i < 150; ++i) {
                const Position p{next(side) - 1'000'000'000'000, next(side) - 7};
                if (std::find(positions.begin(), positions.end(), p) == positions.end()) positions.push_back(p);
            }
            std::vector<int> expected(positions.size(), -1);
            int groups = 0;
            for (std::size_t i = 0; i < positions.size(); ++i) {
                if (expected[i] >= 0) continue;
                std::vector<std::size_t> todo{i};
                expected[i] = groups;
                while (!todo.empty()) {
                    const std::size_t a = todo.back();
                    todo.pop_back();
                    for (std::size_t b = 0; b < positions.size(); ++b) {
                        const bool near = std::max(std::abs(positions[a].first - positions[b].first),
                                                   std::abs(positions[a].second - positions[b].second)) <= reach;
                        if (near && expected[b] < 0) {
                            expected[b] = groups;
                            todo.push_back(b);
                        }
                    }
                }
                ++groups;
            }
            int count = 0;
            EXPECT_EQ(GroupsWithinReach(positions, reach, count), expected) << "reach " << reach << ", side " << side;
            EXPECT_EQ(count, groups);
        }
    }
}

TEST_F(Census, AnEscapingSpaceshipIsCountedOnce) {
    // A glider flying away from a block, and two gliders flying apart.
    const Cells glider = Pattern({".o.", "..o", "ooo"}, 20, 20);
    std::vector<FoundObject> found;
    // The codes come back sorted, so xq4_153 stands before xs4_33 whichever object was found
    // first.
    EXPECT_EQ(Codes(Join(Pattern({"oo", "oo"}), glider), &found), (std::vector<std::string>{"xq4_153", "xs4_33"}));
    // The same glider turned by 180 degrees and placed on the other side, so it flies up and left
    // while the first flies down and right.
    const Cells back = Pattern({"ooo", "o..", ".o."}, -20, -20);
    EXPECT_EQ(Codes(Join(glider, back)), (std::vector<std::string>{"xq4_153", "xq4_153"}));
}

// SHA-256 of "k_test17", from sha256sum.
constexpr std::array<std::uint8_t, 32> kTest17{
    0xf8, 0xbc, 0x8c, 0x01, 0xc3, 0x7e, 0x55, 0x1f, 0x38, 0x91, 0xf6, 0xb8, 0xac, 0xb9, 0x80, 0xab,
    0xab, 0x96, 0xd4, 0x53, 0xe8, 0x13, 0x6f, 0xb3, 0x47, 0x19, 0x9e, 0x71, 0x44, 0xa4, 0xa5, 0xb7};

TEST_F(Census, SoupIsTheDigestOfSeedAndIndexLaidOutRowByRow) {
    EXPECT_EQ(SoupDigest("k_test", 17), kTest17);
    const Grid soup = MakeCensusSoup(SoupOptions{}, "k_test", 17);
    ASSERT_EQ(std::pair(soup.width, soup.height), std::pair(16, 16));
    // Row y: byte 2y+1 is the left half, byte 2y the right, low bit first.
    Grid expected(16, 16);
    for (int y = 0; y < 16; ++y) {
        const unsigned row = unsigned{kTest17[static_cast<std::size_t>(2 * y + 1)]} |
                             unsigned{kTest17[static_cast<std::size_t>(2 * y)]} << 8;
        for (int x = 0; x < 16; ++x) expected.at(x, y) = static_cast<std::uint8_t>(row >> x & 1);
    }
    EXPECT_EQ(soup, expected);
    // The first two rows by hand: 0xbc 0xf8, then 0x01 0x8c.
    const auto row = [&](int y) {
        std::string r;
        for (int x = 0; x < 16; ++x) r += soup.at(x, y) != 0 ? 'o' : '.';
        return r;
    };
    EXPECT_EQ(row(0), "..oooo.o...ooooo");
    EXPECT_EQ(row(1), "o.........oo...o");
    // Any text is a seed; soups of other shapes draw from the same digest.
    EXPECT_NE(MakeCensusSoup(SoupOptions{}, "k_test", 18), soup);
    EXPECT_NE(MakeCensusSoup(SoupOptions{}, "k_tesT", 17), soup);
    SoupOptions wide;
    wide.width = 20;
    EXPECT_EQ(MakeCensusSoup(wide, "k_test", 17), MakeCensusSoup(wide, "k_test", 17));
    EXPECT_EQ(MakeCensusSoup(wide, "k_test", 17).width, 20);
}

TEST_F(Census, OlderCensusesKeepTheirNumericSeedsAndGenerator) {
    SoupOptions legacy;
    legacy.generator = SoupGenerator::Legacy;
    const Grid a = MakeCensusSoup(legacy, "7", 3);
    EXPECT_EQ(a, MakeCensusSoup(legacy, "7", 3));
    EXPECT_NE(a, MakeCensusSoup(legacy, "7", 4));
    EXPECT_NE(a, MakeCensusSoup(SoupOptions{}, "7", 3));
    EXPECT_THROW(MakeCensusSoup(legacy, "k_test", 3), std::invalid_argument);
    // A file without soups_from is of the older generator.
    CensusOptions o;
    o.rule = "juniper";
    o.soups = 3;
    nlohmann::json options = OptionsJson(o);
    EXPECT_EQ(OptionsFromJson(options).soup.generator, SoupGenerator::Digest);
    options.erase("soups_from");
    EXPECT_EQ(OptionsFromJson(options).soup.generator, SoupGenerator::Legacy);
    EXPECT_FALSE(OptionsJson(OptionsFromJson(options)).contains("soups_from"));
    // A file older grove wrote: its soups, made again, tally as it says.
    const CensusFile old = ReadCensusFile(GROVE_OLD_CENSUS_FILE);
    CensusOptions again = OptionsFromJson(old.options);
    ASSERT_EQ(again.soup.generator, SoupGenerator::Legacy);
    again.seed = old.seed.value();
    again.soups = old.soups;
    const CensusResult made = RunCensus(Ref(), again);
    ASSERT_EQ(made.tallies.objects.size(), old.result.tallies.objects.size());
    for (const auto& [code, t] : old.result.tallies.objects) EXPECT_EQ(made.tallies.objects.at(code).count, t.count) << code;
}

TEST_F(Census, WhatDoesNotSettleGetsItsGrowthCode) {
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
    // The ten cells that become a block-laying switch engine: 16 cells more
    // every 144 generations, named as the Life community names it.
    const Cells engine = Pattern({"......o.", "....o.oo", "....o.o.", "....o...", "..o.....", "o.o....."});
    SoupRunner life(Ref(), FindRuleSymmetry(Ref(), {1}), SoupLimits{});
    const SoupOutcome grows = life.Run(engine);
    EXPECT_FALSE(grows.settled);
    EXPECT_EQ(grows.behaviour, "yl144_1_16_afb5f3db909e60548f086e22ee3353ac");
    EXPECT_LT(grows.generations, 30000);
    // A soup under a rule where almost anything is born explodes: it is
    // named within a few hundred generations, long before any cap.
    const LoadedRule seeds("B2/S", {});
    SoupRunner fast(RefOf(seeds), FindRuleSymmetry(RefOf(seeds), {1}), SoupLimits{});
    const SoupOutcome explodes = fast.Run(Pattern({".o..o", "o.o..", "..oo.", "o...o"}));
    EXPECT_EQ(explodes.behaviour.rfind("zz_", 0), 0u) << explodes.behaviour;
    EXPECT_LE(explodes.generations, 1024);
    // One that first churns and only then grows fourfold every doubling
    // (soup 30 of seed 1 under aspen) is named once it clearly grows, not
    // at the next doubling of its age, by when its cells have multiplied.
    const LoadedRule aspen(FindPlugin("aspen").path, {});
    SoupRunner late(RefOf(aspen), FindRuleSymmetry(RefOf(aspen), {1}), SoupLimits{});
    const SoupOutcome churned = late.Run(FromGrid(MakeCensusSoup(SoupOptions{}, "1", 30)));
    EXPECT_EQ(churned.behaviour.rfind("zz_", 0), 0u) << churned.behaviour;
    EXPECT_LT(churned.generations, 4096);
    // Growth no faster than linear waits for a yl window long enough for
    // its period (soup 101 of seed 1 under alder puffs every 295).
    const LoadedRule alder(FindPlugin("alder").path, {});
    SoupRunner puffs(RefOf(alder), FindRuleSymmetry(RefOf(alder), {1}), SoupLimits{});
    const SoupOutcome puffer = puffs.Run(FromGrid(MakeCensusSoup(SoupOptions{}, "1", 101)));
    EXPECT_EQ(puffer.behaviour.rfind("yl295_1_234_", 0), 0u) << puffer.behaviour;
    // Checking that a soup settled stops at the generation cap too: a
    // glider on its way to a block is judged at the cap, not past it.
    SoupLimits capped;
    capped.maxGenerations = 100;
    SoupRunner early(Ref(), FindRuleSymmetry(Ref(), {1}), capped);
    const SoupOutcome cut = early.Run(Join(Pattern({"oo", "oo"}, 60, 60), Pattern({".o.", "..o", "ooo"})));
    EXPECT_FALSE(cut.settled);
    EXPECT_EQ(cut.behaviour, "chaotic");
    EXPECT_EQ(cut.generations, 100);
    // A steady population tells no growth.
    std::vector<std::int64_t> steady(5000, 300);
    EXPECT_EQ(GrowthClassCode(steady), "");
    EXPECT_EQ(LinearGrowthCode(steady, 64), "");
    std::vector<std::int64_t> line, square;
    for (std::int64_t t = 0; t < 5000; ++t) {
        line.push_back(100 + 3 * t + (t % 5 == 0 ? 2 : 0));
        square.push_back(100 + t * t);
    }
    EXPECT_EQ(LinearGrowthCode(line, 64).rfind("yl5_1_15_", 0), 0u) << LinearGrowthCode(line, 64);
    EXPECT_EQ(GrowthClassCode(line), "zz_LINEAR");
    EXPECT_EQ(GrowthClassCode(square), "zz_QUADRATIC");
}

TEST_F(Census, LinearGrowthCountsWhatItLeftBehind) {
    // Soup 95146 of k_test becomes a block-laying switch engine; the
    // community's census of that seed counts these beside its code (the
    // engine's own fresh trail stays part of it).
    const Grid soup = MakeCensusSoup(SoupOptions{}, "k_test", 95146);
    SoupRunner life(Ref(), FindRuleSymmetry(Ref(), {1}), SoupLimits{});
    const SoupOutcome out = life.Run(FromGrid(soup));
    EXPECT_FALSE(out.settled);
    EXPECT_EQ(out.behaviour, "yl144_1_16_afb5f3db909e60548f086e22ee3353ac");
    std::map<std::string, int> counts;
    for (const FoundObject& o : out.objects) ++counts[o.code];
    const std::map<std::string, int> expected{{"xs4_33", 848}, {"xp2_7", 14}, {"xs6_696", 5}, {"xq4_153", 3},
                                              {"xs5_253", 2},  {"xs8_3pm", 1}, {"xs6_356", 1}};
    EXPECT_EQ(counts, expected);
}

TEST_F(Census, SoupsAreCountedWhereThePublicCensusCountsThem) {
    // Soups of k_test whose gliders meet what they fly towards only after
    // the population has read steady long enough: the community's census
    // counts them before that, and so must both runners.
    const std::vector<std::pair<std::uint64_t, std::string>> soups{
        {8968, "xp2_7:13 xq4_153:8 xs4_252:1 xs4_33:21 xs5_253:1 xs6_356:4 xs6_696:7 xs7_2596:4"},
        {58558, "xp2_7:2 xq4_153:3 xs4_33:11 xs5_253:1 xs6_356:2 xs6_696:8 xs7_2596:1 xs8_6996:1"},
        {77383, "xp2_7:19 xq4_153:7 xs4_33:10 xs5_253:4 xs6_356:2 xs6_696:19 xs7_2596:4"},
        {81763, "xp2_7:30 xq4_153:10 xs4_252:1 xs4_33:25 xs5_253:7 xs6_356:2 xs6_696:16 xs7_2596:7 xs7_25ac:1 "
                "xs8_6996:2"},
        {86182, "xp2_7:18 xq4_153:8 xs4_252:1 xs4_33:32 xs5_253:8 xs6_356:2 xs6_696:18 xs7_2596:4 xs8_6996:1"}};
    const auto tally = [](const SoupOutcome& out) {
        std::map<std::string, int> counts;
        for (const FoundObject& o : out.objects) ++counts[o.code];
        std::string text;
        for (const auto& [code, n] : counts) text += (text.empty() ? "" : " ") + code + ":" + std::to_string(n);
        return text;
    };
    SoupRunner generic(Ref(), FindRuleSymmetry(Ref(), {1}), SoupLimits{});
    CensusSoupRunner fast(Ref(), FindRuleSymmetry(Ref(), {1}), SoupLimits{}, SoupOptions{});
    for (const auto& [index, expected] : soups) {
        const Grid soup = MakeCensusSoup(SoupOptions{}, "k_test", index);
        EXPECT_EQ(tally(generic.Run(FromGrid(soup))), expected) << "soup " << index;
        EXPECT_EQ(tally(fast.Run(soup, [] { return false; })), expected) << "soup " << index;
    }
}

TEST_F(Census, TalliesDependNeitherOnTimeNorOnThreads) {
    // Sparse soups of a rule where some settle and some grow.
    const LoadedRule rule("B34/S34", {});
    CensusOptions o;
    o.rule = "B34/S34";
    o.soup.density = 0.15;
    o.soups = 40;
    auto counted = [](const CensusResult& r) {
        std::map<std::string, std::int64_t> out;
        for (const auto& [code, t] : r.tallies.objects) out[code] = t.count;
        for (const auto& u : r.tallies.unsettled) {
            out["soup " + std::to_string(u.soup) + " " + u.behaviour + " " + std::to_string(u.generations)] = 1;
        }
        return out;
    };
    const auto plain = counted(RunCensus(RefOf(rule), o));
    EXPECT_NE(std::find_if(plain.begin(), plain.end(), [](const auto& e) { return e.first.find(" zz_") != std::string::npos; }),
              plain.end());
    EXPECT_NE(plain.count("xp2_162"), 0u);
    // One soup held up while a whole census runs beside it: no clock decides.
    CensusHooks slow;
    int asked = 0;
    slow.stop = [&] {
        if (++asked == 20) RunCensus(RefOf(rule), o);
        return false;
    };
    EXPECT_EQ(counted(RunCensus(RefOf(rule), o, slow)), plain);
    o.threads = 2;
    EXPECT_EQ(counted(RunCensus(RefOf(rule), o)), plain);
}

// Every symmetry the public searches define, from the digest of "k_test17".
// Population and the fingerprint of the live cells were checked against the
// public search's own soups (soups 0-49 of k_test, each symmetry).
TEST_F(Census, SymmetricSoupsAreBuiltFromTheDigestAsThePublicSearchesBuildThem) {
    struct Case {
        const char* name;
        int width, height, population;
        std::uint64_t fingerprint;
        const char* symmetries;  // x: left-right, y: top-bottom, h: half turn, q: quarter turn, d/a: diagonals
    };
    const std::vector<Case> cases{
        {"C1", 16, 16, 130, 0x7485385d4aa0a7b1, ""},       {"C2_1", 31, 31, 259, 0x7ad3f8b3b7e14f9e, "h"},
        {"C2_2", 32, 31, 260, 0xd0479126cf66eee6, "h"},    {"C2_4", 32, 32, 260, 0xf08782f693db813f, "h"},
        {"C4_1", 31, 31, 497, 0x7e9e3affa4222813, "hq"},   {"C4_4", 32, 32, 520, 0xfbdf7cb3c3eaeefb, "hq"},
        {"D2_+1", 16, 31, 250, 0x55a392763e6f8e5c, "y"},   {"D2_+2", 16, 32, 260, 0x6b3384d0c8743930, "y"},
        {"D2_x", 16, 16, 125, 0x57cf9e7c7a21e679, "a"},    {"D4_+1", 31, 31, 479, 0x1ea80ca6153dee15, "xyh"},
        {"D4_+2", 32, 31, 500, 0x43c549d1e78d9e62, "xyh"}, {"D4_+4", 32, 32, 520, 0xac6f91b1dbb0cf6b, "xyh"},
        {"D4_x1", 31, 31, 497, 0xb24e9f580abfe289, "hda"}, {"D4_x4", 32, 32, 520, 0xa2be2410a60623eb, "hda"},
        {"D8_1", 31, 31, 461, 0xc96ac8aa5c013fd9, "xyhqda"}, {"D8_4", 32, 32, 500, 0x86473d58deccf301, "xyhqda"},
        {"8x32", 32, 8, 130, 0x8ebc37d58d8cc36a, ""},      {"4x64", 64, 4, 130, 0xac89193453e32425, ""},
        {"2x128", 128, 2, 130, 0x8dcc4c23f20d941e, ""},    {"1x256", 256, 1, 130, 0xb79dce5ab2f7645f, "y"},
    };
    ASSERT_EQ(cases.size(), SymmetryNames().size());
    for (const Case& c : cases) {
        SoupOptions o;
        o.symmetry = ParseSymmetry(c.name);
        const Grid g = MakeCensusSoup(o, "k_test", 17);
        ASSERT_EQ(std::pair(g.width, g.height), std::pair(c.width, c.height)) << c.name;
        EXPECT_EQ(SoupSize(o), std::pair(c.width, c.height)) << c.name;
        // "x,y x,y ..." row by row, from the live cells' top left corner.
        int x0 = g.width, y0 = g.height, population = 0;
        for (int y = 0; y < g.height; ++y) {
            for (int x = 0; x < g.width; ++x) {
                if (g.at(x, y) == 0) continue;
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                ++population;
            }
        }
        std::string cells;
        for (int y = 0; y < g.height; ++y) {
            for (int x = 0; x < g.width; ++x) {
                if (g.at(x, y) != 0) cells += (cells.empty() ? "" : " ") + std::to_string(x - x0) + "," + std::to_string(y - y0);
            }
        }
        std::uint64_t hash = 0xcbf29ce484222325ULL;
        for (const char ch : cells) hash = (hash ^ static_cast<unsigned char>(ch)) * 0x100000001b3ULL;
        EXPECT_EQ(population, c.population) << c.name;
        EXPECT_EQ(hash, c.fingerprint) << c.name;
        const int w = g.width, h = g.height;
        std::string found;
        const auto holds = [&](char flag, auto map) {
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const auto [mx, my] = map(x, y);
                    if (g.at(x, y) != g.at(mx, my)) return;
                }
            }
            found += flag;
        };
        holds('x', [&](int x, int y) { return std::pair(w - 1 - x, y); });
        holds('y', [&](int x, int y) { return std::pair(x, h - 1 - y); });
        holds('h', [&](int x, int y) { return std::pair(w - 1 - x, h - 1 - y); });
        if (w == h) {
            holds('q', [&](int x, int y) { return std::pair(w - 1 - y, x); });
            holds('d', [&](int x, int y) { return std::pair(y, x); });
            holds('a', [&](int x, int y) { return std::pair(w - 1 - y, w - 1 - x); });
        }
        EXPECT_EQ(found, c.symmetries) << c.name;
    }
    EXPECT_EQ(ParseSymmetry("D8").name, "D8_4");
    EXPECT_THROW(ParseSymmetry("C3"), std::invalid_argument);
    // The band soups lay out the digest's bits alone.
    SoupOptions band;
    band.symmetry = ParseSymmetry("8x32");
    band.density = 0.3;
    EXPECT_THROW(MakeCensusSoup(band, "k_test", 17), std::invalid_argument);
}

// Each name's code is what the census itself calls that object.
TEST_F(Census, LifeNamesBelongToTheObjectsTheirCodesName) {
    ASSERT_TRUE(IsLifeOnZerosAndOnes(Ref()));
    EXPECT_FALSE(IsLifeOnZerosAndOnes(RefOf(LoadedRule("B36/S23", {}))));
    for (const auto& [code, name] : LifeObjectNames()) {
        EXPECT_EQ(Codes(DecodeCode(code)), std::vector<std::string>{code}) << name;
    }
    EXPECT_EQ(LifeObjectName("xq4_153"), "glider");
    EXPECT_EQ(LifeObjectName("xs4_34"), "");
}

TEST_F(Census, RebuildCommandsQuoteWhatAShellWouldChange) {
    CensusOptions o;
    o.rule = "juniper";
    struct Case {
        std::string seed, symmetry;
        SoupGenerator generator;
        std::string command;
    };
    const std::vector<Case> cases{
        {"k_test", "C1", SoupGenerator::Digest, "grove run juniper --soup-seed k_test --soup-index 7 --states 1"},
        {"it's $(x)", "D4_+2", SoupGenerator::Digest,
         "grove run juniper --soup-seed 'it'\\''s $(x)' --soup-index 7 --symmetry D4_+2 --states 1"},
        {"12", "C1", SoupGenerator::Legacy,
         "grove run juniper --soup-seed 12 --soup-index 7 --states 1 --soup-generator legacy"},
    };
    for (const Case& c : cases) {
        o.soup.symmetry = ParseSymmetry(c.symmetry);
        o.soup.generator = c.generator;
        EXPECT_EQ(RebuildCommand(o, c.seed, 7), c.command);
    }
    o.rule = "B36/S23";
    o.soup.width = 20;
    o.soup.density = 0.25;
    o.soup.generator = SoupGenerator::Digest;
    EXPECT_EQ(RebuildCommand(o, "s", 0), "grove run B36/S23 --soup-seed s --soup-index 0 --soup-size 20x16 --density 0.25 --states 1");
}

TEST_F(Census, TalliesMergeAndRefuseASoupCountedTwice) {
    CensusOptions o;
    o.rule = "juniper";
    o.soups = 40;
    const CensusResult whole = RunCensus(Ref(), o);
    ASSERT_TRUE(whole.complete);
    // The same soups in two halves, merged, and through the file format.
    o.soups = 20;
    const CensusResult first = RunCensus(Ref(), o);
    o.soups = 40;
    // soups is the total wanted, not the number to add: with 20 already tallied in first, this run
    // has 20 left to do.
    const CensusResult both = RunCensus(Ref(), o, {}, first.tallies);
    EXPECT_EQ(ToJson(o, both)["tallies"], ToJson(o, whole)["tallies"]);
    const CensusFile read = FromJson(ToJson(o, whole), "whole");
    EXPECT_EQ(ToJson(o, read.result)["tallies"], ToJson(o, whole)["tallies"]);
    // Merging changes its target, so a copy is used. Its soups are exactly those merged in again,
    // which must be refused.
    Tallies twice = first.tallies;
    EXPECT_THROW(twice.Merge(first.tallies), std::invalid_argument);
    // Juniper is symmetric every way, on 0/1 blocks and on many states.
    const RuleSymmetry s = FindRuleSymmetry(Ref(), {1, 2, 3});
    EXPECT_EQ(s.twoStates, 0xff);
    EXPECT_EQ(s.manyStates, 0xff);
}

TEST_F(Census, MergesThatWouldOverflowAreRefusedAndChangeNothing) {
    constexpr std::int64_t kBig = std::numeric_limits<std::int64_t>::max() - 5;
    Tallies base;
    base.done["1"] = {{0, ~std::uint64_t{0} - 1}};
    base.settled = kBig;
    base.generations = kBig;
    const auto tally = [](const std::string& code, std::int64_t count, const std::string& seed) {
        ObjectTally t;
        t.object.code = code;
        t.count = count;
        t.exampleSeed = seed;
        return t;
    };
    base.objects["xs4_33"] = tally("xs4_33", kBig, "1");
    const auto other = [&](const std::string& seed, std::int64_t settled, std::int64_t generations, const std::string& code,
                          std::int64_t count) {
        Tallies t;
        t.done[seed] = {{~std::uint64_t{0} - 1, ~std::uint64_t{0}}};
        t.settled = settled;
        t.generations = generations;
        if (count > 0) t.objects[code] = tally(code, count, seed);
        return t;
    };
    struct Case {
        std::string what;
        Tallies other;
    };
    const std::vector<Case> cases{
        {"count of a kind", other("1", 0, 0, "xs4_33", 10)},
        {"objects of all kinds", other("1", 0, 0, "xs6_696", kBig)},
        {"settled soups", other("1", 10, 0, "", 0)},
        {"generations", other("1", 0, 10, "", 0)},
        {"soups of two seeds", [] {
             Tallies t;
             t.done["2"] = {{0, 300}};
             return t;
         }()},
    };
    const std::string before = TalliesToText(base);
    for (const Case& c : cases) {
        Tallies merged = base;
        EXPECT_THROW(merged.Merge(c.other), std::overflow_error) << c.what;
        EXPECT_EQ(TalliesToText(merged), before) << c.what;
    }
}

TEST_F(Census, DamagedCensusFilesAreRefusedSayingWhatDisagrees) {
    CensusOptions o;
    o.rule = "juniper";
    o.soups = 40;
    o.ruleFingerprint = RuleFingerprint(Ref());
    const nlohmann::json good = ToJson(o, RunCensus(Ref(), o));
    ASSERT_GE(good.at("tallies").size(), 2u);
    // Files of older grove carry no checksum: they are read when they agree.
    EXPECT_EQ(FromJson(good, "old").result.tallies.Soups(), 40u);
    const nlohmann::json checked = nlohmann::json::parse(CensusFileText(good));
    EXPECT_EQ(FromJson(checked, "new").ruleFingerprint, o.ruleFingerprint);

    using Edit = std::function<void(nlohmann::json&)>;
    const auto set = [](const std::string& pointer, nlohmann::json value) -> Edit {
        return [=](nlohmann::json& j) { j[nlohmann::json::json_pointer(pointer)] = value; };
    };
    struct Case {
        Edit edit;
        std::string message;
        bool withChecksum = false;
    };
    const std::vector<Case> cases{
        {set("/census", 1e300), "not a census file"},
        {set("/options/max_period", 0), "max_period must be a whole number from 1 to 100000, not 0"},
        {set("/options/max_period", -5), "not -5"},
        {set("/options/max_period", 1e300), "not 1e+300"},
        {set("/options/max_period", 7.5), "not 7.5"},
        {set("/options/max_generations", std::int64_t{1} << 41), "max_generations must be"},
        {set("/options/max_population", 0), "max_population must be"},
        {set("/options/density", 1.5), "density must be"},
        {set("/done", nlohmann::json::array()), "say 40 soups but its done ranges hold 0"},
        {set("/done/0/ranges", nlohmann::json::parse("[[0, 18446744073709551615]]")), "hold 18446744073709551615"},
        {set("/tallies/0/count", 1.5), "count must be a whole number"},
        {set("/totals/generations", (std::int64_t{1} << 62) + 1), "more than a census may count"},
        {[](nlohmann::json& j) { j["tallies"][0]["count"] = j["tallies"][0]["count"].get<int>() + 1; }, "objects"},
        {set("/totals/settled", 8232), "say 8232 settled soups"},
        {[](nlohmann::json& j) { j["tallies"].push_back(j["tallies"][1]); }, "tallied twice"},
        {set("/tallies/0/example/soup", 4000), "is not among the soups done"},
        {set("/tallies/1/samples/0/1", 4000), "a sample of"},
        {set("/seed", 2), "census of seed '2' but has soups of seed '1'"},
        {set("/options/soups_from", "md5"), "soups_from must be sha256"},
        {set("/soups", 80), "says complete but not all of its 80 soups"},
        {set("/options/rule", "elm"), "checksum does not match", true},
        {set("/totals/settled", 39), "checksum does not match", true},
    };
    for (const Case& c : cases) {
        nlohmann::json j = c.withChecksum ? checked : good;
        c.edit(j);
        try {
            FromJson(j, "c.json");
            ADD_FAILURE() << "read: " << c.message;
        } catch (const CensusFileError& e) {
            EXPECT_NE(std::string(e.what()).find("c.json: "), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // Front ends that build options themselves meet the same ranges.
    o.limits.maxPeriod = 0;
    EXPECT_THROW(RunCensus(Ref(), o), std::invalid_argument);
}

}  // namespace
}  // namespace grove::test
