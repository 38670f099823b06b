// grove rule-source: a rule string as the source of a plug-in project, for
// grove-new-rule --from.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "atomic_file.h"
#include "command.h"
#include "options.h"
#include "rule/rule_source.h"

namespace grove {

namespace {

bool IsPluginName(const std::string& name) {
    if (name.empty() || name[0] < 'a' || name[0] > 'z') return false;
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

void WriteWhole(const std::filesystem::path& path, const std::string& text) {
    AtomicFile file(path.string());
    file.Write(text);
    file.Commit();
}

int WriteRuleSource(const std::string& rule, const std::string& name, const std::string& dir) {
    if (!IsPluginName(name)) {
        throw std::invalid_argument("--name " + name + ": a plug-in's name is a lower-case letter, then letters, digits or _");
    }
    if (!LooksLikeRuleString(rule)) {
        throw std::invalid_argument(rule + " is not a rule string (such as B36/S23, B2-a/S12 or /2/3)");
    }
    if (rule.find(':') != std::string::npos) {
        throw std::invalid_argument(rule + ": a bounded grid (" + rule.substr(rule.find(':')) +
                                    ") is where a rule runs, not part of it; give the rule alone");
    }
    const ParsedRule parsed = ParseRuleString(rule);
    const PluginSource source = MakePluginSource(parsed, name, rule);
    const std::filesystem::path to(dir);
    if (!std::filesystem::is_directory(to)) throw std::runtime_error(dir + " is not a directory");
    WriteWhole(to / (name + ".cpp"), source.rule);
    WriteWhole(to / (name + "_test.cpp"), source.examples);
    WriteWhole(to / "rule.json", source.manifest);
    std::printf("%s: %s as %s.cpp, %s_test.cpp and rule.json in %s\n", name.c_str(), parsed.canonical.c_str(), name.c_str(),
                name.c_str(), dir.c_str());
    return kExitOk;
}

}  // namespace

Command AddRuleSourceCommand(CLI::App& app, GlobalOptions& /*global*/) {
    struct Options {
        std::string rule, name, dir = ".";
    };
    auto o = std::make_shared<Options>();
    auto* cmd = app.add_subcommand("rule-source", "Write a rule string as a plug-in's source (grove-new-rule --from)");
    cmd->add_option("rule", o->rule, "A rule string: Life-like, isotropic (Hensel), Generations, von Neumann or hexagonal")
        ->required();
    cmd->add_option("--name", o->name, "The plug-in's name")->required();
    cmd->add_option("--dir", o->dir, "Where NAME.cpp, NAME_test.cpp and rule.json go (default: here)");
    return {cmd, [o] { return WriteRuleSource(o->rule, o->name, o->dir); }};
}

}  // namespace grove
