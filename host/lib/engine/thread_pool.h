// A fixed set of threads that engines share: the caller's thread works too.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace grove {

class ThreadPool {
public:
    // When the workers start: on the first job that can use them (a small
    // run never pays for a thread), or now, so that they take this thread's
    // priority.
    enum class Start { kOnFirstJob, kNow };
    // threads counts the caller: 1 runs everything on the calling thread.
    explicit ThreadPool(int threads, Start start = Start::kOnFirstJob);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int Threads() const { return threads_; }

    // Calls job(index, thread) for every index in 0..count-1, each once, and
    // returns when all are done. thread is 0..Threads()-1, so a job may keep
    // per-thread scratch. Not reentrant.
    void ParallelFor(int count, const std::function<void(int index, int thread)>& job);
    // As ParallelFor, but thread t takes the t-th run of indices (of
    // Threads() equal runs) first, then helps the others with theirs: work
    // split the same way every time stays in the same thread's caches,
    // while a thread the machine holds back is still helped.
    void ParallelForNear(int count, const std::function<void(int index, int thread)>& job);
    // As ParallelForNear on the first `threads` threads only (at least the
    // caller, at most Threads()): a step of little work wakes no more threads
    // than it can keep busy.
    void ParallelForNear(int count, int threads, const std::function<void(int index, int thread)>& job);

private:
    // A run of indices handed out one at a time: the round it belongs to
    // (high 32 bits) and the next index (low 32), so that a worker that
    // wakes late, after its round ended, takes nothing from a later one.
    struct alignas(64) Run {
        std::atomic<std::uint64_t> next{0};
        std::atomic<int> end{0};
    };

    void WorkerLoop(int thread);
    // Whether the thread takes part in the round.
    bool Drain(int thread, std::uint64_t round);
    // Starts the workers up to thread threads-1.
    void StartWorkers(int threads);
    void Begin(int count, bool near, int threads, const std::function<void(int, int)>& job);
    // Waits for a round after seen (true) or for the pool to stop (false).
    // Spins first for spin, then sleeps.
    bool AwaitRound(std::uint64_t seen, std::chrono::nanoseconds spin);
    void AwaitJobs(int count);

    int threads_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    // Written under mutex_, read by spinning workers without it.
    std::atomic<std::uint64_t> round_{0};
    std::atomic<bool> stopping_{false};
    // Workers asleep on wake_: a round wakes them only when there are any.
    int sleeping_ = 0;
    // The round's job and size; the caller waits for its jobs, not for the
    // workers, so a worker the machine holds back holds up nothing it has
    // not started.
    std::atomic<const std::function<void(int, int)>*> job_{nullptr};
    std::atomic<int> count_{0};
    std::atomic<int> done_{0};
    // ParallelFor: one run of all indices; ParallelForNear: one per thread.
    std::atomic<bool> near_{false};
    // The threads that take part in the round: 0..taking_-1.
    std::atomic<int> taking_{0};
    // How long the last round took, in nanoseconds: how long workers spin.
    std::atomic<std::int64_t> lastRound_{0};
    std::unique_ptr<Run[]> runs_;
};

}  // namespace grove
