// What a soup that grows linearly leaves behind (a switch engine's blocks,
// a puffer's debris). Such a soup never settles, yet the Life community's
// census counts its objects: it runs every soup by one fixed schedule (the
// population read at growing intervals, then every 30 generations a hash of
// the tiles near the start, until that repeats) and counts every object
// apart from the growing part where the schedule ends. Running the same
// schedule here gives the same objects; only generations decide.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "census/cells.h"
#include "engine/stepper.h"

namespace grove::census {

// The engine's live cells, row-major, at a cost that follows the cells (not
// their box: a soup's gliders fly far).
Cells LiveCells(const Stepper& engine);

// Hash of the cells in the hexagonal tiles, 28 cells a side, within radius
// tiles of the tile at the origin. Equal patterns there hash alike, and
// the order of different hashes is the one the schedule's cycle test reads.
std::uint64_t NearHash(const Cells& cells, std::int64_t radius);

// Advances engine, holding a soup at its start, as the schedule does, and
// returns how many generations more the pattern is then watched (its cells
// ever live) before its objects are counted; nullopt on a rule error or
// when a reading passes maxPopulation (the census's cap in cells), or
// stop() says so (asked at every reading).
std::optional<std::int64_t> RunToCountingPoint(Stepper& engine, std::int64_t maxPopulation,
                                               const std::function<bool()>& stop);

// Where the schedule counts a soup by its population alone, read off mass
// (one reading per generation from 0): the generation it counts at, or
// nullopt when the readings end first or the population never repeats
// long enough (then hashes decide, and the schedule counts later than a
// soup settles).
struct CountingPoint {
    std::int64_t generation = 0;
    std::int64_t period = 0;  // of the readings that ended the schedule
};
std::optional<CountingPoint> CountingPointOfPopulation(const std::vector<std::int64_t>& mass);

// Whether the population changed at or after generation from, against
// the readings period earlier: something met what it was flying towards.
bool ChangedAfter(const std::vector<std::int64_t>& mass, std::int64_t from, std::int64_t period);

}  // namespace grove::census
