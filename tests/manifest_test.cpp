// Each rule's manifest against its plug-in: what it claims about the empty
// block, the generation and the position must hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "rule/manifest.h"
#include "rule/plugin.h"
#include "rule/trait_check.h"
#include "test_modules.h"
#include "test_support.h"

namespace grove {
namespace {

using test::AllPlugins;
using test::PluginEntry;

// Parameterised on PluginEntry, so every plug-in that AllPlugins lists becomes a test of its own
// and a failure names the plug-in at fault.
class ManifestTest : public testing::TestWithParam<PluginEntry> {};

TEST_P(ManifestTest, IsBesideThePlugInAndComplete) {
    const Manifest m = ReadManifest(GetParam().path);
    // ReadManifest reports a lacking manifest by an empty path, not by throwing. The test stops
    // here because the remaining checks would only be looking at defaults.
    ASSERT_FALSE(m.path.empty()) << "no manifest beside " << GetParam().path;
    EXPECT_FALSE(m.description.empty());
    // The streamed message is evaluated only when the expectation fails, so front() is never
    // called on an empty list.
    EXPECT_TRUE(m.warnings.empty()) << m.warnings.front();
}

INSTANTIATE_TEST_SUITE_P(EveryPlugin, ManifestTest, testing::ValuesIn(AllPlugins().begin(), AllPlugins().end()),
                         test::PluginTestName);

// Each kind of false claim is caught by both checks, with the trait named.
TEST(Manifest, FalseClaimsAreCaught) {
    // One fault for the faulty module to show, the traits claimed for it, and the name of the
    // trait the check must report.
    struct Case {
        const char* fault;
        RuleTraits claimed;
        const char* trait;
    };
    // The first two rows each make one claim that the fault breaks. The last admits both reads and
    // denies quiescence, so no claim is left to break and only the rule's impurity can be
    // reported.
    const Case kCases[] = {
        {"generation", {false, false, true}, "reads_generation"},
        {"quiescent", {true, false, true}, "quiescent"},
        {"stateful", {true, true, false}, "pure"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.fault);
        // Set before the module is loaded, so that the fault is in place both at load and at each
        // call. The final 1 overwrites the value left by the previous round.
        setenv("GROVE_FAULTY", c.fault, 1);
        const Plugin plugin(kFaultyModule);
        const auto thorough = CheckTraits(plugin.rule(), c.claimed, kThoroughTraitCheck);
        // An empty result means the claims held. The assertion also guards the dereferences that
        // follow.
        ASSERT_TRUE(thorough);
        EXPECT_EQ(thorough->trait, c.trait) << thorough->evidence;
        // Only the thorough check is required to notice a rule that keeps state; the quick one is
        // held to the other two traits.
        if (std::string(c.trait) != "pure") {
            const auto quick = CheckTraits(plugin.rule(), c.claimed, kQuickTraitCheck);
            ASSERT_TRUE(quick);
            EXPECT_EQ(quick->trait, c.trait) << quick->evidence;
        }
        // Claiming nothing is always true.
        EXPECT_FALSE(CheckTraits(plugin.rule(), RuleTraits::Unknown(), kQuickTraitCheck));
    }
    // The module loaded next must run without a fault, since it is compared with B3/S23 below.
    unsetenv("GROVE_FAULTY");
    // An equivalent rule must be what the rule does on every block of 0s and 1s.
    const Plugin life(kFaultyModule);
    EXPECT_FALSE(CheckEquivalentRule(life.rule(), {false, false, true}, "B3/S23"));
    // B36/S23 differs from B3/S23 in one case only: a dead cell with six live neighbours, where it
    // gives 1 and the rule gives 0. The evidence must show that case.
    const auto wrong = CheckEquivalentRule(life.rule(), {false, false, true}, "B36/S23");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->trait, "equivalent_rule");
    EXPECT_NE(wrong->evidence.find("where B36/S23 gives 1"), std::string::npos) << wrong->evidence;
}

TEST(Manifest, LifeLikeRuleLines) {
    // Letter case and the order of the digits don't matter, and a rule may have no survival counts
    // at all, as in B5/S.
    EXPECT_TRUE(SameLifeLikeRule("B3/S23", "b3/s23"));
    EXPECT_TRUE(SameLifeLikeRule("B3/S23", "B3/S32"));
    EXPECT_TRUE(SameLifeLikeRule("B5/S", "b5/s"));
    EXPECT_FALSE(SameLifeLikeRule("B3/S23", "B36/S23"));
    // In turn: a plain word, no slash, a count above the eight neighbours, a repeated digit, no B
    // part, no letters, and nothing at all.
    for (const char* bad : {"juniper", "B3S23", "B9/S23", "B33/S2", "/S23", "23/3", ""}) {
        EXPECT_FALSE(ParseLifeLikeRule(bad)) << bad;
    }
}

// A RuleFn is a plain function pointer and can carry no state, so CountingRule finds its target
// and its counter in these globals. The target must be set before the first call.
RuleFn g_countedRule = nullptr;
std::int64_t g_ruleCalls = 0;

// Forwards its arguments unchanged, so a check sees exactly the answers of the wrapped rule. The
// parameter names used in the body come from GROVE_CARULE_PARAMS.
std::int32_t GROVE_CALL CountingRule(GROVE_CARULE_PARAMS) {
    ++g_ruleCalls;
    return g_countedRule(generation, col, row, nw, n, ne, w, c, e, sw, s, se);
}

// The check grove makes on every load stays far below a millisecond: a few
// hundred calls, under a microsecond each for the slowest rule (rule_bench
// times them). Counted rather than timed, so that no machine's speed or load
// decides.
TEST(Manifest, TheQuickCheckIsCheap) {
    const Plugin plugin(test::FindPlugin("aspen").path);
    g_countedRule = plugin.rule();
    g_ruleCalls = 0;
    // The claims have to hold here, so that the count is that of a check that found nothing to
    // report.
    ASSERT_FALSE(CheckTraits(&CountingRule, RuleTraits{false, false, true}, kQuickTraitCheck));
    // Without this lower bound, a check that never called the rule would pass as cheap.
    EXPECT_GT(g_ruleCalls, 0);
    EXPECT_LE(g_ruleCalls, 1000);
    RecordProperty("calls", static_cast<int>(g_ruleCalls));
}

TEST(Manifest, APlugInWithoutOneGetsTheSafeTraits) {
    const auto dir = std::filesystem::temp_directory_path() / "grove-manifest-test";
    std::filesystem::create_directories(dir);
    // The directory is empty and mine.so doesn't exist either: ReadManifest needs only the path to
    // look beside it. The traits it falls back on assume the least about the rule.
    const Manifest none = ReadManifest((dir / "mine.so").string());
    EXPECT_TRUE(none.path.empty());
    EXPECT_TRUE(none.traits.readsGeneration);
    EXPECT_TRUE(none.traits.readsPosition);
    EXPECT_FALSE(none.traits.quiescent);
    std::filesystem::remove_all(dir);
}

TEST(Manifest, TraitOverridesAndTheirErrors) {
    RuleTraits t = RuleTraits::Unknown();
    // Only the traits named are changed; readsPosition keeps the true that Unknown gave it.
    ApplyTraitOverrides("generation=no,quiescent=yes", t);
    EXPECT_FALSE(t.readsGeneration);
    EXPECT_TRUE(t.readsPosition);
    EXPECT_TRUE(t.quiescent);
    // In turn: no value, a value that is neither yes nor no, an unknown trait, and an empty trait
    // name.
    for (const char* bad : {"generation", "quiescent=maybe", "colour=yes", "=yes"}) {
        RuleTraits u;
        EXPECT_THROW(ApplyTraitOverrides(bad, u), std::invalid_argument) << bad;
    }
}

TEST(Manifest, StatesMayHaveNamesAndColours) {
    const Manifest spruce = ReadManifest(test::FindPlugin("spruce").path);
    ASSERT_EQ(spruce.looks.size(), 24u);
    // Six states further on, the heading has turned by 90°, so each state is a step of 15°: 232 +
    // 6 = 238.
    EXPECT_EQ(spruce.looks.at(232).name, "D0: heading 0° north");
    EXPECT_EQ(spruce.looks.at(238).name, "D6: heading 90° east");
    const auto dir = std::filesystem::temp_directory_path() / "grove-manifest-looks";
    std::filesystem::create_directories(dir);
    std::FILE* f = std::fopen((dir / "r.json").c_str(), "w");
    std::fputs(R"({"reads_generation": false, "quiescent": true, "state_names": {"1": "wire"}, "state_colours": {"1": "#ff8000", "3": "#00Ff00"}})", f);
    // Closing flushes the text to disk, which must happen before ReadManifest opens the file.
    std::fclose(f);
    // The manifest is found by swapping the plug-in's extension, r.so to r.json, so no module has
    // to be built for the test.
    const Manifest m = ReadManifest((dir / "r.so").string());
    EXPECT_EQ(m.looks.at(1).name, "wire");
    EXPECT_EQ(m.looks.at(1).colour, "#ff8000");
    // State 3 has a colour but no name. It still gets an entry, with the name left empty.
    EXPECT_EQ(m.looks.at(3).name, "");
    std::filesystem::remove_all(dir);
}

TEST(Manifest, AMalformedOneIsAnErrorNamingTheFile) {
    const auto dir = std::filesystem::temp_directory_path() / "grove-manifest-bad";
    std::filesystem::create_directories(dir);
    // In turn: cut-off JSON, a missing required key, a number for a boolean, a size not in WxH
    // form, an unparsable rule, a state above 255, and a colour that isn't in # form.
    for (const char* text : {"{", "{\"quiescent\": true}", "{\"reads_generation\": 1, \"quiescent\": true}",
                             "{\"reads_generation\": false, \"quiescent\": true, \"default_start\": {\"size\": \"9\"}}",
                             "{\"reads_generation\": false, \"quiescent\": true, \"equivalent_rule\": \"Life\"}",
                             "{\"reads_generation\": false, \"quiescent\": true, \"state_names\": {\"256\": \"x\"}}",
                             "{\"reads_generation\": false, \"quiescent\": true, \"state_colours\": {\"1\": \"red\"}}"}) {
        std::FILE* f = std::fopen((dir / "r.json").c_str(), "w");
        std::fputs(text, f);
        std::fclose(f);
        try {
            ReadManifest((dir / "r.so").string());
            // Reached only if nothing was thrown. An exception of another type isn't caught below
            // and fails the test as well.
            ADD_FAILURE() << text;
        } catch (const PluginError& e) {
            EXPECT_NE(std::string(e.what()).find("r.json"), std::string::npos) << e.what();
        }
    }
    std::filesystem::remove_all(dir);
}

// Each fault is told in plain words: the file, the key and what is wrong with it.
TEST(Manifest, ErrorsNameTheKeyAndTheFault) {
    // The process id keeps test runs going on at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("grove-manifest-words-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The two required keys with valid values, so that the fault added by a case is the only one
    // to report.
    const std::string traits = R"("reads_generation": false, "quiescent": true)";
    // Each manifest is paired with a part of the message it must cause. The first value,
    // 9223372036854775807, still fits in 64 bits, so it must be refused by the range limit and not
    // as unreadable JSON.
    const std::pair<std::string, std::string> kCases[] = {
        {"{" + traits + R"(, "default_start": {"generations": 9223372036854775807}})",
         R"("default_start.generations" is 9223372036854775807; it must be a whole number from 0 to 2147483647)"},
        {"{" + traits + R"(, "default_start": {"generations": 300.5}})", R"("default_start.generations" is 300.5)"},
        {"{" + traits + R"(, "default_start": {"seed": -1}})", R"("default_start.seed" is -1; it must be a whole number from 0)"},
        {"{" + traits + R"(, "default_start": {"size": "99999999999x2"}})",
         R"("default_start.size" is "99999999999x2"; it must be WxH, each side a whole number from 1 to 2147483647)"},
        {"{" + traits + R"(, "default_start": {"density": "0.5"}})", R"("default_start.density" is "0.5"; it must be a number from 0 to 1)"},
        {R"({"quiescent": true})", R"("reads_generation" is missing (true or false)"},
        {R"({"reads_generation": "no", "quiescent": true})", R"("reads_generation" is "no"; it must be true or false)"},
        {"{" + traits + R"(, "state_names": {"x": "wire"}})", R"("state_names" has the key "x"; its keys must be states 0 to 255)"},
        {"{" + traits + R"(, "state_colours": {"1": 7}})", R"("state_colours.1" is 7; it must be text)"},
        {"[true]", "must be a JSON object"},
        {"{" + traits + ",", "not valid JSON: parse error at line 1"},
    };
    for (const auto& [text, says] : kCases) {
        SCOPED_TRACE(text);
        // The temporary stream is destroyed at the end of this statement, which closes the file
        // before it is read. Opening it again replaces the previous case's text.
        std::ofstream(dir / "r.json") << text;
        try {
            ReadManifest((dir / "r.so").string());
            ADD_FAILURE() << "accepted";
        } catch (const PluginError& e) {
            const std::string what = e.what();
            // A result of 0 from rfind with start position 0 means that the message begins with
            // the file's path.
            EXPECT_EQ(what.rfind((dir / "r.json").string() + ": ", 0), 0u) << what;
            EXPECT_NE(what.find(says), std::string::npos) << what;
            // The JSON library's own exception tag must not leak into the message.
            EXPECT_EQ(what.find("json.exception"), std::string::npos) << what;
        }
    }
    std::filesystem::remove_all(dir);
}

// An unknown key is not an error (a manifest may be written for a later grove) but is named, with the nearest known key.
TEST(Manifest, UnknownKeysAreWarningsNamingTheNearestKnownKey) {
    const auto dir = std::filesystem::temp_directory_path() / ("grove-manifest-keys-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "r.json") << R"({"reads_generation": false, "quiescent": true, "state_colors": {"1": "#ff0000"},
        "default_start": {"generation": 4}, "author": "me"})";
    const Manifest m = ReadManifest((dir / "r.so").string());
    const std::string file = (dir / "r.json").string() + ": ";
    // The order is compared too: "author" comes first although it is last in the file. It
    // resembles no known key, so it gets no suggestion.
    EXPECT_EQ(m.warnings, (std::vector<std::string>{
                              file + R"(unknown key "author" is ignored)",
                              file + R"(unknown key "state_colors" (did you mean "state_colours"?) is ignored)",
                              file + R"(unknown key "default_start.generation" (did you mean "default_start.generations"?) is ignored)",
                          }));
    // The 4 stood under the misspelt key, so generations keeps its default of 300.
    EXPECT_EQ(m.start.generations, 300);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace grove
