#include "view/session.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/rule_ref.h"
#include "formats/rle.h"
#include "rule/manifest.h"
#include "rule/plugin.h"
#include "rule/plugin_search.h"
#include "run/soup.h"

namespace grove {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

RuleEntry EntryOf(const std::string& name, const std::string& pluginPath) {
    try {
        const Manifest manifest = ReadManifest(pluginPath);
        return {name, pluginPath, manifest.description, manifest.start};
    } catch (const std::exception&) {
        return {name, pluginPath, "", DefaultStart{}};
    }
}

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
        pool = std::make_unique<ThreadPool>(threads);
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
    rules_.push_back({rule->name, rule->plugin.path(), rule->manifest.description, rule->manifest.start});
    std::sort(rules_.begin(), rules_.end(), [](const RuleEntry& a, const RuleEntry& b) { return a.name < b.name; });

    CheckStates(start_.cells, rule->setup.stateCount, rule->name);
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
    const auto most = std::max_element(cells.cells.begin(), cells.cells.end());
    if (most != cells.cells.end() && *most >= stateCount) {
        throw ViewError(400, "the cells hold state " + std::to_string(*most) + ", but " + ruleName + " has only " +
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
        state_.stateCount = std::clamp(world_.rule->setup.stateCount, 1, 256);
        state_.cellsPerSecond = cellsPerSecond_;
        state_.historyDepth = history_.size();
        state_.oldestGeneration = history_.empty() ? state_.snapshot->generation : history_.front()->generation;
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
    }
    {
        const std::lock_guard lock(stateMutex_);
        state_.run.running = false;
    }
    control_.notify_all();
}

std::int64_t ViewSession::AdvanceLocked(std::int64_t n, double seconds) {
    Stepper& engine = *world_.engine;
    const std::int64_t first = engine.Generation();
    const auto began = Clock::now();
    std::int64_t chunk = 1;
    std::int64_t done = 0;
    while (done < n) {
        const auto chunkBegan = Clock::now();
        const auto error = engine.Advance(std::min(chunk, n - done));
        done = engine.Generation() - first;
        if (error) {
            Pause();
            const std::lock_guard lock(stateMutex_);
            state_.error = world_.rule->name + ": " + error->Message();
            break;
        }
        if (SecondsSince(began) >= seconds) break;
        if (SecondsSince(chunkBegan) < seconds / 8) chunk *= 2;
    }
    const double elapsed = SecondsSince(began);
    if (done > 0 && elapsed > 0) {
        const CellRect box = engine.edge() == Edge::Plane ? engine.LiveBounds() : engine.Extent();
        const double rate = static_cast<double>(box.width) * static_cast<double>(box.height) *
                            static_cast<double>(done) / elapsed;
        cellsPerSecond_ = cellsPerSecond_ > 0 ? 0.8 * cellsPerSecond_ + 0.2 * rate : rate;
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
    {
        const std::lock_guard control(controlMutex_);
        run_ = settings;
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

void ViewSession::RunnerLoop() {
    LowerThisThread();
    auto next = Clock::now();
    std::int64_t owed = 0;  // generations of the current frame not run yet
    std::unique_lock control(controlMutex_);
    for (;;) {
        if (!run_.running) owed = 0;
        control_.wait(control, [&] { return stopping_ || (run_.running && waiting_ == 0); });
        if (stopping_) return;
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
        control.unlock();
        {
            const std::lock_guard engine(engineMutex_);
            owed -= AdvanceLocked(owed, 0.1);
            Publish(true);
        }
        control.lock();
    }
}

void ViewSession::SetCells(const std::vector<CellEdit>& edits) {
    EngineLock lock(*this);
    const int stateCount = world_.rule->setup.stateCount;
    const CellRect extent = world_.engine->Extent();
    for (const auto& e : edits) {
        if (e.state < 0 || e.state >= stateCount) {
            throw ViewError(400, "state " + std::to_string(e.state) + " is outside 0.." +
                                     std::to_string(stateCount - 1));
        }
        if (edge_ != Edge::Plane && Intersect({e.x, e.y, 1, 1}, extent).Empty()) {
            throw ViewError(400, "cell (" + std::to_string(e.x) + ", " + std::to_string(e.y) + ") lies outside the " +
                                     SizeText(extent.width, extent.height) + " grid");
        }
    }
    for (const auto& e : edits) world_.engine->Set(e.x, e.y, static_cast<std::uint8_t>(e.state));
    Publish(false);
}

void ViewSession::ChangeRule(const std::string& name) {
    const RuleEntry& entry = FindRule(name);
    EngineLock lock(*this);
    auto rule = Load(entry);
    const Placed cells = Current();
    CheckStates(cells.cells, rule->setup.stateCount, rule->name);
    Adopt(Build(std::move(rule), cells, edge_), true);
}

void ViewSession::ChangeEdge(Edge edge) {
    EngineLock lock(*this);
    if (edge == edge_) return;
    const Placed cells = FitToGrid(Current(), edge);
    Adopt(Build(world_.rule, cells, edge), false);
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
    Adopt(Build(world_.rule, soup, edge_), false);
    start_ = std::move(soup);
}

namespace {

// The x and y of an RLE header, read before the cells are allocated; zero when absent.
std::pair<std::int64_t, std::int64_t> DeclaredSize(std::string_view rle) {
    std::int64_t size[2] = {0, 0};
    std::size_t at = 0;
    while (at < rle.size() && rle[at] == '#') {
        const auto end = rle.find('\n', at);
        at = end == std::string_view::npos ? rle.size() : end + 1;
    }
    const std::string_view header = rle.substr(at, rle.find('\n', at) - at);
    for (int i = 0; i < 2; ++i) {
        const auto key = header.find(i == 0 ? 'x' : 'y');
        const auto equals = key == std::string_view::npos ? key : header.find('=', key);
        if (equals == std::string_view::npos) continue;
        std::size_t digit = header.find_first_not_of(' ', equals + 1);
        while (digit < header.size() && header[digit] >= '0' && header[digit] <= '9' && size[i] < (1 << 30)) {
            size[i] = size[i] * 10 + (header[digit++] - '0');
        }
    }
    return {size[0], size[1]};
}

}  // namespace

void ViewSession::LoadPattern(std::string_view rle) {
    const auto [declaredWidth, declaredHeight] = DeclaredSize(rle);
    if (declaredWidth * declaredHeight > config_.snapshotCells) {
        throw ViewError(413, "the pattern declares " + SizeText(declaredWidth, declaredHeight) +
                                 " cells, more than the view holds");
    }
    Pattern pattern;
    try {
        pattern = ParseRle(rle, "upload");
    } catch (const RleError& e) {
        const std::string what = e.what();
        const auto text = what.find(": ");
        throw ViewError(400, "the file is not valid RLE: line " + std::to_string(e.line()) + ", column " +
                                 std::to_string(e.column()) + ": " +
                                 (text == std::string::npos ? what : what.substr(text + 2)));
    }
    EngineLock lock(*this);
    auto rule = world_.rule;
    // A pattern saved from another rule brings that rule along, when it is one we found.
    if (!pattern.rule.empty() && pattern.rule != rule->name) {
        for (const auto& entry : rules_) {
            if (entry.name == pattern.rule) rule = Load(entry);
        }
    }
    Placed placed{std::move(pattern.grid), pattern.x, pattern.y, pattern.generation.value_or(0)};
    if (edge_ != Edge::Plane) {
        const CellRect extent = world_.engine->Extent();
        try {
            placed.cells = CentreInGrid(placed.cells, static_cast<int>(extent.width), static_cast<int>(extent.height),
                                        "in the file");
        } catch (const std::invalid_argument& e) {
            throw ViewError(400, std::string(e.what()) + " (start grove view with a larger --size)");
        }
        placed.x = 0;
        placed.y = 0;
    }
    CheckStates(placed.cells, rule->setup.stateCount, rule->name);
    Adopt(Build(std::move(rule), placed, edge_), false);
    start_ = std::move(placed);
}

std::string ViewSession::SavePattern() const {
    const SessionState state = State();
    const Snapshot& s = *state.snapshot;
    if (!s.complete) throw ViewError(409, "the pattern is too large to save from the view");
    return PlacementLine(s.box.x, s.box.y, s.generation) + FormatRle(s.cells, state.rule);
}

void ViewSession::Reset() {
    EngineLock lock(*this);
    Pause();
    const Placed start = FitToGrid(start_, edge_);
    CheckStates(start.cells, world_.rule->setup.stateCount, world_.rule->name);
    Adopt(Build(world_.rule, start, edge_), false);
}

std::int64_t ViewSession::Back() {
    EngineLock lock(*this);
    Pause();
    if (history_.empty()) throw ViewError(409, "no earlier generation is kept");
    const auto snapshot = history_.back();
    const Placed cells{snapshot->cells, snapshot->box.x, snapshot->box.y, snapshot->generation};
    World world = Build(world_.rule, cells, edge_);
    history_.pop_back();
    historyBytes_ -= snapshot->Bytes();
    Adopt(std::move(world), true);
    return snapshot->generation;
}

Identity ViewSession::IdentifyShown(const IdentifyLimits& limits) {
    if (identifying_.exchange(true)) throw ViewError(409, "an identification is already running");
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done{identifying_};
    std::shared_ptr<LoadedRule> rule;
    {
        EngineLock lock(*this);
        rule = world_.rule;
    }
    const auto snapshot = State().snapshot;
    if (!snapshot->complete) throw ViewError(409, "the pattern is too large to identify");
    ThreadPool pool(1);
    std::unique_ptr<Stepper> engine;
    try {
        engine = MakeStepper(config_.algo, RefOf(*rule),
                             {&snapshot->cells, snapshot->box.x, snapshot->box.y, snapshot->generation},
                             snapshot->edge, pool);
    } catch (const std::invalid_argument& e) {
        throw ViewError(400, e.what());
    }
    Identity identity = Identify(*engine, limits);
    if (rule->traits().readsGeneration) {
        identity.note = rule->name + " reads the generation number, so cells that repeat need not repeat again";
    }
    return identity;
}

}  // namespace grove
