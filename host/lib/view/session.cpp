// The session's world: the rule, the edge and the grid an engine runs on,
// built from placed cells; changing any of them builds a new engine from
// the cells shown. The runner, edits and undo, and files live beside it.
#include "view/session.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

#include "engine/rule_ref.h"
#include "rule/manifest.h"
#include "rule/plugin.h"
#include "rule/plugin_search.h"
#include "rule/rule_cache.h"
#include "rule/rule_file_search.h"
#include "run/soup.h"
#include "view/session_internal.h"

namespace grove {
namespace {

// A plug-in whose manifest cannot be read still gets an entry, with an empty description and
// default start, so one bad file does not stop the list from being built. Choosing it goes through
// Load, where a failure to load becomes a ViewError.
RuleEntry EntryOf(const std::string& name, const std::string& pluginPath) {
    try {
        const Manifest manifest = ReadManifest(pluginPath);
        return {name, pluginPath, manifest.description, manifest.start, manifest.looks, manifest.equivalentRule};
    } catch (const std::exception&) {
        return {name, pluginPath, "", DefaultStart{}, {}, ""};
    }
}

// A rule file's entry, with what its manifest would be once loaded; one that
// cannot be read is listed with the reason, which choosing it reports.
RuleEntry RuleFileEntry(const FoundRuleFile& found) {
    try {
        const RuleFile file = ParseRuleFileCached(ReadRuleFileText(found.path), found.path, RuleFileKindOf(found.path));
        const Manifest manifest = RuleFileManifest(file, found.name);
        return {found.name, found.path, manifest.description, manifest.start, manifest.looks, manifest.equivalentRule};
    } catch (const std::exception& e) {
        return {found.name, found.path, e.what(), DefaultStart{}, {}, ""};
    }
}

// Threads inherit the nice value of the thread that makes them.
std::unique_ptr<ThreadPool> LowPriorityPool(int threads) {
    std::unique_ptr<ThreadPool> pool;
    // The helper thread lowers itself first and only then makes the pool, so the workers start out
    // at low priority while the calling thread keeps its own. The join must come before the
    // return: the lambda writes the local pool by reference.
    std::thread([&] {
        LowerThisThread();
        pool = std::make_unique<ThreadPool>(threads, ThreadPool::Start::kNow);
    }).join();
    return pool;
}

// The highest state among the cells, found without a grid of their box.
int HighestState(const Placed& placed) {
    int highest = 0;
    if (!placed.pattern) {
        for (const auto c : placed.cells.cells) highest = std::max<int>(highest, c);
        return highest;
    }
    // Only the parts of level 1 nodes are compared as states; nodes of other levels are passed
    // over. The loop visits the stored nodes once, so its cost follows the tree's size and not the
    // area it spans. With no cells at all the result is 0.
    if (const CellTree* tree = placed.pattern->TreeOrNull()) {
        for (const CellTree::Node& node : tree->nodes) {
            if (node.level != 1) continue;
            for (const auto part : node.part) highest = std::max(highest, static_cast<int>(part));
        }
        return highest;
    }
    for (const CellRun& run : placed.pattern->Runs()) highest = std::max<int>(highest, run.state);
    return highest;
}

}  // namespace

// The result borrows from placed: it holds a raw pointer to the pattern or to the grid inside it.
// The Placed must therefore outlive the StepperStart, so never build one from a temporary and keep
// it. With a pattern, x and y are left alone, as its cells carry their own coordinates.
StepperStart StartOf(const Placed& placed) {
    StepperStart start;
    if (placed.pattern) {
        start.pattern = placed.pattern.get();
    } else {
        start.grid = &placed.cells;
        start.x = placed.x;
        start.y = placed.y;
    }
    start.generation = placed.generation;
    return start;
}

// The plane's cells as a snapshot holds them, for an engine to start from.
Placed PlacedOf(const Snapshot& snapshot) {
    // The pattern is shared with the snapshot, while a bounded grid's cells are copied.
    if (snapshot.pattern) return {Grid{}, 0, 0, snapshot.generation, snapshot.pattern};
    return {snapshot.cells, snapshot.box.x, snapshot.box.y, snapshot.generation, nullptr};
}

std::size_t Placed::Bytes() const { return cells.cells.size() + (pattern ? PatternBytes(*pattern) : 0); }

// The initializers after config_ read the member, because the parameter has been moved from by
// then. This relies on config_ being declared before pool_, edge_ and start_ in the class.
ViewSession::ViewSession(SessionConfig config)
    : config_(std::move(config)),
      pool_(LowPriorityPool(std::max(1, config_.threads))),
      edge_(config_.edge),
      start_(config_.start) {
    for (const auto& file : ListPlugins(config_.pluginDirs)) {
        rules_.push_back(EntryOf(file.name, file.path));
    }
    // Then the rule files, where no plug-in has the name: as a name on the command line finds them.
    for (const FoundRuleFile& file : ListRuleFiles()) {
        if (std::none_of(rules_.begin(), rules_.end(), [&](const RuleEntry& e) { return e.name == file.name; })) {
            rules_.push_back(RuleFileEntry(file));
        }
    }
    auto rule = std::make_shared<LoadedRule>(config_.rule, config_.pluginDirs, config_.traits);
    // A plug-in named by path on the command line joins the list under its name.
    std::erase_if(rules_, [&](const RuleEntry& e) { return e.name == rule->name; });
    rules_.push_back({rule->name, rule->source(), rule->manifest.description, rule->manifest.start,
                      rule->manifest.looks, rule->manifest.equivalentRule});
    std::sort(rules_.begin(), rules_.end(), [](const RuleEntry& a, const RuleEntry& b) { return a.name < b.name; });

    // Checked before an engine is built, so a start with too high a state is reported by state and
    // rule name.
    CheckStates(start_, rule->setup.stateCount, rule->name);
    // Tells a page that the server it talks to is a new one since it loaded.
    std::random_device entropy;
    state_.session = std::to_string(entropy()) + "-" + std::to_string(entropy());
    // Build may return another LoadedRule than the one passed in, for a rule that takes its plane
    // form, so the rule is taken from the result together with its engine.
    World world = Build(rule, start_, edge_);
    world_.engine = std::move(world.engine);
    world_.rule = std::move(world.rule);
    Publish(false);
    // The runner starts last, when the world is built and a first state published. Everything
    // above runs without the engine lock for that reason; any set-up added after this line would
    // need it.
    runner_ = std::thread(&ViewSession::RunnerLoop, this);
}

ViewSession::~ViewSession() {
    {
        // The flag is set under the mutex so that a thread which has tested it but is not yet
        // asleep on the condition cannot miss the wake-up. The join has to finish before the
        // members go, since the runner uses them and destroying a joinable std::thread ends the
        // program.
        const std::lock_guard control(controlMutex_);
        stopping_ = true;
    }
    control_.notify_all();
    runner_.join();
}

SessionState ViewSession::State() const {
    // Only stateMutex_ is taken, so a reader does not wait for a generation to finish. The copy
    // shares the snapshot, which stays valid for the caller after a newer one is published.
    const std::lock_guard lock(stateMutex_);
    return state_;
}

SessionState ViewSession::WaitForChange(std::uint64_t version, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(stateMutex_);
    // Tests for a different version, not a higher one: a page that still holds version 40 from an
    // earlier run of the server gets its answer at once when this one is at 3. After a timeout the
    // version is unchanged, which is how the caller can tell.
    stateChanged_.wait_for(lock, timeout, [&] { return state_.version != version; });
    return state_;
}

void ViewSession::Sample(const Snapshot& snapshot, const ViewRect& view, std::uint8_t* pixels) {
    // A complete snapshot is sampled without the engine lock. Otherwise the cells come from the
    // engine as it stands once the lock is taken, which may be a later generation than the
    // snapshot's.
    if (snapshot.complete) return SampleView(snapshot, view, pixels);
    EngineLock lock(*this);
    SampleView(*world_.engine, view, config_.snapshotCells, pixels);
}

// Returns a reference into rules_, so it is good only as long as that vector is not changed.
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

// States run from 0 to stateCount - 1, so a highest state of 2 is refused for a rule of 2 states
// and accepted for one of 3. Callers run this before Build, while the old world is still in place.
void ViewSession::CheckStates(const Placed& cells, int stateCount, const std::string& ruleName) const {
    if (const int highest = HighestState(cells); highest >= stateCount) {
        throw ViewError(400, "the cells hold state " + std::to_string(highest) + ", but " + ruleName + " has only " +
                                 std::to_string(stateCount) + " states");
    }
}

// Makes a world without touching the current one, so a caller can let an exception pass and still
// have its old engine. The rule in the result may differ from the argument.
ViewSession::World ViewSession::Build(std::shared_ptr<LoadedRule> rule, const Placed& cells, Edge edge) {
    World world;
    // The inPlaneForm test keeps a rule already converted from being converted again when
    // world_.rule is passed back in. A fresh LoadedRule is made because TakePlaneForm alters the
    // object, and checkpoints and published states may share the old one.
    if (edge == Edge::Plane && rule->PlaneFormTraits() && !rule->inPlaneForm) {
        // A rule with birth on 0 runs on the plane in its plane form; the rule others hold stays as named.
        rule = std::make_shared<LoadedRule>(rule->name, std::vector<std::string>{});
        rule->TakePlaneForm();
    }
    try {
        world.engine = MakeStepper(config_.algo, RefOf(*rule), StartOf(cells), edge, *pool_);
    } catch (const std::invalid_argument& e) {
        throw ViewError(400, rule->name + ": " + e.what());
    }
    world.rule = std::move(rule);
    return world;
}

// Needs the engine lock. The plane is copied as a sparse pattern without a size limit here; a
// bounded grid past the budget throws, which Record catches to give up undo and other callers pass
// on to the page.
Placed ViewSession::Current() const {
    const Stepper& engine = *world_.engine;
    if (engine.edge() == Edge::Plane) {
        return {Grid{}, 0, 0, engine.Generation(), std::make_shared<const SparsePattern>(engine.ToPattern())};
    }
    const CellRect box = engine.Extent();
    // The sides are tested before the product, so the multiplication is reached only with sides
    // within the limit, and the casts to int below rely on the same test.
    if (box.width > kMaxSnapshotSide || box.height > kMaxSnapshotSide ||
        box.width * box.height > config_.snapshotCells) {
        throw ViewError(409, "the pattern spreads over " + SizeText(box.width, box.height) +
                                 " cells, too many to copy into another engine");
    }
    Placed placed{Grid(static_cast<int>(box.width), static_cast<int>(box.height)), box.x, box.y,
                  engine.Generation(), nullptr};
    if (!box.Empty()) engine.Read(box, placed.cells.cells.data());
    return placed;
}

// Cells from the plane onto the bounded grid: where they are when they fit
// there, else centred, else refused.
Placed ViewSession::FitToGrid(const Placed& cells, Edge edge) const {
    if (edge == Edge::Plane) return cells;
    const int width = config_.width;
    const int height = config_.height;
    // A grid already of the right size at the origin is passed through whole. Anything else is cut
    // down to its live cells and placed anew.
    if (!cells.pattern && cells.x == 0 && cells.y == 0 && cells.cells.width == width && cells.cells.height == height) {
        return cells;
    }
    CellRect live;
    if (cells.pattern) {
        live = cells.pattern->LiveBox();
    } else {
        const Bounds b = LiveBounds(cells.cells);
        // LiveBounds counts from the grid's own corner, so the grid's position is added to get
        // coordinates comparable with the pattern's. The crop below subtracts it again.
        live = {cells.x + b.x, cells.y + b.y, b.width, b.height};
    }
    if (live.width > width || live.height > height) {
        throw ViewError(400, "the pattern is " + SizeText(live.width, live.height) + ", larger than the " +
                                 SizeText(width, height) + " grid (start grove view with a larger --size)");
    }
    // The live cells alone, which fit the grid: never a grid of a far-flung box.
    const Grid liveCells = cells.pattern ? cells.pattern->ToGrid(live)
                                         : Crop(cells.cells, {static_cast<int>(live.x - cells.x),
                                                              static_cast<int>(live.y - cells.y),
                                                              static_cast<int>(live.width), static_cast<int>(live.height)});
    Placed placed{Grid(width, height), 0, 0, cells.generation, nullptr};
    // Both axes must fit for the cells to stay put; if either sticks out, both are centred. On a
    // 256 x 256 grid, live cells 10 wide at x = -5 do not fit and move to x = (256 - 10) / 2 =
    // 123.
    const bool fits = live.x >= 0 && live.y >= 0 && live.x + live.width <= width && live.y + live.height <= height;
    Place(liveCells, placed.cells, fits ? static_cast<int>(live.x) : (width - static_cast<int>(live.width)) / 2,
          fits ? static_cast<int>(live.y) : (height - static_cast<int>(live.height)) / 2);
    return placed;
}

// The last step of a change, called with the engine lock held and after everything that may refuse
// the change: the old engine is gone after the first assignment.
void ViewSession::Adopt(World world, bool keepHistory) {
    // The old engine goes before the plug-in it calls.
    world_.engine = std::move(world.engine);
    world_.rule = std::move(world.rule);
    // ChangeRule keeps the history because the cells and the generation carry over. Callers that
    // swap the grid or the start drop it, since its generations no longer lead to what is shown.
    if (!keepHistory) {
        history_.clear();
        historyBytes_ = 0;
    }
    // The measured rate belonged to the old engine.
    cellsPerSecond_ = 0;
    {
        const std::lock_guard lock(stateMutex_);
        state_.error.clear();
    }
    Publish(false);
}

void ViewSession::ChangeRule(const std::string& name) {
    // A rule string typed in is a rule whether or not the list has it.
    const bool listed = std::any_of(rules_.begin(), rules_.end(), [&](const RuleEntry& e) { return e.name == name; });
    // For a typed rule string the name serves as the path too. A listed name takes its entry from
    // the list, and an unlisted name that does not look like a rule string ends in FindRule's
    // error.
    RuleEntry entry{name, name, "", DefaultStart{}, {}, ""};
    if (listed || !LooksLikeRuleString(name)) entry = FindRule(name);
    EngineLock lock(*this);
    auto rule = Load(entry);
    const Placed cells = Current();
    CheckStates(cells, rule->setup.stateCount, rule->name);
    World world = Build(std::move(rule), cells, edge_);
    // Record comes after all that can refuse the change, because it stops stepping and clears
    // redo, and before Adopt, because it saves the world being replaced. The other changes here
    // keep this order too.
    Record();
    Adopt(std::move(world), true);
}

void ViewSession::ChangeEdge(Edge edge) {
    EngineLock lock(*this);
    // Choosing the edge already in use leaves undo, redo and history untouched.
    if (edge == edge_) return;
    const Placed cells = FitToGrid(Current(), edge);
    World world = Build(world_.rule, cells, edge);
    Record();
    Adopt(std::move(world), false);
    edge_ = edge;
}

void ViewSession::Soup(double density, const std::string& states, std::uint64_t seed) {
    // The finite test is needed for NaN, which compares false with both bounds and would otherwise
    // pass.
    if (!std::isfinite(density) || density < 0 || density > 1) throw ViewError(400, "density must lie in 0..1");
    std::vector<int> stateSet;
    try {
        stateSet = ParseStateSet(states);
    } catch (const std::exception& e) {
        throw ViewError(400, std::string("states: ") + e.what());
    }
    EngineLock lock(*this);
    // On a bounded edge the soup fills the engine's whole grid; on the plane it takes the
    // configured width and height, with its corner at the origin.
    const CellRect extent = world_.engine->Extent();
    const bool bounded = edge_ != Edge::Plane;
    Placed soup{MakeSoup(bounded ? static_cast<int>(extent.width) : config_.width,
                         bounded ? static_cast<int>(extent.height) : config_.height, density, stateSet, seed),
                0, 0, 0, nullptr};
    CheckStates(soup, world_.rule->setup.stateCount, world_.rule->name);
    World world = Build(world_.rule, soup, edge_);
    Record();
    // Replaced only after Record, whose checkpoint must hold the old start. The notes go as well,
    // since they describe a file whose cells are no longer shown.
    start_ = std::move(soup);
    atStart_ = true;
    notes_ = {};
    Adopt(std::move(world), false);
}

void ViewSession::Reset() {
    EngineLock lock(*this);
    Pause();
    // The start may date from another edge, grid size or rule, so it is fitted and its states
    // checked again here. start_ itself stays as it was.
    const Placed start = FitToGrid(start_, edge_);
    CheckStates(start, world_.rule->setup.stateCount, world_.rule->name);
    World world = Build(world_.rule, start, edge_);
    Record();
    atStart_ = true;
    Adopt(std::move(world), false);
}

void ViewSession::Resize(int width, int height, bool empty) {
    // One side is widened before multiplying. With the default budget of 64 << 20 = 67108864
    // cells, 8192 x 8192 is just allowed, and so is 32768 x 2048.
    if (width < 1 || height < 1 || width > kMostGridSide || height > kMostGridSide ||
        static_cast<std::int64_t>(width) * height > config_.snapshotCells) {
        throw ViewError(400, "the grid must be 1..32768 cells a side and at most " +
                                 std::to_string(config_.snapshotCells) + " cells");
    }
    EngineLock lock(*this);
    if (edge_ == Edge::Plane) throw ViewError(409, "the plane has no size: choose the torus or empty edge first");
    const Placed now = Current();
    Placed resized{Grid(width, height), 0, 0, now.generation, nullptr};
    if (empty) {
        resized.generation = 0;
    } else {
        Place(now.cells, resized.cells, static_cast<int>(now.x), static_cast<int>(now.y));
    }
    World world = Build(world_.rule, resized, edge_);
    Record();
    // Written after Record, so that undo brings back the old size.
    config_.width = width;
    config_.height = height;
    if (empty) {
        atStart_ = true;
        notes_ = {};
    }
    // Before the first step the resized grid becomes the start, so Reset returns to it. Later on,
    // the older start is kept and Reset fits it to the new size.
    if (atStart_) start_ = resized;
    Adopt(std::move(world), false);
}

// The lock covers only the copy of the pointer; the caller's share keeps the rule loaded even if
// the view changes to another one meanwhile.
std::shared_ptr<LoadedRule> ViewSession::RuleNow() {
    EngineLock lock(*this);
    return world_.rule;
}

std::unique_ptr<Stepper> ViewSession::CopyShown(const std::shared_ptr<LoadedRule>& rule, ThreadPool& pool) const {
    // Works from the published snapshot and its own edge rather than edge_, which belongs to the
    // engine lock, so the view's engine is not held up.
    const auto snapshot = State().snapshot;
    if (!snapshot->complete) throw ViewError(409, "the pattern is too large to run a copy of");
    try {
        const Placed shown = PlacedOf(*snapshot);
        return MakeStepper(config_.algo, RefOf(*rule), StartOf(shown), snapshot->edge, pool);
    } catch (const std::invalid_argument& e) {
        throw ViewError(400, e.what());
    }
}

Identity ViewSession::IdentifyShown(const IdentifyLimits& limits) {
    // The exchange tests and sets in one step, so of two requests arriving together only one goes
    // on.
    if (identifying_.exchange(true)) throw ViewError(409, "an identification is already running");
    // Clears the flag on every way out, exceptions included. It is declared after the test above,
    // so a refused request does not clear the flag of the one running.
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done{identifying_};
    const auto rule = RuleNow();
    // A pool of its own keeps the search off the view's workers. The engine is declared after the
    // rule and the pool, so it is destroyed before both.
    ThreadPool pool(1);
    std::unique_ptr<Stepper> engine;
    if (State().snapshot->complete) {
        engine = CopyShown(rule, pool);
    } else {
        // Too spread for a snapshot (a gun's stream): the engine's own live cells, however far apart.
        EngineLock lock(*this);
        // The pattern is borrowed by start and must live until the engine is made. The lock ends
        // with this block, so the view runs on during the long search.
        const SparsePattern cells = world_.engine->ToPattern();
        StepperStart start;
        start.pattern = &cells;
        start.generation = world_.engine->Generation();
        engine = MakeStepper(config_.algo, RefOf(*rule), start, world_.engine->edge(), pool);
    }
    // Drops a cancel left over from earlier, which would otherwise stop this search.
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
