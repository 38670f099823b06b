// The exported functions of a plug-in, declared from the binary interface in
// grove/abi.h. On 32-bit Windows the decorated export names come from the
// module definition file; elsewhere they are plain C symbols.
#pragma once

#include "grove/abi.h"

#if defined(_WIN32)
#define GROVE_EXPORT
#else
#define GROVE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
GROVE_EXPORT std::int32_t GROVE_CALL CARule(GROVE_CARULE_PARAMS);
GROVE_EXPORT void GROVE_CALL CASetup(GROVE_CASETUP_PARAMS);
#if defined(GROVE_WITH_CONFIG)
GROVE_EXPORT void GROVE_CALL CAConfig(GROVE_CASETUP_PARAMS);
#endif
}
