#include "run/until.h"

#include <cstring>
#include <stdexcept>

namespace grove {

namespace {

std::uint64_t Mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 33);
}

// Eight bytes at a time, seeded; two seeds make the 128-bit key.
std::uint64_t HashBytes(const std::vector<std::uint8_t>& bytes, std::uint64_t seed) {
    std::uint64_t h = Mix(seed ^ bytes.size());
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, 8);
        h = Mix(h ^ (word + seed));
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
    return Mix(h ^ (tail + seed));
}

}  // namespace

Until ParseUntil(const std::string& text) {
    for (const Until u : {Until::Extinct, Until::Still, Until::Period}) {
        if (text == UntilName(u)) return u;
    }
    throw std::invalid_argument("unknown --until \"" + text + "\" (extinct, still or period)");
}

const char* UntilName(Until until) {
    switch (until) {
        case Until::Extinct: return "extinct";
        case Until::Still: return "still";
        case Until::Period: return "period";
    }
    return "?";
}

UntilWatch::UntilWatch(Until until, const Stepper& engine) : until_(until) { Look(engine); }

void UntilWatch::Generation(const Stepper& engine, std::int64_t) {
    if (!found_) Look(engine);
}

void UntilWatch::Look(const Stepper& engine) {
    const std::int64_t generation = engine.Generation();
    const bool empty = engine.Population() == 0;
    if (empty) {
        // Empty stays empty only for a quiescent rule; otherwise it is just one more grid.
        if (until_ == Until::Extinct || engine.edge() == Edge::Plane) {
            found_ = Repeat{"extinct", generation, generation, 0, 0, 0};
            return;
        }
    }
    if (until_ == Until::Extinct) return;

    const CellRect box = engine.edge() == Edge::Plane ? engine.LiveBounds() : engine.Extent();
    cells_.resize(static_cast<std::size_t>(box.width * box.height));
    if (!box.Empty()) engine.Read(box, cells_.data());
    // The box's size is part of what repeats; its place is the shift.
    cells_.insert(cells_.end(), reinterpret_cast<const std::uint8_t*>(&box.width),
                  reinterpret_cast<const std::uint8_t*>(&box.width) + sizeof box.width);
    const Key key{HashBytes(cells_, 0x9e3779b97f4a7c15ULL), HashBytes(cells_, 0x2545f4914f6cdd1dULL)};
    const Seen now{generation, box.x, box.y};

    if (until_ == Until::Still) {
        if (previous_ && previous_->first == key && previous_->second.x == now.x && previous_->second.y == now.y) {
            found_ = Repeat{"still", generation, previous_->second.generation, 1, 0, 0};
        }
        previous_ = {key, now};
        return;
    }
    const auto [it, fresh] = seen_.try_emplace(key, now);
    if (fresh) return;
    const Seen& first = it->second;
    const std::int64_t period = generation - first.generation;
    const std::int64_t dx = now.x - first.x;
    const std::int64_t dy = now.y - first.y;
    const bool still = period == 1 && dx == 0 && dy == 0;
    found_ = Repeat{empty ? "extinct" : still ? "still" : "period", generation, first.generation, period, dx,
                    dy};
}

}  // namespace grove

