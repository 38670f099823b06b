#include "run/simulation.h"

#include <chrono>

namespace grove {

SimulationResult Simulation::Run(std::int64_t generations) {
    using Clock = std::chrono::steady_clock;
    SimulationResult result;
    const auto began = Clock::now();
    for (std::int64_t g = 1; g <= generations; ++g) {
        result.error = engine_.Advance(1);
        if (result.error) break;
        result.generations = g;
        for (Observer* o : observers_) o->Generation(engine_, g);
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    for (Observer* o : observers_) o->End(engine_);
    return result;
}

}  // namespace grove
