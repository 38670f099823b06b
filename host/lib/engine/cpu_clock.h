// The CPU time this process has used, every thread's: what a run costs, and
// unlike the wall clock not stretched by other work on the machine.
#pragma once

#include <ctime>

namespace grove {

inline double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace grove
