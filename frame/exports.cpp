// The exports every plug-in carries: CARule hands the block to the rule's
// NextState, CASetup reports the set-up values, CAConfig does nothing.
#include "grove/exports.h"

#include <type_traits>

#include "grove/rule.h"

static_assert(std::is_same_v<decltype(&CARule), grove::abi::RuleFn>);
static_assert(std::is_same_v<decltype(&CASetup), grove::abi::SetupFn>);

extern "C" {

std::int32_t GROVE_CALL CARule(GROVE_CARULE_PARAMS) {
    static_cast<void>(col);
    static_cast<void>(row);
    return grove::NextState(generation, grove::Neighbourhood{nw, n, ne, w, c, e, sw, s, se});
}

void GROVE_CALL CASetup(GROVE_CASETUP_PARAMS) {
    static_cast<void>(text1);
    *ruleKind = grove::abi::kRuleKind;
    *stateCount = grove::abi::kStateCount;
    text2[0] = '\0';
}

#if defined(GROVE_WITH_CONFIG)
static_assert(std::is_same_v<decltype(&CAConfig), grove::abi::SetupFn>);

void GROVE_CALL CAConfig(GROVE_CASETUP_PARAMS) {
    static_cast<void>(ruleKind);
    static_cast<void>(stateCount);
    static_cast<void>(text1);
    static_cast<void>(text2);
}
#endif
}
