// Millions of calls per plug-in with arbitrary arguments: under the
// sanitizer build any overflow, bad shift or out-of-range read aborts.
#include <gtest/gtest.h>

#include "test_support.h"

namespace grove::test {
namespace {

// Calls each plug-in's rule two million times per test, with arguments drawn from a fixed seed so
// that a failing call comes up again. The first test accepts any result and relies on the run not
// aborting; the second feeds valid states and wants results within 0..255.
constexpr int kCalls = 2'000'000;

class Robustness : public testing::TestWithParam<PluginEntry> {};

TEST_P(Robustness, AnyArgumentsAreSafe) {
    const Plugin plugin(GetParam().path);
    ArgSource source(0x5eed0001);
    std::uint32_t mix = 0;
    for (int i = 0; i < kCalls; ++i) {
        const auto a = source.AnyArgs();
        // Folding each result into mix, which is recorded below, keeps the calls in use; unsigned
        // arithmetic may wrap freely.
        mix = mix * 31u + static_cast<std::uint32_t>(CallRule(plugin.rule(), a.generation, a.block, a.col, a.row));
    }
    RecordProperty("mix", static_cast<int>(mix));
}

TEST_P(Robustness, ValidStatesGiveValidStates) {
    const Plugin plugin(GetParam().path);
    ArgSource source(0x5eed0002);
    int reported = 0;
    for (int i = 0; i < kCalls; ++i) {
        const auto a = source.StateArgs();
        const CellState r = CallRule(plugin.rule(), a.generation, a.block, a.col, a.row);
        // Counts each bad result but prints just the first five.
        if ((r < 0 || r > 255) && reported++ < 5) {
            const auto& b = a.block;
            ADD_FAILURE() << "result " << r << " for generation " << a.generation << " block " << b;
        }
    }
    EXPECT_EQ(reported, 0);
}

INSTANTIATE_TEST_SUITE_P(AllPlugins, Robustness, testing::ValuesIn(AllPlugins().begin(), AllPlugins().end()),
                         PluginTestName);

}  // namespace
}  // namespace grove::test
