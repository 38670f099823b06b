// grove bench: cells per second per plug-in, on one thread and on all.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "command.h"
#include "engine/dense_stepper.h"
#include "rule/loaded_rule.h"
#include "rule/plugin_search.h"
#include "run/soup.h"

namespace grove {

namespace {

struct BenchOptions {
    std::vector<std::string> rules;
    std::string size = "512x512";
    int generations = 20;
    bool json = false;
};

double MeasureCellsPerSecond(const LoadedRule& rule, const Grid& start, int threads, int generations) {
    using Clock = std::chrono::steady_clock;
    ThreadPool pool(threads);
    DenseStepper engine(RefOf(rule), start, Edge::Torus, pool);
    if (engine.Step()) return 0;  // warm up
    const auto began = Clock::now();
    if (const auto error = engine.Advance(generations)) throw std::runtime_error(rule.name + ": " + error->Message());
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    return static_cast<double>(start.width) * start.height * generations / seconds;
}

int Bench(const BenchOptions& o, const std::vector<std::string>& pluginDirs) {
    const auto dirs = PluginSearchDirs(pluginDirs);
    const auto names = RulesOrAll(o.rules, dirs);
    const auto [width, height] = ParseSize(o.size);
    const int all = HardwareThreads();
    nlohmann::json results = nlohmann::json::array();
    if (!o.json) {
        std::printf("%-10s %14s %14s   (M cells/s, %dx%d torus, %d generations)\n", "rule", "1 thread",
                    (std::to_string(all) + " threads").c_str(), width, height, o.generations);
    }
    for (const auto& r : names) {
        const LoadedRule rule(r, dirs);
        const DefaultStart& d = rule.manifest.start;
        const Grid start = MakeSoup(width, height, d.density, ParseStateSet(d.states), d.seed);
        const double one = MeasureCellsPerSecond(rule, start, 1, o.generations);
        const double many = MeasureCellsPerSecond(rule, start, all, o.generations);
        if (o.json) {
            results.push_back({{"rule", rule.name},
                               {"width", width},
                               {"height", height},
                               {"generations", o.generations},
                               {"threads", {{"1", one}, {std::to_string(all), many}}}});
        } else {
            std::printf("%-10s %14.1f %14.1f\n", rule.name.c_str(), one / 1e6, many / 1e6);
            std::fflush(stdout);
        }
    }
    if (o.json) std::cout << results.dump(2) << "\n";
    return 0;
}

}  // namespace

Command AddBenchCommand(CLI::App& app, const GlobalOptions& global) {
    auto o = std::make_shared<BenchOptions>();
    auto* cmd = app.add_subcommand("bench", "Cells per second per plug-in, on 1 thread and on all");
    cmd->add_option("rules", o->rules, "Plug-in names or paths (default: all found)");
    cmd->add_option("--size", o->size, "Soup size WxH");
    cmd->add_option("--generations", o->generations, "Generations to time")->check(CLI::PositiveNumber);
    cmd->add_flag("--json", o->json, "Print JSON");
    return {cmd, [o, &global] { return Bench(*o, global.pluginDirs); }};
}

}  // namespace grove
