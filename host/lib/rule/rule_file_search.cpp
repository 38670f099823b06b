/*
 * Turns a rule's name into the path of a rule file by trying it in an ordered list of folders.
 * RulesSearchDirs builds that list afresh on each call, from this thread's scoped folders, the
 * process-wide ones, the environment variable and the system folder, and the lookups walk it front
 * to back, so an earlier folder shadows a later one. Listing gathers file stems first and passes
 * each to FindRuleFile, so a listed path is the one a load by name would get.
 */
#include "rule/rule_file_search.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>

#include "rule/rule_file.h"

namespace grove {

namespace fs = std::filesystem;

namespace {

// Debian's package of the other program puts its rules here.
constexpr const char* kSystemRulesDir = "/usr/share/golly/Rules";

// Guards gRulesDirs alone; the scoped list is per thread and needs no lock.
std::mutex gLock;
std::vector<std::string> gRulesDirs;
thread_local std::vector<std::string> tScopedDirs;

// The error_code form makes a missing or unreadable path count as no file instead of throwing.
bool IsFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A name, not a path: a pattern file's rule line must not reach outside the rules folders.
bool IsRuleName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

void SetRulesDirs(const std::vector<std::string>& dirs) {
    std::lock_guard hold(gLock);
    gRulesDirs = dirs;
}

ScopedRulesDirs::ScopedRulesDirs(const std::vector<std::string>& dirs) : saved_(tScopedDirs) {
    // Put in front, so a nested scope's folders are tried before the outer scope's. The destructor
    // puts back the whole saved list, so scopes must end in reverse order, on the thread that made
    // them.
    tScopedDirs.insert(tScopedDirs.begin(), dirs.begin(), dirs.end());
}

ScopedRulesDirs::~ScopedRulesDirs() { tScopedDirs = std::move(saved_); }

std::vector<std::string> RulesSearchDirs() {
    std::vector<std::string> dirs = tScopedDirs;
    {
        std::lock_guard hold(gLock);
        dirs.insert(dirs.end(), gRulesDirs.begin(), gRulesDirs.end());
    }
    if (const char* env = std::getenv("GROVE_RULES_PATH")) {
        std::stringstream list(env);
        for (std::string dir; std::getline(list, dir, ':');) {
            // An empty entry, as in "a::b", would otherwise become a path relative to the current
            // directory.
            if (!dir.empty()) dirs.push_back(dir);
        }
    }
    std::error_code error;
    if (fs::is_directory(kSystemRulesDir, error)) dirs.push_back(kSystemRulesDir);
    return dirs;
}

bool IsRuleFilePath(const std::string& rule) {
    return EndsWith(rule, ".rule") || EndsWith(rule, ".table") || EndsWith(rule, ".tree");
}

std::optional<std::string> FindRuleFile(const std::string& name) {
    if (!IsRuleName(name)) return std::nullopt;
    const std::vector<std::string> dirs = RulesSearchDirs();
    // All folders are tried for .rule before any older form, so a .rule in the last folder beats a
    // .table in the first.
    for (const auto& dir : dirs) {
        const fs::path candidate = fs::path(dir) / (name + ".rule");
        if (IsFile(candidate) && RuleFileHasRule(candidate.string())) return candidate.string();
    }
    for (const char* older : {".table", ".tree"}) {
        for (const auto& dir : dirs) {
            const fs::path candidate = fs::path(dir) / (name + older);
            if (IsFile(candidate)) return candidate.string();
        }
    }
    return std::nullopt;
}

std::vector<FoundRuleFile> ListRuleFiles() {
    std::set<std::string> names;
    for (const auto& dir : RulesSearchDirs()) {
        std::error_code error;
        // An error ends the listing of this folder alone; the names found so far stay.
        for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
            const fs::path& path = it->path();
            const std::string extension = path.extension().string();
            if (extension == ".rule" || extension == ".table" || extension == ".tree") names.insert(path.stem().string());
        }
    }
    std::vector<FoundRuleFile> found;
    for (const std::string& name : names) {
        // A stem can find nothing here, as when its one file is a .rule that only lends colours.
        if (auto path = FindRuleFile(name)) found.push_back({name, std::move(*path)});
    }
    return found;
}

std::optional<std::string> FindAnyRuleFile(const std::string& name) {
    if (!IsRuleName(name)) return std::nullopt;
    for (const auto& dir : RulesSearchDirs()) {
        const fs::path candidate = fs::path(dir) / (name + ".rule");
        if (IsFile(candidate)) return candidate.string();
    }
    return std::nullopt;
}

}  // namespace grove
