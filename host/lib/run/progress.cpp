#include "run/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace grove {

namespace {

// Cells per generation for the speed figure: the grid, or the live box on the plane.
double CellsPerGeneration(const Stepper& engine) {
    const CellRect box = engine.edge() == Edge::Plane ? engine.LiveBounds() : engine.Extent();
    return static_cast<double>(box.width) * static_cast<double>(box.height);
}

}  // namespace

Progress::Progress(std::string label, std::int64_t total, bool enabled)
    : label_(std::move(label)), total_(total), enabled_(enabled && isatty(STDERR_FILENO) != 0) {}

Progress::~Progress() { Clear(); }

void Progress::Generation(const Stepper& engine, std::int64_t done) {
    if (!enabled_) return;
    const auto now = Clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(100) && done < total_) return;
    // The live box is measured only when the bar is drawn: on the plane it costs a walk over the tiles.
    cellsDone_ += CellsPerGeneration(engine) * static_cast<double>(done - lastDone_);
    lastDone_ = done;
    last_ = now;
    shown_ = true;
    const double seconds = std::max(1e-9, std::chrono::duration<double>(now - began_).count());
    constexpr int kWidth = 30;
    const int filled = total_ > 0 ? static_cast<int>(kWidth * std::min(done, total_) / total_) : kWidth;
    std::fprintf(stderr, "\r%s [%s%s] %lld/%lld  %.1f M cells/s\033[K", label_.c_str(),
                 std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(), static_cast<long long>(done),
                 static_cast<long long>(total_), cellsDone_ / seconds / 1e6);
    std::fflush(stderr);
}

void Progress::End(const Stepper&) { Clear(); }

void Progress::Clear() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace grove
