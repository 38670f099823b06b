// A rule string as a rule function of the plug-in signature, so that every
// engine and front end takes it as it takes a plug-in. Engines hold a bare
// function pointer, so each live rule occupies one of a fixed set of
// functions, each reading its own table.
#pragma once

#include <memory>

#include "rule/plugin.h"
#include "rule/rule_string.h"

namespace grove {

class BuiltRule {
public:
    // Shares the function of a live rule with the same canonical string;
    // throws PluginError when every function is taken.
    static std::shared_ptr<const BuiltRule> Make(const RuleSpec& spec);
    ~BuiltRule();
    BuiltRule(const BuiltRule&) = delete;
    BuiltRule& operator=(const BuiltRule&) = delete;

    RuleFn fn() const { return fn_; }
    const RuleSpec& spec() const { return spec_; }

private:
    BuiltRule(const RuleSpec& spec, int slot, RuleFn slotFn) : spec_(spec), slot_(slot), fn_(slotFn) {}
    RuleSpec spec_;
    int slot_;
    RuleFn fn_;
};

}  // namespace grove
