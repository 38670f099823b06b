// A rule file's rule as a rule function of the plug-in signature, so that
// every engine and front end takes it as it takes a plug-in: one lookup per
// cell in a flat table over the neighbourhood's states where that is small,
// else a walk down the rule's tree. Engines hold a bare function pointer, so
// each live rule occupies one of a fixed set of functions, each reading its
// own table.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rule/plugin.h"
#include "rule/rule_file.h"

namespace grove {

class TableRule {
public:
    // key says which rules are the same (the file's path and text): those
    // share one function. Throws PluginError when every function is taken,
    // MemoryBudgetError when the flat table would not fit the budget.
    static std::shared_ptr<const TableRule> Make(RuleFile file, const std::string& key);
    ~TableRule();
    TableRule(const TableRule&) = delete;
    TableRule& operator=(const TableRule&) = delete;

    RuleFn fn() const { return fn_; }
    const RuleFile& file() const { return file_; }
    const RuleTree& tree() const { return file_.tree; }
    // The next state of the centre of a block (reading order), as fn gives it.
    std::int32_t Next(const Block& block) const { return file_.tree.Next(block); }

private:
    TableRule(RuleFile file, int layout, int slot, RuleFn slotFn);
    RuleFile file_;
    std::unique_ptr<std::uint8_t[]> flat_;  // null when the tree is walked
    int layout_, slot_;
    RuleFn fn_;
};

}  // namespace grove
