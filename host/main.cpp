// grove: runs any rule plug-in on a grid. Each subcommand lives in commands/.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

#include "commands/command.h"

int main(int argc, char** argv) {
    using namespace grove;
    CLI::App app{"grove: runs cellular-automaton rule plug-ins on a grid"};
    app.require_subcommand(1);
    app.fallthrough();  // --plugin-dir may follow the subcommand too
    GlobalOptions global;
    app.add_option("--plugin-dir", global.pluginDirs, "Directory to search for plug-ins first (repeatable)");

    const Command commands[] = {
        AddRunCommand(app, global),
        AddInfoCommand(app, global),
        AddBenchCommand(app, global),
        AddGalleryCommand(app, global),
        AddViewCommand(app, global),
    };
    CLI11_PARSE(app, argc, argv);
    try {
        for (const auto& command : commands) {
            if (command.app->parsed()) return command.run();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "grove: %s\n", e.what());
        return 1;
    }
    return 0;
}
