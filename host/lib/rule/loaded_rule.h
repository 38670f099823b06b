// A plug-in found by name or path, set up as a host must before any rule
// call, with its manifest beside it.
#pragma once

#include <string>
#include <vector>

#include "rule/manifest.h"
#include "rule/plugin.h"
#include "rule/traits.h"

namespace grove {

struct LoadedRule {
    Plugin plugin;
    std::string name;  // the plug-in file's name without its extension
    SetupValues setup;
    Manifest manifest;

    // traitOverrides as for ApplyTraitOverrides; the traits are then checked
    // quickly against the rule. Throws PluginError, naming a trait that fails.
    LoadedRule(const std::string& rule, const std::vector<std::string>& dirs, const std::string& traitOverrides = "");

    const RuleTraits& traits() const { return manifest.traits; }
};

struct TraitViolation;
// Why a rule's traits are refused: the rule, where they were claimed (a
// manifest's path or "--traits") and the calls that break them.
std::string TraitMessage(const std::string& rule, const std::string& claimedIn, const TraitViolation& violation);

// The rule's name as the user sees it: the file name without its extension.
std::string RuleName(const std::string& rule);

}  // namespace grove
