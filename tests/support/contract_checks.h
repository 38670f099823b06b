// The checks that a plug-in keeps the contract, written as functions that
// list problems so that a deliberately broken module can show they fail.
#pragma once

#include <string>
#include <vector>

#include "rule/plugin.h"

namespace grove::test {

// The module's exported set must be exactly CARule, CASetup and, where
// expected, CAConfig.
std::vector<std::string> ExportProblems(const std::string& path, bool hasConfig);

// CASetup stores 2 and 256 and one zero byte at the start of text2, touching
// nothing else, every time; CAConfig, where present, touches nothing.
std::vector<std::string> SetupProblems(const Plugin& plugin);

}  // namespace grove::test
