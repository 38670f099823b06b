// Ctrl-C, SIGTERM and SIGHUP ask a run to stop at the end of the current
// generation; a second one ends the program at once, removing temporaries.
#pragma once

#include "run/simulation.h"

namespace grove {

void CatchInterrupts();
// The signal that asked to stop, or 0.
int InterruptSignal();

// Stops a Simulation once a signal has arrived.
class InterruptWatch final : public Observer {
public:
    void Generation(const Stepper&, std::int64_t) override {}
    bool Done() const override { return InterruptSignal() != 0; }
};

}  // namespace grove
