// The contract checks, each listing the problems it finds.
#include "contract_checks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "grove/abi.h"
#include "rule/elf_symbols.h"

namespace grove::test {

namespace {

// Holds the four targets a SetupFn writes through, filled beforehand so that a missing or stray
// write shows. If a function stores nothing, its rule kind is reported as -77 and its state count
// as -78, and text2 still begins with 'b'.
struct SetupTargets {
    std::int32_t ruleKind = -77;
    std::int32_t stateCount = -78;
    std::array<char, 32> text1{};
    std::array<char, 32> text2{};

    SetupTargets() {
        text1.fill('a');
        text2.fill('b');
    }
    void Call(SetupFn fn) { fn(&ruleKind, &stateCount, text1.data(), text2.data()); }
};

// Starts from fresh targets on each call, so nothing stored by an earlier call can make a later
// one pass. Every difference is appended to problems instead of stopping at the first, and which
// tells the calls apart in the messages.
void CheckSetupOnce(const Plugin& plugin, const char* which, std::vector<std::string>& problems) {
    SetupTargets t;
    t.Call(plugin.setup());
    const std::string prefix = std::string(which) + " CASetup: ";
    if (t.ruleKind != abi::kRuleKind) {
        problems.push_back(prefix + "rule kind " + std::to_string(t.ruleKind) + ", not " +
                           std::to_string(abi::kRuleKind));
    }
    if (t.stateCount != abi::kStateCount) {
        problems.push_back(prefix + "state count " + std::to_string(t.stateCount) + ", not " +
                           std::to_string(abi::kStateCount));
    }
    if (t.text2[0] != '\0') problems.push_back(prefix + "first byte of text2 is not 0");
    // Starts at 1 because byte 0 is the one byte of text2 that has to change.
    for (std::size_t i = 1; i < t.text2.size(); ++i) {
        if (t.text2[i] != 'b') problems.push_back(prefix + "text2 byte " + std::to_string(i) + " changed");
    }
    for (std::size_t i = 0; i < t.text1.size(); ++i) {
        if (t.text1[i] != 'a') problems.push_back(prefix + "text1 byte " + std::to_string(i) + " changed");
    }
}

}  // namespace

// Compares the two lists in both directions: the first loop finds extra names, the second absent
// ones. A module with no defined dynamic symbols therefore reports each expected name as missing.
std::vector<std::string> ExportProblems(const std::string& path, bool hasConfig) {
    std::vector<std::string> expected = {abi::kRuleExport, abi::kSetupExport};
    if (hasConfig) expected.insert(expected.begin(), abi::kConfigExport);
    const auto found = DefinedDynamicSymbols(path);
    std::vector<std::string> problems;
    for (const auto& name : found) {
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
            problems.push_back("unexpected export " + name);
        }
    }
    for (const auto& name : expected) {
        if (std::find(found.begin(), found.end(), name) == found.end()) {
            problems.push_back("missing export " + name);
        }
    }
    return problems;
}

std::vector<std::string> SetupProblems(const Plugin& plugin) {
    std::vector<std::string> problems;
    CheckSetupOnce(plugin, "first", problems);
    // The second call catches a setup function whose result depends on having run before.
    CheckSetupOnce(plugin, "second", problems);
    if (plugin.config() != nullptr) {
        // Never passed to the plug-in, so it keeps the initial fill that after is compared with.
        SetupTargets before;
        SetupTargets after;
        after.Call(plugin.config());
        if (after.ruleKind != before.ruleKind || after.stateCount != before.stateCount ||
            after.text1 != before.text1 || after.text2 != before.text2) {
            problems.push_back("CAConfig changed its arguments' targets");
        }
    }
    return problems;
}

}  // namespace grove::test
