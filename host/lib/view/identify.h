// Runs a pattern on until its cells repeat: an oscillator's period, or a
// spaceship's period and displacement. The live cells are compared relative
// to their bounding box, so a pattern that moves is found too; on a torus
// the box may wrap around the edges, so a ship crossing one stays whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/stepper.h"

namespace grove {

struct Identity {
    enum class Kind { Repeats, DiesOut, NotFound };
    Kind kind = Kind::NotFound;
    std::int64_t period = 0;
    // How far the pattern moved in one period (the shortest way round on a torus).
    std::int64_t dx = 0;
    std::int64_t dy = 0;
    // On a torus, a ship's cells come back to the same place after this many
    // generations (a whole number of periods); 0 elsewhere.
    std::int64_t wrapPeriod = 0;
    // The generation at which the repeating state was first seen, or at which the pattern died.
    std::int64_t since = 0;
    std::int64_t generationsRun = 0;
    std::string note;  // a caveat that Describe adds

    std::string Describe() const;
};

struct IdentifyLimits {
    std::int64_t generations = 100000;
    double seconds = 10;
    const std::atomic<bool>* cancelled = nullptr;  // set from another thread to stop early
};

// Advances engine (a copy the caller may spend). Stops at the first
// repeat, when the pattern dies, or at a limit; a rule error ends it as NotFound.
Identity Identify(Stepper& engine, const IdentifyLimits& limits);

}  // namespace grove
