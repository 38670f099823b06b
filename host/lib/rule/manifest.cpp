/*
 * Reads the JSON file beside a rule plug-in into a Manifest, and parses the small text forms for
 * life-like rules and trait overrides. ReadManifest finds and opens the file, then ParseManifest
 * checks it key by key through typed readers that throw ManifestFault with the key's name.
 * ReadManifest puts the file's path in front of a fault and rethrows it as PluginError, so callers
 * see one exception type. Unknown keys don't stop the load: they collect in the manifest's
 * warnings, which get the path prefix at the end.
 */
#include "rule/manifest.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "rule/plugin.h"
#include "suggest.h"

namespace grove {

namespace {

using nlohmann::json;

// Has to list each key that ParseManifest and ReadLooks look up. A key that is read but not listed
// here would take effect and still draw a warning that it is ignored.
const std::vector<std::string> kTopKeys = {"description",    "reads_generation", "quiescent",     "reads_position",
                                           "equivalent_rule", "census_states",    "state_names",   "state_colours",
                                           "default_start"};
// The same pairing for ReadStart: a key added there belongs here too.
const std::vector<std::string> kStartKeys = {"states", "density", "size", "generations", "seed"};

// A manifest's fault, in words that name the key; the caller adds the file.
struct ManifestFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string Quoted(const std::string& key) { return "\"" + key + "\""; }

const char* KindOf(const json& value) {
    if (value.is_boolean()) return "true or false";
    if (value.is_number()) return "a number";
    if (value.is_string()) return "text";
    if (value.is_object()) return "an object";
    if (value.is_array()) return "a list";
    return "null";
}

// The value as written, cut short when long.
std::string Shown(const json& value) {
    const std::string text = value.dump();
    // 37 bytes and three dots make 40, so a cut value is as long as the longest uncut one.
    return text.size() <= 40 ? text : text.substr(0, 37) + "...";
}

// Marked noreturn so that a reader such as WholeOf can end in this call without a return statement
// after it.
[[noreturn]] void WrongKind(const std::string& key, const json& value, const char* wanted) {
    throw ManifestFault(Quoted(key) + " is " + Shown(value) + "; it must be " + wanted);
}

// The reference points into object, so it is good only while object lives and stays unchanged.
const json& Required(const json& object, const std::string& key, const char* what) {
    const auto at = object.find(key);
    if (at == object.end()) throw ManifestFault(Quoted(key) + " is missing (" + what + ")");
    return *at;
}

bool BoolOf(const std::string& key, const json& value) {
    if (!value.is_boolean()) WrongKind(key, value, "true or false");
    return value.get<bool>();
}

std::string TextOf(const std::string& key, const json& value) {
    if (!value.is_string()) WrongKind(key, value, "text in quotes");
    return value.get<std::string>();
}

// A whole number in lo..hi, compared before it is squeezed into a narrower type.
template <typename T>
T WholeOf(const std::string& key, const json& value, T lo, T hi) {
    const std::string wanted = "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    // The library stores a non-negative literal as unsigned and a negative one as signed, so both
    // are tried, each in its own 64-bit type. A literal with a fraction or exponent, such as 5.0,
    // is neither and falls through to WrongKind.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (std::cmp_greater_equal(v, lo) && std::cmp_less_equal(v, hi)) return static_cast<T>(v);
    } else if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        // std::cmp_* compares by mathematical value. With T as std::uint64_t, a plain v >= lo
        // would turn -1 into a huge positive number and let it pass.
        if (std::cmp_greater_equal(v, lo) && std::cmp_less_equal(v, hi)) return static_cast<T>(v);
    }
    WrongKind(key, value, wanted.c_str());
}

// An absent key leaves into as it was, which is how the defaults in Manifest and DefaultStart
// survive. A key that is present goes through read, which throws on the wrong kind; null counts as
// present.
template <typename T>
void ReadIfPresent(const json& object, const std::string& key, T& into, T (*read)(const std::string&, const json&)) {
    if (const auto at = object.find(key); at != object.end()) into = read(key, *at);
}

// Keys no reader knows: a warning naming the nearest known one, as a misspelling most likely is.
void WarnUnknownKeys(const json& object, const std::vector<std::string>& known, const std::string& within,
                     std::vector<std::string>& warnings) {
    // within goes into the message only, so that a nested key is shown as "default_start.KEY"; the
    // comparison uses the bare key.
    for (const auto& item : object.items()) {
        const std::string& key = item.key();
        if (std::find(known.begin(), known.end(), key) != known.end()) continue;
        const std::string near = ClosestMatch(key, known);
        warnings.push_back("unknown key " + Quoted(within + key) +
                           (near.empty() ? "" : " (did you mean " + Quoted(within + near) + "?)") + " is ignored");
    }
}

// A side's digits, in 1..INT_MAX, the whole text.
std::optional<int> Side(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it can't use, so "12a" parses as 12 and only the end
    // check refuses it. Empty text and numbers too big for int come back as errors.
    if (error != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
    return value;
}

// Splits at the first 'x': "64x32" gives 64 and 32. In "3x4x5" the second side is "4x5", which
// Side refuses. Width and height are assigned only once both sides are good, so a fault leaves
// them alone.
void ParseSize(const std::string& text, int& width, int& height) {
    const auto x = text.find('x');
    const auto w = x == std::string::npos ? std::nullopt : Side(std::string_view(text).substr(0, x));
    const auto h = x == std::string::npos ? std::nullopt : Side(std::string_view(text).substr(x + 1));
    if (!w || !h) {
        throw ManifestFault("\"default_start.size\" is \"" + text + "\"; it must be WxH, each side a whole number from 1 to " +
                            std::to_string(std::numeric_limits<int>::max()));
    }
    width = *w;
    height = *h;
}

// Turns an object key, which JSON makes a string, into a state number. Leading zeros are accepted,
// so "07" and "7" mean the same state.
int StateKey(const std::string& object, const std::string& key) {
    int state = -1;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), state);
    if (error != std::errc() || end != key.data() + key.size() || state < 0 || state > 255) {
        throw ManifestFault(Quoted(object) + " has the key " + Quoted(key) + "; its keys must be states 0 to 255");
    }
    return state;
}

// The length test comes first, which makes text[0] valid on empty text. The search starts at 1 to
// skip the '#': "#12ab3F" passes, "#abc" and "#12ab3g" do not.
bool IsColour(const std::string& text) {
    return text.size() == 7 && text[0] == '#' &&
           text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
}

// Two passes fill one map, each setting its own field. With "1" under state_names and "1" and "2"
// under state_colours, looks[1] has both parts and looks[2] keeps an empty name.
void ReadLooks(const json& j, std::map<int, StateLook>& looks) {
    for (const std::string object : {"state_names", "state_colours"}) {
        const auto at = j.find(object);
        if (at == j.end()) continue;
        if (!at->is_object()) WrongKind(object, *at, "an object keyed by state");
        for (const auto& [key, value] : at->items()) {
            const std::string where = object + "." + key;
            const int state = StateKey(object, key);
            const std::string text = TextOf(where, value);
            if (object == "state_names") {
                looks[state].name = text;
            } else {
                if (!IsColour(text)) throw ManifestFault(Quoted(where) + " is \"" + text + "\"; it must be #rrggbb");
                looks[state].colour = text;
            }
        }
    }
}

// Fills d piece by piece, so a fault part way leaves it half set. That does no harm here, since
// the exception also drops the Manifest that ParseManifest is building.
void ReadStart(const json& s, DefaultStart& d, std::vector<std::string>& warnings) {
    if (!s.is_object()) WrongKind("default_start", s, "an object");
    WarnUnknownKeys(s, kStartKeys, "default_start.", warnings);
    ReadIfPresent(s, "states", d.states, TextOf);
    if (const auto at = s.find("density"); at != s.end()) {
        // is_number covers whole numbers as well, so a plain 0 or 1 is accepted.
        if (!at->is_number() || !(at->get<double>() >= 0 && at->get<double>() <= 1)) {
            WrongKind("default_start.density", *at, "a number from 0 to 1");
        }
        d.density = at->get<double>();
    }
    if (const auto at = s.find("generations"); at != s.end()) {
        d.generations = WholeOf<int>("default_start.generations", *at, 0, std::numeric_limits<int>::max());
    }
    if (const auto at = s.find("seed"); at != s.end()) {
        d.seed = WholeOf<std::uint64_t>("default_start.seed", *at, 0, std::numeric_limits<std::uint64_t>::max());
    }
    if (const auto at = s.find("size"); at != s.end()) ParseSize(TextOf("default_start.size", *at), d.width, d.height);
}

Manifest ParseManifest(std::istream& in, const std::string& path) {
    Manifest manifest;
    manifest.path = path;
    json j;
    try {
        j = json::parse(in);
    } catch (const json::parse_error& e) {
        // Its text after the library's "[json.exception...]" tag says where.
        const std::string what = e.what();
        const auto tag = what.find("] ");
        throw ManifestFault("not valid JSON: " + (tag == std::string::npos ? what : what.substr(tag + 2)));
    }
    if (!j.is_object()) throw ManifestFault(std::string("must be a JSON object ({...}), not ") + KindOf(j));
    WarnUnknownKeys(j, kTopKeys, "", manifest.warnings);
    ReadIfPresent(j, "description", manifest.description, TextOf);
    RuleTraits& t = manifest.traits;
    t.readsGeneration = BoolOf("reads_generation", Required(j, "reads_generation", "true or false: whether the rule reads the generation"));
    t.quiescent = BoolOf("quiescent", Required(j, "quiescent", "true or false: whether an all-empty block stays empty"));
    // A manifest without "reads_position" means false, whatever RuleTraits::Unknown() set. The two
    // traits above are required instead, so they have no fallback.
    t.readsPosition = false;
    ReadIfPresent(j, "reads_position", t.readsPosition, BoolOf);
    ReadIfPresent(j, "equivalent_rule", manifest.equivalentRule, TextOf);
    ReadIfPresent(j, "census_states", manifest.censusStates, TextOf);
    // Checked at load so that a bad rule is reported with the manifest's name. An empty value
    // passes and means that no rule is claimed.
    if (!manifest.equivalentRule.empty() && !ParseLifeLikeRule(manifest.equivalentRule)) {
        throw ManifestFault("\"equivalent_rule\" is \"" + manifest.equivalentRule + "\"; it must be Bn/Sn (e.g. B3/S23)");
    }
    ReadLooks(j, manifest.looks);
    if (const auto at = j.find("default_start"); at != j.end()) ReadStart(*at, manifest.start, manifest.warnings);
    // Done last, so that warnings from both the top level and default_start get the prefix.
    for (auto& warning : manifest.warnings) warning = path + ": " + warning;
    return manifest;
}

}  // namespace

Manifest ReadManifest(const std::string& pluginPath) {
    // Swaps the last extension: "plugins/life.so" looks for "plugins/life.json".
    const auto path = std::filesystem::path(pluginPath).replace_extension(".json");
    std::ifstream in(path);
    // A file that does not open gives the defaults, recognisable by their empty path.
    if (!in) return Manifest{};
    try {
        return ParseManifest(in, path.string());
    } catch (const std::exception& e) {
        throw PluginError(path.string() + ": " + e.what());
    }
}

// "B3/S23" splits into "B3" and "S23" and sets birth[3], survival[2] and survival[3]. "B/S" is
// valid and sets nothing. A second slash ends up in the S part, where it fails as a non-digit.
std::optional<LifeLikeRule> ParseLifeLikeRule(const std::string& text) {
    const auto slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string b = text.substr(0, slash), s = text.substr(slash + 1);
    if (b.empty() || s.empty() || (b[0] != 'B' && b[0] != 'b') || (s[0] != 'S' && s[0] != 's')) return std::nullopt;
    LifeLikeRule rule;
    for (const auto& [digits, counts] : {std::pair{b.substr(1), &rule.birth}, std::pair{s.substr(1), &rule.survival}}) {
        for (const char d : digits) {
            // A digit already set is refused, so "B33/S23" is no rule. The range test has to come
            // first, as it keeps the index within the nine counts.
            if (d < '0' || d > '8' || (*counts)[static_cast<std::size_t>(d - '0')]) return std::nullopt;
            (*counts)[static_cast<std::size_t>(d - '0')] = true;
        }
    }
    return rule;
}

// Both texts must parse: two equal strings that are not life-like rules do not match. Digit order
// is irrelevant, so "B3/S32" equals "B3/S23".
bool SameLifeLikeRule(const std::string& a, const std::string& b) {
    const auto ra = ParseLifeLikeRule(a), rb = ParseLifeLikeRule(b);
    return ra && rb && ra->birth == rb->birth && ra->survival == rb->survival;
}

// Items take effect from left to right, so the last of two for one trait wins, and those before a
// bad item stay applied when it throws. Empty text changes nothing.
void ApplyTraitOverrides(const std::string& text, RuleTraits& traits) {
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        const auto eq = item.find('=');
        // Without '=' eq is npos and substr takes the whole item as the key; the empty value then
        // fails the yes/no test.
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
