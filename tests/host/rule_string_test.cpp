// Rules named by a rule string: read in each notation or refused at the
// column at fault, every transition against a plain reading of the counts,
// taken by the engines as a plug-in is, and whole runs held against the
// outside simulator.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/generations.h"
#include "engine/rule_ref.h"
#include "engine/slice_rule.h"
#include "formats/rle.h"
#include "grid.h"
#include "host_paths.h"
#include "rule/built_rule.h"
#include "rule/loaded_rule.h"
#include "rule/rule_string.h"
#include "golly_collection.h"
#include "shell.h"

namespace grove::test {
namespace {

namespace fs = std::filesystem;

// Each text goes through the quick look first, then the full parse, and the result is held against
// a canonical string and a state count. The canonical string is then parsed once more.
TEST(RuleStrings, EveryNotationReadsToItsCanonicalForm) {
    struct Case {
        const char* text;
        const char* canonical;
        int states;
    };
    // Canonical text sorts the counts and letters and upper-cases B, S, V and H. Two-state rules
    // come out as birth then survival with the letters, and rules of more states as
    // survival/birth/states without them. So "B3/S23/C256" turns round into "23/3/256", and
    // "B2/S/C3" becomes "/2/3" with an empty survival part.
    const Case kCases[] = {
        {"B3/S23", "B3/S23", 2},
        {"b36/s23", "B36/S23", 2},
        {"B63/S32", "B36/S23", 2},
        {"23/36", "B36/S23", 2},  // survival first
        {"B/S", "B/S", 2},
        {"/3", "B3/S", 2},
        {"B0/S8", "B0/S8", 2},
        {"B2/S/C3", "/2/3", 3},
        {"b2/s/c3", "/2/3", 3},
        {"B2/S/3", "/2/3", 3},
        {"/2/3", "/2/3", 3},
        {"345/2/4", "345/2/4", 4},
        {"23/3/8", "23/3/8", 8},
        {"B3/S23/C2", "B3/S23", 2},  // two states: Life-like
        {"B3/S23/C256", "23/3/256", 256},
        // Hensel's letters: those classes, or "-" and all but those; all of them is the plain count.
        {"B2-a/S12", "B2-a/S12", 2},
        {"B3-cnqy/S23-a4itz", "B3-cnyq/S23-a4itz", 2},
        {"B2cekain/S23", "B2/S23", 2},
        {"b2A3/s2-cekain", "B2a3/S", 2},
        {"2a/3", "B3/S2a", 2},
        {"B4cekainyqj/S", "B4-rtwz/S", 2},
        {"1e2k/2a/5", "1e2k/2a/5", 5},
        {"B3_S23-a4ei6", "B3/S23-a4ei6", 2},  // '_' for '/', as in a file name
        // A last V or H: the von Neumann or hexagonal neighbourhood.
        {"B2/S34H", "B2/S34H", 2},
        {"b2/s43h", "B2/S34H", 2},
        {"2/3V", "B3/S2V", 2},
        {"B/SV", "B/SV", 2},
        {"/2/3V", "/2/3V", 3},
        {"B2/S/C3H", "/2/3H", 3},
        {"B0123456/S6H", "B0123456/S6H", 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        // A fatal check, since a text that fails the quick look is treated as a plug-in name, and
        // its parse would say nothing about how it is used.
        ASSERT_TRUE(LooksLikeRuleString(c.text));
        const ParsedRule parsed = ParseRuleString(c.text);
        EXPECT_EQ(parsed.canonical, c.canonical);
        EXPECT_EQ(parsed.states, c.states);
        // Canonical text must be a fixed point of the parser. Other tests here compare rules by
        // this string, which works only if reading and writing it again changes nothing.
        EXPECT_EQ(ParseRuleString(parsed.canonical).canonical, parsed.canonical);
    }
}

// A refusal has to be a RuleStringError carrying the column both as a number and in its text.
// Another exception type is not caught here and fails the test.
TEST(RuleStrings, MalformedOnesAreRefusedAtTheColumn) {
    struct Case {
        const char* text;
        // Counted from 1. In "B3x/S23" the 'x' is column 3, and when the text ends too early the
        // column is one past the last character, so "B3" also gives 3. A bad state count is
        // reported at its first digit: column 9 for the 257 in "B3/S23/C257".
        std::size_t column;
        const char* says;
    };
    // Some rows pin which fault is named. In "B2a/SH" the letter is at fault at column 3, though
    // it becomes wrong only once the final H is read. The eleven-digit state count does not fit in
    // 32 bits and must still be refused as too many, not wrapped round to a small number.
    const Case kCases[] = {
        {"B3x/S23", 3, "expected a neighbour count 0..8 among the birth counts, found 'x'"},
        {"B39/S23", 3, "found '9'"},
        {"B3/S2 3", 6, "found ' '"},
        {"B33/S23", 3, "count 3 is written twice"},
        {"B3", 3, "expected '/' after the birth counts, found the end"},
        {"B3/23", 4, "expected 'S'"},
        {"B3/S23/", 8, "expected the number of states, found the end"},
        {"B3/S23/C1", 9, "at least 2 states"},
        {"B3/S23/C257", 9, "at most 256 states"},
        {"B3/S23/C99999999999", 9, "at most 256 states"},
        {"B3/S23/C4/", 10, "unexpected '/'"},
        {"23/3/0", 6, "at least 2 states"},
        {"2x/3", 2, "among the survival counts, found 'x'"},
        {"B1k/S", 3, "count 1 has the letters ce, not 'k'"},
        {"B0c/S", 3, "count 0 has no letters, found 'c'"},
        {"B3/S8e", 6, "count 8 has no letters"},
        {"B2-/S", 4, "expected letters after '-' for count 2, found '/'"},
        {"B2aa/S", 4, "letter a is written twice for count 2"},
        {"B2-a-c/S", 5, "expected a neighbour count"},
        {"B5/SV", 2, "count 5 is more than the 4 neighbours of the von Neumann neighbourhood"},
        {"B2/S7H", 5, "count 7 is more than the 6 neighbours of the hexagonal neighbourhood"},
        {"B2a/SH", 3, "Hensel's letters are for the Moore neighbourhood only, found 'a'"},
        {"B2/S/V", 6, "expected the number of states, found 'V'; the neighbourhood's letter follows"},
        {"B2V/S", 3, "expected a neighbour count 0..8 among the birth counts, found 'V'"},
        {"B3/S23:T64,64", 7, "a bounded-grid suffix is not part of the rule here"},
        {"B4t2a4e/S", 6, "count 4 is written twice"},
        // What a terminal would act on is not passed through.
        {"B3\x1b[2J/S23", 3, "\"B3\\x1b[2J/S23\": column 3: expected a neighbour count 0..8 among the birth counts, found '\\x1b'"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        try {
            ParseRuleString(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const RuleStringError& e) {
            EXPECT_EQ(e.column, c.column);
            const std::string what = e.what();
            // The colon and space end the number, so an expected column 1 cannot be satisfied by a
            // message that says column 10.
            EXPECT_NE(what.find("column " + std::to_string(c.column) + ": "), std::string::npos) << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
        }
    }
}

// A wrong answer here sends a name down the wrong road: a path would be refused as a bad rule, or
// a rule would be looked up as a plug-in.
TEST(RuleStrings, PathsAndPluginNamesAreNotTakenForRuleStrings) {
    for (const char* name : {"juniper", "bin/juniper", "/tmp/x", "build/plugins/elm.so", "./B3/S23", "", "beech"}) {
        EXPECT_FALSE(LooksLikeRuleString(name)) << name;
    }
    // Malformed texts such as "b3x", "B" and "//3" must pass too. The look decides only what the
    // writer meant, and the parser then reports the column, which is more use than a plug-in that
    // cannot be found.
    for (const char* name : {"B3/S23", "b3x", "B", "/2/3", "//3", "23/3", "B3/S23:T10,10", "B3_S23", "23_3"}) {
        EXPECT_TRUE(LooksLikeRuleString(name)) << name;
    }
}

// The next state from the digits as written, for any 32-bit block: only
// state 1 is live; states 2..C-1 age; anything else is empty.
struct PlainReading {
    // Digits in any order, each standing for one neighbour count; an empty string means no count
    // qualifies. Letters are not understood here, so a lettered rule has to be given by the plain
    // counts it equals, as "B2cekain/S" is with "2".
    std::string birth, survival;
    int states;
    // Which of nw n ne w e sw s se are counted: V the four beside the cell;
    // H all but ne and sw, as the outside simulator lays out its hex grid.
    std::string hood = "";

    // The neighbours come in reading order with the centre left out: nw n ne w e sw s se. The
    // values may lie outside the rule's states.
    std::int32_t Next(std::int32_t c, const std::array<std::int32_t, 8>& around) const {
        // In that order V keeps places 1, 3, 4 and 6, which are n, w, e and s, and H drops places
        // 2 and 5, which are ne and sw.
        const std::array<bool, 8> counted = hood == "V"   ? std::array<bool, 8>{0, 1, 0, 1, 1, 0, 1, 0}
                                            : hood == "H" ? std::array<bool, 8>{1, 1, 0, 1, 1, 0, 1, 1}
                                                          : std::array<bool, 8>{1, 1, 1, 1, 1, 1, 1, 1};
        int live = 0;
        for (std::size_t k = 0; k < 8; ++k) live += counted[k] && around[k] == 1 ? 1 : 0;
        // With at most eight neighbours the count is a single digit, so it can be searched for
        // directly in the digit strings.
        const char count = static_cast<char>('0' + live);
        const bool stays = survival.find(count) != std::string::npos;
        const bool born = birth.find(count) != std::string::npos;
        // A live cell that does not survive starts to age if there is a state 2 to age into, and
        // empties at once in a two-state rule.
        if (c == 1) return stays ? 1 : (states > 2 ? 2 : 0);
        // Ageing ignores the neighbours. With four states a dying cell goes 1, 2, 3, 0. The range
        // test comes before the addition, so INT_MAX as a centre never reaches c + 1.
        if (c >= 2 && c < states) return c + 1 == states ? 0 : c + 1;
        // Reached by 0 and by centres below 0 or not less than the state count. They count as
        // empty, so a birth can happen on them.
        return born ? 1 : 0;
    }
};

// The function under test is the one the engines would call, and it is compared for every one of
// the 256 choices of neighbours forced live, with many centres for each.
TEST(BuiltRules, EveryTransitionMatchesAPlainReadingOfTheCounts) {
    struct Case {
        const char* text;
        PlainReading reading;
    };
    const Case kCases[] = {
        {"B36/S23", {"36", "23", 2}},  {"23/36", {"36", "23", 2}},     {"B0/S8", {"0", "8", 2}},
        {"B2/S/C3", {"2", "", 3}},     {"345/2/4", {"2", "345", 4}},   {"B3/S23/C8", {"3", "23", 8}},
        {"B012345678/S012345678", {"012345678", "012345678", 2}},     {"B/S/C256", {"", "", 256}},
        {"B2cekain/S", {"2", "", 2}},
        {"B2/S34H", {"2", "34", 2, "H"}},  {"2/3V", {"3", "2", 2, "V"}},   {"/2/3V", {"2", "", 3, "V"}},
        {"B0/S4V", {"0", "4", 2, "V"}},    {"B13/S0246/C5H", {"13", "0246", 5, "H"}},
    };
    // A fixed seed makes the run repeatable, so a failing centre and mask can be met again.
    std::mt19937 random(34);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const LoadedRule rule(c.text, {});
        const RuleFn fn = rule.fn();
        const int states = c.reading.states;
        ASSERT_EQ(rule.setup.stateCount, states);
        // Not-live values a neighbour or the centre may hold, in range or not.
        const std::vector<std::int32_t> notLive = {0, 2, states - 1, states, 255, 256, -1, INT_MIN, INT_MAX};
        // The centre takes the odd values as well as the states proper, because the function gets
        // raw 32-bit values and must give an answer for any of them.
        std::vector<std::int32_t> centres = notLive;
        // Capped at 12 to keep the 256-state rule quick. The low states cover empty, live and the
        // first ageing steps.
        for (std::int32_t v = 0; v < std::min(states, 12); ++v) centres.push_back(v);
        // The step into the last state, which the cap would miss: with 256 states, 254 must go to
        // 255, and 255, already in the list, must go to 0.
        centres.push_back(states - 2);
        for (unsigned mask = 0; mask < 256; ++mask) {
            for (const std::int32_t centre : centres) {
                std::array<std::int32_t, 8> around{};
                for (std::size_t k = 0; k < 8; ++k) {
                    // Where the bit is clear, a value from the list is put in at random instead of
                    // a plain 0, so a rule that took any nonzero neighbour as live would be
                    // caught.
                    around[k] = (mask >> k & 1u) != 0 ? 1 : notLive[random() % notLive.size()];
                }
                // The names follow the array's order, and the centre goes between w and e in the
                // call below. A slip in either place would shift neighbours, which the plain
                // counts might not show but V and H would.
                const auto [nw, n, ne, w, e, sw, s, se] = around;
                // Random on purpose: a rule built from a string depends on neither the generation
                // nor the position, so the answer must not move with them.
                const auto generation = static_cast<std::int32_t>(random()), col = static_cast<std::int32_t>(random());
                const std::int32_t got = fn(generation, col, -col, nw, n, ne, w, centre, e, sw, s, se);
                // The expected state is worked out from the values actually passed, not from the
                // mask, which merely says which neighbours were forced to 1.
                ASSERT_EQ(got, c.reading.Next(centre, around)) << "centre " << centre << ", mask " << mask;
            }
        }
    }
}

// The traits and recognisers tested here choose how an engine runs a rule: by the two-state
// kernel, the lettered step, the Generations masks, or by calling the function cell by cell.
TEST(BuiltRules, CarryExactTraitsAndReachTheTwoStateKernel) {
    struct Case {
        const char* text;
        bool quiescent;
        bool sliced;    // two states, decided by the centre and the count
        bool lettered;  // two states, the others
        // Generations by the count: bit k born, surviving on k live.
        std::optional<std::pair<int, int>> generations;
        const char* equivalent;
    };
    // The last row fits none of the three recognisers: its third state rules out both two-state
    // forms, and a mask with one bit per count cannot express letters. "B0/S8" is the row that is
    // not quiescent, since an empty cell with no live neighbours is born.
    const Case kCases[] = {
        {"B36/S23", true, true, false, {}, "B36/S23"},
        {"B0/S8", false, true, false, {}, "B0/S8"},
        {"B2-a/S12", true, false, true, {}, ""},
        {"/2/3", true, false, false, std::pair{1 << 2, 0}, ""},
        {"345/2/4", true, false, false, std::pair{1 << 2, 1 << 3 | 1 << 4 | 1 << 5}, ""},
        {"B2-a/S/C3", true, false, false, {}, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        const LoadedRule rule(c.text, {});
        EXPECT_FALSE(rule.traits().readsGeneration);
        EXPECT_FALSE(rule.traits().readsPosition);
        EXPECT_EQ(rule.traits().quiescent, c.quiescent);
        EXPECT_EQ(SliceRule::Of(RefOf(rule)).has_value(), c.sliced);
        EXPECT_EQ(LetteredRule::Of(RefOf(rule)).has_value(), c.lettered);
        const std::optional<GenerationsRule> generations = GenerationsRule::Of(RefOf(rule));
        // Fatal, so that when the block below runs, the expected pair is known to be there to
        // read.
        ASSERT_EQ(generations.has_value(), c.generations.has_value());
        if (generations) {
            // For "345/2/4" birth is 1 << 2 = 4 and survival is 8 + 16 + 32 = 56.
            EXPECT_EQ(generations->birth, c.generations->first);
            EXPECT_EQ(generations->survival, c.generations->second);
        }
        // Filled in here just for two-state rules decided by the plain count; the lettered and
        // many-state rows expect an empty string.
        EXPECT_EQ(rule.manifest.equivalentRule, c.equivalent);
        EXPECT_EQ(rule.name, rule.source());
        EXPECT_FALSE(rule.manifest.description.empty());
    }
    // A function that behaves as a built Generations rule is not taken for one.
    const RuleRef brain{[](std::int32_t, std::int32_t, std::int32_t, std::int32_t nw, std::int32_t n, std::int32_t ne,
                           std::int32_t w, std::int32_t c, std::int32_t e, std::int32_t sw, std::int32_t s,
                           std::int32_t se) -> std::int32_t {
                            const int live = (nw == 1) + (n == 1) + (ne == 1) + (w == 1) + (e == 1) + (sw == 1) +
                                             (s == 1) + (se == 1);
                            // The same steps as "/2/3" on states 0 to 2: born on two live
                            // neighbours, then 1 to 2 to 0.
                            return c == 0 ? (live == 2 ? 1 : 0) : c == 1 ? 2 : 0;
                        },
                        3,
                        {false, false, true}};
    // Equal behaviour is not enough, so recognition must rest on something other than trying the
    // function out. A change that probed the function instead would fail here.
    EXPECT_FALSE(GenerationsRule::Of(brain).has_value());
    // A trait claimed wrongly is refused, as for a plug-in.
    EXPECT_THROW(LoadedRule("B0/S8", {}, "quiescent=yes"), PluginError);
    // The stem is taken from the canonical form, with '_' for the '/' that a file name cannot
    // hold.
    EXPECT_EQ(RuleFileStem("b36/s23"), "B36_S23");
}

// The nearest totalistic rule and its fixes give the rule's own result on
// every block, for isotropic rules, rules of fewer neighbours and one that
// differs from the counts in every count for both centres.
TEST(BuiltRules, LetteredStepMatchesTheRuleOnEveryBlock) {
    // The list mixes plain letters, letters taken away, H and V. The H and V rules belong here
    // because their result depends on which of the eight cells are live, not just on how many.
    for (const char* text : {"B2-a/S12", "B3-cnqy/S23-a4itz", "B2/S34H", "B13/S012V", "B2cek3i/S12cei",
                             "B1e2a3i4c5e6a7c/S01c2k3e4e5k6i7e8"}) {
        SCOPED_TRACE(text);
        const LoadedRule rule(text, {});
        const std::optional<LetteredRule> lettered = LetteredRule::Of(RefOf(rule));
        ASSERT_TRUE(lettered.has_value());
        // The nine bits are the cells of a 3x3 block in reading order, so bit 4 is the centre, and
        // 512 blocks are all there are.
        for (std::uint32_t block = 0; block < 512; ++block) {
            std::uint64_t cell[9];
            // The step works on 64 cells at once, one per bit. Spreading a cell over the whole
            // word puts the same block in every lane, and comparing with all ones or 0 then fails
            // if even one lane differs.
            for (int k = 0; k < 9; ++k) cell[k] = ((block >> k) & 1u) != 0 ? ~std::uint64_t{0} : 0;
            std::uint64_t next = 0;
            lettered->Next(cell[0], cell[1], cell[2], cell[3], cell[4], cell[5], cell[6], cell[7], cell[8], next);
            ASSERT_EQ(next, OnTwoStateBlock(RefOf(rule), block) != 0 ? ~std::uint64_t{0} : 0) << "block " << block;
        }
    }
}

// Engines hold a bare function, so each rule alive has its own: many at once
// must not share a table, one string shares one function, and a function
// freed is refilled for the next rule.
TEST(BuiltRules, RulesAliveTogetherKeepTheirOwnTables) {
    // Holding the pointers keeps the rules, and so their functions, in use until the vectors are
    // cleared further down.
    std::vector<std::shared_ptr<const BuiltRule>> alive;
    // The low bits of b pick the birth counts and those of b * 7 the survival counts. For b = 1
    // that is birth on 0 and, as 7 is binary 111, survival on 0, 1 and 2. Since b stays below 256,
    // two values of b never share a birth set, so the 199 rules are all different.
    for (int b = 1; b < 200; ++b) {
        std::string birth, survival;
        for (int k = 0; k <= 8; ++k) {
            if ((b >> k & 1) != 0) birth += static_cast<char>('0' + k);
            if ((b * 7 >> k & 1) != 0) survival += static_cast<char>('0' + k);
        }
        alive.push_back(BuiltRule::Make(ParseRuleString("B" + birth + "/S" + survival)));
    }
    // Two rules sharing a function would collapse into one entry, which the size check after the
    // loop catches.
    std::set<RuleFn> functions;
    for (const auto& rule : alive) {
        functions.insert(rule->fn());
        for (unsigned block = 0; block < 512; ++block) {
            // No trait is claimed, because odd values of b give birth on 0 and would not be
            // quiescent.
            const RuleRef ref{rule->fn(), 2, {false, false, false}};
            const std::int32_t centre = block >> 4 & 1u;
            // Takes the centre out of the block number: the four cells before it keep their bits,
            // and the four after it move down by one. Block 336 has bits 4, 6 and 8 set, which is
            // a live centre with sw and se, and gives mask 32 + 128 = 160.
            const unsigned mask = (block & 0xFu) | (block >> 5) << 4;
            ASSERT_EQ(OnTwoStateBlock(ref, block), NextOf(rule->parsed(), centre, mask)) << rule->parsed().canonical;
        }
    }
    // Together with the results checked above, this shows that no rule's table was overwritten
    // while the later ones were being made.
    EXPECT_EQ(functions.size(), alive.size());
    // "b0/s210" is the first rule of the loop, "B0/S012", written differently. Sharing goes by the
    // rule, not by the spelling.
    EXPECT_EQ(BuiltRule::Make(ParseRuleString("b0/s210"))->fn(), alive[0]->fn());

    std::vector<std::shared_ptr<const BuiltRule>> more;
    // The supply of functions is limited. The 199 rules still alive and up to 253 more asked for
    // here exceed it, and Make must then throw rather than hand out a function already in use.
    EXPECT_THROW(
        for (int c = 3; c < 256; ++c) more.push_back(BuiltRule::Make(ParseRuleString("/3/" + std::to_string(c)))),
        PluginError);
    // Both vectors have to let go before the next Make, which would otherwise find no function
    // free. The set above holds bare pointers and keeps nothing alive.
    more.clear();
    alive.clear();
    const auto brain = BuiltRule::Make(ParseRuleString("/2/3"));
    // Two live neighbours, nw and n, bear a cell on an empty centre. The next call has the same
    // neighbours round a live centre, which goes to 2. A refilled function still using its former
    // table would be likely to miss one of the two.
    EXPECT_EQ(brain->fn()(0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(brain->fn()(0, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0), 2);
}

// A rule with birth on 0 on the plane holds the true cells where the true
// background is empty and their complement where it is live: every
// generation, the file's included, when a full neighbourhood survives, else
// the odd ones. The truth here is a torus too large for anything to wrap,
// stepped by the rule's plain reading of its counts.
TEST(BuiltRules, BirthOnZeroRunsOnThePlaneAsTheComplementWhereTheBackgroundIsLive) {
    // The 5x5 pattern covers 30 to 34 on both axes and can affect one cell further in each
    // generation. After 12 generations its reach is 18 to 46, well inside 0 to 63, so nothing
    // wraps and the corner cell is still pure background.
    constexpr int kSide = 64, kAt = 30;
    // The process number keeps test programs running at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("grove-b0-" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (const char* rule : {"B0123478/S01234678", "B013568/S01", "B0124-k/S1c25", "B02/S4V"}) {
        SCOPED_TRACE(rule);
        const ParsedRule parsed = ParseRuleString(rule);
        std::mt19937 random(7);
        // Whether a live cell with its whole neighbourhood live survives. The index is the
        // neighbourhood's own size, so for "B02/S4V" it is 4. If it survives, a live background
        // stays live for good; if not, the background alternates between empty and live.
        const bool liveSea = parsed.survival[NeighboursOf(parsed.neighbourhood)];
        std::vector<int> truth(kSide * kSide, liveSea ? 1 : 0);
        // Adding kSide before the remainder keeps x = -1 or y = -1 from giving a negative index,
        // as happens at the low edges when neighbours are read.
        const auto at = [](std::vector<int>& cells, int x, int y) -> int& {
            return cells[static_cast<std::size_t>((y + kSide) % kSide * kSide + (x + kSide) % kSide)];
        };
        std::string rle = "#CXRLE Pos=0,0\nx = 5, y = 5, rule = " + std::string(rule) + "\n";
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 5; ++x) {
                const bool held = (random() & 1u) != 0;
                // The file holds the complement when the background is live: a cell written 'o' is
                // then a dead cell in a live sea. With an empty background the cell is taken as
                // written.
                at(truth, kAt + x, kAt + y) = held != liveSea ? 1 : 0;
                rle += held ? 'o' : 'b';
            }
            // Rows are parted by '$' and the last one ends with '!'. Every cell is written as its
            // own letter, without run counts.
            rle += y == 4 ? "!\n" : "$";
        }
        const std::string start = (dir / "start.rle").string();
        std::ofstream(start) << rle;
        for (int g = 1; g <= 12; ++g) {
            // The new cells go into a copy, since each result must be read from the old generation
            // alone.
            auto next = truth;
            for (int y = 0; y < kSide; ++y) {
                for (int x = 0; x < kSide; ++x) {
                    unsigned mask = 0, k = 0;
                    for (int dy = -1; dy <= 1; ++dy) {
                        for (int dx = -1; dx <= 1; ++dx) {
                            if (dx == 0 && dy == 0) continue;
                            // The bit number moves on only for the eight neighbours, because the
                            // centre is skipped before this, and that gives the order nw n ne w e
                            // sw s se which NextOf expects.
                            mask |= static_cast<unsigned>(at(truth, x + dx, y + dy)) << k++;
                        }
                    }
                    at(next, x, y) = NextOf(parsed, at(truth, x, y), mask);
                }
            }
            truth = next;
            // Odd and even generations are both looked at, since without full survival the
            // background is live in the odd ones and empty in the even ones.
            if (g != 1 && g != 2 && g != 7 && g != 12) continue;
            SCOPED_TRACE(g);
            std::set<std::pair<std::int64_t, std::int64_t>> expected, held;
            for (int y = 0; y < kSide; ++y) {
                for (int x = 0; x < kSide; ++x) {
                    // Differing from the corner means differing from the background, which gives
                    // the live cells over an empty sea and the dead ones over a live sea without
                    // asking which it is. Taking kAt away turns torus places into plane places,
                    // because the file puts the pattern's corner at 0,0.
                    if (at(truth, x, y) != at(truth, 0, 0)) expected.insert({x - kAt, y - kAt});
                }
            }
            const std::string out = (dir / "end.rle").string();
            const ShellResult run = RunShell(std::string(kGroveProgram) + " run --pattern " + start +
                                             " --algo tile -q --generations " + std::to_string(g) + " --out " + out);
            ASSERT_EQ(run.status, 0) << run.output;
            const Pattern end = ReadRleFile(out);
            // The file must name the rule as asked for, whatever form the plane run used inside.
            EXPECT_EQ(end.rule, parsed.canonical);
            for (int y = 0; y < end.grid.height; ++y) {
                for (int x = 0; x < end.grid.width; ++x) {
                    // The written grid covers just part of the plane, so its corner is added back
                    // before the cells are compared by position.
                    if (end.grid.at(x, y) != 0) held.insert({end.x + x, end.y + y});
                }
            }
            EXPECT_EQ(held, expected);
        }
    }
    fs::remove_all(dir);
}

// Hensel's classes worked out here, apart from the rule's own tables: a
// neighbourhood's class is its least image under the four turns and their
// mirrors, and each class is named by one member written down by hand (bits
// nw n ne w e sw s se, from 1 up).
using Block = std::array<std::array<int, 3>, 3>;

// Mask bits fill the block in reading order and jump over the centre, which stays 0. Bit 3 is w,
// cell 3, but bit 4 is e, cell 5.
Block BlockOfMask(unsigned mask) {
    Block b{};
    for (unsigned k = 0, cell = 0; cell < 9; ++cell) {
        if (cell == 4) continue;
        b[cell / 3][cell % 3] = static_cast<int>(mask >> k++ & 1u);
    }
    return b;
}

// The inverse of BlockOfMask; whatever stands in the centre is ignored.
unsigned MaskOfBlock(const Block& b) {
    unsigned mask = 0;
    for (unsigned k = 0, cell = 0; cell < 9; ++cell) {
        if (cell == 4) continue;
        mask |= static_cast<unsigned>(b[cell / 3][cell % 3]) << k++;
    }
    return mask;
}

// Two neighbourhoods are in one class exactly when this gives the same number for both. Mask 160,
// sw and se, turns into nw and ne, which is 5, the smallest of its images.
unsigned LeastImage(unsigned mask) {
    Block b = BlockOfMask(mask);
    unsigned least = mask;
    for (int mirror = 0; mirror < 2; ++mirror) {
        for (int turn = 0; turn < 4; ++turn) {
            Block turned{};
            for (std::size_t r = 0; r < 3; ++r) {
                // A quarter turn clockwise: the new nw corner is the old sw one. Four of them
                // bring the block back to where it began.
                for (std::size_t c = 0; c < 3; ++c) turned[r][c] = b[2 - c][r];
            }
            b = turned;
            least = std::min(least, MaskOfBlock(b));
        }
        // Swapping the outer columns mirrors the block, so the second round of turns covers the
        // four mirrored images. The swap after that round has no effect on the result.
        for (auto& row : b) std::swap(row[0], row[2]);
    }
    return least;
}

struct HenselClass {
    const char* name;
    // Any member would do, not just the smallest, since ClassNames reduces both sides to their
    // least image before comparing.
    unsigned member;
};
constexpr HenselClass kHenselClasses[] = {
    {"0", 0},    {"1c", 1},   {"1e", 2},   {"2c", 5},   {"2e", 10},  {"2k", 12},  {"2a", 3},   {"2i", 24},
    {"2n", 36},  {"3c", 37},  {"3e", 26},  {"3k", 50},  {"3a", 11},  {"3i", 7},   {"3n", 13},  {"3y", 49},
    {"3q", 38},  {"3j", 14},  {"3r", 25},  {"4c", 165}, {"4e", 90},  {"4k", 51},  {"4a", 15},  {"4i", 29},
    {"4n", 39},  {"4y", 53},  {"4q", 54},  {"4j", 58},  {"4r", 27},  {"4t", 57},  {"4w", 46},  {"4z", 60},
    {"5c", 91},  {"5e", 167}, {"5k", 117}, {"5a", 47},  {"5i", 31},  {"5n", 59},  {"5y", 93},  {"5q", 62},
    {"5j", 55},  {"5r", 61},  {"6c", 95},  {"6e", 175}, {"6k", 119}, {"6a", 63},  {"6i", 189}, {"6n", 126},
    {"7c", 127}, {"7e", 191}, {"8", 255},
};

// The class's name of each of the 256 neighbourhoods.
std::array<std::string, 256> ClassNames() {
    // The names start empty, so a neighbourhood that no listed class covers can be told by its
    // empty name.
    std::array<std::string, 256> names;
    for (unsigned mask = 0; mask < 256; ++mask) {
        for (const auto& c : kHenselClasses) {
            if (LeastImage(c.member) == LeastImage(mask)) names[mask] = c.name;
        }
    }
    return names;
}

// Leaves generation and position at 0 and passes the block by row, with the wanted centre in place
// of the block's own middle.
std::int32_t OnBlock(RuleFn fn, unsigned mask, std::int32_t centre) {
    const Block b = BlockOfMask(mask);
    return fn(0, 0, 0, b[0][0], b[0][1], b[0][2], b[1][0], centre, b[1][2], b[2][0], b[2][1], b[2][2]);
}

// One class at a time is put in birth and then in survival, so a letter that maps to a wrong
// neighbourhood shows up by its class and mask.
TEST(HenselClasses, EachClassAloneBearsAndKeepsExactlyItsNeighbourhoods) {
    const auto names = ClassNames();
    std::set<std::string> seen(names.begin(), names.end());
    // If two listed members were really images of each other, the later name would replace the
    // earlier one and fewer than 51 would remain.
    ASSERT_EQ(seen.size(), 51u);
    ASSERT_EQ(seen.count(""), 0u);  // every neighbourhood is in a listed class
    for (const auto& c : kHenselClasses) {
        SCOPED_TRACE(c.name);
        const LoadedRule birth(std::string("B") + c.name + "/S", {});
        const LoadedRule survival(std::string("B/S") + c.name, {});
        for (unsigned mask = 0; mask < 256; ++mask) {
            const bool in = names[mask] == c.name;
            ASSERT_EQ(OnBlock(birth.fn(), mask, 0), in ? 1 : 0) << "mask " << mask;
            // With an empty survival part a live centre must die even on the class's own
            // neighbourhoods, which shows that a birth letter does not leak into survival. The
            // last check does the same the other way round.
            ASSERT_EQ(OnBlock(birth.fn(), mask, 1), 0) << "mask " << mask;
            ASSERT_EQ(OnBlock(survival.fn(), mask, 1), in ? 1 : 0) << "mask " << mask;
            ASSERT_EQ(OnBlock(survival.fn(), mask, 0), 0) << "mask " << mask;
        }
    }
}

TEST(HenselClasses, LettersAndTheirComplementsCombine) {
    const auto names = ClassNames();
    struct Case {
        const char* rule;
        std::set<std::string> born, kept;  // by class, or by count alone ("2": all of 2)
    };
    const Case kCases[] = {
        {"B2-a/S12", {"2c", "2e", "2k", "2i", "2n"}, {"1", "2"}},
        {"B3-cnqy/S23-a4itz", {"3e", "3k", "3a", "3i", "3j", "3r"},
         {"2", "3c", "3e", "3k", "3i", "3n", "3y", "3q", "3j", "3r", "4i", "4t", "4z"}},
        {"B0/S8", {"0"}, {"8"}},
        {"/2-a/3", {"2c", "2e", "2k", "2i", "2n"}, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.rule);
        const LoadedRule rule(c.rule, {});
        for (unsigned mask = 0; mask < 256; ++mask) {
            // Every class name begins with its count, so "3k" gives "3" and a set entry of "3"
            // would stand for all ten classes of that count.
            const std::string count = names[mask].substr(0, 1);
            const bool born = c.born.count(names[mask]) + c.born.count(count) > 0;
            const bool kept = c.kept.count(names[mask]) + c.kept.count(count) > 0;
            ASSERT_EQ(OnBlock(rule.fn(), mask, 0), born ? 1 : 0) << "mask " << mask;
            // A live cell that is not kept goes to 2 in the three-state row and to 0 in the
            // others.
            ASSERT_EQ(OnBlock(rule.fn(), mask, 1), kept ? 1 : rule.setup.stateCount > 2 ? 2 : 0) << "mask " << mask;
        }
    }
}

// Without a rule on the command line the pattern's rule line chooses one:
// a rule string, or a plug-in by name from the search path, never by path.
TEST(FileRuleLines, ChooseTheRuleWhenTheCommandNamesNone) {
    struct Case {
        const char* line;  // after "x = 3, y = 1"
        // Empty means no rule argument at all, which leaves the choice to the file's line or, when
        // that has no rule either, to B3/S23.
        const char* named;  // on the command line
        // The expected exit status: 2 when the rule line itself is refused, 1 when it is a proper
        // plug-in name that is not found.
        int status;
        const char* says;
    };
    const Case kCases[] = {
        {", rule = B1357/S1357", "", 0, "\"rule\":\"B1357/S1357\""},
        {", rule = b2/s/c3", "", 0, "\"rule\":\"/2/3\""},
        {", rule = 23/3/8:T10,8", "", 0, "\"edge\":\"torus\""},
        {"", "", 0, "\"rule\":\"B3/S23\""},
        {", rule = juniper", "", 0, "\"rule\":\"juniper\""},
        // The old survival/birth order names the plug-in's equivalent rule: no warning.
        {", rule = 23/3", "juniper", 0, "\"rule\":\"juniper\""},
        {", rule = B1357/S1357", "B36/S23", 0, "the pattern names the rule B1357/S1357; running B36/S23"},
        {", rule = B3/S23", "b3/s32", 0, "\"rule\":\"B3/S23\""},
        {", rule = ../plugins/juniper", "", 2, "neither a rule string nor a plug-in name"},
        {", rule = B3x/S23", "", 2, "column 3: expected a neighbour count"},
        {", rule = nosuch", "", 1, "no plug-in named 'nosuch'"},
    };
    const fs::path file = fs::temp_directory_path() / ("grove-rule-line-" + std::to_string(getpid()) + ".rle");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the program opens the file.
        std::ofstream(file) << "x = 3, y = 1" << c.line << "\n3o!\n";
        // Quoted when given, and left out altogether when empty, since a pair of empty quotes
        // would still reach the program as an argument.
        const ShellResult r = RunShell(std::string(kGroveProgram) + " run " + (*c.named ? "'" + std::string(c.named) + "'" : "") +
                                       " --pattern " + file.string() + " --generations 2 --json");
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        // Rows that expect the notice of a differing rule contain "running" and are left out here.
        // The other successful ones must print no warning, which is how "23/3" is shown to count
        // as juniper's own rule.
        if (c.status == 0 && std::string(c.says).find("running") == std::string::npos) {
            EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
        }
    }
    fs::remove(file);
}

// A bounded-grid suffix on the command line's rule string runs that grid,
// as the same suffix on a file's rule line does.
TEST(CommandLineRuleGrids, RunTheGridAsAFilesRuleLineWould) {
    const fs::path dir = fs::temp_directory_path() / ("grove-rule-grid-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string glider = "\nbo$2bo$3o!\n";
    // Two copies of one glider that differ only in the suffix on the rule line, so any difference
    // in the results comes from where the grid was named.
    std::ofstream(dir / "plain.rle") << "x = 3, y = 3, rule = B3/S23" << glider;
    std::ofstream(dir / "lined.rle") << "x = 3, y = 3, rule = B3/S23:T12,9" << glider;
    const std::string grove = std::string(kGroveProgram) + " run ";
    // Long enough for the glider to wrap round the 12x9 torus.
    const std::string common = " --generations 60 --out ";
    ASSERT_EQ(Shell(grove + "--pattern " + (dir / "lined.rle").string() + common + (dir / "by-line.rle").string()), 0);
    ASSERT_EQ(Shell(grove + "'b3/s23:T12,9' --pattern " + (dir / "plain.rle").string() + common +
                    (dir / "by-command.rle").string()),
              0);
    const auto text = [](const fs::path& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Two runs that both ignored the suffix would also give equal files, so the grid is first
    // looked for in one of them.
    EXPECT_NE(text(dir / "by-line.rle").find("rule = B3/S23:T12,9"), std::string::npos) << text(dir / "by-line.rle");
    EXPECT_EQ(text(dir / "by-command.rle"), text(dir / "by-line.rle"));

    struct Case {
        std::string args;
        int status;
        std::vector<std::string> says;
    };
    // The later rows settle which source wins: an explicit option over the rule's suffix, and the
    // command's suffix over the file's. With --size 30x20 the torus still comes from the suffix,
    // so each setting is replaced by itself.
    const Case kCases[] = {
        {"'B3/S23:T64,48'", 0, {"\"edge\":\"torus\"", "\"width\":64", "\"height\":48", "\"rule\":\"B3/S23\""}},
        {"'/2/3H:P20,10'", 0, {"\"edge\":\"empty\"", "\"width\":20", "\"rule\":\"/2/3H\""}},
        // The command's own --size and --edge come first, as over a file's line.
        {"'B3/S23:T64,48' --size 30x20", 0, {"\"width\":30", "\"edge\":\"torus\""}},
        {"'B3/S23:T64,48' --edge empty", 0, {"\"edge\":\"empty\"", "\"width\":64"}},
        // The command's grid over the file's.
        {"'B3/S23:P16,16' --pattern " + (dir / "lined.rle").string(), 0, {"\"edge\":\"empty\"", "\"width\":16"}},
        {"'B3/S23:K4,4'", 2, {"rule \"B3/S23:K4,4\": rule suffix ':K4,4' names a topology grove does not run"}},
        {"'B3/S23:T0,5'", 2, {"rule \"B3/S23:T0,5\""}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args);
        const ShellResult r = RunShell(grove + c.args + " --generations 2 --json");
        EXPECT_EQ(r.status, c.status) << r.output;
        for (const auto& said : c.says) EXPECT_NE(r.output.find(said), std::string::npos) << said << "\n" << r.output;
    }
    // The gallery runs it there too, and names its GIF by the rule alone, as it says.
    const ShellResult gallery = RunShell(std::string(kGroveProgram) + " gallery 'B3/S23:T32,32' --out " + (dir / "sheet").string());
    ASSERT_EQ(gallery.status, 0) << gallery.output;
    // The suffix T32,32 must not appear in the GIF's name.
    EXPECT_NE(gallery.output.find((dir / "sheet" / "B3_S23.gif").string()), std::string::npos) << gallery.output;
    EXPECT_TRUE(fs::exists(dir / "sheet" / "B3_S23.gif"));
    fs::remove_all(dir);
}

// A soup written by grove, run by grove and by the outside simulator to
// several generations: the same cells, on each engine.
struct CrossCase {
    const char* rule;
    const char* algo;  // the outside simulator's algorithm
    const char* engine;
    bool torus;
};

// GoogleTest finds this by its name and uses it to show the parameter in its reports, in place of
// the bytes of the struct.
void PrintTo(const CrossCase& c, std::ostream* out) {
    *out << c.rule << " on " << c.engine << (c.torus ? ", torus" : ", plane");
}

class AgainstTheOutsideSimulator : public testing::TestWithParam<CrossCase> {};

TEST_P(AgainstTheOutsideSimulator, SameCellsAtSeveralGenerations) {
    const CrossCase& c = GetParam();
    ASSERT_TRUE(fs::exists(kBgolly)) << "the outside simulator is missing: " << kBgolly;
    const fs::path dir = fs::temp_directory_path() / ("grove-rule-string-" + std::to_string(getpid()) + "-" +
                                                      RuleFileStem(c.rule) + c.engine);
    fs::create_directories(dir);
    constexpr int kSize = 64;
    const std::string grove = std::string(kGroveProgram) + " run '" + c.rule + "' -q --algo " + c.engine;
    const fs::path start = dir / "start.rle";
    // Generation 0 writes the soup as it is, and the fixed seed makes it the same in each run.
    // Both programs then start from this one set of cells.
    ASSERT_EQ(Shell(grove + " --density 0.4 --seed 2027 --size 64x64 --generations 0 --out " + start.string()), 0);
    const Pattern startPattern = ReadRleFile(start.string());
    const std::string canonical = ParseRuleString(c.rule).canonical;
    const fs::path theirsIn = dir / "golly-in.rle";
    {
        std::ofstream out(theirsIn);
        // Golly centres a bounded grid on the origin, so T64,64 covers -32 to 31 on both axes.
        // Placing the corner at -32,-32 makes the soup fill that torus exactly.
        if (c.torus) out << "#CXRLE Pos=" << -kSize / 2 << "," << -kSize / 2 << "\n";
        out << FormatRle(startPattern.grid, c.torus ? canonical + ":T64,64" : canonical);
    }
    // Every run starts again from generation 0. The first step shows a wrong transition directly,
    // and the longer runs give errors at edges and between engine steps time to appear.
    for (const int generations : {1, 30, 160}) {
        SCOPED_TRACE(generations);
        const fs::path ours = dir / "ours.rle", theirs = dir / "theirs.rle";
        // The torus case passes no edge option, while the plane case has to ask for one.
        ASSERT_EQ(Shell(grove + " --pattern " + start.string() + (c.torus ? "" : " --edge plane") +
                        " --generations " + std::to_string(generations) + " --out " + ours.string()),
                  0);
        ASSERT_EQ(Shell(std::string(kBgolly) + " -q -q -a " + c.algo + " -m " + std::to_string(generations) + " -o " +
                        theirs.string() + " " + theirsIn.string() + " > /dev/null 2>&1"),
                  0);
        const Pattern our = ReadRleFile(ours.string());
        const Grid theirGrid = ReadRleFile(theirs.string()).grid;
        // Golly writes just the box around the live cells, while a torus run here writes the full
        // 64x64 grid, so that one is cut down first. The grids are compared without their offsets.
        const Grid ourGrid = c.torus ? Crop(our.grid, LiveBounds(our.grid)) : our.grid;
        EXPECT_EQ(our.rule, canonical);
        ASSERT_EQ(ourGrid, theirGrid);
    }
    fs::remove_all(dir);
}

// GoogleTest accepts letters, digits and '_' in these names and wants them unique, hence the
// engine and the edge. "B36/S23" on tile with a torus becomes "B36_S23_tile_torus".
std::string CrossName(const testing::TestParamInfo<CrossCase>& info) {
    std::string name = RuleFileStem(info.param.rule) + "_" + info.param.engine + (info.param.torus ? "_torus" : "_plane");
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

// In these rows two-state rules go with QuickLife and rules of more states with Generations. The
// hash engine appears on the plane alone, the dense one on a torus alone, and tile on both.
INSTANTIATE_TEST_SUITE_P(
    Rules, AgainstTheOutsideSimulator,
    testing::Values(CrossCase{"B36/S23", "QuickLife", "dense", true}, CrossCase{"B36/S23", "QuickLife", "tile", true},
                    CrossCase{"B36/S23", "QuickLife", "tile", false}, CrossCase{"B36/S23", "QuickLife", "hash", false},
                    CrossCase{"B3678/S34678", "QuickLife", "hash", false},
                    CrossCase{"B2/S/C3", "Generations", "dense", true},
                    CrossCase{"B2/S/C3", "Generations", "tile", false},
                    CrossCase{"B2/S/C3", "Generations", "hash", false},
                    CrossCase{"345/2/4", "Generations", "tile", true},
                    CrossCase{"345/2/4", "Generations", "hash", false},
                    CrossCase{"B2-a/S12", "QuickLife", "tile", true},
                    CrossCase{"B3-cnqy/S23-a4itz", "QuickLife", "tile", false},
                    CrossCase{"B3-cnqy/S23-a4itz", "QuickLife", "hash", false},
                    CrossCase{"B2ce3ai/S1e2-k4t", "QuickLife", "dense", true},
                    CrossCase{"B2/S34H", "QuickLife", "tile", true}, CrossCase{"B2/S34H", "QuickLife", "hash", false},
                    CrossCase{"B13/S012V", "QuickLife", "tile", false},
                    CrossCase{"B13/S012V", "QuickLife", "dense", true},
                    CrossCase{"345/24/4H", "Generations", "tile", true},
                    CrossCase{"12/13/4V", "Generations", "hash", false}),
    CrossName);

// Golly's own collection under rule strings (the rule from the file's line).
std::vector<CollectionCase> CollectionFiles() {
    // The filter lets every name through, so the folder and the extension alone decide what is
    // run.
    return CollectionCases({"Life-Like", "Generations", "Non-Totalistic"}, {".rle"}, [](const std::string&) { return true; });
}

class GollyCollection : public testing::TestWithParam<CollectionCase> {};

TEST_P(GollyCollection, PopulationsMatchTheOutsideSimulator) {
    const CollectionCase& c = GetParam();
    const std::string rule = ReadRleFile(c.file).rule;
    const LoadedRule loaded(RuleNamedByFile(rule, {}), {});
    // A rule with birth on 0 runs in its plane form, which may read the generation's parity.
    const RuleTraits traits = loaded.EdgeChoiceTraits();
    // When the plane form depends on the generation's parity, one step is not like the next, and
    // the case is skipped for hash instead of failing.
    if (traits.readsGeneration && c.engine == "hash") GTEST_SKIP() << rule << " strobes; the hash engine cannot follow it";
    const bool generations = loaded.setup.stateCount > 2;
    std::string header;
    // Reads on until a line that begins with 'x', the size and rule header, and leaves that line
    // in header for the check below. The body is empty because the condition does the work.
    for (std::ifstream in(c.file); std::getline(in, header) && header.rfind("x", 0) != 0;) {
    }
    // A ':' in the header marks a bounded-grid suffix such as ":T64,64".
    if (header.find(':') != std::string::npos && c.engine == "hash") {
        GTEST_SKIP() << "a bounded grid (" << header << "); the hash engine runs on the plane only";
    }
    // A rule with more than two states needs Golly's Generations algorithm named; for the others
    // no algorithm is passed.
    ExpectTheOutsidePopulations(c, generations ? " -a Generations" : "");
}

INSTANTIATE_TEST_SUITE_P(Files, GollyCollection, testing::ValuesIn(CollectionFiles()), CollectionName);
// Without the collection on the machine the list of files can be empty, and GoogleTest would
// otherwise report a parameterized test with no cases as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GollyCollection);

}  // namespace
}  // namespace grove::test
