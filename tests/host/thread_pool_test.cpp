// Every index of every round runs once, on a thread in range, whether the
// pool hands indices out as they come free or in runs per thread, and on
// only the first few threads when a round asks for fewer (a worker left out
// of one round sleeps, and must still take part in the next); rounds follow
// each other faster than workers wake.
#include <gtest/gtest.h>

#include <algorithm>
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
            // Out of range on purpose now and then: the pool clamps it.
            const int taking = round % 3 == 2 ? round / 3 % (threads + 2) : threads;
            std::atomic<bool> badThread{false};
            auto job = [&](int index, int thread) {
                calls[static_cast<std::size_t>(index)].fetch_add(1, std::memory_order_relaxed);
                if (thread < 0 || thread >= std::max(1, std::min(taking, threads))) badThread = true;
            };
            if (round % 3 == 0) {
                pool.ParallelFor(count, job);
            } else if (round % 3 == 1) {
                pool.ParallelForNear(count, job);
            } else {
                pool.ParallelForNear(count, taking, job);
            }
            for (int i = 0; i < count; ++i) {
                ASSERT_EQ(calls[static_cast<std::size_t>(i)].load(), 1)
                    << threads << " threads, round " << round << ", index " << i;
            }
            ASSERT_FALSE(badThread) << threads << " threads, round " << round << ", " << taking << " taking part";
        }
    }
}

}  // namespace
}  // namespace grove
