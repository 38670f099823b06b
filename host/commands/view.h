// grove view: a live view of a rule in the browser, served on this machine.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace grove {

// Adds the subcommand; it runs from its own callback. pluginDirs is read
// when the command runs, after parsing.
void AddViewCommand(CLI::App& app, const std::vector<std::string>& pluginDirs);

}  // namespace grove
