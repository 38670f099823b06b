// The session's runner: a thread that steps the engine frame by frame at
// the rate asked, or as fast as it goes to a generation; each frame's cells
// are published as a snapshot, and recent ones kept for stepping back.
#include "view/session.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "view/session_internal.h"

namespace grove {

// A nice value per thread is what Linux keeps.
void LowerThisThread() {
    constexpr int kEngineNice = 5;
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kEngineNice);
}

bool ViewSession::HistoryDue(const Snapshot& previous) const {
    // Small grids keep every generation; a big one is kept only when the
    // copies kept cost at most about a tenth of the time.
    constexpr std::size_t kAlwaysKeptBytes = std::size_t{1} << 20;
    constexpr double kShareOfTime = 0.1;
    return previous.Bytes() <= kAlwaysKeptBytes || SecondsSince(lastKept_) * kShareOfTime >= snapshotSeconds_;
}

void ViewSession::Publish(bool keepPrevious) {
    for (auto& old : retired_) {
        if (spareCells_.cells.empty()) spareCells_ = ReclaimCells(old);
    }
    std::erase(retired_, nullptr);
    const auto began = Clock::now();
    auto snapshot = TakeSnapshot(*world_.engine, config_.snapshotCells, &spareCells_);
    const double seconds = SecondsSince(began);
    snapshotSeconds_ = snapshotSeconds_ > 0 ? 0.8 * snapshotSeconds_ + 0.2 * seconds : seconds;
    std::shared_ptr<const Snapshot> dropped;
    {
        const std::lock_guard lock(stateMutex_);
        const auto& previous = state_.snapshot;
        if (keepPrevious && previous && previous->complete && previous->generation < snapshot->generation &&
            HistoryDue(*previous)) {
            history_.push_back(previous);
            historyBytes_ += previous->Bytes();
            lastKept_ = Clock::now();
            while (!history_.empty() && historyBytes_ > config_.historyBytes) {
                historyBytes_ -= history_.front()->Bytes();
                // The oldest generation's memory serves the next snapshot.
                retired_.push_back(std::move(history_.front()));
                history_.pop_front();
            }
        } else {
            dropped = previous;
        }
        state_.snapshot = std::move(snapshot);
        state_.rule = world_.rule->name;
        state_.loadedRule = world_.rule;
        state_.stateCount = std::clamp(world_.rule->setup.stateCount, 1, 256);
        state_.cellsPerSecond = cellsPerSecond_;
        state_.historyDepth = history_.size();
        state_.oldestGeneration = history_.empty() ? state_.snapshot->generation : history_.front()->generation;
        state_.undoDepth = undo_.size();
        state_.redoDepth = redo_.size();
        state_.startGeneration = start_.generation;
        state_.notes = notes_;
        ++state_.version;
    }
    stateChanged_.notify_all();
    constexpr std::size_t kRetired = 3;
    // Only a grid's memory serves again; a plane's pattern is let go.
    if (dropped && !dropped->pattern) retired_.push_back(std::move(dropped));
    while (retired_.size() > kRetired) retired_.pop_front();
}

void ViewSession::Pause() {
    {
        const std::lock_guard control(controlMutex_);
        run_.running = false;
        run_.until = -1;
        ++runChanges_;
    }
    {
        const std::lock_guard lock(stateMutex_);
        state_.run.running = false;
        state_.run.until = -1;
    }
    control_.notify_all();
}

std::int64_t ViewSession::AdvanceLocked(std::int64_t n, double seconds) {
    Stepper& engine = *world_.engine;
    const std::int64_t first = engine.Generation();
    const auto began = Clock::now();
    // A window that began long ago (paused since) would dilute the rate.
    if (SecondsSince(rateSince_) > 2) {
        rateSince_ = began;
        rateCells_ = 0;
    }
    std::int64_t chunk = 1;
    std::int64_t done = 0;
    while (done < n) {
        const auto chunkBegan = Clock::now();
        std::string failure;
        try {
            if (const auto error = engine.Advance(std::min(chunk, n - done))) failure = error->Message();
        } catch (const std::exception& e) {
            // The runner thread must not end the server: a start near the last generation number gets here.
            failure = e.what();
        }
        done = engine.Generation() - first;
        if (!failure.empty()) {
            Pause();
            const std::lock_guard lock(stateMutex_);
            state_.error = world_.rule->name + ": " + failure;
            break;
        }
        if (SecondsSince(began) >= seconds) break;
        if (SecondsSince(chunkBegan) < seconds / 8) chunk *= 2;
    }
    if (done > 0) {
        atStart_ = false;
        // Throughput over wall-clock time, pauses between frames included: the
        // engine's own burst rate says little about how fast the view moves.
        constexpr double kWindowSeconds = 0.5;
        const CellRect box = engine.edge() == Edge::Plane ? engine.LiveBounds() : engine.Extent();
        rateCells_ += static_cast<double>(box.width) * static_cast<double>(box.height) * static_cast<double>(done);
        const double window = SecondsSince(rateSince_);
        // A first figure soon, from a shorter window; then one each window.
        constexpr double kFirstWindowSeconds = 0.05;
        if (window >= kWindowSeconds || (cellsPerSecond_ == 0 && window >= kFirstWindowSeconds)) {
            cellsPerSecond_ = rateCells_ / window;
            rateCells_ = 0;
            rateSince_ = Clock::now();
        }
    }
    return done;
}

std::int64_t ViewSession::Step(std::int64_t n, double seconds) {
    if (n < 1) throw ViewError(400, "the number of generations must be at least 1");
    EngineLock lock(*this);
    {
        const std::lock_guard state(stateMutex_);
        state_.error.clear();
    }
    const std::int64_t done = AdvanceLocked(n, seconds);
    Publish(true);
    return done;
}

void ViewSession::SetRun(const RunSettings& settings) {
    if (settings.generationsPerFrame < 1 || settings.generationsPerFrame > (std::int64_t{1} << 30)) {
        throw ViewError(400, "generations per frame must lie in 1..2^30");
    }
    if (!std::isfinite(settings.framesPerSecond) || settings.framesPerSecond < 0 || settings.framesPerSecond > 1000) {
        throw ViewError(400, "frames per second must lie in 0..1000 (0: as fast as it goes)");
    }
    if (settings.until < -1) throw ViewError(400, "the generation to stop at must not be negative");
    {
        const std::lock_guard control(controlMutex_);
        run_ = settings;
        ++runChanges_;
    }
    {
        const std::lock_guard lock(stateMutex_);
        state_.run = settings;
        if (settings.running) state_.error.clear();
    }
    control_.notify_all();
    // Paused means settled: wait out a frame the runner is in the middle of.
    if (!settings.running) EngineLock lock(*this);
}

bool ViewSession::RunUnchangedSince(std::uint64_t read) {
    const std::lock_guard control(controlMutex_);
    return runChanges_ == read;
}

void ViewSession::RunnerLoop() {
    LowerThisThread();
    auto next = Clock::now();
    std::int64_t owed = 0;  // generations of the current frame not run yet
    std::unique_lock control(controlMutex_);
    for (;;) {
        if (!run_.running) owed = 0;
        control_.wait(control, [&] { return stopping_ || (run_.running && waiting_ == 0); });
        if (stopping_) return;
        if (run_.until >= 0) {
            // Stepping to a generation: as fast as the engine goes, a frame at a time.
            const std::int64_t until = run_.until;
            const std::uint64_t read = runChanges_;
            control.unlock();
            bool arrived = false;
            {
                const std::lock_guard engine(engineMutex_);
                if (!RunUnchangedSince(read)) {
                    control.lock();
                    continue;
                }
                const std::int64_t left = until - world_.engine->Generation();
                if (left > 0) AdvanceLocked(left, 0.1);
                Publish(true);
                arrived = world_.engine->Generation() >= until;
            }
            control.lock();
            if (arrived && run_.until == until) {
                run_.running = false;
                run_.until = -1;
                {
                    const std::lock_guard lock(stateMutex_);
                    state_.run = run_;
                    ++state_.version;
                }
                stateChanged_.notify_all();
            }
            continue;
        }
        if (owed == 0) {
            if (run_.framesPerSecond > 0 && Clock::now() < next) {
                control_.wait_until(control, next, [&] { return stopping_ || !run_.running; });
                continue;
            }
            owed = run_.generationsPerFrame;
            const auto began = Clock::now();
            next = run_.framesPerSecond > 0
                       ? began + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(1.0 / run_.framesPerSecond))
                       : began;
        }
        const std::uint64_t read = runChanges_;
        control.unlock();
        {
            const std::lock_guard engine(engineMutex_);
            if (!RunUnchangedSince(read)) {
                control.lock();
                continue;
            }
            owed -= AdvanceLocked(owed, 0.1);
            Publish(true);
        }
        control.lock();
    }
}

// Restores the latest kept generation at or before target (the start when
// none is kept), dropping those after it.
void ViewSession::RewindLocked(std::int64_t target) {
    while (!history_.empty() && history_.back()->generation > target) {
        historyBytes_ -= history_.back()->Bytes();
        history_.pop_back();
    }
    if (!history_.empty()) {
        const auto snapshot = history_.back();
        World world = Build(world_.rule, PlacedOf(*snapshot), edge_);
        history_.pop_back();
        historyBytes_ -= snapshot->Bytes();
        Adopt(std::move(world), true);
        return;
    }
    if (start_.generation > target) {
        throw ViewError(409, "generation " + std::to_string(target) + " lies before the start (generation " +
                                 std::to_string(start_.generation) + ")");
    }
    const Placed start = FitToGrid(start_, edge_);
    CheckStates(start, world_.rule->setup.stateCount, world_.rule->name);
    Adopt(Build(world_.rule, start, edge_), true);
}

std::int64_t ViewSession::Back() {
    EngineLock lock(*this);
    Pause();
    const std::int64_t target = world_.engine->Generation() - 1;
    if (target < start_.generation || (history_.empty() && atStart_)) {
        throw ViewError(409, "no earlier generation: this is the start");
    }
    RewindLocked(target);
    const std::int64_t left = target - world_.engine->Generation();
    if (left > 0) {
        // Usually a few generations; a long way (big grids keep fewer) goes
        // on in the runner, with frames, a progress bar and a cancel.
        constexpr double kWaitSeconds = 2;
        AdvanceLocked(left, kWaitSeconds);
        Publish(true);
        if (world_.engine->Generation() < target) RunUntilLocked(target);
    }
    return world_.engine->Generation();
}

void ViewSession::RunUntilLocked(std::int64_t n) {
    RunSettings settings = State().run;
    settings.running = true;
    settings.until = n;
    {
        const std::lock_guard control(controlMutex_);
        run_ = settings;
        ++runChanges_;
    }
    {
        const std::lock_guard state(stateMutex_);
        state_.run = settings;
        state_.error.clear();
        ++state_.version;
    }
    stateChanged_.notify_all();
    control_.notify_all();
}

bool ViewSession::GoTo(std::int64_t n) {
    EngineLock lock(*this);
    Pause();
    if (n < world_.engine->Generation()) RewindLocked(n);
    if (world_.engine->Generation() >= n) return false;
    RunUntilLocked(n);
    return true;
}

void ViewSession::CancelStepping() {
    bool stepping = false;
    {
        const std::lock_guard control(controlMutex_);
        stepping = run_.until >= 0;
    }
    if (stepping) Pause();
}

}  // namespace grove
