// How many threads a run may keep busy: the cores this process may run on
// (its affinity mask, as taskset or a batch scheduler sets it), cut to a
// cgroup's CPU quota where one is set. A container or a job given two cores
// of a large machine should not start a thread for every core it can see.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace grove {

// At least 1.
int UsableThreads();

// The cores a quota allows, rounded up; nothing when it sets no limit or
// cannot be read. cgroup v2 writes "max 100000" or "150000 100000" in
// cpu.max; v1 keeps the quota and the period in two files.
std::optional<int> CoresFromCpuMax(std::string_view text);
std::optional<int> CoresFromQuota(std::int64_t quotaMicros, std::int64_t periodMicros);

}  // namespace grove
