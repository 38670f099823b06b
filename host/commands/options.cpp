/*
 * Builds the command-line options and value checks that the subcommands share. The checks are
 * CLI11 validators that parse the text strictly, return an empty string to accept it or a message
 * to refuse it, and drop the number they parsed; CLI11 converts the text into the bound variable
 * itself. The memory and rules-folder options use callbacks instead, because their text has to be
 * converted or passed on as it is read. The variables and GlobalOptions are bound by reference, so
 * they must live until parsing is over.
 */
#include "options.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "engine/engines.h"
#include "rule/rule_file_search.h"
#include "run/plan.h"

namespace grove {

namespace {

template <typename T>
bool ParseWhole(const std::string& text, T& value) {
    // from_chars skips no spaces and takes no leading plus, and ptr must reach the end, so " 5",
    // "+5" and "5x" are refused. A number too large for T comes back as an error, not wrapped
    // round.
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && ptr == end && !text.empty();
}

std::string RangeText(std::int64_t min, std::int64_t max) {
    // The largest int64 stands for no upper limit, so WholeNumber(0, max) says "at least 0" and
    // spares the reader a 19-digit bound.
    if (max == std::numeric_limits<std::int64_t>::max()) return "a whole number, at least " + std::to_string(min);
    return "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
}

}  // namespace

CLI::Option* AddAlgoOption(CLI::App& cmd, std::string& algo, const std::string& extra) {
    return cmd.add_option("--algo", algo, AlgoHelp() + extra)->check(CLI::IsMember(AlgoNames()));
}

CLI::Option* AddEdgeOption(CLI::App& cmd, std::string& edge, const std::string& defaults) {
    std::string help = "Grid edge: torus, empty or plane (unbounded)";
    // With empty defaults the whole bracket is left out, the engines' own edges included.
    if (!defaults.empty()) {
        help += " (default: " + defaults;
        for (const EngineEntry& e : Engines()) {
            if (e.defaultEdge) help += std::string("; ") + EdgeName(*e.defaultEdge) + " for --algo " + e.name;
        }
        help += ")";
    }
    return cmd.add_option("--edge", edge, help)->check(CLI::IsMember(EdgeNames()));
}

CLI::Validator WholeNumber(std::int64_t min, std::int64_t max) {
    // Made once and copied into the lambda, which CLI11 keeps and calls long after this function
    // has returned.
    const std::string expected = RangeText(min, max);
    return CLI::Validator(
        [min, max, expected](std::string& text) -> std::string {
            std::int64_t value = 0;
            if (!ParseWhole(text, value) || value < min || value > max) {
                return "'" + text + "' is not " + expected;
            }
            return {};
        },
        "", "WholeNumber");
}

CLI::Validator Seed() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            std::uint64_t value = 0;
            // 18446744073709551615 is the largest 64-bit value; one more overflows in ParseWhole
            // and is refused.
            if (text.empty() || text[0] == '-' || text[0] == '+' || !ParseWhole(text, value)) {
                return "'" + text + "' is not a whole number from 0 to 18446744073709551615";
            }
            return {};
        },
        "", "Seed");
}

namespace {

bool ParseFinite(const std::string& text, double& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    // from_chars also reads "inf" and "nan". The range tests of the callers would let nan through,
    // since it compares false with both bounds, so it has to be stopped here.
    return error == std::errc() && ptr == end && std::isfinite(value);
}

}  // namespace

CLI::Validator Fraction() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            double value = 0;
            if (!ParseFinite(text, value) || value < 0 || value > 1) return "'" + text + "' is not a number from 0 to 1";
            return {};
        },
        "", "Fraction");
}

CLI::Validator Seconds(bool zero) {
    return CLI::Validator(
        [zero](std::string& text) -> std::string {
            double value = 0;
            // Zero is accepted or refused by the flag, and the message follows it: "from 0 up" or
            // "above 0".
            if (!ParseFinite(text, value) || value < 0 || (value == 0 && !zero)) {
                return "'" + text + "' is not a number of seconds " + (zero ? "from 0 up" : "above 0");
            }
            return {};
        },
        "", "Seconds");
}

CLI::Option* AddMaxMemoryOption(CLI::App& cmd, std::uint64_t& bytes) {
    return cmd.add_option_function<std::string>(
        "--max-memory",
        [&bytes](const std::string& text) {
            try {
                bytes = ParseMemorySize(text);
            } catch (const std::invalid_argument& e) {
                // Rethrown as CLI11's own error type, so a bad size is reported like other parsing
                // errors, with the option's name.
                throw CLI::ValidationError("--max-memory", e.what());
            }
        },
        "Memory that the input may take (what a pattern declares, gzip'd text inflated, the engine made for it) "
        "and the hash engine's node store, e.g. 512M or 2G (default: a quarter of memory, at most 4G)");
}

void AddPluginDirOption(CLI::App& cmd, GlobalOptions& global) {
    cmd.add_option("--plugin-dir", global.pluginDirs,
                   "Directory to search for plug-ins first (repeatable); then GROVE_PLUGIN_PATH, the build tree, "
                   "the install location");
    // Comes with --plugin-dir, so a subcommand that calls this must not call AddRulesDirOption as
    // well: CLI11 refuses a second option of the same name.
    AddRulesDirOption(cmd, global);
}

void AddRulesDirOption(CLI::App& cmd, GlobalOptions& global) {
    cmd.add_option_function<std::vector<std::string>>(
        "--rules-dir",
        [&global](const std::vector<std::string>& dirs) {
            // Appends, then passes on the whole list so far. Doing it during parsing puts the
            // folders in force before the command's function looks a rule up by name.
            global.rulesDirs.insert(global.rulesDirs.end(), dirs.begin(), dirs.end());
            SetRulesDirs(global.rulesDirs);
        },
        "Directory to search for rule files (NAME.rule) first (repeatable); then GROVE_RULES_PATH, the system's "
        "rules folder");
}

}  // namespace grove
