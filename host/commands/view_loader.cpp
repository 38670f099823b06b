// `grove view` in grove itself: the name and what it does, for --help; the
// view proper is a module loaded when the command runs (see view_module.cpp).
#include "commands/command.h"
#include "host_module.h"

namespace grove {

namespace {

int RunViewModule(std::vector<std::string> args) {
    using Main = int (*)(int, char**);
    const auto main = reinterpret_cast<Main>(HostModuleEntry("grove-view.so", "grove_view_main", "the live view"));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return main(static_cast<int>(args.size()), argv.data());
}

}  // namespace

Command AddViewCommand(CLI::App& app, GlobalOptions& global) {
    auto* cmd = app.add_subcommand("view", "A live view of a rule in the browser, served on this machine");
    // Everything after `view`, --help included, is the module's to read.
    cmd->prefix_command();
    cmd->fallthrough(false);
    cmd->set_help_flag();
    return {cmd, [cmd, &global] {
                std::vector<std::string> args{"grove"};
                for (const auto& dir : global.pluginDirs) {
                    args.push_back("--plugin-dir");
                    args.push_back(dir);
                }
                for (const auto& dir : global.rulesDirs) {
                    args.push_back("--rules-dir");
                    args.push_back(dir);
                }
                args.push_back("view");
                for (const auto& a : cmd->remaining()) args.push_back(a);
                return RunViewModule(std::move(args));
            }};
}

}  // namespace grove
