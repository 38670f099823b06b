#include "view/session.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "engine/rule_ref.h"
#include "formats/pattern_file.h"
#include "formats/rle.h"
#include "memory_budget.h"
#include "rule/manifest.h"
#include "rule/plugin.h"
#include "rule/plugin_search.h"
#include "rule/rule_file_search.h"
#include "run/plan.h"
#include "run/soup.h"
#include "view/scratch_dir.h"

namespace grove {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

RuleEntry EntryOf(const std::string& name, const std::string& pluginPath) {
    try {
        const Manifest manifest = ReadManifest(pluginPath);
        return {name, pluginPath, manifest.description, manifest.start, manifest.looks, manifest.equivalentRule};
    } catch (const std::exception&) {
        return {name, pluginPath, "", DefaultStart{}, {}, ""};
    }
}

// The longest side of a bounded grid in the view.
constexpr int kMostGridSide = 1 << 15;

std::string SizeText(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// The engine runs below the threads that serve and draw frames, so the view
// stays smooth on a busy machine; Linux keeps a nice value per thread.
constexpr int kEngineNice = 5;

void LowerThisThread() { (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kEngineNice); }

// Threads inherit the nice value of the thread that makes them.
std::unique_ptr<ThreadPool> LowPriorityPool(int threads) {
    std::unique_ptr<ThreadPool> pool;
    std::thread([&] {
        LowerThisThread();
        pool = std::make_unique<ThreadPool>(threads, ThreadPool::Start::kNow);
    }).join();
    return pool;
}

}  // namespace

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

ViewSession::ViewSession(SessionConfig config)
    : config_(std::move(config)),
      pool_(LowPriorityPool(std::max(1, config_.threads))),
      edge_(config_.edge),
      start_(config_.start) {
    for (const auto& file : ListPlugins(config_.pluginDirs)) {
        rules_.push_back(EntryOf(file.name, file.path));
    }
    auto rule = std::make_shared<LoadedRule>(config_.rule, config_.pluginDirs, config_.traits);
    // A plug-in named by path on the command line joins the list under its name.
    std::erase_if(rules_, [&](const RuleEntry& e) { return e.name == rule->name; });
    rules_.push_back({rule->name, rule->source(), rule->manifest.description, rule->manifest.start,
                      rule->manifest.looks, rule->manifest.equivalentRule});
    std::sort(rules_.begin(), rules_.end(), [](const RuleEntry& a, const RuleEntry& b) { return a.name < b.name; });

    CheckStates(start_.cells, rule->setup.stateCount, rule->name);
    // Tells a page that the server it talks to is a new one since it loaded.
    std::random_device entropy;
    state_.session = std::to_string(entropy()) + "-" + std::to_string(entropy());
    World world = Build(rule, start_, edge_);
    world_.engine = std::move(world.engine);
    world_.rule = std::move(world.rule);
    Publish(false);
    runner_ = std::thread(&ViewSession::RunnerLoop, this);
}

ViewSession::~ViewSession() {
    {
        const std::lock_guard control(controlMutex_);
        stopping_ = true;
    }
    control_.notify_all();
    runner_.join();
}

SessionState ViewSession::State() const {
    const std::lock_guard lock(stateMutex_);
    return state_;
}

SessionState ViewSession::WaitForChange(std::uint64_t version, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(stateMutex_);
    stateChanged_.wait_for(lock, timeout, [&] { return state_.version != version; });
    return state_;
}

void ViewSession::Sample(const Snapshot& snapshot, const ViewRect& view, std::uint8_t* pixels) {
    if (snapshot.complete) return SampleView(snapshot, view, pixels);
    EngineLock lock(*this);
    SampleView(*world_.engine, view, config_.snapshotCells, pixels);
}

const RuleEntry& ViewSession::FindRule(const std::string& name) const {
    for (const auto& entry : rules_) {
        if (entry.name == name) return entry;
    }
    throw ViewError(400, "no rule named \"" + name + "\" was found");
}

std::shared_ptr<LoadedRule> ViewSession::Load(const RuleEntry& entry) const {
    try {
        // Traits stated on the command line go with the rule they were stated for.
        const bool named = entry.name == RuleName(config_.rule);
        return std::make_shared<LoadedRule>(entry.path, std::vector<std::string>{}, named ? config_.traits : "");
    } catch (const std::exception& e) {
        throw ViewError(400, entry.name + ": " + e.what());
    }
}

void ViewSession::CheckStates(const Grid& cells, int stateCount, const std::string& ruleName) const {
    if (const auto stray = FirstStrayCell(cells, stateCount)) {
        throw ViewError(400, "the cells hold state " + std::to_string(stray->state) + ", but " + ruleName + " has only " +
                                 std::to_string(stateCount) + " states");
    }
}

ViewSession::World ViewSession::Build(std::shared_ptr<LoadedRule> rule, const Placed& cells, Edge edge) {
    World world;
    try {
        world.engine = MakeStepper(config_.algo, RefOf(*rule), {&cells.cells, cells.x, cells.y, cells.generation},
                                   edge, *pool_);
    } catch (const std::invalid_argument& e) {
        throw ViewError(400, rule->name + ": " + e.what());
    }
    world.rule = std::move(rule);
    return world;
}

Placed ViewSession::Current() const {
    const Stepper& engine = *world_.engine;
    const CellRect box = engine.edge() == Edge::Plane ? engine.LiveBounds() : engine.Extent();
    if (box.width > kMaxSnapshotSide || box.height > kMaxSnapshotSide ||
        box.width * box.height > config_.snapshotCells) {
        throw ViewError(409, "the pattern spreads over " + SizeText(box.width, box.height) +
                                 " cells, too many to copy into another engine");
    }
    Placed placed{Grid(static_cast<int>(box.width), static_cast<int>(box.height)), box.x, box.y,
                  engine.Generation()};
    if (!box.Empty()) engine.Read(box, placed.cells.cells.data());
    return placed;
}

// Cells from the plane onto the bounded grid: where they are when they fit
// there, else centred, else refused.
Placed ViewSession::FitToGrid(const Placed& cells, Edge edge) const {
    if (edge == Edge::Plane) return cells;
    const int width = config_.width;
    const int height = config_.height;
    if (cells.x == 0 && cells.y == 0 && cells.cells.width == width && cells.cells.height == height) return cells;
    const Bounds live = LiveBounds(cells.cells);
    const std::int64_t x = cells.x + live.x;
    const std::int64_t y = cells.y + live.y;
    if (live.width > width || live.height > height) {
        throw ViewError(400, "the pattern is " + SizeText(live.width, live.height) + ", larger than the " +
                                 SizeText(width, height) + " grid (start grove view with a larger --size)");
    }
    Placed placed{Grid(width, height), 0, 0, cells.generation};
    const bool fits = x >= 0 && y >= 0 && x + live.width <= width && y + live.height <= height;
    Place(Crop(cells.cells, live), placed.cells, fits ? static_cast<int>(x) : (width - live.width) / 2,
          fits ? static_cast<int>(y) : (height - live.height) / 2);
    return placed;
}

void ViewSession::Adopt(World world, bool keepHistory) {
    // The old engine goes before the plug-in it calls.
    world_.engine = std::move(world.engine);
    world_.rule = std::move(world.rule);
    if (!keepHistory) {
        history_.clear();
        historyBytes_ = 0;
    }
    cellsPerSecond_ = 0;
    {
        const std::lock_guard lock(stateMutex_);
        state_.error.clear();
    }
    Publish(false);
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
    if (dropped) retired_.push_back(std::move(dropped));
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

void ViewSession::SetCells(const std::vector<CellEdit>& edits, std::uint64_t group) {
    EngineLock lock(*this);
    const int stateCount = world_.rule->setup.stateCount;
    const CellRect extent = world_.engine->Extent();
    for (const auto& e : edits) {
        if (e.state < 0 || e.state >= stateCount) {
            throw ViewError(400, "state " + std::to_string(e.state) + " is outside " + StateRange(stateCount));
        }
        if (edge_ != Edge::Plane && Intersect({e.x, e.y, 1, 1}, extent).Empty()) {
            throw ViewError(400, "cell (" + std::to_string(e.x) + ", " + std::to_string(e.y) + ") lies outside the " +
                                     SizeText(extent.width, extent.height) + " grid");
        }
    }
    Record(group);
    for (const auto& e : edits) world_.engine->Set(e.x, e.y, static_cast<std::uint8_t>(e.state));
    CellsChanged();
}

void ViewSession::ChangeRule(const std::string& name) {
    // A rule string typed in is a rule whether or not the list has it.
    const bool listed = std::any_of(rules_.begin(), rules_.end(), [&](const RuleEntry& e) { return e.name == name; });
    RuleEntry entry{name, name, "", DefaultStart{}, {}, ""};
    if (listed || !LooksLikeRuleString(name)) entry = FindRule(name);
    EngineLock lock(*this);
    auto rule = Load(entry);
    const Placed cells = Current();
    CheckStates(cells.cells, rule->setup.stateCount, rule->name);
    World world = Build(std::move(rule), cells, edge_);
    Record();
    Adopt(std::move(world), true);
}

void ViewSession::ChangeEdge(Edge edge) {
    EngineLock lock(*this);
    if (edge == edge_) return;
    const Placed cells = FitToGrid(Current(), edge);
    World world = Build(world_.rule, cells, edge);
    Record();
    Adopt(std::move(world), false);
    edge_ = edge;
}

void ViewSession::Soup(double density, const std::string& states, std::uint64_t seed) {
    if (!std::isfinite(density) || density < 0 || density > 1) throw ViewError(400, "density must lie in 0..1");
    std::vector<int> stateSet;
    try {
        stateSet = ParseStateSet(states);
    } catch (const std::exception& e) {
        throw ViewError(400, std::string("states: ") + e.what());
    }
    EngineLock lock(*this);
    const CellRect extent = world_.engine->Extent();
    const bool bounded = edge_ != Edge::Plane;
    Placed soup{MakeSoup(bounded ? static_cast<int>(extent.width) : config_.width,
                         bounded ? static_cast<int>(extent.height) : config_.height, density, stateSet, seed),
                0, 0, 0};
    CheckStates(soup.cells, world_.rule->setup.stateCount, world_.rule->name);
    World world = Build(world_.rule, soup, edge_);
    Record();
    start_ = std::move(soup);
    atStart_ = true;
    notes_ = {};
    Adopt(std::move(world), false);
}

namespace {

// The x and y of an RLE header, read before the cells are allocated; zero when absent.
std::string Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

// The comment lines at the head of an RLE or .cells file (nothing for a
// compressed one): what the page shows about it.
PatternNotes NotesOf(std::string_view text) {
    PatternNotes notes;
    constexpr std::size_t kMostComments = 40;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        if (line[0] != '#' && line[0] != '!') break;
        const std::string_view tag = line.substr(0, 2);
        if (tag == "#N") {
            notes.name = Trimmed(line.substr(2));
        } else if (tag == "#O") {
            notes.author = Trimmed(line.substr(2));
        } else if ((tag == "#C" || tag == "#c") && !line.starts_with("#CXRLE")) {
            const std::string comment = Trimmed(line.substr(2));
            // grove's own lines say what the page shows already.
            if (comment.starts_with("rule ") || comment.starts_with("generation ")) continue;
            if (notes.comments.size() < kMostComments) notes.comments.push_back(comment);
        } else if (line.starts_with("!Name:")) {
            notes.name = Trimmed(line.substr(6));
        } else if (line.starts_with("!Author:")) {
            notes.author = Trimmed(line.substr(8));
        } else if (line[0] == '!' && notes.comments.size() < kMostComments) {
            notes.comments.push_back(Trimmed(line.substr(1)));
        }
    }
    return notes;
}

// The extension of a file name the page sent (".rle", ".mc.gz"), reduced to
// letters and digits: it only chooses the format, never a path.
std::string ExtensionOf(const std::string& fileName) {
    std::string base = fileName.substr(fileName.find_last_of("/\\") + 1);
    for (auto& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto dot = base.rfind('.');
    if (dot == std::string::npos) return "";
    if (base.substr(dot) == ".gz" && dot > 0) {
        const auto before = base.rfind('.', dot - 1);
        if (before != std::string::npos) dot = before;
    }
    std::string extension = base.substr(dot);
    const bool plain = std::all_of(extension.begin(), extension.end(),
                                   [](char c) { return c == '.' || std::isalnum(static_cast<unsigned char>(c)); });
    return plain && extension.size() <= 16 ? extension : "";
}

}  // namespace

// The page's bytes go through the reader the command line uses, from a
// private temporary file whose name carries only the extension, so that
// every format it knows opens here as well.
Placed ViewSession::ReadUpload(std::string_view bytes, const std::string& fileName, PatternNotes* notes,
                               std::string* rule, SparsePattern* sparseOut) const {
    const bool compressed = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
                            static_cast<unsigned char>(bytes[1]) == 0x8b;
    const ScratchDir dir;
    const std::string path = dir.File("upload" + ExtensionOf(fileName));
    {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw ViewError(507, "cannot write the file to a temporary directory");
    }
    Pattern pattern;
    try {
        // The shared reader in its two steps, so that a pattern whose grid
        // (the size its header declares, else its live cells) is too large
        // is refused before a grid is made for it.
        SparsePattern sparse = ParsePatternSource(ReadPatternSource(path));
        const CellRect box = GridPatternBox(sparse);
        if (box.width > kMaxSnapshotSide || box.height > kMaxSnapshotSide ||
            box.width * box.height > config_.snapshotCells) {
            throw ViewError(413, std::string(sparse.frame.Empty() ? "the pattern spreads over " : "the pattern declares ") +
                                     SizeText(box.width, box.height) + " cells, more than the view holds");
        }
        pattern = GridPattern(sparse);
        if (sparseOut != nullptr) *sparseOut = std::move(sparse);
    } catch (const ViewError&) {
        throw;
    } catch (const RleError& e) {
        const std::string what = e.what();
        const auto text = what.find(": ");
        throw ViewError(400, "the file is not valid: line " + std::to_string(e.line()) + ", column " +
                                 std::to_string(e.column()) + ": " +
                                 (text == std::string::npos ? what : what.substr(text + 2)));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        std::string what = e.what();
        if (const auto at = what.find(path); at != std::string::npos) what.replace(at, path.size(), "the file");
        // More than memory allows is the size of the request, not its form.
        if (dynamic_cast<const MemoryBudgetError*>(&e) != nullptr) throw ViewError(413, what);
        throw ViewError(400, "the file cannot be read: " + what);
    }
    if (rule != nullptr) *rule = pattern.rule;
    if (notes != nullptr) {
        // The reader keeps a file's credits whatever its format; a plaintext
        // file's "!" lines are read here.
        std::string credits;
        for (const auto& line : pattern.credits) credits += line + "\n";
        *notes = NotesOf(credits.empty() && !compressed ? bytes : std::string_view(credits));
    }
    return {std::move(pattern.grid), pattern.x, pattern.y, pattern.generation.value_or(0)};
}

std::string ViewSession::LoadPattern(std::string_view bytes, const std::string& fileName) {
    PatternNotes notes;
    std::string fileRule;
    SparsePattern file;
    Placed placed = ReadUpload(bytes, fileName, &notes, &fileRule, &file);
    EngineLock lock(*this);
    auto rule = world_.rule;
    // A pattern saved from another rule brings that rule along, when it is one we found.
    std::string said;
    const auto names = [&](const RuleEntry& entry) {
        return entry.name == fileRule || SameLifeLikeRule(fileRule, entry.equivalentRule);
    };
    if (!fileRule.empty() && !RuleLineNames(fileRule, *rule)) {
        bool found = false;
        for (const auto& entry : rules_) {
            if (!found && names(entry)) {
                rule = Load(entry);
                found = true;
            }
        }
        // A rule string is a rule even when no plug-in has it.
        if (!found && LooksLikeRuleString(fileRule)) {
            try {
                rule = std::make_shared<LoadedRule>(fileRule, std::vector<std::string>{});
                found = true;
            } catch (const std::invalid_argument& e) {
                throw ViewError(400, "the file's rule line: " + std::string(e.what()));
            }
        }
        // So is a rule file's, found by name as run finds it.
        if (!found && !LooksLikeRuleString(fileRule)) {
            if (const auto path = FindRuleFile(fileRule)) {
                try {
                    rule = std::make_shared<LoadedRule>(*path, std::vector<std::string>{});
                    found = true;
                } catch (const std::runtime_error& e) {
                    throw ViewError(400, "the file's rule: " + std::string(e.what()));
                }
            }
        }
        said = found ? "the file names rule " + fileRule + ": switched to " + rule->name
                     : "the file names rule " + fileRule + ", which grove does not have: opened under " +
                           rule->name + " instead";
    }
    Edge edge = edge_;
    int width = config_.width;
    int height = config_.height;
    PlaceUpload(placed, file, *rule, edge, width, height, said);
    CheckStates(placed.cells, rule->setup.stateCount, rule->name);
    World world = Build(std::move(rule), placed, edge);
    Record();
    edge_ = edge;
    config_.width = width;
    config_.height = height;
    start_ = std::move(placed);
    atStart_ = true;
    notes_ = std::move(notes);
    Adopt(std::move(world), false);
    return said;
}

void ViewSession::PlaceUpload(Placed& placed, const SparsePattern& file, const LoadedRule& rule, Edge& edge,
                              int& width, int& height, std::string& said) const {
    if (edge != Edge::Plane) {
        const CellRect extent = world_.engine->Extent();
        width = static_cast<int>(extent.width);
        height = static_cast<int>(extent.height);
    }
    if (!config_.keepEdge) {
        const EdgeChoice choice = StartEdge(config_.algo, rule.traits(), &file);
        edge = choice.edge;
        if (file.bounded && edge != Edge::Plane) {
            const auto [w, h] = std::pair{file.bounded->width, file.bounded->height};
            if (w > kMostGridSide || h > kMostGridSide || w * h > config_.snapshotCells) {
                throw ViewError(413, "the file names a " + SizeText(w, h) + " grid, more than the view holds");
            }
            width = static_cast<int>(w);
            height = static_cast<int>(h);
        } else if (choice.guessed) {
            // A grid at least the pattern's size, as grove run gives it.
            width = std::max(width, placed.cells.width);
            height = std::max(height, placed.cells.height);
            if (static_cast<std::int64_t>(width) * height > config_.snapshotCells) {
                width = placed.cells.width;
                height = placed.cells.height;
            }
            const std::string note = rule.name + " is not known to keep empty space empty, so the pattern runs on a " +
                                     SizeText(width, height) + " torus";
            said = said.empty() ? note : said + "; " + note;
        }
    }
    if (edge == Edge::Plane) return;
    try {
        placed.cells = CentreInGrid(placed.cells, width, height, "in the file");
    } catch (const std::invalid_argument& e) {
        // Only a grid the user keeps can be made larger; a file's own grid is its word.
        throw ViewError(400, std::string(e.what()) + (config_.keepEdge ? " (make the grid larger first)" : ""));
    }
    placed.x = 0;
    placed.y = 0;
}

SavedPattern ViewSession::SavePattern() const {
    // The name and the contents come from one snapshot, though the engine runs on.
    const SessionState state = State();
    const Snapshot& s = *state.snapshot;
    if (!s.complete) throw ViewError(409, "the pattern is too large to save from the view");
    // The file's credits go with it, as grove run keeps them.
    std::string text;
    if (!state.notes.name.empty()) text += "#N " + state.notes.name + "\n";
    if (!state.notes.author.empty()) text += "#O " + state.notes.author + "\n";
    for (const auto& comment : state.notes.comments) text += "#C " + comment + "\n";
    // The rule line as grove run writes it, so that other programs open the file too.
    const StateCounts& counts = s.Counts();
    const bool binary = std::all_of(counts.begin() + 2, counts.end(), [](std::int64_t n) { return n == 0; });
    const std::string ruleLine =
        FileRuleLine(*state.loadedRule, binary) + BoundedGridSuffix(s.edge, s.extent.width, s.extent.height);
    text += RleComments(state.rule, s.generation) + PlacementLine(s.box.x, s.box.y, s.generation) +
            FormatRle(s.cells, ruleLine);
    return {RuleFileStem(state.rule) + "-" + std::to_string(s.generation) + ".rle", std::move(text)};
}

void ViewSession::Reset() {
    EngineLock lock(*this);
    Pause();
    const Placed start = FitToGrid(start_, edge_);
    CheckStates(start.cells, world_.rule->setup.stateCount, world_.rule->name);
    World world = Build(world_.rule, start, edge_);
    Record();
    atStart_ = true;
    Adopt(std::move(world), false);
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
        World world = Build(world_.rule, {snapshot->cells, snapshot->box.x, snapshot->box.y, snapshot->generation},
                            edge_);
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
    CheckStates(start.cells, world_.rule->setup.stateCount, world_.rule->name);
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

ViewSession::Checkpoint ViewSession::Save(std::uint64_t group) const {
    Checkpoint checkpoint;
    checkpoint.cells = Current();
    checkpoint.start = start_;
    checkpoint.atStart = atStart_;
    checkpoint.rule = world_.rule;
    checkpoint.edge = edge_;
    checkpoint.width = config_.width;
    checkpoint.height = config_.height;
    checkpoint.group = group;
    return checkpoint;
}

void ViewSession::Record(std::uint64_t group) {
    CancelStepping();
    if (group != 0 && !undo_.empty() && undo_.back().group == group && redo_.empty()) return;
    redo_.clear();
    try {
        undo_.push_back(Save(group));
    } catch (const ViewError&) {
        // Too large to copy: this change cannot be undone, nor those before it.
        undo_.clear();
        return;
    }
    std::size_t bytes = 0;
    for (const auto& c : undo_) bytes += c.Bytes();
    while (undo_.size() > 1 && bytes > config_.historyBytes) {
        bytes -= undo_.front().Bytes();
        undo_.pop_front();
    }
}

void ViewSession::Restore(Checkpoint checkpoint) {
    CheckStates(checkpoint.cells.cells, checkpoint.rule->setup.stateCount, checkpoint.rule->name);
    World world = Build(checkpoint.rule, checkpoint.cells, checkpoint.edge);
    edge_ = checkpoint.edge;
    start_ = std::move(checkpoint.start);
    atStart_ = checkpoint.atStart;
    config_.width = checkpoint.width;
    config_.height = checkpoint.height;
    Adopt(std::move(world), false);
}

void ViewSession::Undo() {
    EngineLock lock(*this);
    Pause();
    if (undo_.empty()) throw ViewError(409, "nothing to undo");
    Checkpoint now = Save(0);
    Restore(std::move(undo_.back()));
    undo_.pop_back();
    redo_.push_back(std::move(now));
    Publish(false);
}

void ViewSession::Redo() {
    EngineLock lock(*this);
    Pause();
    if (redo_.empty()) throw ViewError(409, "nothing to redo");
    Checkpoint now = Save(0);
    Restore(std::move(redo_.back()));
    redo_.pop_back();
    undo_.push_back(std::move(now));
    Publish(false);
}

void ViewSession::CancelStepping() {
    bool stepping = false;
    {
        const std::lock_guard control(controlMutex_);
        stepping = run_.until >= 0;
    }
    if (stepping) Pause();
}

// Drawn before the first step, the cells belong to the start: Reset keeps them.
void ViewSession::CellsChanged() {
    if (atStart_) {
        try {
            start_ = Current();
        } catch (const ViewError&) {
            atStart_ = false;
        }
    }
    Publish(false);
}

namespace {

// A rectangle's cells turned or mirrored; clockwise turns (x, y) to (h-1-y, x).
Grid Transformed(const Grid& in, RectEdit::Op op) {
    const bool turns = op == RectEdit::Op::RotateClockwise || op == RectEdit::Op::RotateAnticlockwise;
    Grid out(turns ? in.height : in.width, turns ? in.width : in.height);
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            int tx = x;
            int ty = y;
            switch (op) {
                case RectEdit::Op::RotateClockwise: tx = in.height - 1 - y; ty = x; break;
                case RectEdit::Op::RotateAnticlockwise: tx = y; ty = in.width - 1 - x; break;
                case RectEdit::Op::FlipLeftRight: tx = in.width - 1 - x; break;
                case RectEdit::Op::FlipTopBottom: ty = in.height - 1 - y; break;
                default: break;
            }
            out.at(tx, ty) = in.at(x, y);
        }
    }
    return out;
}

}  // namespace

CellRect ViewSession::EditRect(const RectEdit& edit) {
    const CellRect& r = edit.rect;
    if (r.Empty()) throw ViewError(400, "the selection is empty");
    if (r.width > kMaxSnapshotSide || r.height > kMaxSnapshotSide || r.width * r.height > config_.snapshotCells) {
        throw ViewError(413, "the selection covers " + SizeText(r.width, r.height) + " cells, more than the view edits at once");
    }
    if (edit.op == RectEdit::Op::Fill && (!std::isfinite(edit.density) || edit.density < 0 || edit.density > 1)) {
        throw ViewError(400, "density must lie in 0..1");
    }
    EngineLock lock(*this);
    Stepper& engine = *world_.engine;
    if (edit.op == RectEdit::Op::Fill && (edit.state < 1 || edit.state >= world_.rule->setup.stateCount)) {
        throw ViewError(400, "state " + std::to_string(edit.state) + " is outside 1.." +
                                 std::to_string(world_.rule->setup.stateCount - 1));
    }
    Record();
    Grid cells(static_cast<int>(r.width), static_cast<int>(r.height));
    engine.Read(r, cells.cells.data());
    CellRect placed = r;
    if (edit.op == RectEdit::Op::Clear) {
        std::fill(cells.cells.begin(), cells.cells.end(), 0);
    } else if (edit.op == RectEdit::Op::Fill) {
        std::mt19937_64 random(edit.seed);
        std::uniform_real_distribution<double> uniform(0, 1);
        for (auto& c : cells.cells) c = uniform(random) < edit.density ? static_cast<std::uint8_t>(edit.state) : 0;
    } else {
        for (std::int64_t y = 0; y < r.height; ++y) {
            for (std::int64_t x = 0; x < r.width; ++x) engine.Set(r.x + x, r.y + y, 0);
        }
        cells = Transformed(cells, edit.op);
        // Turned about the rectangle's centre.
        placed = {r.x + (r.width - cells.width) / 2, r.y + (r.height - cells.height) / 2, cells.width, cells.height};
    }
    for (std::int64_t y = 0; y < placed.height; ++y) {
        for (std::int64_t x = 0; x < placed.width; ++x) {
            engine.Set(placed.x + x, placed.y + y,
                       cells.cells[static_cast<std::size_t>(y * placed.width + x)]);
        }
    }
    CellsChanged();
    return placed;
}

PatternNotes ViewSession::Paste(std::string_view bytes, const std::string& fileName, std::int64_t x, std::int64_t y) {
    PatternNotes notes;
    const Placed pattern = ReadUpload(bytes, fileName, &notes, nullptr);
    EngineLock lock(*this);
    CheckStates(pattern.cells, world_.rule->setup.stateCount, world_.rule->name);
    Record();
    Stepper& engine = *world_.engine;
    const Grid& g = pattern.cells;
    for (int py = 0; py < g.height; ++py) {
        for (int px = 0; px < g.width; ++px) {
            if (const std::uint8_t state = g.at(px, py)) engine.Set(x + px, y + py, state);
        }
    }
    CellsChanged();
    return notes;
}

std::string ViewSession::Copy(const CellRect& r) {
    if (r.Empty()) throw ViewError(400, "the selection is empty");
    if (r.width > kMaxSnapshotSide || r.height > kMaxSnapshotSide || r.width * r.height > config_.snapshotCells) {
        throw ViewError(413, "the selection covers " + SizeText(r.width, r.height) + " cells, too many to copy");
    }
    Grid cells(static_cast<int>(r.width), static_cast<int>(r.height));
    std::shared_ptr<const LoadedRule> rule;
    {
        EngineLock lock(*this);
        world_.engine->Read(r, cells.cells.data());
        rule = world_.rule;
    }
    return FormatRle(cells, FileRuleLine(*rule, !FirstStrayCell(cells, 2)));
}

void ViewSession::Resize(int width, int height, bool empty) {
    if (width < 1 || height < 1 || width > kMostGridSide || height > kMostGridSide ||
        static_cast<std::int64_t>(width) * height > config_.snapshotCells) {
        throw ViewError(400, "the grid must be 1..32768 cells a side and at most " +
                                 std::to_string(config_.snapshotCells) + " cells");
    }
    EngineLock lock(*this);
    if (edge_ == Edge::Plane) throw ViewError(409, "the plane has no size: choose the torus or empty edge first");
    const Placed now = Current();
    Placed resized{Grid(width, height), 0, 0, now.generation};
    if (empty) {
        resized.generation = 0;
    } else {
        Place(now.cells, resized.cells, static_cast<int>(now.x), static_cast<int>(now.y));
    }
    World world = Build(world_.rule, resized, edge_);
    Record();
    config_.width = width;
    config_.height = height;
    if (empty) {
        atStart_ = true;
        notes_ = {};
    }
    if (atStart_) start_ = resized;
    Adopt(std::move(world), false);
}

std::shared_ptr<LoadedRule> ViewSession::RuleNow() {
    EngineLock lock(*this);
    return world_.rule;
}

std::unique_ptr<Stepper> ViewSession::CopyShown(const std::shared_ptr<LoadedRule>& rule, ThreadPool& pool) const {
    const auto snapshot = State().snapshot;
    if (!snapshot->complete) throw ViewError(409, "the pattern is too large to run a copy of");
    try {
        return MakeStepper(config_.algo, RefOf(*rule),
                           {&snapshot->cells, snapshot->box.x, snapshot->box.y, snapshot->generation}, snapshot->edge,
                           pool);
    } catch (const std::invalid_argument& e) {
        throw ViewError(400, e.what());
    }
}

Identity ViewSession::IdentifyShown(const IdentifyLimits& limits) {
    if (identifying_.exchange(true)) throw ViewError(409, "an identification is already running");
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done{identifying_};
    const auto rule = RuleNow();
    ThreadPool pool(1);
    std::unique_ptr<Stepper> engine;
    if (State().snapshot->complete) {
        engine = CopyShown(rule, pool);
    } else {
        // Too spread for a snapshot (a gun's stream): the engine's own live cells, however far apart.
        EngineLock lock(*this);
        const SparsePattern cells = world_.engine->ToPattern();
        StepperStart start;
        start.pattern = &cells;
        start.generation = world_.engine->Generation();
        engine = MakeStepper(config_.algo, RefOf(*rule), start, world_.engine->edge(), pool);
    }
    cancelIdentify_ = false;
    IdentifyLimits cancellable = limits;
    cancellable.cancelled = &cancelIdentify_;
    Identity identity = Identify(*engine, RefOf(*rule), cancellable);
    if (rule->traits().readsGeneration) {
        identity.note = rule->name + " reads the generation number, so cells that repeat need not repeat again";
    }
    return identity;
}

}  // namespace grove
