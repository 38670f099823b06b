// A rule string as a rule function of the plug-in signature, so that every
// engine and front end takes it as it takes a plug-in. Engines hold a bare
// function pointer, so each live rule occupies one of a fixed set of
// functions, each reading its own table.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "rule/plugin.h"
#include "rule/rule_string.h"

namespace grove {

class BuiltRule {
public:
    // Shares the function of a live rule with the same canonical string;
    // throws PluginError when every function is taken.
    static std::shared_ptr<const BuiltRule> Make(const ParsedRule& parsed);
    // How the rule runs on the plane (PlaneFormOf), named as the rule; null
    // for a rule that needs no plane form.
    static std::shared_ptr<const BuiltRule> MakePlaneForm(const ParsedRule& parsed);
    // What a function of Make computes, read back for an engine that runs
    // the rule its own way: by (c << 8 | mask of neighbours in state 1) for
    // c 0 and 1; states 2..states-1 age by one, to 0 after the last; other
    // states count as 0. Nothing for any other function or a strobing one.
    struct Table {
        std::array<std::uint8_t, 512> next;
        std::int32_t states;
    };
    static std::optional<Table> TableOf(RuleFn fn);
    ~BuiltRule();
    BuiltRule(const BuiltRule&) = delete;
    BuiltRule& operator=(const BuiltRule&) = delete;

    RuleFn fn() const { return fn_; }
    // The rule as named, also for a plane form.
    const ParsedRule& parsed() const { return parsed_; }
    // Whether the function reads the generation's parity (a strobing plane form).
    bool strobes() const { return strobes_; }

private:
    static std::shared_ptr<const BuiltRule> Make(const ParsedRule& named, const std::string& key, const ParsedRule& even,
                                                 const std::optional<ParsedRule>& odd);
    BuiltRule(const ParsedRule& parsed, int slot, RuleFn slotFn, bool strobes)
        : parsed_(parsed), slot_(slot), fn_(slotFn), strobes_(strobes) {}
    ParsedRule parsed_;
    int slot_;
    RuleFn fn_;
    bool strobes_;
};

}  // namespace grove
