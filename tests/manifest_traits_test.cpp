// Each plug-in's manifest against the plug-in, thoroughly. Shared with the
// kit's grove-check, which gives it the plug-in to check.
#include <gtest/gtest.h>

#include "rule/loaded_rule.h"
#include "rule/manifest.h"
#include "rule/plugin.h"
#include "rule/trait_check.h"
#include "test_support.h"

namespace grove {
namespace {

using test::AllPlugins;
using test::PluginEntry;

// What the manifest claims holds: the empty block stays empty in every
// generation, a million blocks give the same result at other generations and
// positions where it says they do not matter, and an equivalent rule is what
// the rule does on states 0 and 1. grove-check runs this suite.
class ManifestTraits : public testing::TestWithParam<PluginEntry> {};

TEST_P(ManifestTraits, HoldForThePlugIn) {
    const Manifest m = ReadManifest(GetParam().path);
    const Plugin plugin(GetParam().path);
    auto violation = CheckTraits(test::Recorded(plugin.rule()), m.traits, kThoroughTraitCheck);
    if (!violation && !m.equivalentRule.empty()) {
        violation = CheckEquivalentRule(test::Recorded(plugin.rule()), m.traits, m.equivalentRule);
    }
    if (violation) ADD_FAILURE() << TraitMessage(GetParam().name, m.path.empty() ? "(no manifest)" : m.path, *violation);
}

INSTANTIATE_TEST_SUITE_P(EveryPlugin, ManifestTraits, testing::ValuesIn(AllPlugins().begin(), AllPlugins().end()),
                         test::PluginTestName);

}  // namespace
}  // namespace grove
