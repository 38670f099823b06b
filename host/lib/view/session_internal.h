// What the parts of the view's session share: taking the engine from the
// runner between its frames, and moving cells between starts, snapshots
// and engines. Only the session's own files include it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/engines.h"
#include "view/session.h"
#include "view/snapshot.h"

namespace grove {

using SessionClock = std::chrono::steady_clock;

inline double SecondsSince(SessionClock::time_point t) {
    return std::chrono::duration<double>(SessionClock::now() - t).count();
}

// The longest side of a bounded grid in the view.
inline constexpr int kMostGridSide = 1 << 15;

inline std::string SizeText(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// The engine's threads run below those that serve and draw frames.
void LowerThisThread();

// An engine's start from placed cells, which must outlive it.
StepperStart StartOf(const Placed& placed);
// The cells a snapshot holds, for an engine to start from.
Placed PlacedOf(const Snapshot& snapshot);

// Takes the engine, letting the runner know that a request is waiting so
// that it steps aside between frames.
class ViewSession::EngineLock {
public:
    explicit EngineLock(ViewSession& session) : session_(session) {
        {
            const std::lock_guard control(session_.controlMutex_);
            ++session_.waiting_;
        }
        lock_ = std::unique_lock(session_.engineMutex_);
        {
            const std::lock_guard control(session_.controlMutex_);
            --session_.waiting_;
        }
        session_.control_.notify_all();
    }

private:
    ViewSession& session_;
    std::unique_lock<std::mutex> lock_;
};

}  // namespace grove
