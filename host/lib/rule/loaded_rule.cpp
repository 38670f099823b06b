#include "rule/loaded_rule.h"

#include <filesystem>

#include "rule/plugin_search.h"

namespace grove {

std::string RuleName(const std::string& rule) { return std::filesystem::path(rule).stem().string(); }

LoadedRule::LoadedRule(const std::string& rule, const std::vector<std::string>& dirs,
                       const std::string& traitOverrides)
    : name(RuleName(rule)), plugin(ResolvePlugin(rule, dirs)), setup(plugin.RunSetup()), manifest(ReadManifest(plugin.path())) {
    if (!traitOverrides.empty()) ApplyTraitOverrides(traitOverrides, manifest.traits);
}

}  // namespace grove
