// Finding a plug-in by name, and the reproducible argument streams.
#include "test_support.h"

#include <array>
#include <cstdlib>
#include <limits>

namespace grove::test {

// Matches the name's text, not its pointer. With no entry to return a reference to, a failed
// search records the failure and ends the process.
const PluginEntry& FindPlugin(std::string_view name) {
    for (const auto& entry : AllPlugins()) {
        if (name == entry.name) return entry;
    }
    ADD_FAILURE() << "plug-in " << name << " is not in this build";
    std::abort();
}

std::string PluginTestName(const testing::TestParamInfo<PluginEntry>& info) { return info.param.name; }

// One draw in eight is an awkward value, one lies in -300..299, one comes from State(), and the
// other five take any 32 bits.
std::int32_t ArgSource::AnyValue() {
    static constexpr std::array<std::int32_t, 12> kAwkward = {
        0, 1, -1, 2, 255, 256, -256, 257, std::numeric_limits<std::int32_t>::min(),
        std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min() + 1, 65535};
    const auto pick = engine_() % 8;
    if (pick == 0) return kAwkward[engine_() % kAwkward.size()];
    // The cast comes before the subtraction; in unsigned arithmetic, results below 300 would wrap.
    if (pick == 1) return static_cast<std::int32_t>(engine_() % 600) - 300;
    if (pick == 2) return State();
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(engine_()));
}

std::int32_t ArgSource::State() {
    const auto pick = engine_() % 4;
    if (pick == 0) return 0;
    if (pick == 1) return static_cast<std::int32_t>(engine_() % 8);
    return static_cast<std::int32_t>(engine_() % 256);
}

RuleArgs ArgSource::AnyArgs() {
    // Braced initialisers are evaluated left to right, so a seed gives the same arguments on every
    // run.
    RuleArgs a{AnyValue(), AnyValue(), AnyValue(), {}};
    a.block = {AnyValue(), AnyValue(), AnyValue(), AnyValue(), AnyValue(),
               AnyValue(), AnyValue(), AnyValue(), AnyValue()};
    return a;
}

RuleArgs ArgSource::StateArgs() {
    RuleArgs a{AnyValue(), AnyValue(), AnyValue(), {}};
    a.block = {State(), State(), State(), State(), State(), State(), State(), State(), State()};
    return a;
}

namespace {

// Shared by all threads, unlike tLastRuleCall. A new Recorded call also redirects pointers handed
// out earlier, since they all point to RecordingRule.
RuleFn g_recordedRule = nullptr;

std::int32_t GROVE_CALL RecordingRule(GROVE_CARULE_PARAMS) {
    // Stored before the call, so the arguments are still there if the rule crashes.
    tLastRuleCall = {{generation, col, row, nw, n, ne, w, c, e, sw, s, se}, true};
    return g_recordedRule(generation, col, row, nw, n, ne, w, c, e, sw, s, se);
}

}  // namespace

RuleFn Recorded(RuleFn rule) {
    g_recordedRule = rule;
    return &RecordingRule;
}

}  // namespace grove::test
