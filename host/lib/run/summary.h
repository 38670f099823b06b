// What a run prints when it ends.
#pragma once

#include <cstdint>
#include <string>

#include "engine/stepper.h"

namespace grove {

void PrintSummary(const std::string& name, const Stepper& engine, int threads, std::int64_t generations,
                  double seconds);

}  // namespace grove
