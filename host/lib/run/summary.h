// What a run reports when it ends: as text, or as one JSON object.
#pragma once

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/stepper.h"
#include "run/until.h"

namespace grove {

struct RunReport {
    std::string rule;
    const Stepper* engine = nullptr;
    int threads = 1;
    std::int64_t generations = 0;  // run
    double seconds = 0;
    std::optional<std::uint64_t> seed;  // of a soup start
    std::optional<Until> until;
    std::optional<Repeat> found;
    std::int64_t untilCap = 0;  // the generations --until ran to by default; 0 when --generations was given
};

// To out: standard error when the run's data goes to standard output.
void PrintSummary(const RunReport& report, std::FILE* out = stdout);
nlohmann::json SummaryJson(const RunReport& report);

// "1 generation", "2 generations".
std::string Count(std::int64_t n, const std::string& noun);

}  // namespace grove
