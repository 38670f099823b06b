// --until: stop when the grid is empty, stops changing, or repeats an
// earlier grid. Repeats are found by a 128-bit hash of the grid (on the
// plane, of the live cells within their bounding box, so a pattern that
// repeats shifted is found too, with its translation).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "run/simulation.h"

namespace grove {

enum class Until { Extinct, Still, Period };

// "extinct", "still", "period"; throws std::invalid_argument.
Until ParseUntil(const std::string& text);
const char* UntilName(Until until);

struct Repeat {
    std::string what;            // "extinct", "still" or "period"
    std::int64_t generation = 0; // where it was seen
    std::int64_t began = 0;      // the generation the repeated grid first appeared
    std::int64_t period = 0;     // 0 for extinct
    std::int64_t dx = 0, dy = 0; // the shift per period, on the plane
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

    void Look(const Stepper& engine);

    Until until_;
    std::optional<Repeat> found_;
    std::vector<std::uint8_t> cells_;
    std::unordered_map<Key, Seen, KeyHash> seen_;
    std::optional<std::pair<Key, Seen>> previous_;
};

}  // namespace grove
