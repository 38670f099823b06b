// Every index of every round runs once, on a thread in range, whether the
// pool hands indices out as they come free or in runs per thread; rounds
// follow each other faster than workers wake.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "engine/thread_pool.h"

namespace grove {
namespace {

TEST(ThreadPool, EachIndexOfEachRoundRunsOnceOnAThreadInRange) {
    for (const int threads : {2, 3, 5}) {
        ThreadPool pool(threads);
        for (int round = 0; round < 3000; ++round) {
            // Sizes below, at and above the thread count, and empty rounds.
            const int count = round % 13;
            std::vector<std::atomic<int>> calls(static_cast<std::size_t>(count));
            std::atomic<bool> badThread{false};
            auto job = [&](int index, int thread) {
                calls[static_cast<std::size_t>(index)].fetch_add(1, std::memory_order_relaxed);
                if (thread < 0 || thread >= threads) badThread = true;
            };
            if (round % 2 == 0) {
                pool.ParallelFor(count, job);
            } else {
                pool.ParallelForNear(count, job);
            }
            for (int i = 0; i < count; ++i) {
                ASSERT_EQ(calls[static_cast<std::size_t>(i)].load(), 1)
                    << threads << " threads, round " << round << ", index " << i;
            }
            ASSERT_FALSE(badThread) << threads << " threads, round " << round;
        }
    }
}

}  // namespace
}  // namespace grove
