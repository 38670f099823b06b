// The contract checks themselves: they catch a module that breaks the
// contract and pass the call floor.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract_checks.h"
#include "test_modules.h"

namespace grove::test {
namespace {

TEST(ContractChecks, CatchABrokenModule) {
    // The module exports an extra function, reports 255 states and writes
    // into text1 and past the first byte of text2.
    EXPECT_THAT(ExportProblems(kBrokenModule, false), testing::Contains("unexpected export BrokenExtraExport"));
    EXPECT_THAT(ExportProblems(kBrokenModule, true), testing::Contains("missing export CAConfig"));
    const Plugin broken(kBrokenModule);
    const auto problems = SetupProblems(broken);
    EXPECT_THAT(problems, testing::Contains("first CASetup: state count 255, not 256"));
    EXPECT_THAT(problems, testing::Contains("first CASetup: text2 byte 1 changed"));
    EXPECT_THAT(problems, testing::Contains("first CASetup: text1 byte 0 changed"));
}

TEST(ContractChecks, PassTheFloorModule) {
    EXPECT_THAT(ExportProblems(kIdentityModule, false), testing::IsEmpty());
    EXPECT_THAT(SetupProblems(Plugin(kIdentityModule)), testing::IsEmpty());
}

}  // namespace
}  // namespace grove::test
