// The exported functions of a plug-in. On 32-bit Windows they use the
// callee-cleans convention; the decorated export names come from the module
// definition file. Elsewhere they are plain C symbols.
#pragma once

#include "grove/rule.h"

#if defined(_WIN32) && defined(__i386__)
#define GROVE_CALL __attribute__((stdcall))
#else
#define GROVE_CALL
#endif

#if defined(_WIN32)
#define GROVE_EXPORT
#else
#define GROVE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
GROVE_EXPORT CellState GROVE_CALL CARule(GROVE_CARULE_PARAMS);
GROVE_EXPORT void GROVE_CALL CASetup(std::int32_t* ruleKind, std::int32_t* stateCount, char* text1, char* text2);
#if defined(GROVE_WITH_CONFIG)
GROVE_EXPORT void GROVE_CALL CAConfig(std::int32_t* ruleKind, std::int32_t* stateCount, char* text1, char* text2);
#endif
}
