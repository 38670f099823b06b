// A fixed set of threads that engines share: the caller's thread works too.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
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

private:
    void WorkerLoop(int thread);
    void Drain(int thread);
    void StartWorkers();

    int threads_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::uint64_t round_ = 0;
    int busy_ = 0;
    bool stopping_ = false;
    const std::function<void(int, int)>* job_ = nullptr;
    int count_ = 0;
    std::atomic<int> next_{0};
};

}  // namespace grove
