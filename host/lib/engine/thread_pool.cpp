#include "engine/thread_pool.h"

#include <algorithm>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace grove {

namespace {

// An engine's generations come a few hundred microseconds apart or less: a
// worker that sleeps between them waits for the kernel to wake it each
// time, longer than a generation of a 2048x2048 grid takes. Workers (and the
// caller, for their end) spin this many pauses, some tens of microseconds,
// before they sleep.
constexpr int kSpins = 1 << 11;

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

ThreadPool::ThreadPool(int threads, Start start) : threads_(std::max(1, threads)) {
    if (start == Start::kNow) StartWorkers();
}

void ThreadPool::StartWorkers() {
    for (int t = 1; t < threads_; ++t) workers_.emplace_back([this, t] { WorkerLoop(t); });
}

ThreadPool::~ThreadPool() {
    {
        const std::lock_guard lock(mutex_);
        stopping_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
    for (auto& w : workers_) w.join();
}

void ThreadPool::Drain(int thread) {
    if (near_) {
        for (int o = 0; o < threads_; ++o) {
            Run& run = runs_[static_cast<std::size_t>((thread + o) % threads_)];
            for (int i = run.next.fetch_add(1, std::memory_order_relaxed); i < run.end;
                 i = run.next.fetch_add(1, std::memory_order_relaxed)) {
                (*job_)(i, thread);
            }
        }
        return;
    }
    for (int i = next_.fetch_add(1, std::memory_order_relaxed); i < count_;
         i = next_.fetch_add(1, std::memory_order_relaxed)) {
        (*job_)(i, thread);
    }
}

bool ThreadPool::AwaitRound(std::uint64_t seen) {
    for (int spin = 0; spin < kSpins; ++spin) {
        if (stopping_.load(std::memory_order_acquire)) return false;
        if (round_.load(std::memory_order_acquire) != seen) return true;
        Pause();
    }
    std::unique_lock lock(mutex_);
    ++sleeping_;
    wake_.wait(lock, [&] {
        return stopping_.load(std::memory_order_relaxed) || round_.load(std::memory_order_relaxed) != seen;
    });
    --sleeping_;
    return !stopping_.load(std::memory_order_relaxed);
}

void ThreadPool::WorkerLoop(int thread) {
    std::uint64_t seen = 0;
    while (AwaitRound(seen)) {
        seen = round_.load(std::memory_order_acquire);
        Drain(thread);
        if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // Under the mutex: the caller checks busy_ under it before it sleeps.
            const std::lock_guard lock(mutex_);
            finished_.notify_one();
        }
    }
}

void ThreadPool::AwaitWorkers() {
    for (int spin = 0; spin < kSpins; ++spin) {
        if (busy_.load(std::memory_order_acquire) == 0) return;
        Pause();
    }
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return busy_.load(std::memory_order_acquire) == 0; });
}

void ThreadPool::ParallelFor(int count, const std::function<void(int, int)>& job) {
    if (count <= 0) return;
    if (threads_ == 1 || count == 1) {
        for (int i = 0; i < count; ++i) job(i, 0);
        return;
    }
    Begin(count, false, job);
}

void ThreadPool::ParallelForNear(int count, const std::function<void(int, int)>& job) {
    if (count <= 0) return;
    if (threads_ == 1 || count == 1) {
        for (int i = 0; i < count; ++i) job(i, 0);
        return;
    }
    Begin(count, true, job);
}

void ThreadPool::Begin(int count, bool near, const std::function<void(int, int)>& job) {
    if (workers_.empty()) StartWorkers();
    bool wake;
    {
        const std::lock_guard lock(mutex_);
        job_ = &job;
        count_ = count;
        near_ = near;
        if (near) {
            if (!runs_) runs_ = std::make_unique<Run[]>(static_cast<std::size_t>(threads_));
            for (int t = 0; t < threads_; ++t) {
                Run& run = runs_[static_cast<std::size_t>(t)];
                run.next.store(static_cast<int>(static_cast<std::int64_t>(count) * t / threads_),
                               std::memory_order_relaxed);
                run.end = static_cast<int>(static_cast<std::int64_t>(count) * (t + 1) / threads_);
            }
        }
        next_.store(0, std::memory_order_relaxed);
        busy_.store(static_cast<int>(workers_.size()), std::memory_order_relaxed);
        // Publishes the job to workers that spin without the mutex.
        round_.fetch_add(1, std::memory_order_release);
        wake = sleeping_ > 0;
    }
    if (wake) wake_.notify_all();
    Drain(0);
    AwaitWorkers();
    job_ = nullptr;
}

}  // namespace grove
