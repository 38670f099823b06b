// grove: runs any rule plug-in on a grid. Each subcommand lives in commands/.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "commands/command.h"
#include "commands/options.h"
#include "run/interrupt.h"
#include "suggest.h"

namespace {

using namespace grove;

// The first word that is not an option: what the user meant as the command.
std::string FirstWord(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--plugin-dir" || arg == "--rules-dir") {
            ++i;
        } else if (!arg.starts_with("-")) {
            return arg;
        }
    }
    return {};
}

// The command a run names before any option but --plugin-dir; empty when
// there is none (--help, --version, an unknown option first).
std::string ChosenCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--plugin-dir" || arg == "--rules-dir") {
            ++i;
        } else if (!arg.starts_with("--plugin-dir=") && !arg.starts_with("--rules-dir=")) {
            return arg.starts_with("-") ? std::string() : arg;
        }
    }
    return {};
}

using AddCommand = Command (*)(CLI::App&, GlobalOptions&);
struct NamedCommand {
    const char* name;
    AddCommand add;
};
constexpr NamedCommand kCommands[] = {
    {"run", AddRunCommand},         {"info", AddInfoCommand}, {"bench", AddBenchCommand},
    {"gallery", AddGalleryCommand}, {"view", AddViewCommand}, {"census", AddCensusCommand},
    {"rule-source", AddRuleSourceCommand},
};

// Only the chosen command's options are built: building every command's is
// a measurable part of a small run. Without one that names a command (the
// program's help, a mistyped name) every command is built, for the listing
// and the suggestion.
std::vector<Command> AddCommands(CLI::App& app, GlobalOptions& global, const std::string& chosen) {
    std::vector<Command> commands;
    for (const NamedCommand& c : kCommands) {
        if (chosen == c.name) {
            commands.push_back(c.add(app, global));
            return commands;
        }
    }
    for (const NamedCommand& c : kCommands) commands.push_back(c.add(app, global));
    return commands;
}

int ReportParseError(const CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
    const std::string word = FirstWord(argc, argv);
    if (app.get_subcommands().empty() && !word.empty()) {
        std::vector<std::string> names;
        for (const auto* sub : app.get_subcommands({})) names.push_back(sub->get_name());
        const std::string near = ClosestMatch(word, names);
        std::fprintf(stderr, "grove: unknown command '%s'%s\n", word.c_str(),
                     near.empty() ? "" : ("; did you mean " + near + "?").c_str());
    } else {
        std::fprintf(stderr, "grove: %s\n", e.what());
    }
    std::fprintf(stderr, "Run with --help for more information.\n");
    return kExitUsage;
}

// Output lost on standard output (a full disk, a closed pipe) is a failure, not a success.
int CheckStandardOutput(int code) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;  // the reason, when this last write is the one that failed
    if (flushed && std::ferror(stdout) == 0) return code;
    std::fprintf(stderr, "grove: cannot write standard output%s%s\n", error != 0 ? ": " : "",
                 error != 0 ? std::strerror(error) : "");
    return code == kExitOk ? kExitFailed : code;
}

// A standard stream that was closed gets /dev/null opened the wrong way round
// in its place: a file opened later cannot take its number and receive output
// meant for it, and writing to it fails and is reported.
void HoldClosedStandardStreams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        const int held = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
}

int RunCommand(const std::vector<Command>& commands) {
    for (const Command& command : commands) {
        if (command.app->parsed()) return RunReportingErrors(command.run);
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    HoldClosedStandardStreams();
    CleanUpOnFatalSignals();
    CLI::App app{"grove: runs cellular-automaton rule plug-ins on a grid"};
    app.require_subcommand(1);
    app.fallthrough();  // --plugin-dir may follow the subcommand too
    app.set_version_flag("--version", std::string("grove ") + GROVE_VERSION);
    GlobalOptions global;
    app.add_option("--plugin-dir", global.pluginDirs, "Directory to search for plug-ins first (repeatable)");
    AddRulesDirOption(app, global);

    const std::vector<Command> commands = AddCommands(app, global, ChosenCommand(argc, argv));
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        const int code = app.exit(e);  // --help, --version
        for (const auto& command : commands) {
            if (command.app->parsed() && command.helpNote) std::printf("\n%s", command.helpNote().c_str());
        }
        return CheckStandardOutput(code);
    } catch (const CLI::ParseError& e) {
        return ReportParseError(app, e, argc, argv);
    }
    return CheckStandardOutput(RunCommand(commands));
}
