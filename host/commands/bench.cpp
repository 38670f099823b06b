// grove bench: how fast each plug-in runs on an engine, on one thread and on
// all, from its default soup or from a pattern, on any edge.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>

#include "command.h"
#include "engine/make_stepper.h"
#include "engine/usable_cores.h"
#include "formats/pattern_file.h"
#include "options.h"
#include "rule/loaded_rule.h"
#include "rule/plugin_search.h"
#include "run/soup.h"
#include "run/summary.h"

namespace grove {

namespace {

struct BenchOptions {
    std::vector<std::string> rules;
    std::string size;  // empty: the rule's default, or the pattern's own
    std::string pattern;
    std::string edge;  // empty: the plane for the hash engine, else the torus
    std::string algo = "auto";
    std::int64_t generations = 0;  // 0: as many as fill kMinSeconds
    int repeat = 1;
    bool json = false;
};

// What one rule is timed on: the start, where it lies, and the grid around it.
struct BenchStart {
    Grid soup;
    std::optional<SparsePattern> pattern;
    std::int64_t x = 0, y = 0;
    std::int64_t width = 0, height = 0;
};

BenchStart MakeStart(const BenchOptions& o, const LoadedRule& rule, Edge edge) {
    const DefaultStart& d = rule.manifest.start;
    BenchStart s;
    if (o.pattern.empty()) {
        const auto [w, h] = o.size.empty() ? std::pair(d.width, d.height) : ParseSize(o.size);
        s.soup = MakeSoup(w, h, d.density, ParseStateSet(d.states), d.seed);
        return s;
    }
    s.pattern = ReadPatternFile(o.pattern);
    if (edge == Edge::Plane) return s;
    // A pattern sits in the middle of a grid of --size, else of its own size.
    const CellRect f = s.pattern->frame.Empty() ? s.pattern->LiveBox() : s.pattern->frame;
    s.width = f.width;
    s.height = f.height;
    if (!o.size.empty()) std::tie(s.width, s.height) = ParseSize(o.size);
    if (s.width < f.width || s.height < f.height) throw std::invalid_argument(o.pattern + " does not fit in " + o.size);
    s.pattern->Translate((s.width - f.width) / 2 - f.x, (s.height - f.height) / 2 - f.y);
    return s;
}

// Without --generations each timing runs at least this long, so that it
// measures something, unless it reaches kMaxGenerations first (the hash
// engine jumps there in a moment on a periodic pattern).
constexpr double kMinSeconds = 0.25;
constexpr int kMaxGenerationsLog2 = 40;
constexpr std::int64_t kMaxGenerations = std::int64_t{1} << kMaxGenerationsLog2;

struct Timing {
    std::string engine;
    double seconds = 0;
    std::int64_t generations = 0;
    std::int64_t cells = 0;  // per generation: the grid, or the live box at the end on the plane
};

// generations: 0 for as many as fill kMinSeconds.
Timing Measure(const BenchOptions& o, const LoadedRule& rule, const BenchStart& s, Edge edge, int threads,
               std::int64_t generations) {
    using Clock = std::chrono::steady_clock;
    Timing best;
    for (int r = 0; r < std::max(1, o.repeat); ++r) {
        ThreadPool pool(threads);
        const auto engine =
            MakeStepper(ParseAlgo(o.algo), RefOf(rule),
                        {&s.soup, s.x, s.y, s.pattern ? s.pattern->generation.value_or(0) : 0, s.width, s.height,
                         s.pattern ? &*s.pattern : nullptr},
                        edge, pool);
        const auto began = Clock::now();
        std::int64_t done = 0;
        double seconds = 0;
        // Fixed work, or doubling batches until the time is long enough to mean something.
        for (std::int64_t batch = generations > 0 ? generations : 1;; batch *= 2) {
            if (const auto error = engine->Advance(batch)) throw std::runtime_error(rule.name + ": " + error->Message());
            done += batch;
            seconds = std::chrono::duration<double>(Clock::now() - began).count();
            if (generations > 0 || seconds >= kMinSeconds || done >= kMaxGenerations) break;
        }
        generations = done;  // repeats do the same work as the first
        if (r == 0 || seconds < best.seconds) best.seconds = seconds;
        best.generations = done;
        best.engine = engine->Name();
        const CellRect box = edge == Edge::Plane ? engine->LiveBounds() : engine->Extent();
        best.cells = box.width * box.height;
    }
    return best;
}

// 14.6 T, 87.3 G, 950 k, 12.0: three figures and a prefix a reader can hold
// against the generations and seconds printed beside them.
std::string WithPrefix(double value) {
    static constexpr const char* kPrefixes[] = {"", " k", " M", " G", " T", " P", " E"};
    std::size_t i = 0;
    while (value >= 999.5 && i + 1 < std::size(kPrefixes)) {
        value /= 1000;
        ++i;
    }
    char text[32];
    std::snprintf(text, sizeof text, value >= 99.95 ? "%.0f%s" : value >= 9.995 ? "%.1f%s" : "%.2f%s", value,
                  kPrefixes[i]);
    return text;
}

// Cell updates per second on a bounded grid (every cell, every generation),
// generations per second on the plane (where an engine computes only part
// of the box, or skips what repeats).
std::string Rate(const Timing& t, Edge edge) {
    const double work = static_cast<double>(t.generations) * (edge == Edge::Plane ? 1.0 : static_cast<double>(t.cells));
    return WithPrefix(work / std::max(1e-9, t.seconds));
}

std::string Grouped(std::int64_t n) {
    std::string digits = std::to_string(n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
    return digits;
}

int Bench(const BenchOptions& o, const std::vector<std::string>& pluginDirs) {
    const auto dirs = PluginSearchDirs(pluginDirs);
    const auto names = RulesOrAll(o.rules, dirs);
    const Edge edge = !o.edge.empty() ? ParseEdge(o.edge) : DefaultEdgeOf(ParseAlgo(o.algo)).value_or(Edge::Torus);
    const int all = UsableThreads();
    const char* unit = edge == Edge::Plane ? "gen/s" : "cells/s";
    const char* unitMeaning = edge == Edge::Plane ? "gen/s: generations a second"
                                                  : "cells/s: cell updates a second (grid cells x generations / s)";
    nlohmann::json results = nlohmann::json::array();
    // The header comes with the first row, after anything that stops the bench.
    bool headed = o.json;
    const auto head = [&] {
        if (headed) return;
        headed = true;
        const std::string work =
            o.generations > 0 ? Count(o.generations, "generation")
                              : "generations doubled until a timing takes " + std::to_string(kMinSeconds).substr(0, 4) +
                                    " s or reaches 2^" + std::to_string(kMaxGenerationsLog2);
        std::printf("%s edge; %s; best of %d; %s\n", EdgeName(edge), work.c_str(), std::max(1, o.repeat),
                    unitMeaning);
        std::printf("%-10s %-6s %17s %15s   %-27s %s\n", "rule", "engine", "generations",
                    edge == Edge::Plane ? "live box cells" : "grid cells", "1 thread",
                    Count(all, "thread").c_str());
    };
    for (const auto& r : names) {
        std::optional<LoadedRule> loaded;
        try {
            loaded.emplace(r, dirs);
        } catch (const PluginError& e) {
            if (!o.rules.empty()) throw;
            Warn(std::string(e.what()) + "; skipped");
            continue;
        }
        const LoadedRule& rule = *loaded;
        for (const auto& warning : rule.manifest.warnings) Warn(warning);
        try {
            ResolveAlgo(ParseAlgo(o.algo), rule.traits(), edge);
        } catch (const std::invalid_argument& e) {
            // One rule the engine cannot run does not end a bench of many.
            if (names.size() == 1) throw;
            head();
            if (!o.json) std::printf("%-10s %s\n", rule.name.c_str(), e.what());
            continue;
        }
        const BenchStart start = MakeStart(o, rule, edge);
        const Timing one = Measure(o, rule, start, edge, 1, o.generations);
        // The same work on every thread, so that the two times compare.
        const Timing many = Measure(o, rule, start, edge, all, one.generations);
        if (o.json) {
            results.push_back({{"rule", rule.name},
                               {"engine", one.engine},
                               {"edge", EdgeName(edge)},
                               {"generations", one.generations},
                               {"cells", one.cells},
                               {"seconds", {{"1", one.seconds}, {std::to_string(all), many.seconds}}}});
        } else {
            head();
            std::printf("%-10s %-6s %17s %15s   %9.4f s %6s %-7s   %9.4f s %6s %s\n", rule.name.c_str(),
                        one.engine.c_str(), Grouped(one.generations).c_str(), Grouped(one.cells).c_str(), one.seconds,
                        Rate(one, edge).c_str(), unit, many.seconds, Rate(many, edge).c_str(), unit);
            std::fflush(stdout);
        }
    }
    if (o.json) std::cout << results.dump(2) << "\n";
    return 0;
}

}  // namespace

Command AddBenchCommand(CLI::App& app, GlobalOptions& global) {
    auto o = std::make_shared<BenchOptions>();
    auto* cmd = app.add_subcommand("bench", "Speed per plug-in on an engine, on 1 thread and on all");
    cmd->add_option("rules", o->rules, "Plug-in names or paths (default: all found)");
    cmd->add_option("--size", o->size,
                    "Grid size WxH: the soup's, or the grid a pattern sits in the middle of (default: the rule's "
                    "default start, or the pattern's size)");
    cmd->add_option("--pattern", o->pattern, "Time this pattern (RLE, plaintext or macrocell) instead of the rule's soup");
    AddEdgeOption(*cmd, o->edge, "torus");
    AddAlgoOption(*cmd, o->algo);
    cmd->add_option("--generations", o->generations,
                    "Generations to time (default: doubled until a timing takes " + std::to_string(kMinSeconds).substr(0, 4) +
                        " s, or reaches 2^" + std::to_string(kMaxGenerationsLog2) + ")")
        ->check(WholeNumber(1, 1000000));
    cmd->add_option("--repeat", o->repeat, "Time each this many times and keep the best")
        ->check(WholeNumber(1, 1000))
        ->capture_default_str();
    cmd->add_flag("--json", o->json, "Print JSON");
    AddPluginDirOption(*cmd, global);
    return {cmd, [o, &global] { return Bench(*o, global.pluginDirs); }};
}

}  // namespace grove
