// The census's fast path for two-state rules against the generic runner:
// the same objects soup for soup, on rules of several kinds, and on small
// patterns made to fool a path that strips common objects by their bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "census/bit_soup.h"
#include "census/code.h"
#include "census/settle.h"
#include "census/soups.h"
#include "rule/loaded_rule.h"
#include "test_support.h"

namespace grove::test {
namespace {

using namespace grove::census;

// What a soup came to, in a form two runs can be compared by.
struct Result {
    bool settled = false;
    std::string behaviour;
    std::vector<std::string> codes;  // sorted
    bool operator==(const Result&) const = default;
};

Result Summary(const SoupOutcome& out) {
    Result r{out.settled, out.behaviour, {}};
    for (const FoundObject& o : out.objects) {
        r.codes.push_back(o.code + " " + ClassName(o.cls) + " p" + std::to_string(o.period) + " d" +
                          std::to_string(o.dx) + "," + std::to_string(o.dy));
    }
    std::sort(r.codes.begin(), r.codes.end());
    return r;
}

std::string Describe(const Result& r) {
    std::string text = r.settled ? "settled:" : "unsettled (" + r.behaviour + "):";
    for (const auto& c : r.codes) text += " " + c;
    return text;
}

// Both runners on one rule; no time cap, so that only the rule decides.
class BothPaths {
public:
    BothPaths(const RuleRef& rule, const SoupLimits& limits)
        : symmetry_(FindRuleSymmetry(rule, {1})), generic_(rule, symmetry_, limits), fast_(rule, symmetry_, limits) {}

    void ExpectSame(const Grid& soup, const std::string& what) {
        const Result generic = Summary(generic_.Run(FromGrid(soup)));
        Result fast = Summary(fast_.Run(soup));
        if (generic.settled) ++settled;
        if (fast != generic && fast.settled && generic.settled) fast = WithPartsJoined(fast, generic);
        EXPECT_EQ(fast, generic) << what << "\n fast:    " << Describe(fast) << "\n generic: " << Describe(generic);
    }
    int settled = 0;
    int joined = 0;  // soups whose compounds were put back

private:
    // The generic runner still keeps together some objects whose cells are
    // never within two of each other (a pulsar and a beehive beside it),
    // which the fast path, rightly, counts apart. Where the fast path's
    // extra objects are exactly what it makes of the generic compounds run
    // alone, the compounds are put back, so that nothing else may differ.
    Result WithPartsJoined(const Result& fast, const Result& generic) {
        std::vector<std::string> fastOnly, genericOnly, split;
        std::set_difference(fast.codes.begin(), fast.codes.end(), generic.codes.begin(), generic.codes.end(),
                            std::back_inserter(fastOnly));
        std::set_difference(generic.codes.begin(), generic.codes.end(), fast.codes.begin(), fast.codes.end(),
                            std::back_inserter(genericOnly));
        for (const std::string& compound : genericOnly) {
            const Result parts = Summary(fast_.Run(ToGrid(DecodeCode(compound.substr(0, compound.find(' '))))));
            if (!parts.settled || parts.codes.size() < 2) return fast;
            split.insert(split.end(), parts.codes.begin(), parts.codes.end());
        }
        std::sort(split.begin(), split.end());
        if (split != fastOnly) return fast;
        ++joined;
        return generic;
    }

    RuleSymmetry symmetry_;
    SoupRunner generic_;
    BitSoupRunner fast_;
};

TEST(CensusBitSoup, GivesTheGenericObjectsSoupForSoup) {
    struct Case {
        const char* rule;
        int soups;
    };
    // Life as a plug-in and as a string; a rule with other ships and a
    // replicator; an isotropic rule that is not totalistic (the per-cell
    // table kernel).
    const Case kCases[] = {{"juniper", 1000}, {"B3/S23", 200}, {"B36/S23", 300}, {"B3/S2-i34q", 300}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.rule);
        const LoadedRule rule(std::string(c.rule) == "juniper" ? FindPlugin("juniper").path : c.rule, {});
        const RuleRef ref = RefOf(rule);
        SoupOptions options;
        ASSERT_TRUE(BitSoupRunner::Suits(ref, options));
        BothPaths both(ref, SoupLimits{});
        for (int i = 0; i < c.soups; ++i) {
            both.ExpectSame(MakeCensusSoup(options, "7", static_cast<std::uint64_t>(i)), "soup " + std::to_string(i));
            if (HasFailure()) return;
        }
        // Most of them settle: the comparison is of objects, not of give-ups.
        EXPECT_GT(both.settled, c.soups * 9 / 10);
        EXPECT_LE(both.joined, 2);
    }
}

// The word-at-a-time kernel and each wider one this processor has give
// the same objects (the other tests use the widest).
TEST(CensusBitSoup, EveryKernelGivesTheSameObjects) {
    for (const char* text : {"B3/S23", "B36/S23"}) {
        SCOPED_TRACE(text);
        const LoadedRule rule(text, {});
        const RuleRef ref = RefOf(rule);
        const RuleSymmetry symmetry = FindRuleSymmetry(ref, {1});
        SoupLimits limits = SoupLimits{};
        limits.maxGenerations = 3000;  // what does not settle by then is run generically: no kernel's
        BitSoupRunner portable(ref, symmetry, limits, BitKernel::Portable);
        ASSERT_EQ(portable.Kernel(), BitKernel::Portable);
        for (const BitKernel kernel : {BitKernel::Avx2, BitKernel::Avx512}) {
            BitSoupRunner wide(ref, symmetry, limits, kernel);
            if (wide.Kernel() != kernel) continue;  // not on this processor
            for (std::uint64_t i = 0; i < 200; ++i) {
                const Grid soup = MakeCensusSoup(SoupOptions{}, "11", i);
                ASSERT_EQ(Summary(wide.Run(soup)), Summary(portable.Run(soup))) << "soup " << i;
            }
        }
    }
}

Grid Picture(const std::vector<std::string>& rows) {
    Grid grid(static_cast<int>(rows.front().size()), static_cast<int>(rows.size()));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        for (std::size_t x = 0; x < rows[y].size(); ++x) {
            grid.at(static_cast<int>(x), static_cast<int>(y)) = rows[y][x] == 'o' ? 1 : 0;
        }
    }
    return grid;
}

// Patterns where an object's bits alone would mislead: each settles or
// flies as the generic runner says.
TEST(CensusBitSoup, ObjectsTouchingOthersAreNotTakenForCommonOnes) {
    const LoadedRule rule(FindPlugin("juniper").path, {});
    SoupLimits limits = SoupLimits{};
    limits.maxGenerations = 3000;
    BothPaths both(RefOf(rule), limits);
    struct Case {
        const char* what;
        std::vector<std::string> rows;
    };
    const Case kCases[] = {
        {"a block beside a block (a pseudo still life)", {"oo.oo", "oo.oo"}},
        {"a block touching a beehive's corner",
         {".oo.....", "o..o....", ".oo.....", "....oo..", "....oo.."}},
        {"a beehive inside a larger still life (a beehive with tail)",
         {"oo....", "o.o...", "..o...", "..oo..", "....o.", "...o.o", "....o."}},
        {"a glider about to hit a block",
         {".o........", "..o.......", "ooo.......", "..........", "..........", "......oo..",
          "......oo.."}},
        {"a glider flying clear of a blinker", {".o.....", "..o....", "ooo....", ".......", ".......", ".......",
                                               "....ooo"}},
        {"a glider flying towards a blinker",
         {"....ooo", ".......", ".......", ".o.....", "..o....", "ooo...."}},
        {"two gliders flying together", {".o...o.", "..o...o", "ooo.ooo"}},
        {"a lightweight spaceship beside debris",
         {".o..o.....", "o.........", "o...o.....", "oooo......", "..........", "..........", "..........",
          "........oo", "........oo"}},
        {"blinkers close enough to interact", {"ooo.ooo"}},
        {"a pulsar with a block beside it",
         {"..ooo...ooo......", ".................", "o....o.o....o....", "o....o.o....o....",
          "o....o.o....o....", "..ooo...ooo......", ".................", "..ooo...ooo......",
          "o....o.o....o....", "o....o.o....o..oo", "o....o.o....o..oo", ".................",
          "..ooo...ooo......"}},
        {"a glider gun (never settles)",
         {"........................o...........", "......................o.o...........",
          "............oo......oo............oo", "...........o...o....oo............oo",
          "oo........o.....o...oo..............", "oo........o...o.oo....o.o...........",
          "..........o.....o.......o...........", "...........o...o....................",
          "............oo......................"}},
    };
    for (const Case& c : kCases) both.ExpectSame(Picture(c.rows), c.what);
}

// Two gliders flying together, within two cells of each other in some
// phases only: two gliders, whichever phase the soup left them in.
TEST(CensusBitSoup, ShipsFlyingTogetherAreNamedApart) {
    const LoadedRule rule(FindPlugin("juniper").path, {});
    const RuleRef ref = RefOf(rule);
    BitSoupRunner fast(ref, FindRuleSymmetry(ref, {1}), SoupLimits{});
    for (const char* pair : {"xq4_gw265z321", "xq4_o8g235z1"}) {
        SCOPED_TRACE(pair);
        const Result r = Summary(fast.Run(ToGrid(DecodeCode(pair))));
        EXPECT_TRUE(r.settled);
        ASSERT_EQ(r.codes.size(), 2u) << Describe(r);
        EXPECT_EQ(r.codes[0].substr(0, 8), "xq4_153 ");
        EXPECT_EQ(r.codes[1].substr(0, 8), "xq4_153 ");
    }
}

TEST(CensusBitSoup, TakesOnlyRulesAndSoupsItCanRunExactly) {
    struct Case {
        const char* rule;
        std::vector<int> states;
        bool suits;
    };
    const Case kCases[] = {
        {"B3/S23", {1}, true},
        {"B3/S2-i34q", {1}, true},
        {"B0/S8", {1}, false},     // not quiescent: the empty plane changes
        {"/2/3", {1}, false},      // a third state from 0s and 1s
        {"B3/S23/C3", {1, 2}, false},  // soups of more states
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.rule);
        const LoadedRule rule(c.rule, {});
        SoupOptions options;
        options.states = c.states;
        EXPECT_EQ(BitSoupRunner::Suits(RefOf(rule), options), c.suits);
    }
    // A rule that reads the generation is run generically.
    const LoadedRule life(FindPlugin("juniper").path, {}, "generation=yes");
    EXPECT_FALSE(BitSoupRunner::Suits(RefOf(life), SoupOptions{}));
}

}  // namespace
}  // namespace grove::test
