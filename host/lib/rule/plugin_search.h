// Finds rule plug-ins by name: --plugin-dir, then GROVE_PLUGIN_PATH, then
// the build tree beside the program, then the install location.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace grove {

std::vector<std::string> PluginSearchDirs(const std::vector<std::string>& extraDirs);
// The same search for a binary in binaryDir other than the program (the
// Python module): the build tree is binaryDir/../plugins, an install
// installedDir (relative to binaryDir) before the configured location.
std::vector<std::string> PluginSearchDirs(const std::vector<std::string>& extraDirs, const std::string& binaryDir,
                                          const std::string& installedDir);

// RULE is a path when it names a file (contains '/' or ends in .so),
// otherwise the first NAME.so in dirs. Throws PluginError listing the dirs.
// (Rule strings never get here: LoadedRule builds them in.)
std::string ResolvePlugin(const std::string& rule, const std::vector<std::string>& dirs);
// Only the search: the first NAME.so in dirs, never a file named by RULE itself.
std::string ResolvePluginName(const std::string& rule, const std::vector<std::string>& dirs);

struct PluginFile {
    std::string name;
    std::string path;
};

// Every plug-in found, by name, the first of each name in search order.
std::vector<PluginFile> ListPlugins(const std::vector<std::string>& dirs);

}  // namespace grove
