#include "grove/exports.h"

extern "C" {

CellState GROVE_CALL CARule(GROVE_CARULE_PARAMS) {
    static_cast<void>(col);
    static_cast<void>(row);
    return grove::NextState(generation, Neighbourhood{nw, n, ne, w, c, e, sw, s, se});
}

void GROVE_CALL CASetup(std::int32_t* ruleKind, std::int32_t* stateCount, char* text1, char* text2) {
    static_cast<void>(text1);
    *ruleKind = 2;
    *stateCount = 256;
    text2[0] = '\0';
}

#if defined(GROVE_WITH_CONFIG)
void GROVE_CALL CAConfig(std::int32_t* ruleKind, std::int32_t* stateCount, char* text1, char* text2) {
    static_cast<void>(ruleKind);
    static_cast<void>(stateCount);
    static_cast<void>(text1);
    static_cast<void>(text2);
}
#endif
}
