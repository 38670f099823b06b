/*
 * Writes a run's progress as CSV rows to a stream that it does not close, and remembers the
 * generation of the latest row so that End does not write it twice.
 */
#include "run/csv_log.h"

namespace grove {

CsvLog::CsvLog(std::FILE* out, const Stepper& engine, std::int64_t every) : out_(out), every_(every) {
    std::fputs("generation,population,changed\n", out_);
    Row(engine, false);
}

void CsvLog::Generation(const Stepper& engine, std::int64_t done) {
    if (done % every_ == 0) Row(engine, true);
}

void CsvLog::End(const Stepper& engine) {
    if (engine.Generation() != lastRow_) Row(engine, true);
}

void CsvLog::Row(const Stepper& engine, bool afterStep) {
    lastRow_ = engine.Generation();
    std::fprintf(out_, "%lld,%lld,", static_cast<long long>(engine.Generation()),
                 static_cast<long long>(engine.Population()));
    // The start's row follows no step, so it takes the same -1 path as an unknown count and leaves
    // the field empty.
    const std::int64_t changed = afterStep ? engine.ChangedLastGeneration() : -1;
    if (changed >= 0) std::fprintf(out_, "%lld", static_cast<long long>(changed));
    std::fputc('\n', out_);
}

}  // namespace grove
