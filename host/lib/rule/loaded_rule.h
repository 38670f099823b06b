// A rule by name: a plug-in found by name or path, set up as a host must
// before any rule call, with its manifest beside it; a rule string
// ("B36/S23"), built in, with the manifest it implies; or a rule file's rule
// (WireWorld.rule, found by name when no plug-in has it), compiled.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rule/built_rule.h"
#include "rule/table_rule.h"
#include "rule/manifest.h"
#include "rule/plugin.h"
#include "rule/traits.h"

namespace grove {

struct LoadedRule {
    std::optional<Plugin> plugin;  // none for a rule string
    std::shared_ptr<const BuiltRule> built;  // a rule string's, else null
    std::shared_ptr<const TableRule> table;  // a rule file's, else null
    std::string tablePath;                   // the rule file's path
    // The plug-in or rule file's name without its extension, or the rule string as files write it.
    std::string name;
    SetupValues setup;
    Manifest manifest;
    bool inPlaneForm = false;  // see TakePlaneForm

    // traitOverrides as for ApplyTraitOverrides; the traits are then checked
    // quickly against the rule. Throws PluginError, naming a trait that fails.
    LoadedRule(const std::string& rule, const std::vector<std::string>& dirs, const std::string& traitOverrides = "");

    const RuleTraits& traits() const { return manifest.traits; }
    // A rule string with birth on 0 runs on the plane in its plane form
    // (PlaneFormOf), whose traits these are; none for any other rule.
    std::optional<RuleTraits> PlaneFormTraits() const;
    // Switches to the plane form, under the same name; false when there is none.
    bool TakePlaneForm();
    // What a start's edge is chosen by: the plane form's traits where there is one.
    RuleTraits EdgeChoiceTraits() const { return PlaneFormTraits().value_or(traits()); }
    RuleFn fn() const { return plugin ? plugin->rule() : built ? built->fn() : table->fn(); }
    // Where the rule comes from: the plug-in's or rule file's path, or the rule string.
    std::string source() const { return plugin ? plugin->path() : table ? tablePath : name; }

private:
    void LoadTable();
};

// What a pattern file's rule line (without its bounded-grid suffix) names,
// as LoadedRule takes it: a rule string, the path of the plug-in of that
// name in dirs, or else of the rule file of that name; an empty line is
// B3/S23. Throws std::invalid_argument for a line that is none of these (a
// path), PluginError for a name found nowhere.
std::string RuleNamedByFile(const std::string& ruleLine, const std::vector<std::string>& dirs);
// Whether a file's rule line means this rule: its name, its equivalent rule
// ("b3/s23" for B3/S23), or the same rule string in another notation.
bool RuleLineNames(const std::string& ruleLine, const LoadedRule& rule);

// What a rule file's rule carries as its manifest (its description, colours
// and state names, colours borrowed from NAME-shared.rule), named as its file.
Manifest RuleFileManifest(const RuleFile& file, const std::string& name);

struct TraitViolation;
// Why a rule's traits are refused: the rule, where they were claimed (a
// manifest's path or "--traits") and the calls that break them.
std::string TraitMessage(const std::string& rule, const std::string& claimedIn, const TraitViolation& violation);

// The rule's name as the user sees it: the file name without its extension,
// or a rule string as files write it (without a bounded-grid suffix).
std::string RuleName(const std::string& rule);
// The name as part of a file name: a rule string's '/' become '_'.
std::string RuleFileStem(const std::string& rule);

}  // namespace grove
