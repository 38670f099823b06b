/*
 * Turns the JSON file beside a plug-in into a Manifest, and parses the two text forms that go with
 * it: birth/survival rules and trait overrides. ReadManifest starts from the defaults in Manifest
 * and overwrites what the JSON gives, so a plug-in with no JSON file keeps the cautious traits of
 * RuleTraits::Unknown. The helpers throw std::invalid_argument and the JSON library its own
 * exceptions; ReadManifest turns both into a PluginError that begins with the file's path.
 * ParseLifeLikeRule decides what counts as a birth/survival rule, both for checking a manifest and
 * for comparing two rules.
 */
#include "rule/manifest.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "rule/plugin.h"

namespace grove {

namespace {

using nlohmann::json;

// An absent key leaves into as it was, so the struct's default stands. A present key of the wrong
// JSON type throws from get.
template <typename T>
void ReadIfPresent(const json& object, const char* key, T& into) {
    if (object.contains(key)) into = object.at(key).get<T>();
}

void ParseSize(const std::string& text, int& width, int& height) {
    const auto x = text.find('x');
    std::size_t used1 = 0, used2 = 0;
    if (x != std::string::npos) {
        width = std::stoi(text.substr(0, x), &used1);
        height = std::stoi(text.substr(x + 1), &used2);
    }
    // The used counts make sure that each number fills its whole side of the 'x'. "112x80" gives x
    // = 3, used1 = 3 and used2 = 2 = 6 - 3 - 1, while "112x80px" leaves used2 at 2 where 4 is
    // needed.
    if (x == std::string::npos || used1 != x || used2 != text.size() - x - 1 || width < 1 || height < 1) {
        throw std::invalid_argument("size \"" + text + "\" is not WxH");
    }
}

// stoi stops at the first character that is no digit, so comparing used with the length refuses
// "7a". "7" and "07" name the same state.
int StateKey(const std::string& key) {
    std::size_t used = 0;
    const int state = std::stoi(key, &used);
    if (used != key.size() || state < 0 || state > 255) throw std::invalid_argument("state \"" + key + "\" is not 0..255");
    return state;
}

bool IsColour(const std::string& text) {
    return text.size() == 7 && text[0] == '#' &&
           text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
}

// Merges both objects into one entry per state. A state found in just one of them keeps the other
// field empty, which readers of StateLook must expect.
void ReadLooks(const json& j, std::map<int, StateLook>& looks) {
    if (j.contains("state_names")) {
        for (const auto& [key, name] : j.at("state_names").items()) looks[StateKey(key)].name = name.get<std::string>();
    }
    if (j.contains("state_colours")) {
        for (const auto& [key, colour] : j.at("state_colours").items()) {
            const std::string text = colour.get<std::string>();
            if (!IsColour(text)) throw std::invalid_argument("colour \"" + text + "\" is not #rrggbb");
            looks[StateKey(key)].colour = text;
        }
    }
}

}  // namespace

Manifest ReadManifest(const std::string& pluginPath) {
    Manifest manifest;
    const auto path = std::filesystem::path(pluginPath).replace_extension(".json");
    std::ifstream in(path);
    // A file that cannot be opened counts as no manifest: the defaults go back with path still
    // empty, and no error is raised.
    if (!in) return manifest;
    try {
        const json j = json::parse(in);
        manifest.path = path.string();
        ReadIfPresent(j, "description", manifest.description);
        RuleTraits& t = manifest.traits;
        // Once a manifest exists these two keys are required, as at() throws without them.
        // reads_position may be left out and then means false, whereas a plug-in without a
        // manifest is taken to read the position.
        t.readsGeneration = j.at("reads_generation").get<bool>();
        t.quiescent = j.at("quiescent").get<bool>();
        t.readsPosition = j.value("reads_position", false);
        ReadIfPresent(j, "equivalent_rule", manifest.equivalentRule);
        ReadIfPresent(j, "census_states", manifest.censusStates);
        if (!manifest.equivalentRule.empty() && !ParseLifeLikeRule(manifest.equivalentRule)) {
            throw std::invalid_argument("equivalent_rule \"" + manifest.equivalentRule + "\" is not Bn/Sn (e.g. B3/S23)");
        }
        ReadLooks(j, manifest.looks);
        if (j.contains("default_start")) {
            const json& s = j.at("default_start");
            DefaultStart& d = manifest.start;
            ReadIfPresent(s, "states", d.states);
            ReadIfPresent(s, "density", d.density);
            ReadIfPresent(s, "generations", d.generations);
            ReadIfPresent(s, "seed", d.seed);
            if (s.contains("size")) ParseSize(s.at("size").get<std::string>(), d.width, d.height);
            // Written as a negated range, so that a NaN, which fails both comparisons, is refused
            // too; 0 and 1 themselves pass.
            if (!(d.density >= 0 && d.density <= 1)) throw std::invalid_argument("density must lie in 0..1");
            if (d.generations < 0) throw std::invalid_argument("generations must not be negative");
        }
    } catch (const std::exception& e) {
        throw PluginError(path.string() + ": " + e.what());
    }
    return manifest;
}

std::optional<LifeLikeRule> ParseLifeLikeRule(const std::string& text) {
    const auto slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string b = text.substr(0, slash), s = text.substr(slash + 1);
    if (b.empty() || s.empty() || (b[0] != 'B' && b[0] != 'b') || (s[0] != 'S' && s[0] != 's')) return std::nullopt;
    LifeLikeRule rule;
    // The pairs point into rule, so one loop fills both halves. "B3/S23" sets birth[3],
    // survival[2] and survival[3]; "B/S" sets nothing and is still valid.
    for (const auto& [digits, counts] : {std::pair{b.substr(1), &rule.birth}, std::pair{s.substr(1), &rule.survival}}) {
        for (const char d : digits) {
            // The array being filled also marks the digits already seen, so "B33/S23" is refused,
            // as is a 9, since a cell has eight neighbours.
            if (d < '0' || d > '8' || (*counts)[static_cast<std::size_t>(d - '0')]) return std::nullopt;
            (*counts)[static_cast<std::size_t>(d - '0')] = true;
        }
    }
    return rule;
}

// Compares counts, not text, so "b3/s32" matches "B3/S23". A text that does not parse matches
// nothing, not even itself.
bool SameLifeLikeRule(const std::string& a, const std::string& b) {
    const auto ra = ParseLifeLikeRule(a), rb = ParseLifeLikeRule(b);
    return ra && rb && ra->birth == rb->birth && ra->survival == rb->survival;
}

// Works from left to right straight on traits: a later item overrides an earlier one, and items
// before a bad one have already taken effect when it throws.
void ApplyTraitOverrides(const std::string& text, RuleTraits& traits) {
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        const auto eq = item.find('=');
        // Without an '=' eq is npos, and substr then takes the whole item as the key.
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        if (value != "yes" && value != "no") {
            throw std::invalid_argument("trait \"" + item + "\": write KEY=yes or KEY=no");
        }
        const bool yes = value == "yes";
        if (key == "generation") {
            traits.readsGeneration = yes;
        } else if (key == "position") {
            traits.readsPosition = yes;
        } else if (key == "quiescent") {
            traits.quiescent = yes;
        } else {
            throw std::invalid_argument("unknown trait \"" + key + "\" (known: generation, position, quiescent)");
        }
    }
}

std::string DescribeTraits(const RuleTraits& traits) {
    std::string text = traits.readsGeneration ? "reads the generation" : "ignores the generation";
    text += traits.readsPosition ? ", reads the position" : ", ignores the position";
    text += traits.quiescent ? ", quiescent" : ", not quiescent";
    return text;
}

}  // namespace grove
