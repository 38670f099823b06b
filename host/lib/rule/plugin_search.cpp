/*
 * Turns a rule's name or path into a plug-in file. PluginSearchDirs builds the ordered folder list
 * that the other functions take. ResolvePlugin handles existing files and paths itself and hands
 * bare names to ResolvePluginName, which tries each folder in turn. ListPlugins follows the same
 * precedence, and a failed search uses it to suggest a near name.
 */
#include "rule/plugin_search.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "rule/manifest.h"
#include "rule/plugin.h"
#include "suggest.h"

namespace grove {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSuffix = ".so";

// Reads the Linux link to the running executable, so the result does not depend on how the program
// was started. If that fails, the current folder stands in.
fs::path ProgramDir() {
    std::error_code error;
    const auto exe = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path(".") : exe.parent_path();
}

}  // namespace

std::vector<std::string> PluginSearchDirs(const std::vector<std::string>& extraDirs) {
    return PluginSearchDirs(extraDirs, ProgramDir().string(), "../lib/grove/plugins");
}

std::vector<std::string> PluginSearchDirs(const std::vector<std::string>& extraDirs, const std::string& binaryDir,
                                          const std::string& installedDir) {
    std::vector<std::string> dirs(extraDirs);
    if (const char* env = std::getenv("GROVE_PLUGIN_PATH")) {
        std::stringstream list(env);
        for (std::string dir; std::getline(list, dir, ':');) {
            // An empty part, as in "a::b", would otherwise search the current folder.
            if (!dir.empty()) dirs.push_back(dir);
        }
    }
    // Normalised as text, without touching the disk: "/opt/grove/bin" gives "/opt/grove/plugins"
    // whether or not it exists.
    dirs.push_back((fs::path(binaryDir) / ".." / "plugins").lexically_normal().string());
    dirs.push_back((fs::path(binaryDir) / installedDir).lexically_normal().string());
#ifdef GROVE_INSTALL_PLUGIN_DIR
    dirs.push_back(GROVE_INSTALL_PLUGIN_DIR);
#endif
    // Keeps the first of equal strings, since the order is the precedence; a sorted set would lose
    // it.
    std::vector<std::string> unique;
    for (const auto& d : dirs) {
        if (std::find(unique.begin(), unique.end(), d) == unique.end()) unique.push_back(d);
    }
    return unique;
}

std::string ResolvePlugin(const std::string& rule, const std::vector<std::string>& dirs) {
    std::error_code notFile;
    // A file given by name alone is that file, not a name for the loader to search its own path for.
    if (fs::is_regular_file(rule, notFile)) return fs::absolute(rule).string();
    // The length test leaves a bare ".so" to the name search.
    const bool isPath = rule.find('/') != std::string::npos ||
                        (rule.size() > 3 && rule.compare(rule.size() - 3, 3, kSuffix) == 0);
    if (isPath) throw PluginError("no plug-in file " + rule);
    return ResolvePluginName(rule, dirs);
}

std::string ResolvePluginName(const std::string& rule, const std::vector<std::string>& dirs) {
    for (const auto& dir : dirs) {
        const fs::path candidate = fs::path(dir) / (rule + kSuffix);
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) return candidate.string();
    }
    std::vector<std::string> known;
    for (const auto& p : ListPlugins(dirs)) known.push_back(p.name);
    const std::string near = ClosestMatch(rule, known);
    std::string message = "no plug-in named '" + rule + "'" + (near.empty() ? "" : " (did you mean " + near + "?)") +
                          "; looked in:";
    for (const auto& dir : dirs) message += "\n  " + dir;
    throw PluginError(message + "\n(add --plugin-dir DIR or set GROVE_PLUGIN_PATH)");
}

std::vector<PluginFile> ListPlugins(const std::vector<std::string>& dirs) {
    std::vector<PluginFile> found;
    std::set<std::string> names;
    for (const auto& dir : dirs) {
        std::error_code error;
        std::vector<fs::path> files;
        // A folder that can't be opened yields an empty range through the error code, so missing
        // search folders are passed over.
        for (const auto& entry : fs::directory_iterator(dir, error)) {
            if (entry.path().extension() == kSuffix) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            const auto name = file.stem().string();
            // insert reports false for a name found in an earlier folder, so the listed file is
            // the one ResolvePluginName would pick.
            if (names.insert(name).second) found.push_back({name, file.string()});
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return found;
}

}  // namespace grove
