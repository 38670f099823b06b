// Finds rule plug-ins by name: --plugin-dir, then GROVE_PLUGIN_PATH, then
// the build tree beside the program, then the install location.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace grove {

std::vector<std::string> PluginSearchDirs(const std::vector<std::string>& extraDirs);

// RULE is a path when it names a file (contains '/' or ends in .so); a
// birth/survival rule ("B3/S23") finds the first plug-in whose manifest names
// it as its equivalent; otherwise the first NAME.so in dirs. Throws
// PluginError listing the dirs.
std::string ResolvePlugin(const std::string& rule, const std::vector<std::string>& dirs);

struct PluginFile {
    std::string name;
    std::string path;
};

// Every plug-in found, by name, the first of each name in search order.
std::vector<PluginFile> ListPlugins(const std::vector<std::string>& dirs);

}  // namespace grove
