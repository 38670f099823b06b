/*
 * Resolves a plug-in, runs its setup, reads its manifest and refuses it if a trait claimed for it
 * proves false. Construction either completes with traits that passed the checks or throws a
 * PluginError with the text built by TraitMessage.
 */
#include "rule/loaded_rule.h"

#include <filesystem>

#include "rule/plugin_search.h"
#include "rule/trait_check.h"

namespace grove {

// Only the last extension goes: "rules/a.b.so" gives "a.b".
std::string RuleName(const std::string& rule) { return std::filesystem::path(rule).stem().string(); }

LoadedRule::LoadedRule(const std::string& rule, const std::vector<std::string>& dirs,
                       const std::string& traitOverrides)
    : plugin(ResolvePlugin(rule, dirs)), name(RuleName(plugin.path())), setup(plugin.RunSetup()), manifest(ReadManifest(plugin.path())) {
    // Overrides come before the checks, so the values tested are those traits() will return.
    if (!traitOverrides.empty()) ApplyTraitOverrides(traitOverrides, manifest.traits);
    // A wrong trait would let an engine give a wrong answer: refuse it here.
    auto violation = CheckTraits(plugin.rule(), manifest.traits, kQuickTraitCheck);
    // The equivalent rule is compared only once the traits hold, so the first violation found is
    // the one reported.
    if (!violation && !manifest.equivalentRule.empty()) {
        violation = CheckEquivalentRule(plugin.rule(), manifest.traits, manifest.equivalentRule);
    }
    if (const auto& v = violation) {
        throw PluginError(TraitMessage(name, manifest.path.empty() || !traitOverrides.empty() ? "--traits" : manifest.path, *v));
    }
}

std::string TraitMessage(const std::string& rule, const std::string& claimedIn, const TraitViolation& v) {
    const std::string said = v.trait == "quiescent"          ? "\"quiescent\": true"
                             : v.trait == "reads_generation" ? "\"reads_generation\": false"
                             : v.trait == "reads_position"   ? "\"reads_position\": false"
                             : v.trait == "equivalent_rule"  ? "it has an equivalent rule"
                                                             : "nothing";
    // Purity isn't a claim made in a manifest, so no source is cited.
    if (v.trait == "pure") return rule + " is not a pure function of its arguments: " + v.evidence;
    return rule + ": " + claimedIn + " says " + said + ", but " + v.evidence + "; correct the " +
           (claimedIn == "--traits" ? "traits given" : "manifest");
}

}  // namespace grove
