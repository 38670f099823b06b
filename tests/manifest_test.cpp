// Each rule's manifest against its plug-in: what it claims about the empty
// block, the generation and the position must hold.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "rule/manifest.h"
#include "rule/plugin.h"
#include "test_support.h"

namespace grove {
namespace {

using test::AllPlugins;
using test::CallRule;
using test::PluginEntry;

class ManifestTest : public testing::TestWithParam<PluginEntry> {};

TEST_P(ManifestTest, IsBesideThePlugInAndComplete) {
    const Manifest m = ReadManifest(GetParam().path);
    ASSERT_FALSE(m.path.empty()) << "no manifest beside " << GetParam().path;
    EXPECT_FALSE(m.description.empty());
}

TEST_P(ManifestTest, QuiescenceHoldsInEveryGeneration) {
    const Manifest m = ReadManifest(GetParam().path);
    if (!m.traits.quiescent) GTEST_SKIP() << "not claimed";
    const Plugin plugin(GetParam().path);
    const Neighbourhood empty{};
    for (std::int64_t g = -70000; g <= 70000; ++g) {
        ASSERT_EQ(CallRule(plugin.rule(), static_cast<std::int32_t>(g), empty), 0) << "generation " << g;
    }
    for (const std::int32_t g : {INT_MIN, INT_MIN + 1, INT_MAX - 1, INT_MAX, 1 << 30, -(1 << 30)}) {
        ASSERT_EQ(CallRule(plugin.rule(), g, empty), 0) << "generation " << g;
        ASSERT_EQ(CallRule(plugin.rule(), g, empty, INT_MAX, INT_MIN), 0) << "generation " << g;
    }
}

// A million blocks, half valid states and half any value, each at two random
// generations and positions where the manifest says they do not matter.
TEST_P(ManifestTest, IgnoredArgumentsAreIgnored) {
    const Manifest m = ReadManifest(GetParam().path);
    if (m.traits.readsGeneration && m.traits.readsPosition) GTEST_SKIP() << "reads both";
    const Plugin plugin(GetParam().path);
    test::ArgSource source(20261214);
    for (int i = 0; i < 1'000'000; ++i) {
        test::RuleArgs a = (i & 1) != 0 ? source.AnyArgs() : source.StateArgs();
        const test::RuleArgs b = source.AnyArgs();
        const std::int32_t generation = m.traits.readsGeneration ? a.generation : b.generation;
        const std::int32_t col = m.traits.readsPosition ? a.col : b.col;
        const std::int32_t row = m.traits.readsPosition ? a.row : b.row;
        ASSERT_EQ(CallRule(plugin.rule(), a.generation, a.block, a.col, a.row),
                  CallRule(plugin.rule(), generation, a.block, col, row))
            << "block " << a.block << " at generation " << a.generation << " and " << generation;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPlugin, ManifestTest, testing::ValuesIn(AllPlugins().begin(), AllPlugins().end()),
                         test::PluginTestName);

TEST(Manifest, APlugInWithoutOneGetsTheSafeTraits) {
    const auto dir = std::filesystem::temp_directory_path() / "grove-manifest-test";
    std::filesystem::create_directories(dir);
    const Manifest none = ReadManifest((dir / "mine.so").string());
    EXPECT_TRUE(none.path.empty());
    EXPECT_TRUE(none.traits.readsGeneration);
    EXPECT_TRUE(none.traits.readsPosition);
    EXPECT_FALSE(none.traits.quiescent);
    std::filesystem::remove_all(dir);
}

TEST(Manifest, TraitOverridesAndTheirErrors) {
    RuleTraits t = RuleTraits::Unknown();
    ApplyTraitOverrides("generation=no,quiescent=yes", t);
    EXPECT_FALSE(t.readsGeneration);
    EXPECT_TRUE(t.readsPosition);
    EXPECT_TRUE(t.quiescent);
    for (const char* bad : {"generation", "quiescent=maybe", "colour=yes", "=yes"}) {
        RuleTraits u;
        EXPECT_THROW(ApplyTraitOverrides(bad, u), std::invalid_argument) << bad;
    }
}

TEST(Manifest, StatesMayHaveNamesAndColours) {
    const Manifest spruce = ReadManifest(test::FindPlugin("spruce").path);
    ASSERT_EQ(spruce.looks.size(), 24u);
    EXPECT_EQ(spruce.looks.at(232).name, "D0: heading 0° north");
    EXPECT_EQ(spruce.looks.at(238).name, "D6: heading 90° east");
    const auto dir = std::filesystem::temp_directory_path() / "grove-manifest-looks";
    std::filesystem::create_directories(dir);
    std::FILE* f = std::fopen((dir / "r.json").c_str(), "w");
    std::fputs(R"({"reads_generation": false, "quiescent": true, "state_names": {"1": "wire"}, "state_colours": {"1": "#ff8000", "3": "#00Ff00"}})", f);
    std::fclose(f);
    const Manifest m = ReadManifest((dir / "r.so").string());
    EXPECT_EQ(m.looks.at(1).name, "wire");
    EXPECT_EQ(m.looks.at(1).colour, "#ff8000");
    EXPECT_EQ(m.looks.at(3).name, "");
    std::filesystem::remove_all(dir);
}

TEST(Manifest, AMalformedOneIsAnErrorNamingTheFile) {
    const auto dir = std::filesystem::temp_directory_path() / "grove-manifest-bad";
    std::filesystem::create_directories(dir);
    for (const char* text : {"{", "{\"quiescent\": true}", "{\"reads_generation\": 1, \"quiescent\": true}",
                             "{\"reads_generation\": false, \"quiescent\": true, \"default_start\": {\"size\": \"9\"}}",
                             "{\"reads_generation\": false, \"quiescent\": true, \"state_names\": {\"256\": \"x\"}}",
                             "{\"reads_generation\": false, \"quiescent\": true, \"state_colours\": {\"1\": \"red\"}}"}) {
        std::FILE* f = std::fopen((dir / "r.json").c_str(), "w");
        std::fputs(text, f);
        std::fclose(f);
        try {
            ReadManifest((dir / "r.so").string());
            ADD_FAILURE() << text;
        } catch (const PluginError& e) {
            EXPECT_NE(std::string(e.what()).find("r.json"), std::string::npos) << e.what();
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace grove
