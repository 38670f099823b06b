// Nanoseconds per CARule call for every plug-in, on a fixed mix of blocks
// like those of a running grid: mostly empty cells, a few small
// neighbourhoods. "floor" is a rule that returns c: the cost of the call.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench_floor.h"
#include "grove/rule.h"
#include "rule/plugin.h"

namespace {

using grove::CellState;
using grove::Neighbourhood;

struct BenchPlugin {
    const char* name;
    const char* path;
    bool hasConfig;
};

constexpr BenchPlugin kPlugins[] = {
#include "plugin_list.inc"
};

struct Call {
    std::int32_t generation;
    Neighbourhood b;
};

// Density about one cell in four; states mostly small, as soups and
// gliders of these rules are; generations spread over a long run.
std::vector<Call> RealisticCalls() {
    std::mt19937 engine(12345);
    auto state = [&]() -> CellState {
        const auto roll = engine() % 100;
        if (roll < 75) return 0;
        if (roll < 90) return static_cast<CellState>(1 + engine() % 3);
        if (roll < 97) return static_cast<CellState>(1 + engine() % 24);
        return static_cast<CellState>(1 + engine() % 255);
    };
    std::vector<Call> calls(1 << 14);
    for (auto& call : calls) {
        call.generation = static_cast<std::int32_t>(engine() % 5000);
        call.b = {state(), state(), state(), state(), state(), state(), state(), state(), state()};
    }
    return calls;
}

void BenchRule(benchmark::State& state, const std::string& path) {
    static const std::vector<Call> calls = RealisticCalls();
    const grove::Plugin plugin(path);
    const grove::RuleFn rule = plugin.rule();
    std::size_t i = 0;
    for (auto _ : state) {
        const Call& c = calls[i++ & (calls.size() - 1)];
        const auto& b = c.b;
        benchmark::DoNotOptimize(rule(c.generation, 0, 0, b.nw, b.n, b.ne, b.w, b.c, b.e, b.sw, b.s, b.se));
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("floor", BenchRule, std::string(kFloorModule));
    for (const auto& p : kPlugins) {
        benchmark::RegisterBenchmark(p.name, BenchRule, std::string(p.path));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
