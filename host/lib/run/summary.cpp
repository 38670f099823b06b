/*
 * Reports a run in two forms: PrintSummary writes lines of text, SummaryJson builds one JSON
 * object. Both read cells, bounds and generation from the engine the report points to, so it must
 * still be alive and hold the run's last state. Run length, time, seed and the stop condition come
 * from the RunReport itself. The two forms share the helpers for population and cells per
 * generation, but differ in what they leave out.
 */
#include "run/summary.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/stepper.h"

namespace grove {

namespace {

std::int64_t PopulationOf(const StateCounts& histogram) {
    return NonZeroCells(histogram);
}

// Cells computed per generation: the grid, or the final live box on the plane.
double CellsPerGeneration(const Stepper& engine) {
    const CellRect box = engine.edge() == Edge::Plane ? engine.LiveBounds() : engine.Extent();
    // Each side is converted before the multiplication, since the product of two very long sides
    // could overflow 64 bits.
    return static_cast<double>(box.width) * static_cast<double>(box.height);
}

// Picks the wording by r.what; a value other than the three tested here is worded as a period.
// Extinction is dated by generation, the other results by began.
std::string DescribeRepeat(const Repeat& r) {
    if (r.what == "extinct") return "extinct at generation " + std::to_string(r.generation);
    if (r.what == "still") return "still from generation " + std::to_string(r.began);
    if (r.what == "pieces") {
        std::string text = "periodic as " + std::to_string(r.pieces.size()) +
                           " pieces moving apart, not as a whole (from generation " + std::to_string(r.began) + "):";
        // Keeps the text short: of 11 pieces, 8 are listed and the last line says "... and 3
        // more". SummaryJson lists them all.
        constexpr std::size_t kShown = 8;
        for (std::size_t i = 0; i < r.pieces.size() && i < kShown; ++i) {
            const PieceMotion& m = r.pieces[i];
            text += "\n  " + std::to_string(m.box.width) + "x" + std::to_string(m.box.height) + " at (" +
                    std::to_string(m.box.x) + ", " + std::to_string(m.box.y) + "): period " +
                    std::to_string(m.period);
            // A piece that repeats in place has both offsets 0 and gets no movement text.
            if (m.dx != 0 || m.dy != 0) {
                text += ", moving (" + std::to_string(m.dx) + ", " + std::to_string(m.dy) + ") per period";
            }
        }
        if (r.pieces.size() > kShown) text += "\n  ... and " + std::to_string(r.pieces.size() - kShown) + " more";
        return text;
    }
    std::string text = "period " + std::to_string(r.period) + ", from generation " + std::to_string(r.began);
    if (r.dx != 0 || r.dy != 0) {
        text += ", moving (" + std::to_string(r.dx) + ", " + std::to_string(r.dy) + ") per period";
    }
    return text;
}

// "engines: tile 2112 generations in 0.412 s CPU, hash 999936 generations in 0.008 s CPU"
std::string SharesText(const std::vector<EngineShare>& shares) {
    std::string text = "engines:";
    for (const EngineShare& s : shares) {
        char seconds[32];
        // Milliseconds count: a lost trial or a whole hashed run may take a few.
        std::snprintf(seconds, sizeof seconds, s.cpuSeconds < 10 ? "%.3f" : "%.1f", s.cpuSeconds);
        // The first share is recognised by its address, to put a space before it and a comma
        // before the others. The loop must therefore take s by reference, as a copy would never
        // match front().
        text += (&s == &shares.front() ? " " : ", ") + s.engine + " " + Count(s.generations, "generation") + " in " +
                seconds + " s CPU";
    }
    return text;
}

}  // namespace

// The plural is a bare "s", so the noun must be one that forms it that way. Zero takes the plural:
// "0 generations".
std::string Count(std::int64_t n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

void PrintSummary(const RunReport& r, std::FILE* out) {
    const Stepper& engine = *r.engine;
    const StateCounts histogram = engine.CountStates();
    const CellRect extent = engine.Extent();
    // Decides the form of three lines below: where the run took place, the population and the
    // speed.
    const bool bounded = engine.edge() != Edge::Plane;
    const std::int64_t population = PopulationOf(histogram);
    const std::string where = bounded ? std::to_string(extent.width) + "x" + std::to_string(extent.height) + " " +
                                            EdgeName(engine.edge())
                                      : std::string("the plane");
    std::fprintf(out, "%s: %s on %s, %s engine, %s, now at generation %lld\n", r.rule.c_str(),
                Count(r.generations, "generation").c_str(), where.c_str(), engine.Name(),
                Count(r.threads, "thread").c_str(), static_cast<long long>(engine.Generation()));
    if (const auto shares = engine.Shares(); !shares.empty()) std::fprintf(out, "%s\n", SharesText(shares).c_str());
    if (r.seed) std::fprintf(out, "seed: %llu\n", static_cast<unsigned long long>(*r.seed));
    if (r.until) {
        std::string notFound = "not reached";
        // The cap is named only when the run got as far as the cap. With a cap of 1000000, a run
        // that ended at 5000 says just "not reached".
        if (r.untilCap > 0 && r.generations >= r.untilCap) {
            notFound += " in " + Count(r.untilCap, "generation") + ", the cap without --generations";
        }
        std::fprintf(out, "until %s: %s\n", UntilName(*r.until),
                     r.found ? DescribeRepeat(*r.found).c_str() : notFound.c_str());
    }
    if (bounded) {
        const std::int64_t cells = extent.width * extent.height;
        std::fprintf(out, "population: %lld of %lld cells (%.2f%%)\n", static_cast<long long>(population),
                    static_cast<long long>(cells),
                    100.0 * static_cast<double>(population) / static_cast<double>(cells));
    } else {
        // The plane has no total to give a percentage of, so the box around the live cells is
        // printed instead.
        const CellRect box = engine.LiveBounds();
        std::fprintf(out, "population: %lld, bounding box %lldx%lld at (%lld, %lld)\n", static_cast<long long>(population),
                    static_cast<long long>(box.width), static_cast<long long>(box.height),
                    static_cast<long long>(box.x), static_cast<long long>(box.y));
    }
    std::vector<int> present;
    // Starts at 1 because state 0 is not part of the population.
    for (int s = 1; s < 256; ++s) {
        if (histogram[static_cast<std::size_t>(s)] > 0) present.push_back(s);
    }
    // Largest count first, so the cut at 12 below drops the rarest states. States with equal
    // counts have no fixed order, as std::sort is not stable.
    std::sort(present.begin(), present.end(), [&](int a, int b) {
        return histogram[static_cast<std::size_t>(a)] > histogram[static_cast<std::size_t>(b)];
    });
    std::fprintf(out, "states: %zu distinct non-zero", present.size());
    // With 15 states present, the line gives the number 15, the 12 most common with their counts,
    // and then ", ...".
    for (std::size_t i = 0; i < present.size() && i < 12; ++i) {
        std::fprintf(out, "%s %d:%lld", i == 0 ? ";" : ",", present[i],
                    static_cast<long long>(histogram[static_cast<std::size_t>(present[i])]));
    }
    // Ends the line in either case, also when no state is present and the loop printed nothing.
    std::fprintf(out, "%s\n", present.size() > 12 ? ", ..." : "");
    // Only an engine that returns node figures gets this line.
    if (const std::optional<NodeFigures> nodes = engine.Nodes()) {
        const NodeFigures& stats = *nodes;
        // Dividing by 1 << 20 turns bytes into MiB: 3145728 bytes print as 3.0.
        std::fprintf(out, "nodes: %lld, memory: %.1f MiB of %.1f MiB", static_cast<long long>(stats.nodes),
                    static_cast<double>(stats.bytes) / (1 << 20), static_cast<double>(stats.maxMemory) / (1 << 20));
        if (stats.collections > 0) {
            std::fprintf(out, " (%lld collections, memo cleared %lld times, %lld steps halved)",
                        static_cast<long long>(stats.collections), static_cast<long long>(stats.memoClears),
                        static_cast<long long>(stats.smallerSteps));
        }
        std::fprintf(out, "\n");
    }
    const std::int64_t changed = engine.ChangedLastGeneration();
    // A negative count means there is no figure to print, while 0 is a real result and is printed.
    // Without a generation run there is no last one to speak of.
    if (r.generations > 0 && changed >= 0) {
        std::fprintf(out, "activity: %lld cells changed in the last generation\n", static_cast<long long>(changed));
    }
    // Guards the divisions by the time, and leaves out a speed for a run of no generations.
    if (r.seconds > 0 && r.generations > 0) {
        // On a 1000x1000 grid, 500 generations in 2 s give 250.0 M cells/s. On the plane only the
        // final box is known here, so the text gives generations per second.
        if (bounded) {
            std::fprintf(out, "speed: %.1f M cells/s (%.3f s)\n",
                        CellsPerGeneration(engine) * static_cast<double>(r.generations) / r.seconds / 1e6,
                        r.seconds);
        } else {
            std::fprintf(out, "speed: %.1f generations/s (%.3f s)\n", static_cast<double>(r.generations) / r.seconds,
                        r.seconds);
        }
    }
}

nlohmann::json SummaryJson(const RunReport& r) {
    const Stepper& engine = *r.engine;
    const StateCounts histogram = engine.CountStates();
    nlohmann::json states = nlohmann::json::object();
    for (int s = 1; s < 256; ++s) {
        // JSON object keys are strings, so state 12 is stored under "12". All states present are
        // listed, without the text form's cut at 12.
        if (histogram[static_cast<std::size_t>(s)] > 0) states[std::to_string(s)] = histogram[static_cast<std::size_t>(s)];
    }
    const CellRect box = engine.LiveBounds();
    // These keys are present for every run: the seed is null when there is none, and the speed is
    // 0 when no time was measured. Unlike the text, cells_per_second is in single cells, not
    // millions, and is given on the plane too, from the final box. Keys added further down depend
    // on the run, so a reader must test for them.
    nlohmann::json j = {
        {"rule", r.rule},
        {"engine", engine.Name()},
        {"edge", EdgeName(engine.edge())},
        {"threads", r.threads},
        {"generations", r.generations},
        {"generation", engine.Generation()},
        {"population", PopulationOf(histogram)},
        {"states", states},
        {"bounds", {{"x", box.x}, {"y", box.y}, {"width", box.width}, {"height", box.height}}},
        {"seconds", r.seconds},
        {"cells_per_second",
         r.seconds > 0 ? CellsPerGeneration(engine) * static_cast<double>(r.generations) / r.seconds : 0.0},
        {"seed", r.seed ? nlohmann::json(*r.seed) : nlohmann::json(nullptr)},
    };
    // The plane has no width or height, so there the two keys are absent and only "bounds" tells
    // the size.
    if (engine.edge() != Edge::Plane) {
        j["width"] = engine.Extent().width;
        j["height"] = engine.Extent().height;
    }
    const std::int64_t changed = engine.ChangedLastGeneration();
    // The same test as in PrintSummary: a missing key means no figure, not zero changes.
    if (r.generations > 0 && changed >= 0) j["changed"] = changed;
    if (const auto shares = engine.Shares(); !shares.empty()) {
        j["engines"] = nlohmann::json::array();
        for (const EngineShare& s : shares)
            j["engines"].push_back({{"engine", s.engine}, {"generations", s.generations}, {"cpu_seconds", s.cpuSeconds}});
    }
    if (r.until) {
        // A reader should look at "reached" first, as the details of the repeat are added only
        // when it is true.
        nlohmann::json until = {{"condition", UntilName(*r.until)}, {"reached", r.found.has_value()}};
        // Given whenever a cap applied, even if the condition was met before it; the text names
        // the cap only on failure.
        if (r.untilCap > 0) until["cap"] = r.untilCap;
        if (r.found) {
            until["found"] = r.found->what;
            until["generation"] = r.found->generation;
            until["began"] = r.found->began;
            until["period"] = r.found->period;
            until["dx"] = r.found->dx;
            until["dy"] = r.found->dy;
            // Only a result made of separate pieces carries this list, so its absence is normal
            // for the other kinds.
            if (!r.found->pieces.empty()) {
                nlohmann::json pieces = nlohmann::json::array();
                for (const PieceMotion& m : r.found->pieces) {
                    pieces.push_back({{"x", m.box.x}, {"y", m.box.y}, {"width", m.box.width},
                                      {"height", m.box.height}, {"period", m.period}, {"dx", m.dx}, {"dy", m.dy}});
                }
                until["pieces"] = pieces;
            }
        }
        j["until"] = until;
    }
    return j;
}

}  // namespace grove
