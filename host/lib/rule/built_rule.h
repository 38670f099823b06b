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
    static std::shared_ptr<const BuiltRule> Make(const ParsedRule& parsed);
    ~BuiltRule();
    BuiltRule(const BuiltRule&) = delete;
    BuiltRule& operator=(const BuiltRule&) = delete;

    RuleFn fn() const { return fn_; }
    const ParsedRule& parsed() const { return parsed_; }

private:
    BuiltRule(const ParsedRule& parsed, int slot, RuleFn slotFn) : parsed_(parsed), slot_(slot), fn_(slotFn) {}
    ParsedRule parsed_;
    int slot_;
    RuleFn fn_;
};

}  // namespace grove
