// --log: one CSV row per generation: generation, population, cells changed
// (empty where the engine does not know).
#pragma once

#include <cstdio>

#include "run/simulation.h"

namespace grove {

class CsvLog final : public Observer {
public:
    // Writes the header and the start's row.
    CsvLog(std::FILE* out, const Stepper& engine);
    void Generation(const Stepper& engine, std::int64_t done) override;

private:
    void Row(const Stepper& engine, bool afterStep);
    std::FILE* out_;
};

}  // namespace grove
