// Runs a pattern on until its cells repeat: an oscillator's period, or a
// spaceship's period and displacement. On the plane this is the period
// finder of `run --until period`, so a pattern periodic only as pieces
// moving apart (a gun and its gliders) is found too, and each piece is
// named by its object code. On a torus the box may wrap around the edges,
// so a ship crossing one stays whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/rule_ref.h"
#include "engine/stepper.h"

namespace grove {

// One piece of a pattern periodic as pieces.
struct IdentifiedPiece {
    CellRect box;  // where it is when found
    std::int64_t period = 0;
    std::int64_t dx = 0, dy = 0;  // per period
    std::int64_t population = 0;
    // Its object code; empty when it is too large to name or does not repeat alone.
    std::string code;
    // Run alone, it comes back as it was: false for a gun or a piece that
    // leans on a neighbour.
    bool alone = true;
    // Run alone, it comes back with more cells besides: a gun.
    bool emits = false;
};

struct Identity {
    enum class Kind { Repeats, DiesOut, NotFound, Pieces };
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
    // Repeats on the plane: the whole pattern's object code, when small enough to name.
    std::string code;
    std::vector<IdentifiedPiece> pieces;  // Pieces
    // NotFound because the pattern grew past this many live cells (0: it did not).
    std::int64_t grewPast = 0;
    std::string note;  // a caveat that Describe adds

    std::string Describe() const;
};

// Bounds in generations and live cells, never in time: the same pattern
// gets the same answer on any machine.
struct IdentifyLimits {
    std::int64_t generations = 100000;
    std::int64_t cells = 1000000;
    const std::atomic<bool>* cancelled = nullptr;  // set from another thread to stop early
};

// Advances engine (a copy the caller may spend) under rule. Stops at the
// first repeat, when the pattern dies, or at a limit; a rule error ends it
// as NotFound.
Identity Identify(Stepper& engine, const RuleRef& rule, const IdentifyLimits& limits);

}  // namespace grove
