// grove: loads rule plug-ins and reports on them.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "elf_symbols.h"
#include "plugin.h"

namespace {

std::string ResolvePlugin(const std::string& rule) {
    if (rule.find('/') != std::string::npos) return rule;
    for (const char* dir : {GROVE_BUILD_PLUGIN_DIR, GROVE_INSTALL_PLUGIN_DIR}) {
        const auto candidate = std::filesystem::path(dir) / (rule + ".so");
        if (std::filesystem::exists(candidate)) return candidate.string();
    }
    throw grove::PluginError("no plug-in named '" + rule + "' in " GROVE_BUILD_PLUGIN_DIR " or " GROVE_INSTALL_PLUGIN_DIR);
}

void PrintInfo(const std::string& rule) {
    const std::string path = ResolvePlugin(rule);
    const grove::Plugin plugin(path);
    std::printf("%s\n  file: %s\n  exports:", rule.c_str(), path.c_str());
    for (const auto& name : grove::DefinedDynamicSymbols(path)) std::printf(" %s", name.c_str());
    const auto values = plugin.RunSetup();
    std::printf("\n  set-up: rule kind %d, %d states, text \"%s\"\n", values.ruleKind, values.stateCount,
                values.text.c_str());
}

int Usage() {
    std::fprintf(stderr, "usage: grove info RULE...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) != "info") return Usage();
    try {
        for (int i = 2; i < argc; ++i) PrintInfo(argv[i]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "grove: %s\n", e.what());
        return 1;
    }
    return 0;
}
