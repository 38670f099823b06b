/*
 * Drives an engine in calls of at most step_ generations and reports to the observers after each,
 * until the count is reached, an observer is done or the engine returns an error.
 */
#include "run/simulation.h"

#include <algorithm>
#include <chrono>

namespace grove {

SimulationResult Simulation::Run(std::int64_t generations) {
    using Clock = std::chrono::steady_clock;
    SimulationResult result;
    const auto began = Clock::now();
    const std::int64_t startGeneration = engine_.Generation();
    engine_.SetMidway([&] {
        for (Observer* o : observers_) o->Midway(engine_, engine_.Generation() - startGeneration);
    });
    // Seen before the first call, which on any engine may take long.
    for (Observer* o : observers_) o->Midway(engine_, 0);
    for (std::int64_t g = 0; g < generations;) {
        result.stoppedBy = FirstDone();
        if (result.stoppedBy != nullptr) break;
        // The last call is cut to what remains: 10 generations at step 4 run as 4, 4 and 2.
        result.error = engine_.Advance(std::min(step_, generations - g));
        g = engine_.Generation() - startGeneration;
        result.generations = g;
        if (result.error) break;
        for (Observer* o : observers_) o->Generation(engine_, g);
    }
    // The loop asks before each call, so a condition met by the last one is seen here.
    if (result.generations == generations && !result.error) result.stoppedBy = FirstDone();
    // The callback refers to this function's locals, so it must not outlive the run.
    engine_.SetMidway(nullptr);
    result.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    for (Observer* o : observers_) o->End(engine_);
    return result;
}

const Observer* Simulation::FirstDone() const {
    for (const Observer* o : observers_) {
        if (o->Done()) return o;
    }
    return nullptr;
}

}  // namespace grove
