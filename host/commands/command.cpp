#include "command.h"

#include <cstdio>
#include <new>
#include <stdexcept>

#include "commands/options.h"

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

int RunReportingErrors(const std::function<int()>& run) {
    try {
        return run();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "grove: out of memory\n");
        return kExitFailed;
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "grove: %s\n", e.what());
        return kExitUsage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "grove: %s\n", e.what());
        return kExitFailed;
    }
}

void Warn(const std::string& message) { std::fprintf(stderr, "grove: warning: %s\n", message.c_str()); }

}  // namespace grove
