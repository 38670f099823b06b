// What a live view shows and changes: one engine running a rule from a
// start, recent generations kept for stepping back, and a thread that runs
// the engine while the page only reads copies of its cells. Every change
// either succeeds whole or throws ViewError and leaves the grid as it was.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/make_stepper.h"
#include "engine/stepper.h"
#include "engine/thread_pool.h"
#include "grid.h"
#include "rule/loaded_rule.h"
#include "rule/manifest.h"
#include "view/identify.h"
#include "view/snapshot.h"

namespace grove {

// A request the view refuses; status is the HTTP status that says why.
struct ViewError : std::runtime_error {
    ViewError(int httpStatus, const std::string& message) : std::runtime_error(message), status(httpStatus) {}
    int status;
};

// Cells placed on the plane or a grid, with the generation they belong to:
// a grid (a bounded grid's cells, a soup) with its top-left cell at (x, y),
// or on the plane a sparse pattern at its own coordinates, whose cost
// follows its cells rather than their box.
struct Placed {
    Grid cells;
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t generation = 0;
    std::shared_ptr<const SparsePattern> pattern;  // used instead of cells when set

    std::size_t Bytes() const;
};

struct SessionConfig {
    // Where plug-ins are found; the page may pick only among these.
    std::vector<std::string> pluginDirs;
    std::string rule;  // name, or a path given on the command line
    std::string traits;
    Placed start;
    Edge edge = Edge::Torus;
    // The edge the user chose (--edge): files opened from the page keep it
    // rather than run where grove run would run them.
    bool keepEdge = false;
    Algo algo = Algo::Auto;
    int threads = 1;
    // The grid on bounded edges when changing from the plane, and the soup's size.
    int width = 256;
    int height = 256;
    std::size_t historyBytes = std::size_t{256} << 20;
    // The most a copy for frames and history holds: a bounded grid's cells,
    // or the bytes of the plane's runs or tree nodes; past it frames come
    // from the engine.
    std::int64_t snapshotCells = std::int64_t{64} << 20;
};

struct RuleEntry {
    std::string name;
    std::string path;
    std::string description;
    DefaultStart start;  // for the page's soup fields
    std::map<int, StateLook> looks;  // optional state names and colours
    std::string equivalentRule;      // e.g. B3/S23: files naming it mean this rule
};

struct RunSettings {
    bool running = false;
    std::int64_t generationsPerFrame = 1;
    // A generation a frame at the rate screens draw: 0 runs as fast as the engine goes.
    double framesPerSecond = 60;
    // Step N and go-to: run as fast as the engine goes, showing frames, and
    // pause at this generation; -1 runs on.
    std::int64_t until = -1;
};

// What a file's comment lines say about it: #N, #O and #C in RLE, ! in .cells.
struct PatternNotes {
    std::string name;
    std::string author;
    std::vector<std::string> comments;
};

// A change to the cells inside a rectangle.
struct RectEdit {
    enum class Op { Clear, Fill, RotateClockwise, RotateAnticlockwise, FlipLeftRight, FlipTopBottom };
    Op op = Op::Clear;
    CellRect rect;
    double density = 0.5;  // Fill
    int state = 1;          // Fill
    std::uint64_t seed = 1;
};

struct CellEdit {
    std::int64_t x = 0;
    std::int64_t y = 0;
    int state = 0;
};

// What the page shows besides the cells; swapped whole, never waits for the engine.
struct SessionState {
    std::shared_ptr<const Snapshot> snapshot;
    std::string rule;
    std::shared_ptr<const LoadedRule> loadedRule;  // the rule of snapshot, for the files saved from it
    int stateCount = 256;
    RunSettings run;
    double cellsPerSecond = 0;
    std::string error;  // the last failure of a run, until the next change
    std::size_t historyDepth = 0;
    std::int64_t oldestGeneration = 0;
    std::size_t undoDepth = 0;
    std::size_t redoDepth = 0;
    // The start's generation, for Back and go-to, which go no earlier.
    std::int64_t startGeneration = 0;
    PatternNotes notes;  // of the file opened last
    std::string session;  // differs for each run of the server
    std::uint64_t version = 0;
};

// A pattern file as saved: its name and its contents, from one snapshot.
struct SavedPattern {
    std::string fileName;
    std::string text;
};

class ViewSession {
public:
    // Throws PluginError or std::invalid_argument for a bad rule or start.
    explicit ViewSession(SessionConfig config);
    ~ViewSession();
    ViewSession(const ViewSession&) = delete;
    ViewSession& operator=(const ViewSession&) = delete;

    const std::vector<RuleEntry>& Rules() const { return rules_; }
    SessionState State() const;
    // The state once its version differs from `version`, or as it is after timeout.
    SessionState WaitForChange(std::uint64_t version, std::chrono::milliseconds timeout) const;
    // The view at its resolution from the latest snapshot, or from the engine
    // when the snapshot could not hold all the cells, into pixels
    // (width x height zeros).
    void Sample(const Snapshot& snapshot, const ViewRect& view, std::uint8_t* pixels);

    // Advances up to n generations within about seconds; returns how many ran.
    std::int64_t Step(std::int64_t n, double seconds);
    void SetRun(const RunSettings& settings);
    // Edits of one stroke share a group (non-zero) and undo together.
    void SetCells(const std::vector<CellEdit>& edits, std::uint64_t group = 0);
    // Returns the rectangle the cells now occupy (rotation turns it).
    CellRect EditRect(const RectEdit& edit);
    // The pattern in a file's bytes, its name choosing the format; its live
    // cells go in with their top-left at (x, y). Returns what the file says.
    PatternNotes Paste(std::string_view bytes, const std::string& fileName, std::int64_t x, std::int64_t y);
    // The cells of a rectangle as RLE, for the clipboard.
    std::string Copy(const CellRect& rect);
    void ChangeRule(const std::string& name);
    void ChangeEdge(Edge edge);
    // A bounded grid of another size, the cells kept where they are, or none.
    void Resize(int width, int height, bool empty = false);
    void Soup(double density, const std::string& states, std::uint64_t seed);
    // Any format the command line reads, chosen by fileName's extension (or
    // the content); returns a sentence for the page when the file names a
    // rule other than the one it now runs under, else empty.
    std::string LoadPattern(std::string_view bytes, const std::string& fileName = "pattern.rle");
    SavedPattern SavePattern() const;
    void Reset();
    // Goes back exactly one generation, recomputing it from the nearest kept
    // one when needed (in the runner, as go-to does, when that takes long);
    // returns the generation shown.
    std::int64_t Back();
    // Rewinds to generation n from the nearest kept one at or before it, and
    // runs on to n, showing frames; returns whether it still has to run.
    bool GoTo(std::int64_t n);
    void Undo();
    void Redo();
    Identity IdentifyShown(const IdentifyLimits& limits);
    // Stops an identification under way (it then reports no repeat found).
    void CancelIdentify() { cancelIdentify_ = true; }

    // Pictures made with the command line's image code: a PNG of a view of
    // the shown generation, and a GIF of the next generations from it (a
    // copy runs them; the view stays). pixelsPerCell enlarges each pixel.
    std::string ExportPng(const ViewRect& view, int pixelsPerCell);
    std::string ExportGif(const ViewRect& view, int pixelsPerCell, std::int64_t generations);

private:
    class EngineLock;
    using Clock = std::chrono::steady_clock;
    struct World {
        std::shared_ptr<LoadedRule> rule;
        std::unique_ptr<Stepper> engine;
    };

    // What undo and redo restore: the cells, the start, the rule and the grid.
    struct Checkpoint {
        Placed cells;
        Placed start;
        bool atStart = false;
        std::shared_ptr<LoadedRule> rule;
        Edge edge = Edge::Torus;
        int width = 0;
        int height = 0;
        std::uint64_t group = 0;
        std::size_t Bytes() const { return cells.cells.cells.size() + start.cells.cells.size() + sizeof(Checkpoint); }
    };

    bool RunUnchangedSince(std::uint64_t read);
    World Build(std::shared_ptr<LoadedRule> rule, const Placed& cells, Edge edge);
    std::shared_ptr<LoadedRule> RuleNow();
    // A copy of the shown generation in an engine of its own, for work beside the view.
    std::unique_ptr<Stepper> CopyShown(const std::shared_ptr<LoadedRule>& rule, ThreadPool& pool) const;
    Checkpoint Save(std::uint64_t group) const;
    void Restore(Checkpoint checkpoint);
    // Keeps the world as it is for undo, before a change of cells.
    void Record(std::uint64_t group = 0);
    void CellsChanged();
    void CancelStepping();
    void RewindLocked(std::int64_t target);
    // Step N's way to generation n: the runner goes there showing frames.
    void RunUntilLocked(std::int64_t n);
    // sparse, when given, receives what the file says beside its cells (its rule line's grid).
    Placed ReadUpload(std::string_view bytes, const std::string& fileName, PatternNotes* notes, std::string* rule,
                      SparsePattern* sparse = nullptr) const;
    // Where a file opened from the page goes: the grid it names, the plane
    // or a torus as grove run would choose, or the edge given on the command line.
    void PlaceUpload(Placed& placed, const SparsePattern& file, const LoadedRule& rule, Edge& edge, int& width,
                     int& height, std::string& said) const;
    std::shared_ptr<LoadedRule> Load(const RuleEntry& entry) const;
    const RuleEntry& FindRule(const std::string& name) const;
    void CheckStates(const Placed& cells, int stateCount, const std::string& ruleName) const;
    Placed Current() const;
    Placed FitToGrid(const Placed& cells, Edge edge) const;
    void Adopt(World world, bool keepHistory);
    std::int64_t AdvanceLocked(std::int64_t n, double seconds);
    void Publish(bool keepPrevious);
    bool HistoryDue(const Snapshot& previous) const;
    void Pause();
    void RunnerLoop();

    SessionConfig config_;
    std::vector<RuleEntry> rules_;
    std::unique_ptr<ThreadPool> pool_;

    // Held while the engine or what goes with it changes.
    mutable std::mutex engineMutex_;
    World world_;
    Edge edge_;
    Placed start_;
    bool atStart_ = true;  // nothing stepped since the start: drawing changes the start too
    std::deque<std::shared_ptr<const Snapshot>> history_;
    std::size_t historyBytes_ = 0;
    std::deque<Checkpoint> undo_;
    std::deque<Checkpoint> redo_;
    PatternNotes notes_;
    // Throughput: cells computed over wall-clock time, a window at a time.
    Clock::time_point rateSince_{};
    double rateCells_ = 0;
    // When a generation was last kept, and what a snapshot costs: big grids
    // keep only as many generations as a small share of the time pays for.
    std::chrono::steady_clock::time_point lastKept_{};
    double snapshotSeconds_ = 0;
    // Snapshots no longer shown, whose memory the next one takes once the
    // requests still reading them are done.
    std::deque<std::shared_ptr<const Snapshot>> retired_;
    Grid spareCells_;
    double cellsPerSecond_ = 0;
    std::string error_;

    mutable std::mutex stateMutex_;
    mutable std::condition_variable stateChanged_;
    SessionState state_;

    std::mutex controlMutex_;
    std::condition_variable control_;
    RunSettings run_;
    // Counts changes of run_: the runner reads the settings, lets go of the
    // control lock and takes the engine; a pause or reset in between must win.
    std::uint64_t runChanges_ = 0;
    int waiting_ = 0;  // requests waiting for the engine: the runner lets them in
    bool stopping_ = false;
    std::atomic<bool> identifying_{false};
    std::atomic<bool> cancelIdentify_{false};
    std::thread runner_;
};

}  // namespace grove
