// Everything a run needs, checked and opened before its first generation:
// the rule, the start, the engine choice and every output file (as a
// temporary). A Plan that cannot be made throws, and leaves no file behind.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/make_stepper.h"
#include "grid.h"
#include "image/image.h"
#include "rule/loaded_rule.h"
#include "run/output_files.h"

namespace grove {

// What the user asked for; empty strings and unset values take the rule's defaults.
struct RunOptions {
    std::string rule;
    std::string pattern;
    bool soup = false;
    double density = -1;
    std::string states;
    std::optional<std::uint64_t> seed;
    std::string size;
    std::int64_t generations = -1;
    std::int64_t startGeneration = 0;
    std::string edge = "torus";
    std::string algo = "auto";
    std::string traits;
    int threads = HardwareThreads();
    std::string out;
    std::string png;
    std::string gif;
    std::int64_t every = 0;  // 0: about `frames` frames
    int frames = 150;
    int scale = 0;  // 0: about `pictureSide` pixels across
    int pictureSide = 512;
    int delay = 6;           // GIF frame delay, hundredths of a second
    bool quiet = false;
    std::vector<std::string> pluginDirs;
};

class Plan {
public:
    // Resolves the rule, reads the start and opens every output; throws.
    explicit Plan(const RunOptions& options);

    const LoadedRule& Rule() const { return rule_; }
    const Grid& Start() const { return start_; }
    Edge edge() const { return edge_; }
    std::int64_t Generations() const { return generations_; }
    int Threads() const { return threads_; }

    std::unique_ptr<Stepper> MakeEngine(ThreadPool& pool) const;
    // The GIF being written, or null; its frames show FrameBox().
    GifWriter* Gif() const { return gif_.get(); }
    CellRect FrameBox() const { return frameBox_; }
    int Scale() const { return scale_; }
    std::int64_t FrameEvery() const { return every_; }

    // Writes the final grid into the RLE and PNG outputs and ends the GIF;
    // nothing is in place until Commit.
    void WriteFinal(const Stepper& engine);
    void Commit() { files_.CommitAll(); }

private:
    LoadedRule rule_;
    Grid start_;
    std::int64_t startGeneration_;
    Edge edge_;
    Algo algo_;
    std::int64_t generations_;
    int threads_;
    CellRect frameBox_;
    int scale_;
    std::int64_t every_;
    OutputFiles files_;
    AtomicFile* rle_ = nullptr;
    AtomicFile* png_ = nullptr;
    std::unique_ptr<GifWriter> gif_;
};

}  // namespace grove
