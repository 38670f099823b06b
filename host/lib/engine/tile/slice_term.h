#pragma once

#include "engine/slice_rule.h"

namespace grove::tile {

// The terms are built once for every engine, in engine/slice_rule.h.
using grove::SliceTerm;

}  // namespace grove::tile
