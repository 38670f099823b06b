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
#include "engine/usable_cores.h"
#include "formats/pattern_file.h"
#include "formats/rle.h"
#include "grid.h"
#include "image/image.h"
#include "rule/loaded_rule.h"
#include "run/gif_frames.h"
#include "run/output_files.h"
#include "run/rule_look.h"
#include "run/until.h"

namespace grove {

// "N" or "2^K", at least 1; throws std::invalid_argument.
std::int64_t ParseStep(const std::string& text);
// A picture's scale below one, "1/N" or "1/2^K" with N a power of two up
// to 2^30: N, the cells a pixel covers across. Throws std::invalid_argument.
std::int64_t ParseShrink(const std::string& text, const std::string& option);
// Bytes: "N", or with a K, M or G suffix (powers of 1024); throws std::invalid_argument.
std::uint64_t ParseMemorySize(const std::string& text);

// Where a start runs when nothing names an edge: where its engine has an
// edge of its own (the hash engine's plane), there; a pattern (a file, text,
// or cells given as one) on the grid its rule line names, else on the plane
// for a rule that keeps empty space empty, else on a torus of its own size;
// soups and cells (pattern null) on a torus of their size. One decision for
// the command line and the Python module.
struct EdgeChoice {
    Edge edge = Edge::Torus;
    // A pattern put on a torus only because the rule may not keep empty
    // space empty: the user should hear of it.
    bool guessed = false;
};
EdgeChoice StartEdge(Algo algo, const RuleTraits& traits, const SparsePattern* pattern);

// What a pattern file's rule line names for cells of this rule: its
// equivalent rule string when every cell is 0 or 1 and it has one (juniper's
// B3/S23, which other programs read too), else its name. One choice for
// every file grove writes.
std::string FileRuleLine(const LoadedRule& rule, bool onlyStatesZeroAndOne);
// The suffix that names a bounded grid in a rule line (":T48,40", ":P48,40"),
// so that the file runs on that grid again; empty on the plane.
std::string BoundedGridSuffix(Edge edge, std::int64_t width, std::int64_t height);

// With --until and no --generations, the run stops here at the latest.
inline constexpr std::int64_t kUntilGenerations = 1'000'000;

// What the user asked for; empty strings and unset values take the rule's defaults.
struct RunOptions {
    std::string rule;  // empty: the one the pattern file's rule line names
    std::string pattern;  // "-" is standard input
    double density = -1;
    std::string states;
    std::optional<std::uint64_t> seed;
    // A census's soup instead (grove census): soup soupIndex of this seed
    // text, on the plane; density and states as the census's by default.
    std::optional<std::string> soupSeed;
    std::uint64_t soupIndex = 0;
    std::string symmetry, soupSize, soupGenerator;
    std::string size;
    std::int64_t generations = -1;
    std::optional<std::int64_t> startGeneration;  // default: the pattern's #CXRLE Gen, else 0
    // Empty: a pattern's own (its rule line's bounded grid, else the plane
    // for a quiescent rule, else a torus); the torus for a soup.
    std::string edge;
    std::string algo = "auto";
    std::string traits;
    int threads = UsableThreads();
    // Outputs; "-" is standard output.
    std::string out;
    std::string png;
    std::string pngBox;  // "X,Y,W,H": the part of the plane or grid the PNG shows
    std::string pngScale;  // "1/2^K": a PNG pixel for 2^K x 2^K cells, any live one showing; empty: --scale
    std::string gifScale;  // the same for the GIF
    std::string gif;
    std::string log;
    std::int64_t logEvery = 1;  // a --log row every this many generations
    bool force = false;      // replace read-only outputs
    // The rule written in a pattern file's header; unset: the rule's
    // equivalent rule for cells of states 0 and 1, else its name.
    std::optional<std::string> ruleLine;
    std::string until;       // empty, "extinct", "still" or "period"
    std::string step;        // generations per engine call, "N" or "2^K"; empty: the engine's choice
    std::uint64_t maxMemory = 0;  // --max-memory (memory_budget.h) and the hash engine's node store; 0: the default
    std::int64_t every = 0;  // 0: the step, or about `frames` frames
    int frames = 150;
    int scale = 0;  // 0: about `pictureSide` pixels across
    int pictureSide = 512;
    int delay = 6;  // GIF frame delay, hundredths of a second
    std::vector<std::string> pluginDirs;
};

class Plan {
public:
    // Resolves the rule, reads the start and opens every output; throws
    // std::invalid_argument for what the options get wrong. A rule string
    // with a bounded-grid suffix ("B3/S23:T64,64") runs on that grid, as a
    // file's rule line would.
    explicit Plan(const RunOptions& options);

    const LoadedRule& Rule() const { return rule_; }
    // Its states' colours and names, for every picture of the run.
    const RuleLook& Look() const { return look_; }
    // A soup's grid (empty for a pattern start).
    const Grid& Start() const { return start_; }
    // A pattern file's cells, placed where the run starts them, or null.
    const SparsePattern* StartPattern() const { return pattern_ ? &*pattern_ : nullptr; }
    Edge edge() const { return edge_; }
    std::int64_t Generations() const { return generations_; }
    // Generations per engine call: progress and GIF frames come between them.
    std::int64_t Step() const { return step_; }
    int Threads() const { return threads_; }
    // The seed of a soup start; empty for a pattern.
    const std::optional<std::uint64_t>& Seed() const { return seed_; }
    const std::optional<Until>& UntilCondition() const { return until_; }
    // The generations cap that --until runs to when no --generations is given; 0 otherwise.
    std::int64_t UntilCap() const { return untilCap_; }
    // Things the user should know that do not stop the run.
    const std::vector<std::string>& Warnings() const { return warnings_; }

    std::unique_ptr<Stepper> MakeEngine(ThreadPool& pool) const;
    // Pixels per cell for a picture of width x height cells: --scale, or about
    // pictureSide pixels across, within the limits of a picture.
    int ScaleFor(std::int64_t width, std::int64_t height) const;
    // The GIF's frames, an observer to attach; null without --gif.
    GifFrames* Frames() const { return frames_.get(); }
    // The --log file, or null.
    std::FILE* Log() const { return log_ != nullptr ? log_->file() : nullptr; }

    // Writes the final cells into the pattern and PNG outputs and ends the
    // GIF; nothing is in place until Commit. Returns notes for the user (a
    // PNG drawn shrunk, say).
    std::vector<std::string> WriteFinal(const Stepper& engine);
    void Commit() { files_.CommitAll(); }

private:
    // options without the rule's suffix; ruleGrid what it named.
    Plan(const RunOptions& options, const std::optional<BoundedGrid>& ruleGrid);
    Grid ReadStart(const RunOptions& o);
    Edge ChooseEdge(const RunOptions& o);
    void PlacePattern(const RunOptions& o);
    void CheckLimits(const RunOptions& o);
    void OpenOutputs(const RunOptions& o);
    // Draws the PNG; returns a note when it had to be drawn shrunk.
    std::string WritePicture(const SparsePattern& cells, const CellRect& box);
    // What a pattern file's header names as its rule.
    std::string RuleLine(bool onlyStatesZeroAndOne) const;
    static void Write(AtomicFile& file, const std::string& text);

    // The --pattern file, read before the rule, which its rule line may name.
    std::optional<SparsePattern> filePattern_;
    LoadedRule rule_;
    RuleLook look_;
    // Filled while the start is read, so declared before it.
    std::int64_t startX_ = 0, startY_ = 0;
    std::optional<std::int64_t> patternGeneration_;
    std::optional<std::uint64_t> seed_;
    std::vector<std::string> warnings_;
    std::vector<std::string> credits_;  // the start pattern's #N, #O and #C lines
    std::optional<std::string> ruleLine_;
    // A bounded grid's size.
    std::int64_t width_ = 0, height_ = 0;
    // A pattern file's cells (a soup's are start_).
    std::optional<SparsePattern> pattern_;
    Grid start_;
    std::int64_t startGeneration_ = 0;
    Edge edge_;
    Algo algo_ = Algo::Auto;
    std::int64_t generations_;
    // Auto on the plane, a run that may move from tiles to the hash engine.
    bool triesHash_ = false;
    std::int64_t step_;
    std::uint64_t maxMemory_;
    int threads_;
    std::optional<Until> until_;
    std::int64_t untilCap_ = 0;
    CellRect frameBox_;  // what pictures show on a bounded grid; empty on the plane
    int scale_;          // 0: chosen from the picture's size
    int pictureSide_;
    std::int64_t every_;
    OutputFiles files_;
    AtomicFile* out_ = nullptr;
    std::string outPath_;
    std::optional<CellRect> pngBox_;
    std::int64_t pngShrink_ = 1;  // cells across a PNG pixel
    std::int64_t gifShrink_ = 1;  // and a GIF pixel
    AtomicFile* png_ = nullptr;
    AtomicFile* log_ = nullptr;
    std::unique_ptr<GifFrames> frames_;
};

}  // namespace grove
