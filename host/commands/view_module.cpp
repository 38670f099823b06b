// The live view's entry point in its own module (grove-view.so), which grove
// loads only for `grove view`: the HTTP server's libraries cost every other
// command their loading time otherwise.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "commands/command.h"
#include "commands/options.h"

extern "C" __attribute__((visibility("default"))) int grove_view_main(int argc, char** argv) {
    using namespace grove;
    CLI::App app{"grove: runs cellular-automaton rule plug-ins on a grid"};
    app.require_subcommand(1);
    app.fallthrough();
    GlobalOptions global;
    app.add_option("--plugin-dir", global.pluginDirs, "Directory to search for plug-ins first (repeatable)");
    AddRulesDirOption(app, global);
    const Command view = AddViewCommand(app, global);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "grove: %s\nRun with --help for more information.\n", e.what());
        return kExitUsage;
    }
    return RunReportingErrors(view.run);
}
