// `grove view` in grove itself: the name and what it does, for --help; the
// view proper is a module loaded when the command runs (see view_module.cpp).
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <stdexcept>

#include "commands/command.h"

namespace grove {

namespace {

// Beside the program (the build tree), where an installed program's prefix
// puts it, then where it was to be installed.
std::vector<std::string> ModulePlaces() {
    std::vector<std::string> places;
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        const std::filesystem::path dir = std::filesystem::path(self).parent_path();
        places.push_back((dir / "grove-view.so").string());
        places.push_back((dir / ".." / GROVE_VIEW_LIBDIR / "grove" / "grove-view.so").lexically_normal().string());
    }
    places.push_back(std::string(GROVE_INSTALL_VIEW_DIR) + "/grove-view.so");
    return places;
}

int RunViewModule(std::vector<std::string> args) {
    std::string tried;
    for (const std::string& place : ModulePlaces()) {
        if (access(place.c_str(), R_OK) != 0) {
            tried += "\n  " + place;
            continue;
        }
        void* module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) throw std::runtime_error(std::string("cannot load the live view: ") + dlerror());
        using Main = int (*)(int, char**);
        const auto main = reinterpret_cast<Main>(dlsym(module, "grove_view_main"));
        if (main == nullptr) throw std::runtime_error("cannot load the live view: " + place + " has no entry point");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return main(static_cast<int>(args.size()), argv.data());
    }
    throw std::runtime_error("the live view's module (grove-view.so) is not installed; looked in:" + tried);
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
                args.push_back("view");
                for (const auto& a : cmd->remaining()) args.push_back(a);
                return RunViewModule(std::move(args));
            }};
}

}  // namespace grove
