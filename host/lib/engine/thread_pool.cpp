#include "engine/thread_pool.h"

#include <algorithm>
#include <chrono>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace grove {

namespace {

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// An engine's generations come a few hundred microseconds apart or less: a
// worker that sleeps between them waits for the kernel to wake it each
// time, longer than a generation of a 2048x2048 grid takes. Workers (and the
// caller, for their jobs) spin before they sleep, at most this long. By the
// clock: a pause takes from a few cycles to over a hundred, by processor.
constexpr auto kMostSpin = std::chrono::microseconds(200);
// A worker spins this many times as long as the last round took: a spin
// pays while rounds come close together, and costs at most a few times the
// work when they are short and far apart.
constexpr int kSpinPerRound = 2;
// Pauses between looks at the clock.
constexpr int kPausesPerLook = 64;

// Spins until done() or the spin has passed; whether done() came true.
template <typename Done>
bool SpinUntil(std::chrono::nanoseconds spin, Done done) {
    const auto until = std::chrono::steady_clock::now() + spin;
    while (true) {
        for (int i = 0; i < kPausesPerLook; ++i) {
            if (done()) return true;
            Pause();
        }
        if (std::chrono::steady_clock::now() >= until) return done();
    }
}


// to another round.
int Claim(std::atomic<std::uint64_t>& next, const std::atomic<int>& end, std::uint64_t round) {
    std::uint64_t v = next.load(std::memory_order_acquire);
    while (true) {
        if ((v >> 32) != (round & 0xffffffffu)) return -1;
        const auto index = static_cast<int>(static_cast<std::uint32_t>(v));
        if (index >= end.load(std::memory_order_relaxed)) return -1;
        if (next.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_acquire)) return index;
    }
}

}  // namespace

ThreadPool::ThreadPool(int threads, Start start)
    : threads_(std::max(1, threads)), runs_(std::make_unique<Run[]>(static_cast<std::size_t>(threads_))) {
    if (start == Start::kNow) StartWorkers(threads_);
}

void ThreadPool::StartWorkers(int threads) {
    for (auto t = static_cast<int>(workers_.size()) + 1; t < threads; ++t) {
        workers_.emplace_back([this, t] { WorkerLoop(t); });
    }
}

ThreadPool::~ThreadPool() {
    {
        const std::lock_guard lock(mutex_);
        stopping_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
    for (auto& w : workers_) w.join();
}

// Runs the jobs of round it can claim: from its own run first (near), then
// the others'. A job claimed belongs to this round, which cannot end (nor
// the job and its size change) before this thread counts it done.
bool ThreadPool::Drain(int thread, std::uint64_t round) {
    const int taking = taking_.load(std::memory_order_relaxed);
    if (thread >= taking) return false;
    const int runs = near_.load(std::memory_order_relaxed) ? taking : 1;
    for (int o = 0; o < runs; ++o) {
        Run& run = runs_[static_cast<std::size_t>((thread + o) % runs)];
        for (int i = Claim(run.next, run.end, round); i >= 0; i = Claim(run.next, run.end, round)) {
            (*job_.load(std::memory_order_relaxed))(i, thread);
            // Read before the job is counted: after, the next round may begin.
            const int count = count_.load(std::memory_order_relaxed);
            if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
                // Under the mutex: the caller checks done_ under it before it sleeps.
                const std::lock_guard lock(mutex_);
                finished_.notify_one();
            }
        }
    }
    return true;
}

bool ThreadPool::AwaitRound(std::uint64_t seen, std::chrono::nanoseconds spin) {
    if (spin.count() > 0 && SpinUntil(spin, [&] {
            return stopping_.load(std::memory_order_acquire) || round_.load(std::memory_order_acquire) != seen;
        })) {
        return !stopping_.load(std::memory_order_acquire);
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
    std::chrono::nanoseconds spin{0};
    while (AwaitRound(seen, spin)) {
        seen = round_.load(std::memory_order_acquire);
        // A thread left out of a round sleeps at once: the work is small.
        spin = Drain(thread, seen) ? std::min<std::chrono::nanoseconds>(
                                         std::chrono::nanoseconds(lastRound_.load(std::memory_order_relaxed)) *
                                             kSpinPerRound,
                                         kMostSpin)
                                   : std::chrono::nanoseconds{0};
    }
}

void ThreadPool::AwaitJobs(int count) {
    if (SpinUntil(kMostSpin, [&] { return done_.load(std::memory_order_acquire) == count; })) return;
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return done_.load(std::memory_order_acquire) == count; });
}

void ThreadPool::ParallelFor(int count, const std::function<void(int, int)>& job) {
    if (count <= 0) return;
    if (threads_ == 1 || count == 1) {
        for (int i = 0; i < count; ++i) job(i, 0);
        return;
    }
    Begin(count, false, threads_, job);
}

void ThreadPool::ParallelForNear(int count, const std::function<void(int, int)>& job) {
    ParallelForNear(count, threads_, job);
}

void ThreadPool::ParallelForNear(int count, int threads, const std::function<void(int, int)>& job) {
    if (count <= 0) return;
    threads = std::clamp(threads, 1, threads_);
    if (threads == 1 || count == 1) {
        for (int i = 0; i < count; ++i) job(i, 0);
        return;
    }
    Begin(count, true, threads, job);
}

void ThreadPool::Begin(int count, bool near, int threads, const std::function<void(int, int)>& job) {
    StartWorkers(threads);
    const auto began = std::chrono::steady_clock::now();
    // The last round's jobs are all done: no thread calls its job again.
    const std::uint64_t round = round_.load(std::memory_order_relaxed) + 1;
    const std::uint64_t tag = (round & 0xffffffffu) << 32;
    bool wake;
    {
        const std::lock_guard lock(mutex_);
        job_.store(&job, std::memory_order_relaxed);
        count_.store(count, std::memory_order_relaxed);
        done_.store(0, std::memory_order_relaxed);
        near_.store(near, std::memory_order_relaxed);
        taking_.store(threads, std::memory_order_relaxed);
        const int runs = near ? threads : 1;
        for (int t = 0; t < runs; ++t) {
            Run& run = runs_[static_cast<std::size_t>(t)];
            const auto from = static_cast<std::uint64_t>(static_cast<std::int64_t>(count) * t / runs);
            run.end.store(static_cast<int>(static_cast<std::int64_t>(count) * (t + 1) / runs),
                          std::memory_order_relaxed);
            run.next.store(tag | from, std::memory_order_relaxed);
        }
        // Publishes the round to workers that spin without the mutex.
        round_.store(round, std::memory_order_release);
        wake = sleeping_ > 0;
    }
    if (wake) wake_.notify_all();
    Drain(0, round);
    AwaitJobs(count);
    lastRound_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began).count(),
                     std::memory_order_relaxed);
}

}  // namespace grove
