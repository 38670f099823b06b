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
    std::string name;
    Plugin plugin;
    SetupValues setup;
    Manifest manifest;

    // traitOverrides as for ApplyTraitOverrides; throws PluginError.
    LoadedRule(const std::string& rule, const std::vector<std::string>& dirs, const std::string& traitOverrides = "");

    const RuleTraits& traits() const { return manifest.traits; }
};

// The rule's name as the user sees it: the file name without its extension.
std::string RuleName(const std::string& rule);

}  // namespace grove
