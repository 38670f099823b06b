// Ctrl-C, SIGTERM and SIGHUP ask a run to stop at the end of the current
// generation; a second one ends the program at once, removing temporaries.
#pragma once

#include <atomic>

#include "run/simulation.h"

namespace grove {

void CatchInterrupts();
// The signal that asked to stop, or 0.
int InterruptSignal();
// Non-zero once a signal asked to stop: for Stepper::SetInterrupt.
const std::atomic<int>& InterruptFlag();
// A crash (SIGFPE, SIGSEGV, SIGBUS, SIGILL, SIGABRT), say in a rule, removes
// the temporaries before the program dies of it.
void CleanUpOnFatalSignals();

// Stops a Simulation once a signal has arrived.
class InterruptWatch final : public Observer {
public:
    void Generation(const Stepper&, std::int64_t) override {}
    bool Done() const override { return InterruptSignal() != 0; }
};

}  // namespace grove
