#include "run/summary.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace grove {

void PrintSummary(const std::string& name, const Stepper& engine, int threads, std::int64_t generations,
                  double seconds) {
    const StateCounts histogram = engine.CountStates();
    const CellRect extent = engine.Extent();
    const bool bounded = engine.edge() != Edge::Plane;
    std::int64_t population = 0;
    for (int s = 1; s < 256; ++s) population += histogram[static_cast<std::size_t>(s)];
    const std::string where = bounded ? std::to_string(extent.width) + "x" + std::to_string(extent.height) + " " +
                                            EdgeName(engine.edge())
                                      : std::string("the plane");
    std::printf("%s: %lld generations on %s, %s engine, %d thread%s, now at generation %lld\n", name.c_str(),
                static_cast<long long>(generations), where.c_str(), engine.Name(), threads, threads == 1 ? "" : "s",
                static_cast<long long>(engine.Generation()));
    if (bounded) {
        const std::int64_t cells = extent.width * extent.height;
        std::printf("population: %lld of %lld cells (%.2f%%)\n", static_cast<long long>(population),
                    static_cast<long long>(cells),
                    100.0 * static_cast<double>(population) / static_cast<double>(cells));
    } else {
        const CellRect box = engine.LiveBounds();
        std::printf("population: %lld, bounding box %lldx%lld at (%lld, %lld)\n", static_cast<long long>(population),
                    static_cast<long long>(box.width), static_cast<long long>(box.height),
                    static_cast<long long>(box.x), static_cast<long long>(box.y));
    }
    std::vector<int> present;
    for (int s = 1; s < 256; ++s) {
        if (histogram[static_cast<std::size_t>(s)] > 0) present.push_back(s);
    }
    std::sort(present.begin(), present.end(), [&](int a, int b) {
        return histogram[static_cast<std::size_t>(a)] > histogram[static_cast<std::size_t>(b)];
    });
    std::printf("states: %zu distinct non-zero", present.size());
    for (std::size_t i = 0; i < present.size() && i < 12; ++i) {
        std::printf("%s %d:%lld", i == 0 ? ";" : ",", present[i],
                    static_cast<long long>(histogram[static_cast<std::size_t>(present[i])]));
    }
    std::printf("%s\n", present.size() > 12 ? ", ..." : "");
    const std::int64_t changed = engine.ChangedLastGeneration();
    if (generations > 0 && changed >= 0) {
        std::printf("activity: %lld cells changed in the last generation\n", static_cast<long long>(changed));
    }
    if (seconds > 0 && generations > 0) {
        if (bounded) {
            std::printf("speed: %.1f M cells/s (%.3f s)\n",
                        static_cast<double>(extent.width * extent.height) * static_cast<double>(generations) /
                            seconds / 1e6,
                        seconds);
        } else {
            std::printf("speed: %.1f generations/s (%.3f s)\n", static_cast<double>(generations) / seconds, seconds);
        }
    }
}

}  // namespace grove
