// Option checks with messages a person can act on, and the exit codes.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "command.h"

namespace grove {

// The exit codes, as documented in the README.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;       // grove could not do what was asked
inline constexpr int kExitUsage = 2;        // the command line is wrong
inline constexpr int kExitOutOfRange = 3;   // the rule returned a state outside its range
inline constexpr int kExitSignalBase = 128; // + the signal that interrupted the run

// A whole number from min to max, in decimal, nothing else.
CLI::Validator WholeNumber(std::int64_t min, std::int64_t max);
// A seed: any whole number from 0 to 2^64 - 1.
CLI::Validator Seed();
// A finite number from 0 to 1.
CLI::Validator Fraction();
// A finite number of seconds above 0, or from 0 when zero is allowed.
CLI::Validator Seconds(bool zero);

// --algo, its choices and help from the engine table; extra ends the help.
CLI::Option* AddAlgoOption(CLI::App& cmd, std::string& algo, const std::string& extra = "");
// --edge; defaults says what an unnamed edge is, before the engines that choose their own.
CLI::Option* AddEdgeOption(CLI::App& cmd, std::string& edge, const std::string& defaults);

// --max-memory: the memory budget (memory_budget.h) in bytes; 0 when not given.
CLI::Option* AddMaxMemoryOption(CLI::App& cmd, std::uint64_t& bytes);

// --plugin-dir, on a subcommand that loads plug-ins.
void AddPluginDirOption(CLI::App& cmd, GlobalOptions& global);
// --rules-dir, where rule files are looked for first.
void AddRulesDirOption(CLI::App& cmd, GlobalOptions& global);

}  // namespace grove
