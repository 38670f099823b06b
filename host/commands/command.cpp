/*
 * Settles which rules a command works on, falling back on the paths of the plug-ins found and
 * throwing PluginError if there are none, and prints warnings.
 */
#include "command.h"

#include <cstdio>

#include "rule/plugin.h"
#include "rule/plugin_search.h"

namespace grove {

std::vector<std::string> RulesOrAll(const std::vector<std::string>& rules, const std::vector<std::string>& dirs) {
    std::vector<std::string> names = rules;
    if (names.empty()) {
        for (const auto& p : ListPlugins(dirs)) names.push_back(p.path);
    }
    if (names.empty()) throw PluginError("no plug-ins found");
    return names;
}

void Warn(const std::string& message) { std::fprintf(stderr, "grove: warning: %s\n", message.c_str()); }

}  // namespace grove
