#include "view/identify.h"

#include <chrono>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace grove {
namespace {

std::uint64_t Mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdULL;
    return h ^ (h >> 32);
}

std::uint64_t HashCells(const std::vector<std::uint8_t>& cells, std::int64_t width, std::int64_t height) {
    std::uint64_t h = Mix(Mix(0x243f6a8885a308d3ULL, static_cast<std::uint64_t>(width)),
                          static_cast<std::uint64_t>(height));
    std::size_t i = 0;
    for (; i + 8 <= cells.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, &cells[i], 8);
        h = Mix(h, word);
    }
    std::uint64_t tail = 0;
    for (; i < cells.size(); ++i) tail = (tail << 8) | cells[i];
    return Mix(h, tail);
}

struct Seen {
    std::int64_t generation;
    std::int64_t x;
    std::int64_t y;
};

}  // namespace

std::string Identity::Describe() const {
    const std::string caveat = note.empty() ? "" : " (" + note + ")";
    switch (kind) {
        case Kind::DiesOut: return "dies out at generation " + std::to_string(since);
        case Kind::NotFound:
            return "no repeat within " + std::to_string(generationsRun) + " generations";
        case Kind::Repeats: break;
    }
    std::string text;
    if (dx != 0 || dy != 0) {
        text = "spaceship, period " + std::to_string(period) + ", moving (" + std::to_string(dx) + ", " +
               std::to_string(dy) + ") per period";
    } else if (period == 1) {
        text = "still life";
    } else {
        text = "oscillator, period " + std::to_string(period);
    }
    return text + ", from generation " + std::to_string(since) + caveat;
}

Identity Identify(Stepper& engine, const IdentifyLimits& limits) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(limits.seconds));
    const bool wholeGrid = engine.edge() == Edge::Torus;
    std::unordered_map<std::uint64_t, Seen> seen;
    std::vector<std::uint8_t> cells;
    Identity result;
    const std::int64_t first = engine.Generation();
    for (std::int64_t run = 0;; ++run) {
        result.generationsRun = run;
        const CellRect box = wholeGrid ? engine.Extent() : engine.LiveBounds();
        if (engine.Population() == 0) {
            result.kind = Identity::Kind::DiesOut;
            result.since = engine.Generation();
            return result;
        }
        cells.resize(static_cast<std::size_t>(box.width * box.height));
        engine.Read(box, cells.data());
        const std::uint64_t key = HashCells(cells, box.width, box.height);
        const auto [it, fresh] = seen.try_emplace(key, Seen{engine.Generation(), box.x, box.y});
        if (!fresh) {
            result.kind = Identity::Kind::Repeats;
            result.period = engine.Generation() - it->second.generation;
            result.dx = box.x - it->second.x;
            result.dy = box.y - it->second.y;
            result.since = it->second.generation;
            return result;
        }
        if (run >= limits.generations || Clock::now() >= deadline) break;
        if (engine.Advance(1)) break;
    }
    result.since = first;
    return result;
}

}  // namespace grove
