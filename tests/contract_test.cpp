// Every plug-in of the build keeps the contract: its exports, its set-up
// values, and a rule that needs no set-up and is safe from many threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "contract_checks.h"
#include "test_support.h"

namespace grove::test {
namespace {

// The fixture holds nothing itself: each test body loads its own Plugin from the path in
// GetParam(), and the instantiation below runs every body once per PluginEntry.
class Contract : public testing::TestWithParam<PluginEntry> {};

std::vector<CellState> RunAll(RuleFn rule, const std::vector<RuleArgs>& args) {
    std::vector<CellState> out;
    out.reserve(args.size());
    for (const auto& a : args) out.push_back(CallRule(rule, a.generation, a.block, a.col, a.row));
    return out;
}

// Even positions take StateArgs and odd ones AnyArgs, so a count of 20000 gives 10000 of each,
// drawn in turn from one source with a fixed seed.
std::vector<RuleArgs> MixedArgs(std::size_t count) {
    ArgSource source(20261214);
    std::vector<RuleArgs> args;
    for (std::size_t i = 0; i < count; ++i) args.push_back(i % 2 ? source.AnyArgs() : source.StateArgs());
    return args;
}

TEST_P(Contract, RuleGivesTheSameResultsBeforeAndAfterSetup) {
    // Set-up has not been called in this process yet: the module is fresh.
    const Plugin plugin(GetParam().path);
    const auto args = MixedArgs(20000);
    // This run has to come before SetupProblems, which performs the set-up; taken later, it would
    // let through a rule that depends on set-up.
    const auto before = RunAll(plugin.rule(), args);
    EXPECT_THAT(SetupProblems(plugin), testing::IsEmpty());
    EXPECT_EQ(RunAll(plugin.rule(), args), before);
}

TEST_P(Contract, ExportsExactlyTheContract) {
    EXPECT_THAT(ExportProblems(GetParam().path, GetParam().hasConfig), testing::IsEmpty());
    const Plugin plugin(GetParam().path);
    EXPECT_EQ(plugin.config() != nullptr, GetParam().hasConfig);
}

TEST_P(Contract, SetupWritesOnlyItsValuesAndConfigNothing) {
    const Plugin plugin(GetParam().path);
    EXPECT_THAT(SetupProblems(plugin), testing::IsEmpty());
}

TEST_P(Contract, RuleAgreesAcrossThreads) {
    const Plugin plugin(GetParam().path);
    const auto args = MixedArgs(50000);
    const auto expected = RunAll(plugin.rule(), args);
    // All four slots exist before a thread starts, so the captured references stay valid and each
    // thread writes its own slot without a lock.
    std::vector<std::vector<CellState>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&] { result = RunAll(plugin.rule(), args); });
    }
    // The slots may still be written until the joins return, and destroying a joinable std::thread
    // would end the process.
    for (auto& t : threads) t.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

INSTANTIATE_TEST_SUITE_P(AllPlugins, Contract, testing::ValuesIn(AllPlugins().begin(), AllPlugins().end()),
                         PluginTestName);

}  // namespace
}  // namespace grove::test
