// grove: runs any rule plug-in on a grid.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <nlohmann/json.hpp>
#include <thread>

#include "atomic_file.h"
#include "defaults.h"
#include "elf_symbols.h"
#include "engine.h"
#include "image.h"
#include "plugin.h"
#include "plugin_search.h"
#include "rle.h"
#include "soup.h"

namespace grove {
namespace {

using Clock = std::chrono::steady_clock;

int AllCores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string RuleName(const std::string& rule) { return std::filesystem::path(rule).stem().string(); }

// Loads the plug-in and runs its set-up, as a host must before any rule call.
struct LoadedRule {
    std::string name;
    Plugin plugin;
    SetupValues setup;

    LoadedRule(const std::string& rule, const std::vector<std::string>& dirs)
        : name(RuleName(rule)), plugin(ResolvePlugin(rule, dirs)), setup(plugin.RunSetup()) {}
};

class Progress {
public:
    Progress(std::string label, std::int64_t total, bool enabled)
        : label_(std::move(label)), total_(total), enabled_(enabled && isatty(STDERR_FILENO) != 0) {}
    ~Progress() {
        if (shown_) std::fprintf(stderr, "\r\033[K");
    }
    void Update(std::int64_t done, double cellsPerSecond) {
        if (!enabled_) return;
        const auto now = Clock::now();
        if (shown_ && now - last_ < std::chrono::milliseconds(100) && done < total_) return;
        last_ = now;
        shown_ = true;
        constexpr int kWidth = 30;
        const int filled = total_ > 0 ? static_cast<int>(kWidth * done / total_) : kWidth;
        std::fprintf(stderr, "\r%s [%s%s] %lld/%lld  %.1f M cells/s\033[K", label_.c_str(),
                     std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(), static_cast<long long>(done),
                     static_cast<long long>(total_), cellsPerSecond / 1e6);
        std::fflush(stderr);
    }

private:
    std::string label_;
    std::int64_t total_;
    bool enabled_;
    bool shown_ = false;
    Clock::time_point last_{};
};

struct RunOptions {
    std::string rule;
    std::string pattern;
    bool soup = false;
    double density = -1;
    std::string states;
    std::uint64_t seed = 0;
    bool seedGiven = false;
    std::string size;
    int generations = -1;
    std::int64_t startGeneration = 0;
    std::string edge = "torus";
    int threads = AllCores();
    std::string out;
    std::string png;
    std::string gif;
    int every = 0;
    int scale = 0;
    bool quiet = false;
    std::vector<std::string> pluginDirs;
};

Grid StartGrid(const RunOptions& o, const StartDefaults& d) {
    int width = d.width;
    int height = d.height;
    if (!o.size.empty()) std::tie(width, height) = ParseSize(o.size);
    if (!o.pattern.empty()) {
        const Pattern pattern = ReadRleFile(o.pattern);
        if (o.size.empty()) return pattern.grid;
        return CentreInGrid(pattern.grid, width, height, o.pattern);
    }
    const double density = o.density >= 0 ? o.density : d.density;
    if (density < 0 || density > 1) throw std::invalid_argument("density must lie in 0..1");
    const auto states = o.states.empty() ? d.states : ParseStateSet(o.states);
    return MakeSoup(width, height, density, states, o.seedGiven ? o.seed : d.seed);
}

std::int64_t ChangedCells(const Grid& before, const Engine& engine) {
    std::int64_t changed = 0;
    for (int y = 0; y < engine.height(); ++y) {
        for (int x = 0; x < engine.width(); ++x) changed += before.at(x, y) != engine.at(x, y);
    }
    return changed;
}

void PrintSummary(const std::string& name, const Engine& engine, std::int64_t generations, double seconds,
                  std::int64_t lastChanges) {
    std::array<std::int64_t, 256> histogram{};
    for (int y = 0; y < engine.height(); ++y) {
        for (int x = 0; x < engine.width(); ++x) ++histogram[engine.at(x, y)];
    }
    const std::int64_t cells = static_cast<std::int64_t>(engine.width()) * engine.height();
    const std::int64_t population = cells - histogram[0];
    std::printf("%s: %lld generations on %dx%d, %d thread%s, now at generation %lld\n", name.c_str(),
                static_cast<long long>(generations), engine.width(), engine.height(), engine.threads(),
                engine.threads() == 1 ? "" : "s", static_cast<long long>(engine.generation()));
    std::printf("population: %lld of %lld cells (%.2f%%)\n", static_cast<long long>(population),
                static_cast<long long>(cells), 100.0 * static_cast<double>(population) / static_cast<double>(cells));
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
    if (lastChanges >= 0) std::printf("activity: %lld cells changed in the last generation\n", static_cast<long long>(lastChanges));
    if (seconds > 0 && generations > 0) {
        std::printf("speed: %.1f M cells/s (%.3f s)\n",
                    static_cast<double>(cells) * static_cast<double>(generations) / seconds / 1e6, seconds);
    }
}

// Steps the engine with a progress bar and, where gif is given, a frame
// every `every` generations; `previous` keeps the grid before the last step.
// Stops at the first result the grid cannot hold.
std::optional<RangeError> Advance(Engine& engine, int generations, GifWriter* gif, int every, Progress& progress,
                                  Grid& previous) {
    const double cellsPerGeneration = static_cast<double>(engine.width()) * engine.height();
    const auto began = Clock::now();
    Grid frame;
    for (int g = 1; g <= generations; ++g) {
        if (g == generations) engine.CopyTo(previous);
        if (auto error = engine.Step()) return error;
        if (gif != nullptr && g % every == 0) {
            engine.CopyTo(frame);
            gif->AddFrame(frame);
        }
        progress.Update(g, cellsPerGeneration * g / std::max(1e-9, Seconds(Clock::now() - began)));
    }
    return std::nullopt;
}

// The named rules, or every plug-in on the search path when none is named.
std::vector<std::string> RulesOrAll(const std::vector<std::string>& rules, const std::vector<std::string>& dirs) {
    std::vector<std::string> names = rules;
    if (names.empty()) {
        for (const auto& p : ListPlugins(dirs)) names.push_back(p.path);
    }
    if (names.empty()) throw PluginError("no plug-ins found");
    return names;
}

int Run(const RunOptions& o) {
    const auto dirs = PluginSearchDirs(o.pluginDirs);
    const LoadedRule rule(o.rule, dirs);
    const StartDefaults d = DefaultStart(rule.name);
    const Grid start = StartGrid(o, d);
    const int generations = o.generations >= 0 ? o.generations : d.generations;
    const Edge edge = o.edge == "empty" ? Edge::Empty : Edge::Torus;
    Engine engine(rule.plugin.rule(), rule.setup.stateCount, start, edge, std::max(1, o.threads), o.startGeneration);

    const int scale = o.scale > 0 ? o.scale : std::max(1, 512 / std::max(start.width, start.height));
    const int every = o.every > 0 ? o.every : std::max(1, generations / 150);
    std::unique_ptr<GifWriter> gif;
    if (!o.gif.empty()) {
        gif = std::make_unique<GifWriter>(o.gif, start.width, start.height, scale, 6);
        gif->AddFrame(start);
    }

    Progress progress(rule.name, generations, !o.quiet);
    Grid previous;
    const auto began = Clock::now();
    if (const auto error = Advance(engine, generations, gif.get(), every, progress, previous)) {
        std::fprintf(stderr, "grove: %s: %s\n", rule.name.c_str(), error->Message().c_str());
        return 3;
    }
    const double seconds = Seconds(Clock::now() - began);

    const Grid last = engine.Snapshot();
    if (gif) gif->Finish();
    if (!o.out.empty()) WriteFileAtomically(o.out, FormatRle(last, rule.name));
    if (!o.png.empty()) {
        Image image(last.width * scale, last.height * scale, StatePalette()[0]);
        image.DrawGrid(last, 0, 0, scale);
        WritePng(o.png, image);
    }
    if (!o.quiet) PrintSummary(rule.name, engine, generations, seconds, generations > 0 ? ChangedCells(previous, engine) : -1);
    return 0;
}

int Info(const std::vector<std::string>& rules, const std::vector<std::string>& pluginDirs) {
    const auto dirs = PluginSearchDirs(pluginDirs);
    for (const auto& r : RulesOrAll(rules, dirs)) {
        const LoadedRule rule(r, dirs);
        std::printf("%s\n  file: %s\n  exports:", rule.name.c_str(), rule.plugin.path().c_str());
        for (const auto& symbol : DefinedDynamicSymbols(rule.plugin.path())) std::printf(" %s", symbol.c_str());
        std::printf("\n  set-up: rule kind %d, %d states, text \"%s\"\n", rule.setup.ruleKind, rule.setup.stateCount,
                    rule.setup.text.c_str());
    }
    return 0;
}

double MeasureCellsPerSecond(const LoadedRule& rule, const Grid& start, int threads, int generations) {
    Engine engine(rule.plugin.rule(), rule.setup.stateCount, start, Edge::Torus, threads);
    if (engine.Step()) return 0;  // warm up
    const auto began = Clock::now();
    for (int g = 0; g < generations; ++g) {
        if (const auto error = engine.Step()) throw std::runtime_error(rule.name + ": " + error->Message());
    }
    return static_cast<double>(start.width) * start.height * generations / Seconds(Clock::now() - began);
}

int Bench(const std::vector<std::string>& rules, const std::string& size, int generations, bool json,
          const std::vector<std::string>& pluginDirs) {
    const auto dirs = PluginSearchDirs(pluginDirs);
    const auto names = RulesOrAll(rules, dirs);
    const auto [width, height] = ParseSize(size);
    const int all = AllCores();
    nlohmann::json results = nlohmann::json::array();
    if (!json) {
        std::printf("%-10s %14s %14s   (M cells/s, %dx%d torus, %d generations)\n", "rule", "1 thread",
                    (std::to_string(all) + " threads").c_str(), width, height, generations);
    }
    for (const auto& r : names) {
        const LoadedRule rule(r, dirs);
        const auto d = DefaultStart(rule.name);
        const Grid start = MakeSoup(width, height, d.density, d.states, d.seed);
        const double one = MeasureCellsPerSecond(rule, start, 1, generations);
        const double many = MeasureCellsPerSecond(rule, start, all, generations);
        if (json) {
            results.push_back({{"rule", rule.name},
                               {"width", width},
                               {"height", height},
                               {"generations", generations},
                               {"threads", {{"1", one}, {std::to_string(all), many}}}});
        } else {
            std::printf("%-10s %14.1f %14.1f\n", rule.name.c_str(), one / 1e6, many / 1e6);
            std::fflush(stdout);
        }
    }
    if (json) std::cout << results.dump(2) << "\n";
    return 0;
}

int Gallery(const std::string& outDir, const std::vector<std::string>& rules, int threads,
            const std::vector<std::string>& pluginDirs) {
    const auto dirs = PluginSearchDirs(pluginDirs);
    const auto names = RulesOrAll(rules, dirs);
    std::filesystem::create_directories(outDir);

    constexpr int kTile = 240;
    constexpr int kLabel = 28;
    constexpr int kColumns = 4;
    const int rows = (static_cast<int>(names.size()) + kColumns - 1) / kColumns;
    Image sheet(kColumns * kTile, rows * (kTile + kLabel), {40, 42, 54});

    for (std::size_t i = 0; i < names.size(); ++i) {
        const LoadedRule rule(names[i], dirs);
        const StartDefaults d = DefaultStart(rule.name);
        const Grid start = MakeSoup(d.width, d.height, d.density, d.states, d.seed);
        Engine engine(rule.plugin.rule(), rule.setup.stateCount, start, Edge::Torus, threads);
        const int scale = std::max(1, (kTile - 16) / std::max(d.width, d.height));
        const std::string gifPath = (std::filesystem::path(outDir) / (rule.name + ".gif")).string();
        GifWriter gif(gifPath, d.width, d.height, scale, 5);
        gif.AddFrame(start);
        Progress progress(rule.name, d.generations, true);
        Grid frame;
        if (const auto error = Advance(engine, d.generations, &gif, std::max(1, d.generations / 100), progress, frame)) {
            throw std::runtime_error(rule.name + ": " + error->Message());
        }
        gif.Finish();
        engine.CopyTo(frame);
        const int col = static_cast<int>(i) % kColumns;
        const int row = static_cast<int>(i) / kColumns;
        const int x0 = col * kTile + (kTile - d.width * scale) / 2;
        const int y0 = row * (kTile + kLabel) + kLabel + (kTile - d.height * scale) / 2;
        sheet.DrawGrid(frame, x0, y0, scale);
        sheet.DrawText(rule.name, col * kTile + 10, row * (kTile + kLabel) + 8, 2, {235, 235, 240});
        std::fprintf(stderr, "%-8s %d generations -> %s\n", rule.name.c_str(), d.generations, gifPath.c_str());
    }
    const std::string sheetPath = (std::filesystem::path(outDir) / "gallery.png").string();
    WritePng(sheetPath, sheet);
    std::printf("contact sheet: %s\n", sheetPath.c_str());
    return 0;
}

}  // namespace
}  // namespace grove

int main(int argc, char** argv) {
    using namespace grove;
    CLI::App app{"grove: runs cellular-automaton rule plug-ins on a grid"};
    app.require_subcommand(1);
    app.fallthrough();  // --plugin-dir may follow the subcommand too
    std::vector<std::string> pluginDirs;
    app.add_option("--plugin-dir", pluginDirs, "Directory to search for plug-ins first (repeatable)");

    RunOptions run;
    auto* runCmd = app.add_subcommand("run", "Run a rule on a pattern or a random soup");
    runCmd->add_option("rule", run.rule, "Plug-in name or path")->required();
    auto* patternOpt = runCmd->add_option("--pattern", run.pattern, "Start pattern (RLE)")->check(CLI::ExistingFile);
    auto* soupOpt = runCmd->add_flag("--soup", run.soup, "Start from a seeded random soup (the default)");
    patternOpt->excludes(soupOpt);
    runCmd->add_option("--density", run.density, "Soup density, 0..1")->check(CLI::Range(0.0, 1.0));
    runCmd->add_option("--states", run.states, "Soup states, e.g. 1,2,5-9");
    runCmd->add_option("--seed", run.seed, "Soup seed")->each([&](const std::string&) { run.seedGiven = true; });
    runCmd->add_option("--size", run.size, "Grid size WxH (default: the rule's default, or the pattern's size)");
    runCmd->add_option("--generations", run.generations, "Generations to run")->check(CLI::NonNegativeNumber);
    runCmd->add_option("--start-generation", run.startGeneration, "Generation number of the start");
    runCmd->add_option("--edge", run.edge, "Grid edge")->check(CLI::IsMember({"torus", "empty"}));
    runCmd->add_option("--threads", run.threads, "Threads (default: all cores)")->check(CLI::PositiveNumber);
    runCmd->add_option("--out", run.out, "Write the final grid as RLE");
    runCmd->add_option("--png", run.png, "Write the final grid as PNG");
    runCmd->add_option("--gif", run.gif, "Write an animated GIF");
    runCmd->add_option("--every", run.every, "GIF frame every K generations")->check(CLI::PositiveNumber);
    runCmd->add_option("--scale", run.scale, "Pixels per cell in pictures")->check(CLI::Range(1, 64));
    runCmd->add_flag("--quiet,-q", run.quiet, "No progress or summary");

    std::vector<std::string> infoRules;
    auto* infoCmd = app.add_subcommand("info", "Show a plug-in's file, exports and set-up values");
    infoCmd->add_option("rules", infoRules, "Plug-in names or paths (default: all found)");

    std::vector<std::string> benchRules;
    std::string benchSize = "512x512";
    int benchGenerations = 20;
    bool benchJson = false;
    auto* benchCmd = app.add_subcommand("bench", "Cells per second per plug-in, on 1 thread and on all");
    benchCmd->add_option("rules", benchRules, "Plug-in names or paths (default: all found)");
    benchCmd->add_option("--size", benchSize, "Soup size WxH");
    benchCmd->add_option("--generations", benchGenerations, "Generations to time")->check(CLI::PositiveNumber);
    benchCmd->add_flag("--json", benchJson, "Print JSON");

    std::string galleryOut;
    std::vector<std::string> galleryRules;
    int galleryThreads = AllCores();
    auto* galleryCmd = app.add_subcommand("gallery", "Every plug-in on its default start: a contact sheet and GIFs");
    galleryCmd->add_option("--out", galleryOut, "Output directory")->required();
    galleryCmd->add_option("rules", galleryRules, "Plug-in names (default: all found)");
    galleryCmd->add_option("--threads", galleryThreads, "Threads")->check(CLI::PositiveNumber);

    CLI11_PARSE(app, argc, argv);
    try {
        if (*runCmd) {
            run.pluginDirs = pluginDirs;
            return Run(run);
        }
        if (*infoCmd) return Info(infoRules, pluginDirs);
        if (*benchCmd) return Bench(benchRules, benchSize, benchGenerations, benchJson, pluginDirs);
        if (*galleryCmd) return Gallery(galleryOut, galleryRules, galleryThreads, pluginDirs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "grove: %s\n", e.what());
        return 1;
    }
    return 0;
}
