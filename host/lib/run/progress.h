// The progress bar on standard error, shown only when it is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "run/simulation.h"

namespace grove {

class Progress final : public Observer {
public:
    Progress(std::string label, std::int64_t total, bool enabled);
    ~Progress() override;
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Generation(const Stepper& engine, std::int64_t done) override;
    void Midway(const Stepper& engine, std::int64_t done) override { Generation(engine, done); }
    // Clears the bar, so what follows starts on a clean line.
    void End(const Stepper& engine) override;

private:
    using Clock = std::chrono::steady_clock;
    void Clear();

    std::string label_;
    std::int64_t total_;
    bool enabled_;
    bool shown_ = false;
    Clock::time_point began_ = Clock::now();
    Clock::time_point last_{};
    double cellsDone_ = 0;
    std::int64_t lastDone_ = 0;
};

}  // namespace grove
