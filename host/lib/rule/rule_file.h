// Rules from rule files (NAME.rule): a name, a description, and the rule as
// a transition table (@TABLE) or a tree (@TREE), with the states' colours
// (@COLORS) and names (@NAMES). Files of the older forms, NAME.table and
// NAME.tree, hold only the one section.
#pragma once

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "rule/manifest.h"
#include "rule/rule_tree.h"

namespace grove {

// A malformed rule file; what() is "FILE:LINE:COLUMN: the fault".
struct RuleFileError : std::runtime_error {
    RuleFileError(const std::string& message, std::size_t atLine, std::size_t atColumn)
        : std::runtime_error(message), line(atLine), column(atColumn) {}
    std::size_t line, column;
};

// Which section a file's text is: a .rule file's sections, or the body of
// a .table or .tree file.
enum class RuleFileKind { kRule, kTable, kTree };

struct RuleFile {
    std::string name;         // @RULE's; the file's stem for a .table or .tree
    std::string description;  // the first paragraph after @RULE
    RuleTree tree;
    std::map<int, StateLook> looks;  // from @COLORS and @NAMES
    bool hasColours = false;
};

// Whether the file holds a rule (a @TABLE or @TREE section), read cheaply:
// a rule file without one only lends colours, and the search passes it by.
bool RuleFileHasRule(const std::string& path);

// Throws RuleFileError naming source (the file's path) for malformed text,
// MemoryBudgetError for a rule larger than the memory budget. compiled, when
// given, is the tree this text compiles to (kept from an earlier compile),
// moved into the result: the rest of the file is read, the rule is not
// compiled again.
RuleFile ParseRuleFile(std::string_view text, const std::string& source, RuleFileKind kind = RuleFileKind::kRule,
                       RuleTree* compiled = nullptr);
// The kind from the extension: .table, .tree, else a .rule file.
RuleFileKind RuleFileKindOf(const std::string& path);
// The file's text; throws RuleFileError when it cannot be read,
// MemoryBudgetError when it is larger than the memory budget.
std::string ReadRuleFileText(const std::string& path);
RuleFile ReadRuleFile(const std::string& path);

// The colours of a @COLORS section (without the header) for a rule of these states.
std::map<int, StateLook> ParseColours(std::string_view section, int states);

}  // namespace grove
