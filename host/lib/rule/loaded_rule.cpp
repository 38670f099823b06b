#include "rule/loaded_rule.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "rule/plugin_search.h"
#include "rule/rule_cache.h"
#include "rule/rule_file_search.h"
#include "rule/trait_check.h"

namespace grove {

namespace {

bool NamesRuleString(const std::string& rule) { return LooksLikeRuleString(rule); }

// A plug-in's name as a file may give it: letters, digits, '_' and '-'.
bool IsBareName(const std::string& name) {
    if (name.empty()) return false;
    for (const char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
    }
    return true;
}

// "born with 3 or 6 live neighbours", "never born".
std::string CountsText(const char* verb, const std::array<bool, 256>& byMask, unsigned counted) {
    std::vector<std::string> counts;
    // The mask of the first k counted neighbours stands for count k.
    for (unsigned k = 0, mask = 0, rest = counted;; ++k) {
        if (byMask[mask]) counts.push_back(std::to_string(k));
        if (rest == 0) break;
        mask |= rest & (~rest + 1);
        rest &= rest - 1;
    }
    if (counts.empty()) return std::string("never ") + verb;
    std::string text = std::string(verb) + " with " + counts[0];
    for (std::size_t i = 1; i < counts.size(); ++i) text += (i + 1 == counts.size() ? " or " : ", ") + counts[i];
    return text + (counts.size() == 1 && counts[0] == "1" ? " live neighbour" : " live neighbours");
}

// What a rule string implies: it ignores the generation and the position,
// and keeps empty space empty unless it has birth on 0.
Manifest ManifestOf(const ParsedRule& parsed) {
    Manifest m;
    m.traits = RuleTraits{false, false, !parsed.birth[0]};
    const unsigned counted = NeighboursOf(parsed.neighbourhood);
    const std::string counts = parsed.totalistic ? CountsText("born", parsed.birth, counted) + ", " +
                                                     CountsText("survives", parsed.survival, counted) +
                                                     (parsed.neighbourhood == CountedNeighbours::kVonNeumann ? " (von Neumann)"
                                                      : parsed.neighbourhood == CountedNeighbours::kHexagonal ? " (hexagonal)"
                                                                                                        : "")
                                               : "born and surviving by the arrangement of live neighbours (Hensel's letters)";
    if (parsed.states > 2) {
        m.description = "Generations rule " + parsed.canonical + ": " + counts + "; a cell that leaves state 1 ages through " +
                        (parsed.states > 3 ? "states 2.." + std::to_string(parsed.states - 1) : std::string("state 2")) +
                        " and dies";
    } else {
        m.description = (parsed.totalistic ? "Life-like rule " : "Isotropic rule ") + parsed.canonical + ": " + counts;
        // Manifests' equivalent rules are Bn/Sn; a lettered rule's files name it by its name, the same string.
        if (parsed.totalistic && parsed.neighbourhood == CountedNeighbours::kMoore) m.equivalentRule = parsed.canonical;
    }
    m.start.states = "1";
    return m;
}

// A rule file's rule ignores the generation and the position, and keeps
// empty space empty when its tree takes the empty block to 0.
Manifest ManifestOf(const RuleFile& file) {
    Manifest m;
    const RuleTree& tree = file.tree;
    m.traits = RuleTraits{false, false, tree.Next(Block{}) == 0};
    const std::string shape = tree.neighbours == TreeNeighbours::kMoore ? "eight neighbours" : "four neighbours";
    m.description = file.description.empty()
                        ? "Rule " + file.name + " from a rule file: " + std::to_string(tree.states) + " states, " + shape
                        : file.description;
    m.looks = file.looks;
    m.start.states = "1";
    return m;
}

// Related rules (Foo-1, Foo-2) take their colours from Foo-shared.rule when their own file has none.
void BorrowSharedColours(const std::string& name, Manifest& manifest, int states) {
    const std::size_t hyphen = name.rfind('-');
    if (hyphen == std::string::npos || hyphen == 0) return;
    const auto shared = FindAnyRuleFile(name.substr(0, hyphen) + "-shared");
    if (!shared) return;
    std::ifstream in(*shared);
    std::string line, section;
    bool inColours = false;
    while (std::getline(in, line)) {
        if (line.size() >= 2 && line[0] == '@' && std::isupper(static_cast<unsigned char>(line[1]))) {
            if (inColours) break;
            inColours = line.rfind("@COLORS", 0) == 0;
        } else if (inColours) {
            section += line + "\n";
        }
    }
    for (const auto& [state, look] : ParseColours(section, states)) manifest.looks[state].colour = look.colour;
}

std::string NotFoundAnywhere(const std::string& name, const PluginError& noPlugin) {
    std::string message = std::string(noPlugin.what()) + "\nand no rule file " + name + ".rule; looked in:";
    for (const auto& dir : RulesSearchDirs()) message += "\n  " + dir;
    return message + "\n(add --rules-dir DIR or set GROVE_RULES_PATH)";
}

}  // namespace

Manifest RuleFileManifest(const RuleFile& file, const std::string& name) {
    Manifest manifest = ManifestOf(file);
    if (!file.hasColours) BorrowSharedColours(name, manifest, file.tree.states);
    return manifest;
}

std::string RuleName(const std::string& rule) {
    if (NamesRuleString(rule)) {
        try {
            // A bounded grid ("B3/S23:T64,64") is where the rule runs, not part of its name.
            return ParseRuleString(std::string_view(rule).substr(0, rule.find(':'))).canonical;
        } catch (const RuleStringError&) {
            // Reported when the rule is loaded.
        }
        return rule;
    }
    return std::filesystem::path(rule).stem().string();
}

std::string RuleFileStem(const std::string& rule) {
    std::string stem = RuleName(rule);
    for (char& c : stem) {
        if (c == '/') c = '_';
    }
    return stem;
}

std::string RuleNamedByFile(const std::string& ruleLine, const std::vector<std::string>& dirs) {
    // A file without a rule line is Life, as other programs read it.
    if (ruleLine.empty()) return "B3/S23";
    if (LooksLikeRuleString(ruleLine)) return ruleLine;
    // A file must not choose code to load by path: a plug-in only by name, from the search path.
    if (!IsBareName(ruleLine)) {
        throw std::invalid_argument("the pattern's rule line names \"" + ruleLine +
                                    "\", which is neither a rule string nor a plug-in name; name the rule to run");
    }
    try {
        return ResolvePluginName(ruleLine, dirs);
    } catch (const PluginError& noPlugin) {
        if (auto file = FindRuleFile(ruleLine)) return *file;
        throw PluginError(NotFoundAnywhere(ruleLine, noPlugin));
    }
}

bool RuleLineNames(const std::string& ruleLine, const LoadedRule& rule) {
    if (ruleLine == rule.name || SameLifeLikeRule(ruleLine, rule.manifest.equivalentRule)) return true;
    if (!LooksLikeRuleString(ruleLine)) return false;
    try {
        // Any spelling of the rule: "23/3", the old survival/birth order, is B3/S23.
        const std::string canonical = ParseRuleString(ruleLine).canonical;
        return rule.built ? canonical == rule.name : SameLifeLikeRule(canonical, rule.manifest.equivalentRule);
    } catch (const RuleStringError&) {
        return false;
    }
}

LoadedRule::LoadedRule(const std::string& rule, const std::vector<std::string>& dirs,
                       const std::string& traitOverrides) {
    if (NamesRuleString(rule)) {
        built = BuiltRule::Make(ParseRuleString(rule));
        name = built->parsed().canonical;
        setup = SetupValues{2, built->parsed().states, ""};
        manifest = ManifestOf(built->parsed());
    } else {
        std::string pluginPath;
        if (IsRuleFilePath(rule)) {
            tablePath = rule;
        } else if (IsBareName(rule)) {
            try {
                pluginPath = ResolvePlugin(rule, dirs);
            } catch (const PluginError& noPlugin) {
                const auto file = FindRuleFile(rule);
                if (!file) throw PluginError(NotFoundAnywhere(rule, noPlugin));
                tablePath = *file;
            }
        } else {
            pluginPath = ResolvePlugin(rule, dirs);
        }
        if (!tablePath.empty()) {
            LoadTable();
        } else {
            plugin.emplace(pluginPath);
            name = RuleName(plugin->path());
            setup = plugin->RunSetup();
            manifest = ReadManifest(plugin->path());
        }
    }
    if (!traitOverrides.empty()) ApplyTraitOverrides(traitOverrides, manifest.traits);
    // A wrong trait would let an engine give a wrong answer: refuse it here.
    auto violation = CheckTraits(fn(), manifest.traits, kQuickTraitCheck);
    if (!violation && !manifest.equivalentRule.empty()) {
        violation = CheckEquivalentRule(fn(), manifest.traits, manifest.equivalentRule);
    }
    if (const auto& v = violation) {
        throw PluginError(TraitMessage(name, manifest.path.empty() || !traitOverrides.empty() ? "--traits" : manifest.path, *v));
    }
}

std::optional<RuleTraits> LoadedRule::PlaneFormTraits() const {
    if (!built) return std::nullopt;
    const auto form = PlaneFormOf(built->parsed());
    if (!form) return std::nullopt;
    return RuleTraits{form->odd.has_value(), false, true};
}

bool LoadedRule::TakePlaneForm() {
    const auto traits = PlaneFormTraits();
    if (!traits) return false;
    if (!inPlaneForm) {
        built = BuiltRule::MakePlaneForm(built->parsed());
        manifest.traits = *traits;
        inPlaneForm = true;
    }
    return true;
}

void LoadedRule::LoadTable() {
    const std::string text = ReadRuleFileText(tablePath);
    RuleFile file = ParseRuleFileCached(text, tablePath, RuleFileKindOf(tablePath));
    // Files and peers name the rule by its file's name, as they search for it.
    name = std::filesystem::path(tablePath).stem().string();
    manifest = RuleFileManifest(file, name);
    const int states = file.tree.states;
    table = TableRule::Make(std::move(file), std::filesystem::absolute(tablePath).string() + "\n" + text);
    setup = SetupValues{2, states, ""};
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
