// Finds rule files by a rule's name: --rules-dir, then GROVE_RULES_PATH
// (colon-separated), then the rules folder a system package installs.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace grove {

// The program's --rules-dir directories, searched first; set once before any rule is loaded.
void SetRulesDirs(const std::vector<std::string>& dirs);
std::vector<std::string> RulesSearchDirs();

// Folders searched before all others by the rule loads of this thread while
// it lives: a library caller's own for one load, as the program has --rules-dir.
class ScopedRulesDirs {
public:
    explicit ScopedRulesDirs(const std::vector<std::string>& dirs);
    ~ScopedRulesDirs();
    ScopedRulesDirs(const ScopedRulesDirs&) = delete;
    ScopedRulesDirs& operator=(const ScopedRulesDirs&) = delete;

private:
    std::vector<std::string> saved_;
};

// Whether a rule named on the command line is a rule file's path (.rule, .table, .tree).
bool IsRuleFilePath(const std::string& rule);

// NAME.rule that holds a rule, in search order; else NAME.table, else NAME.tree.
std::optional<std::string> FindRuleFile(const std::string& name);
struct FoundRuleFile {
    std::string name;  // the file's stem
    std::string path;
};
// Every rule the folders hold, the one FindRuleFile finds for each name, sorted by name.
std::vector<FoundRuleFile> ListRuleFiles();

// NAME.rule in search order, whether or not it holds a rule (one that lends colours).
std::optional<std::string> FindAnyRuleFile(const std::string& name);

}  // namespace grove
