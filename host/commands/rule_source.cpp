// grove rule-source: a rule string as the source of a plug-in project, for
// grove-new-rule --from.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "atomic_file.h"
#include "command.h"
#include "options.h"
#include "rule/loaded_rule.h"
#include "rule/plugin_search.h"
#include "rule/rule_source.h"

namespace grove {

namespace {

bool IsPluginName(const std::string& name) {
    // The name becomes part of file names joined to the output directory, so slashes, dots and
    // spaces are refused. The plain character ranges do not depend on the locale: "life_2" passes,
    // "2life" and "Life" do not.
    if (name.empty() || name[0] < 'a' || name[0] > 'z') return false;
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

void WriteWhole(const std::filesystem::path& path, const std::string& text) {
    AtomicFile file(path.string());
    file.Write(text);
    // Commit comes last, so a Write that throws skips it.
    file.Commit();
}

// A rule string's source, or a rule file's (by path or by name from the rules folders).
PluginSource SourceOf(const std::string& rule, const std::string& name, const std::vector<std::string>& pluginDirs) {
    // Tested first, so text that looks like a rule string is not searched for as a file or plug-in
    // name.
    if (LooksLikeRuleString(rule)) {
        if (rule.find(':') != std::string::npos) {
            // substr starts at the colon, so for B3/S23:T100,100 the message shows ":T100,100" as
            // the part to leave out.
            throw std::invalid_argument(rule + ": a bounded grid (" + rule.substr(rule.find(':')) +
                                        ") is where a rule runs, not part of it; give the rule alone");
        }
        return MakePluginSource(ParseRuleString(rule), name, rule);
    }
    // LoadedRule takes plug-ins as well as rule files; the missing table below is what tells them
    // apart.
    const LoadedRule loaded(rule, PluginSearchDirs(pluginDirs));
    if (!loaded.table) {
        throw std::invalid_argument(rule + " is a plug-in already (" + loaded.source() +
                                    "); --from takes a rule string or a rule file");
    }
    // Passes on the file's name without its folders, so the path on this machine does not go
    // along.
    return MakePluginSource(loaded.table->tree(), loaded.manifest, name, std::filesystem::path(loaded.tablePath).filename().string());
}

int WriteRuleSource(const std::string& rule, const std::string& name, const std::string& dir,
                    const std::vector<std::string>& pluginDirs) {
    // The name, the rule and the directory are checked in turn before the first write, so a bad
    // argument leaves no files behind. The name and rule checks throw invalid_argument, which
    // RunReportingErrors counts as a usage error; a missing directory is a runtime_error and so a
    // plain failure.
    if (!IsPluginName(name)) {
        throw std::invalid_argument("--name " + name + ": a plug-in's name is a lower-case letter, then letters, digits or _");
    }
    const PluginSource source = SourceOf(rule, name, pluginDirs);
    const std::filesystem::path to(dir);
    if (!std::filesystem::is_directory(to)) throw std::runtime_error(dir + " is not a directory");
    // The sources are named after the plug-in, but rule.json has a fixed name, so a second plug-in
    // written to the same directory uses the same manifest path.
    WriteWhole(to / (name + ".cpp"), source.rule);
    WriteWhole(to / (name + "_test.cpp"), source.examples);
    WriteWhole(to / "rule.json", source.manifest);
    std::printf("%s: %s as %s.cpp, %s_test.cpp and rule.json in %s\n", name.c_str(), rule.c_str(), name.c_str(),
                name.c_str(), dir.c_str());
    return kExitOk;
}

}  // namespace

Command AddRuleSourceCommand(CLI::App& app, GlobalOptions& global) {
    struct Options {
        std::string rule, name, dir = ".";
    };
    // The shared pointer keeps the fields alive for CLI11, which fills them in during parsing, and
    // for the returned function, which reads them afterwards.
    auto o = std::make_shared<Options>();
    auto* cmd = app.add_subcommand("rule-source",
                                   "Write a rule string or rule file as a plug-in's source (grove-new-rule --from)");
    cmd->add_option("rule", o->rule,
                    "A rule string (Life-like, isotropic, Generations, von Neumann or hexagonal) or a rule file "
                    "(.rule, .table, .tree: a path, or a name from the rules folders)")
        ->required();
    cmd->add_option("--name", o->name, "The plug-in's name")->required();
    cmd->add_option("--dir", o->dir, "Where NAME.cpp, NAME_test.cpp and rule.json go (default: here)");
    AddPluginDirOption(*cmd, global);
    return {cmd, [o, &global] { return WriteRuleSource(o->rule, o->name, o->dir, global.pluginDirs); }};
}

}  // namespace grove
