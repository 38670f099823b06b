// Each subcommand adds itself to the program's CLI11 app from its own file.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace grove {

// Options that every subcommand takes.
struct GlobalOptions {
    std::vector<std::string> pluginDirs;
    std::vector<std::string> rulesDirs;  // also given to SetRulesDirs as they are read
};

struct Command {
    CLI::App* app;              // the subcommand, parsed when chosen
    std::function<int()> run;  // returns the exit code
    // Printed after --help, from what was parsed so far; may be empty.
    std::function<std::string()> helpNote = {};
};

Command AddRunCommand(CLI::App& app, GlobalOptions& global);
Command AddInfoCommand(CLI::App& app, GlobalOptions& global);
Command AddBenchCommand(CLI::App& app, GlobalOptions& global);
Command AddGalleryCommand(CLI::App& app, GlobalOptions& global);
Command AddViewCommand(CLI::App& app, GlobalOptions& global);
Command AddCensusCommand(CLI::App& app, GlobalOptions& global);
Command AddRuleSourceCommand(CLI::App& app, GlobalOptions& global);

// The named rules, or every plug-in on the search path when none is named.
std::vector<std::string> RulesOrAll(const std::vector<std::string>& rules, const std::vector<std::string>& dirs);

// Runs a command, reporting what it throws on standard error as an exit
// code: the option's fault (invalid_argument) is a usage error, anything else a failure.
int RunReportingErrors(const std::function<int()>& run);

// A warning on standard error.
void Warn(const std::string& message);

}  // namespace grove
