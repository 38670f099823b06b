#include "engine/thread_pool.h"

#include <algorithm>

namespace grove {

ThreadPool::ThreadPool(int threads, Start start) : threads_(std::max(1, threads)) {
    if (start == Start::kNow) StartWorkers();
}

void ThreadPool::StartWorkers() {
    for (int t = 1; t < threads_; ++t) workers_.emplace_back([this, t] { WorkerLoop(t); });
}

ThreadPool::~ThreadPool() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& w : workers_) w.join();
}

void ThreadPool::Drain(int thread) {
    for (int i = next_.fetch_add(1, std::memory_order_relaxed); i < count_;
         i = next_.fetch_add(1, std::memory_order_relaxed)) {
        (*job_)(i, thread);
    }
}

void ThreadPool::WorkerLoop(int thread) {
    std::uint64_t seen = 0;
    while (true) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
            if (stopping_) return;
            seen = round_;
        }
        Drain(thread);
        {
            const std::lock_guard lock(mutex_);
            if (--busy_ == 0) finished_.notify_one();
        }
    }
}

void ThreadPool::ParallelFor(int count, const std::function<void(int, int)>& job) {
    if (count <= 0) return;
    if (threads_ == 1 || count == 1) {
        for (int i = 0; i < count; ++i) job(i, 0);
        return;
    }
    if (workers_.empty()) StartWorkers();
    {
        const std::lock_guard lock(mutex_);
        job_ = &job;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        busy_ = static_cast<int>(workers_.size());
        ++round_;
    }
    wake_.notify_all();
    Drain(0);
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return busy_ == 0; });
    job_ = nullptr;
}

}  // namespace grove
