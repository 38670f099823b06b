// --log: a CSV row every `every` generations and at the last: generation,
// population, cells changed in the generation before the row (empty where
// the engine does not know, as on the hash engine).
#pragma once

#include <cstdio>

#include "run/simulation.h"

namespace grove {

class CsvLog final : public Observer {
public:
    // Writes the header and the start's row.
    CsvLog(std::FILE* out, const Stepper& engine, std::int64_t every = 1);
    void Generation(const Stepper& engine, std::int64_t done) override;
    void End(const Stepper& engine) override;

private:
    void Row(const Stepper& engine, bool afterStep);
    std::FILE* out_;
    std::int64_t every_;
    std::int64_t lastRow_ = -1;  // generation of the last row written
};

}  // namespace grove
