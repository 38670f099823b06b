// grove info: what each plug-in is, exports and sets up.
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

#include "command.h"
#include "options.h"
#include "rule/elf_symbols.h"
#include "rule/loaded_rule.h"
#include "rule/plugin_search.h"

namespace grove {

namespace {

int Info(const std::vector<std::string>& rules, const std::vector<std::string>& pluginDirs) {
    const auto dirs = PluginSearchDirs(pluginDirs);
    for (const auto& r : RulesOrAll(rules, dirs)) {
        // Lives outside the try so that the printing below can use it, while loading stays inside.
        // A new one for each rule also lets go of the previous plug-in before the next is loaded.
        std::optional<LoadedRule> loaded;
        std::vector<std::string> exports;
        try {
            loaded.emplace(r, dirs);
            // Read before the first line is printed, so a file whose symbols cannot be read does
            // not leave half an entry in the listing.
            if (loaded->plugin) exports = DefinedDynamicSymbols(loaded->plugin->path());
        } catch (const std::runtime_error& e) {
            // In a listing, one damaged file does not hide the others.
            if (!rules.empty()) throw;
            // Reached when no rule was named. Errors that are not a runtime_error, such as
            // invalid_argument, are not caught here and end the listing.
            Warn(std::string(e.what()) + "; skipped");
            continue;
        }
        const LoadedRule& rule = *loaded;
        for (const auto& warning : rule.manifest.warnings) Warn(warning);
        std::printf("%s\n", rule.name.c_str());
        if (!rule.manifest.description.empty()) std::printf("  %s\n", rule.manifest.description.c_str());
        // A rule comes from one of three places: a loaded plug-in, a rule file's table or, with
        // neither pointer set, a rule string.
        if (rule.plugin) {
            std::printf("  file: %s\n  exports:", rule.plugin->path().c_str());
            for (const auto& symbol : exports) std::printf(" %s", symbol.c_str());
            std::printf("\n");
        } else if (rule.table) {
            std::printf("  rule file: %s\n", rule.tablePath.c_str());
        } else {
            std::printf("  built in from its rule string\n");
        }
        std::printf("  set-up: rule kind %d, %d states, text \"%s\"\n", rule.setup.ruleKind, rule.setup.stateCount,
                    rule.setup.text.c_str());
        const Manifest& m = rule.manifest;
        // The note about a missing manifest is for plug-ins; a rule file or rule string also
        // reaches this line but does not get it.
        std::printf("  traits: %s%s\n", DescribeTraits(m.traits).c_str(),
                    m.path.empty() && rule.plugin ? " (no manifest: the safe assumptions)" : "");
        // The cast makes the seed match %llu on platforms where a 64-bit integer is unsigned long.
        std::printf("  default start: states %s, density %.2f, %dx%d, %d generations, seed %llu\n",
                    m.start.states.c_str(), m.start.density, m.start.width, m.start.height, m.start.generations,
                    static_cast<unsigned long long>(m.start.seed));
    }
    return 0;
}

}  // namespace

Command AddInfoCommand(CLI::App& app, GlobalOptions& global) {
    // Held by the returned function too, because the names are filled in by parsing, after this
    // function has returned.
    auto rules = std::make_shared<std::vector<std::string>>();
    auto* cmd = app.add_subcommand("info", "Show a plug-in's file, exports and set-up values");
    cmd->add_option("rules", *rules, "Plug-in names or paths, or rule strings (default: all found)");
    AddPluginDirOption(*cmd, global);
    return {cmd, [rules, &global] { return Info(*rules, global.pluginDirs); }};
}

}  // namespace grove
