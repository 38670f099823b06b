// A rule string written out as the source of a plug-in project, so that a
// rule first tried by its string can be kept, edited and built for both
// hosts like any rule written by hand.
#pragma once

#include <string>

#include "rule/manifest.h"
#include "rule/rule_string.h"
#include "rule/rule_tree.h"

namespace grove {

struct PluginSource {
    std::string rule;      // NAME.cpp: NextState, its tables constexpr
    std::string examples;  // NAME_test.cpp: blocks and the states the rule must give
    std::string manifest;  // rule.json
};

// name: the plug-in's name (a lower-case letter, then letters, digits or _).
// from: the text the rule was given as, for the comments.
PluginSource MakePluginSource(const ParsedRule& parsed, const std::string& name, const std::string& from);
// A rule file's rule (its tree, and the manifest grove reads it with: traits,
// description, colours and names) as the source of a plug-in.
PluginSource MakePluginSource(const RuleTree& tree, const Manifest& manifest, const std::string& name,
                              const std::string& from);

}  // namespace grove
