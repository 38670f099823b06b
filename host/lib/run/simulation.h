// A Stepper run generation by generation, with observers called after each
// one: progress, GIF frames, the log, the period finder.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/stepper.h"

namespace grove {

class Observer {
public:
    virtual ~Observer() = default;
    // After each generation; done counts the generations of this run.
    virtual void Generation(const Stepper& engine, std::int64_t done) = 0;
    // Inside a long engine call, between its pieces, where the engine offers
    // it (done: the generations of this run so far). Only for what may be
    // seen early, such as progress: frames and log rows come between calls.
    virtual void Midway(const Stepper&, std::int64_t /*done*/) {}
    // Once, after the last generation run (also after none, or a range error).
    virtual void End(const Stepper&) {}
    // True to stop the run before the next generation.
    virtual bool Done() const { return false; }
};

struct SimulationResult {
    std::int64_t generations = 0;  // run
    double seconds = 0;
    std::optional<RangeError> error;
    const Observer* stoppedBy = nullptr;  // the observer that ended the run early
};

class Simulation {
public:
    explicit Simulation(Stepper& engine) : engine_(engine) {}

    void Attach(Observer& observer) { observers_.push_back(&observer); }
    // Generations per Advance call; observers see the engine after each one.
    void SetStep(std::int64_t step) { step_ = step; }
    // Runs up to generations, stopping early when an observer is done, or at
    // the first result the grid cannot hold.
    SimulationResult Run(std::int64_t generations);

private:
    const Observer* FirstDone() const;

    Stepper& engine_;
    std::int64_t step_ = 1;
    std::vector<Observer*> observers_;
};

}  // namespace grove
