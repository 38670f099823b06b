// --until: stop when the grid is empty, stops changing, or repeats an
// earlier grid. Repeats are found by a 128-bit hash of the live cells'
// runs (on the plane relative to their bounding box, so a pattern that
// repeats shifted is found too, with its translation): the cost follows
// the live cells, not the box. On the plane a pattern whose pieces each
// repeat and move apart (gliders escaping) is found too, piece by piece.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pattern/sparse_pattern.h"
#include "run/simulation.h"

namespace grove {

enum class Until { Extinct, Still, Period };

// "extinct", "still", "period"; throws std::invalid_argument.
Until ParseUntil(const std::string& text);
const char* UntilName(Until until);

// One piece of a pattern periodic as pieces: its box now, its period and shift.
struct PieceMotion {
    CellRect box;
    std::int64_t period = 0;
    std::int64_t dx = 0, dy = 0;
    std::vector<CellRun> runs;  // its cells, row-major, kept only in a Repeat
};

struct Repeat {
    std::string what;            // "extinct", "still", "period" or "pieces"
    std::int64_t generation = 0; // where it was seen
    std::int64_t began = 0;      // the generation the repeated grid first appeared
    std::int64_t period = 0;     // 0 for extinct
    std::int64_t dx = 0, dy = 0; // the shift per period, on the plane
    // "pieces": the pattern is periodic as these pieces, not as a whole.
    std::vector<PieceMotion> pieces;
};

class UntilWatch final : public Observer {
public:
    // Looks at the start too: an empty start is extinct at once.
    UntilWatch(Until until, const Stepper& engine);

    void Generation(const Stepper& engine, std::int64_t done) override;
    bool Done() const override { return found_.has_value(); }
    const std::optional<Repeat>& Found() const { return found_; }

private:
    struct Key {
        std::uint64_t a = 0, b = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const { return static_cast<std::size_t>(k.a); }
    };
    struct Seen {
        std::int64_t generation;
        std::int64_t x, y;
    };

    struct Sighting {
        std::int64_t generation;
        std::int64_t x, y;
    };
    struct Piece {
        Key shape;
        CellRect box;
    };

    void Look(const Stepper& engine, bool stepped);
    void LookAtPieces(const SparsePattern& cells, std::int64_t generation);

    Until until_;
    std::optional<Repeat> found_;
    std::vector<std::uint8_t> cells_;
    std::unordered_map<Key, Seen, KeyHash> seen_;
    std::optional<std::pair<Key, Seen>> previous_;
    // Where each piece shape was seen, recent generations only.
    std::unordered_map<Key, std::deque<Sighting>, KeyHash> sightings_;
    // The last generation each piece shape was seen at each place.
    std::unordered_map<Key, std::int64_t, KeyHash> placedSightings_;
    // Generations in a row that every piece repeated and all move apart.
    std::int64_t piecewiseRun_ = 0;
};

}  // namespace grove
