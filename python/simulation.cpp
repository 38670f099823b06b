// grove.Simulation: an engine with its rule, its threads and its start.
#include <pybind11/stl.h>

#include <chrono>
#include <climits>

#include "census/soups.h"
#include "engine/thread_pool.h"
#include "engine/usable_cores.h"
#include "module.h"
#include "run/rule_look.h"
#include "run/soup.h"

namespace grove::python {

namespace {

using Clock = std::chrono::steady_clock;
using Rect = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

// A soup option's value, else TypeError naming the option.
template <typename T>
T OptionValue(const py::handle& value, const std::string& name, const char* expected) {
    // The cast runs with pybind11's conversions on, so an int passes for a double. A value that
    // does not convert gives a message such as "soup density must be a number from 0 to 1, not
    // str".
    try {
        return value.cast<T>();
    } catch (const py::cast_error&) {
        throw py::type_error("soup " + name + " must be " + expected + ", not " +
                             std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    }
}

// A soup as the command line makes it, from a dict whose missing keys take
// the rule's defaults; with census_seed, a census's soup (as `grove run
// --soup-seed`), whose defaults are the census's, on the plane.
Start SoupStart(const LoadedRule& rule, const py::dict& options) {
    // The rule's own start values are loaded first and overwritten by the options given, so an
    // empty dict yields the rule's default soup.
    const DefaultStart& d = rule.manifest.start;
    int width = d.width, height = d.height;
    double density = d.density;
    std::string states = d.states;
    std::uint64_t seed = d.seed;
    census::SoupRequest census;
    // These flags record which options were given. The values alone cannot tell, since they
    // already hold the rule's defaults, and a census soup must not take those for size or density.
    bool sized = false, dense = false, stated = false;
    // Options apply in the dict's order, so a later key wins: {"size": (8, 8), "width": 20} gives
    // 20x8, while the same keys in reverse order give 8x8.
    for (const auto& [key, value] : options) {
        const std::string name = py::str(key);
        sized = sized || name == "width" || name == "height" || name == "size";
        dense = dense || name == "density";
        if (name == "width") width = static_cast<int>(WholeArgument(value, "soup width", 1, kMaxSide));
        else if (name == "height") height = static_cast<int>(WholeArgument(value, "soup height", 1, kMaxSide));
        else if (name == "size") std::tie(width, height) = SizeArgument(value, "soup size");
        else if (name == "density") density = OptionValue<double>(value, "density", "a number from 0 to 1");
        else if (name == "seed") seed = SeedArgument(value, "soup seed");
        else if (name == "census_seed") census.seed = OptionValue<std::string>(value, "census_seed", "a str");
        else if (name == "index") census.index = SeedArgument(value, "soup index");
        else if (name == "symmetry") census.symmetry = OptionValue<std::string>(value, "symmetry", "a str such as \"C2_4\"");
        else if (name == "generator") census.generator = OptionValue<std::string>(value, "generator", "\"sha256\" or \"legacy\"");
        else if (name == "states") {
            // A list of states is turned into the text form, so that both spellings go through the
            // same ParseStateSet call further down.
            states = py::isinstance<py::str>(value) ? value.cast<std::string>()
                                                    : FormatStateSet(OptionValue<std::vector<int>>(
                                                          value, "states", "a str such as \"1-3\" or a list of states"));
            stated = true;
        } else {
            throw py::value_error("unknown soup option \"" + name + "\" (width, height, size, density, states, seed; "
                                  "census_seed, index, symmetry, generator)");
        }
    }
    // The check runs after the loop, so it covers the rule's defaults as well as the given values.
    if (width < 1 || height < 1) throw py::value_error("a soup is at least 1x1");
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(density >= 0 && density <= 1)) throw py::value_error("density must lie in 0..1");
    Start start;
    // Giving the key is enough to choose a census soup, even when its text is empty.
    if (!census.seed.empty() || options.contains("census_seed")) {
        // Size and density go into the request only when the caller gave them; otherwise the
        // request keeps its own defaults.
        if (sized) census.size = std::to_string(width) + "x" + std::to_string(height);
        if (dense) census.density = density;
        // The states come from the first source that has any: the caller's option, the rule's
        // census states, then the states of the rule's default start.
        census.states = ParseStateSet(stated                                ? states
                                      : !rule.manifest.censusStates.empty() ? rule.manifest.censusStates
                                                                             : d.states);
        try {
            // The soup is stored as a pattern and not as start.grid, so DefaultEdge and MakeEngine
            // treat it the way they treat a pattern start.
            start.pattern = SparsePattern::FromGrid(census::MakeRequestedSoup(census), 0, 0);
        } catch (const std::invalid_argument& e) {
            throw py::value_error(e.what());
        }
        return start;
    }
    // Without census_seed these options would have no effect, so they are refused. The index is
    // looked up in the dict because it is a number, and no value of it could stand for "not
    // given".
    if (!census.symmetry.empty() || !census.generator.empty() || options.contains("index")) {
        throw py::value_error("index, symmetry and generator belong to a census soup: give census_seed");
    }
    start.grid = MakeSoup(width, height, density, ParseStateSet(states), seed);
    return start;
}

// Marks a simulation as in use by a call that releases the GIL.
class Busy {
public:
    // The flag is set while the GIL is still held, before the caller releases it. The destructor
    // clears it on exceptions too. It clears to false and does not restore an earlier value, so
    // two of these must not nest on one flag; calling Engine() first rules that out.
    explicit Busy(bool& flag) : flag_(flag) { flag_ = true; }
    ~Busy() { flag_ = false; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    // Refers to the simulation's busy_ member, which must outlive this guard.
    bool& flag_;
};

// Coordinates and extents past this would overflow 64-bit sums in the engines.
constexpr std::int64_t kReach = std::int64_t{1} << 62;

// Widths and heights are tested against the upper limit alone: Cells refuses negative ones before
// calling, and SetCells passes the sides of a Grid.
void CheckReach(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
    if (x < -kReach || x > kReach || y < -kReach || y > kReach || width > kReach || height > kReach) {
        throw py::value_error("cells must lie within 2^62 of the origin");
    }
}

// Owns what one running simulation needs: a shared rule, a thread pool and the engine built on
// both. Methods reach the engine through Engine(), which refuses while another thread is inside
// Advance or Cells, the two calls that release the GIL. The other methods hold the GIL throughout
// and need no Busy guard.
class SimulationObject {
public:
    SimulationObject(RulePtr rule, Start start, std::int64_t generation, Edge edge, Algo algo, int threads)
        : rule_(std::move(rule)),
          algo_(algo),
          pool_(std::make_unique<ThreadPool>(threads)),
          engine_(MakeEngine(*rule_, std::move(start), generation, edge, algo, *pool_)) {}

    // Runs the generations in chunks without the GIL and takes it back briefly to look for
    // signals. Errors found on the way are kept in locals and thrown once the GIL is held again.
    // Zero generations is valid and leaves the loop unentered.
    void Advance(std::int64_t n) {
        if (n < 0) throw py::value_error("advance takes a number of generations, at least 0");
        Stepper& engine = Engine();
        // Subtracting from INT_MAX avoids the overflow that adding a huge n to the generation
        // could cause. At generation 2147483640, n = 7 reaches INT_MAX exactly and passes, while n
        // = 8 is refused.
        if (rule_->traits().readsGeneration && n > INT_MAX - engine.Generation()) {
            throw py::value_error(rule_->name + " reads the generation number, which it sees as a 32-bit number: the "
                                  "run would pass generation " + std::to_string(INT_MAX));
        }
        GenerationAfter(engine.Generation(), n);  // OverflowError before any generation is run
        // Declared outside the block that releases the GIL, so the flag is set before the release
        // and cleared after the GIL is back.
        const Busy busy(busy_);
        // The engine reports a bad state as a value. It is held here because RuleFault is to be
        // thrown only after the GIL has been taken back.
        std::optional<RangeError> error;
        bool interrupted = false;
        {
            py::gil_scoped_release nogil;
            // Calls grow while they are short, so that a small grid does not
            // pay a check per generation, and a Ctrl-C is seen within about
            // a tenth of a second at the end of a whole generation.
            std::int64_t chunk = 1;
            // A steady clock is used, so changes to the system time cannot disturb the intervals
            // measured below.
            auto lastCheck = Clock::now();
            for (std::int64_t done = 0; done < n && !error;) {
                // The last step is cut to what remains. For n = 10 with quick calls the steps are
                // 1, 2, 4 and 3.
                const std::int64_t step = std::min(chunk, n - done);
                const auto start = Clock::now();
                error = engine.Advance(step);
                done += step;
                const auto now = Clock::now();
                // A chunk doubles when it took under 20 ms, halves when it took over 100 ms and
                // stays as it is in between. The cap of 2^40 keeps repeated doubling from
                // overflowing.
                if (now - start < std::chrono::milliseconds(20)) chunk = std::min(chunk * 2, std::int64_t{1} << 40);
                else if (now - start > std::chrono::milliseconds(100) && chunk > 1) chunk /= 2;
                // At most one check per 50 ms or so keeps the cost of taking the GIL low. After
                // the last chunk there is no check, because the call is about to return anyway.
                if (done < n && now - lastCheck > std::chrono::milliseconds(50)) {
                    py::gil_scoped_acquire gil;
                    // A nonzero result means that a signal handler raised, and the Python error
                    // stays pending. Leaving by break lets both GIL guards unwind before the error
                    // is thrown below.
                    if (PyErr_CheckSignals() != 0) {
                        interrupted = true;
                        break;
                    }
                    // Read again after the check, so that time spent waiting for the GIL does not
                    // count towards the next interval.
                    lastCheck = Clock::now();
                }
            }
        }
        // Picks up the error that PyErr_CheckSignals left pending, which requires the GIL, held
        // again here.
        if (interrupted) throw py::error_already_set();
        if (error) throw RuleFault(*error);
    }

    py::array_t<std::uint8_t> Cells(const std::optional<Rect>& rect) {
        Stepper& engine = Engine();
        // Without a rect, the plane gives its live bounds, as it has no finite extent to copy, and
        // a bounded grid gives the whole of itself.
        CellRect box = engine.edge() == Edge::Plane ? engine.LiveBounds() : engine.Extent();
        if (rect) {
            const auto [x, y, w, h] = *rect;
            // Negative sides must be caught here, since CheckReach tests only the upper limit of
            // the extents and the array shape below is built from them.
            if (w < 0 || h < 0) throw py::value_error("a rectangle is (x, y, width, height) with width, height >= 0");
            CheckReach(x, y, w, h);
            box = {x, y, w, h};
        }
        // An empty plane yields a 0x0 array. A rect the caller asked for keeps its shape even when
        // it holds no cells: (0, 0, 5, 0) gives an array of 0 rows and 5 columns.
        if (!rect && box.Empty()) box.width = box.height = 0;
        // NumPy's shape is rows first, hence height before width. The array is created while the
        // GIL is held.
        py::array_t<std::uint8_t> cells({box.height, box.width});
        if (!box.Empty()) {
            // The pointer is fetched before the GIL is released, because asking the array for it
            // touches a Python object.
            std::uint8_t* out = cells.mutable_data();
            // Must stay above the GIL release: locals are destroyed in reverse order, so the GIL
            // is back before the flag is cleared.
            const Busy busy(busy_);
            py::gil_scoped_release nogil;
            engine.Read(box, out);
        }
        return cells;
    }

    // Every check comes before the first write, so a call refused by one of them leaves the
    // simulation unchanged.
    void SetCells(std::int64_t x, std::int64_t y, const py::object& cells) {
        Stepper& engine = Engine();
        const Grid grid = GridFromArray(cells, "cells");
        // Has to precede the extent test and the writing loop, both of which add the array's sides
        // or indices to x and y.
        CheckReach(x, y, grid.width, grid.height);
        // GridFromArray accepts any state from 0 to 255; this narrows that to the states the rule
        // has.
        if (const auto stray = FirstStrayCell(grid, rule_->setup.stateCount)) {
            throw py::value_error("cells holds state " + std::to_string(stray->state) + "; " + rule_->name +
                                  " has states " + StateRange(rule_->setup.stateCount));
        }
        const CellRect extent = engine.Extent();
        // The array must fit completely, with no clipping or wrapping, even on a torus. At x = 60
        // on a grid 64 wide, 4 columns fit and 5 are refused. The plane has no such limit.
        if (engine.edge() != Edge::Plane && (x < 0 || y < 0 || x + grid.width > extent.width ||
                                             y + grid.height > extent.height)) {
            throw py::value_error("cells at (" + std::to_string(x) + ", " + std::to_string(y) + ") of " +
                                  std::to_string(grid.width) + "x" + std::to_string(grid.height) +
                                  " fall outside the " + std::to_string(extent.width) + "x" +
                                  std::to_string(extent.height) + " grid");
        }
        // State 0 is written like any other, so the zeros in the array clear live cells beneath
        // them.
        for (int row = 0; row < grid.height; ++row) {
            for (int col = 0; col < grid.width; ++col) engine.Set(x + col, y + row, grid.at(col, row));
        }
    }

    py::dict Counts() {
        const StateCounts counts = Engine().CountStates();
        py::dict d;
        // The index into the counts is the state itself; states without cells are left out of the
        // dict.
        for (std::size_t s = 0; s < counts.size(); ++s) {
            if (counts[s] != 0) d[py::int_(s)] = counts[s];
        }
        return d;
    }

    std::optional<Rect> Bounds() {
        const CellRect box = Engine().LiveBounds();
        // An empty optional becomes None in Python, which keeps "no live cells" apart from a real
        // rectangle.
        if (box.Empty()) return std::nullopt;
        return Rect{box.x, box.y, box.width, box.height};
    }

    void Save(const py::object& path, const std::string& format) {
        // os.fspath takes both str and path objects, and raises TypeError for other types.
        const std::string target = py::str(py::module_::import("os").attr("fspath")(path));
        // The whole text is made before WriteText is called, so a failure in formatting leaves an
        // existing file untouched.
        WriteText(target, EngineText(Engine(), rule_->name, PatternFormat(target, format)));
    }

    // The copy shares the rule object but gets its own pool and engine. It passes on the algo that
    // was asked for, not the name of the running engine, so 'auto' chooses again from the copied
    // start.
    SimulationObject Copy() {
        return SimulationObject(rule_, StartOfEngine(Engine()), Engine().Generation(), Engine().edge(), algo_,
                                pool_->Threads());
    }

    // Draws the whole bounded grid, or the live bounds on the plane. CellsOfEngine and GridPng
    // throw length_error for sizes they cannot handle.
    py::bytes Png() { return GridPng(CellsOfEngine(Engine()).grid, LookOf(rule_->manifest).palette); }

    // Goes through Engine() like the rest, so repr() raises RuntimeError while another thread is
    // advancing this simulation.
    std::string Repr() {
        const Stepper& engine = Engine();
        const CellRect extent = engine.Extent();
        std::string where = EdgeName(engine.edge());
        if (engine.edge() != Edge::Plane) where += " " + std::to_string(extent.width) + "x" + std::to_string(extent.height);
        return "grove.Simulation(" + rule_->name + ", " + where + ", " + engine.Name() + ", generation " +
               std::to_string(engine.Generation()) + ", population " + std::to_string(engine.Population()) + ")";
    }

    // New methods that touch the engine should get it from here. The test works because the flag
    // is read and written with the GIL held, so it must be called before any release of the GIL.
    Stepper& Engine() {
        if (busy_) {
            throw std::runtime_error(
                "this Simulation is advancing in another thread; wait for advance() to return, or work on a copy()");
        }
        return *engine_;
    }
    const RulePtr& Rule() const { return rule_; }
    int Threads() const { return pool_->Threads(); }

private:
    // The order of these members matters: the engine is built from *rule_ and *pool_, so it must
    // come after them, and it is destroyed before them. Holding the pool by pointer also keeps its
    // address fixed when the object is moved.
    RulePtr rule_;
    Algo algo_;
    std::unique_ptr<ThreadPool> pool_;
    std::unique_ptr<Stepper> engine_;
    // A plain bool suffices because it changes and is read only under the GIL.
    bool busy_ = false;
};

// Works in a fixed order: the rule, the start, the edge, then origin, generation and threads. The
// start must exist before the edge, because the default edge depends on it, and the edge must be
// settled before the plane form and the origin are considered.
SimulationObject MakeSimulation(const py::object& ruleArg, const py::object& cells, const py::object& pattern,
                                const py::object& soup, const std::optional<std::string>& edgeName,
                                const std::string& algoName,
                                const std::optional<int>& threads,
                                const std::optional<std::pair<std::int64_t, std::int64_t>>& origin,
                                const std::optional<std::int64_t>& generation,
                                const std::vector<std::string>& rulesDirs) {
    RulePtr rule = RuleArgument(ruleArg, rulesDirs);
    const Algo algo = ParseAlgo(algoName);
    // Counts the starts given. None at all is allowed and falls through to the rule's default
    // soup.
    if (static_cast<int>(!cells.is_none()) + static_cast<int>(!pattern.is_none()) + static_cast<int>(!soup.is_none()) > 1) {
        throw py::value_error("give one start: cells, pattern or soup");
    }
    Start start;
    if (!cells.is_none()) {
        start.grid = GridFromArray(cells, "cells");
    } else if (!pattern.is_none()) {
        // The pattern object is recognised by its attributes and not by its type. A missing rule
        // or generation is read as None and so becomes an empty optional.
        if (py::hasattr(pattern, "cells") && py::hasattr(pattern, "origin")) {
            // A grove.Pattern is a pattern as its file was: it runs where the file would.
            const auto [x, y] = pattern.attr("origin").cast<std::pair<std::int64_t, std::int64_t>>();
            start = PatternStart(GridFromArray(pattern.attr("cells"), "the pattern's cells"), x, y,
                                 py::getattr(pattern, "rule", py::none()).cast<std::optional<std::string>>(),
                                 py::getattr(pattern, "generation", py::none()).cast<std::optional<std::int64_t>>());
        } else {
            start = ReadStart(pattern);
        }
    } else {
        // An empty dict stands for no options, so SoupStart returns the rule's default soup.
        start = SoupStart(*rule, soup.is_none() ? py::dict() : soup.cast<py::dict>());
    }
    Edge edge = Edge::Torus;
    if (edgeName) {
        edge = ParseEdge(*edgeName);
    } else {
        // An edge given by name skips this choice, and with it the warning below.
        const EdgeChoice choice = DefaultEdge(start, rule->EdgeChoiceTraits(), algo);
        edge = choice.edge;
        if (choice.guessed) {
            // Reads start.pattern without a test, so it relies on DefaultEdge reporting a guess
            // for pattern starts only.
            const CellRect f = start.pattern->frame.Empty() ? start.pattern->LiveBox() : start.pattern->frame;
            const std::string warning = rule->name + " is not known to keep empty space empty, so the pattern runs on "
                                        "a torus of its own size (" + std::to_string(f.width) + "x" +
                                        std::to_string(f.height) + "); edge= chooses another grid";
            // A nonzero result means the caller's warning filter turned the warning into an
            // exception, which is then pending and has to be passed on.
            if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) throw py::error_already_set();
        }
    }
    // Tested on the final edge, so it applies whether the plane was named by the caller or chosen
    // by default.
    if (edge == Edge::Plane && rule->PlaneFormTraits()) {
        // The simulation's own, from the rule string: the rule object others hold stays as named.
        rule = std::make_shared<LoadedRule>(rule->name, std::vector<std::string>{});
        // Changes the rule in place, which is why it must run on the fresh object and before the
        // engine is built from it.
        rule->TakePlaneForm();
    }
    if (origin) {
        // An origin of (0, 0) is accepted on a bounded grid, where it changes nothing.
        if (edge != Edge::Plane && *origin != std::pair<std::int64_t, std::int64_t>{0, 0}) {
            throw py::value_error("origin places a start on the plane (edge=\"plane\"); a bounded grid is the start's "
                                  "own size: pad the array to place cells inside it");
        }
        // Replaces the place the start came with. MakeEngine later moves a pattern by the
        // difference between this and its frame.
        std::tie(start.x, start.y) = *origin;
    }
    if (generation && *generation < 0) throw py::value_error("generation must be at least 0");
    const int usable = UsableThreads();
    if (threads && *threads < 1) throw py::value_error("threads must be at least 1");
    // The caller's generation wins, then the one in the pattern, then 0.
    const std::int64_t first = generation.value_or(start.generation.value_or(0));
    // Asking for more threads than are usable is no error: 64 on a process with 8 usable threads
    // gives 8.
    return SimulationObject(rule, std::move(start), first, edge, algo,
                            std::min(threads.value_or(usable), usable));
}

}  // namespace

namespace {

// Built anew at each call from the engine table, so a caller may change the dict without affecting
// later calls.
py::dict EnginesDict() {
    py::dict engines;
    for (const EngineEntry& e : Engines()) {
        py::list edges;
        for (const Edge edge : {Edge::Torus, Edge::Empty, Edge::Plane}) {
            // Each edge is put to the entry's own Runs test, and the names appear in the fixed
            // order torus, empty, plane.
            if (e.Runs(edge)) edges.append(EdgeName(edge));
        }
        py::dict info;
        info["description"] = e.description;
        info["edges"] = py::tuple(edges);
        info["needs"] = TraitsDict(e.needs);
        engines[e.name] = info;
    }
    return engines;
}

// The engines as the algo argument names them, from the one table.
const std::string& AlgoChoices() {
    // Built once, on first use. Engines named a, b and c would give: 'auto', 'a', 'b' or 'c'.
    static const std::string text = [] {
        std::string choices = "'auto'";
        const auto engines = Engines();
        for (std::size_t i = 0; i < engines.size(); ++i) {
            choices += std::string(i + 1 == engines.size() ? " or '" : ", '") + engines[i].name + "'";
        }
        return choices;
    }();
    return text;
}

}  // namespace

// Defines the Python names. Properties that read the engine go through Engine() and raise
// RuntimeError during another thread's advance, whereas rule and threads answer at any time.
void BindSimulation(py::module_& m) {
    m.def("engines", &EnginesDict,
          "{name: {description, edges, needs}} of every engine; needs are the weakest traits it runs exactly.");
    static const std::string initDoc =
             "rule: a grove.Rule, a plug-in name or path, or a rule string (\"B36/S23\").\n"
             "The start, one of: cells, a 2-D array of states (rows by columns); pattern, a file path, pattern\n"
             "text or a grove.Pattern; soup, a dict of width, height (or size=(w, h)), density, states (\"1-3\" or\n"
             "a list) and seed, each defaulting to the rule's own soup; or a census's soup, as grove census makes it: census_seed\n"
             "(text), index, symmetry, generator (\"legacy\" for files with a numeric seed), with size, density and states\n"
             "defaulting to the census's 16x16 at 0.5; it runs on the plane. None of them: the rule's default soup.\n"
             "edge: 'torus', 'empty' or 'plane'; by default as the command line runs the start: the plane for\n"
             "algo=\"hash\"; otherwise cells and soups on a\n"
             "torus of their size, a pattern (a file, text or a grove.Pattern) on the grid its rule line names\n"
             "(\"B3/S23:T48,48\"), else on the plane for a quiescent rule, else on a torus of its size (warning so).\n"
             "algo: " + AlgoChoices() + " (refused, with the reason, where the rule's traits rule it\n"
             "out). threads: at most the cores this process may use (default: all of them).\n"
             "origin: (x, y) of the start's top-left cell on the plane (default: the pattern's #CXRLE place).\n"
             "generation: the start's generation number (default: the pattern's, else 0).\n"
             "rules_dirs: folders searched first for a rule file named by rule, as the command line's --rules-dir.";
    // The constructor is a factory returning a SimulationObject by value, so the class must stay
    // movable. Arguments after rule are keyword-only. The memo that Python hands to __deepcopy__
    // is ignored.
    py::class_<SimulationObject>(m, "Simulation",
                                 "A rule running on a grid (edge 'torus' or 'empty') or on the unbounded plane.\n"
                                 "Shows as a picture in a notebook.")
        .def(py::init(&MakeSimulation), py::arg("rule"), py::kw_only(), py::arg("cells") = py::none(),
             py::arg("pattern") = py::none(), py::arg("soup") = py::none(), py::arg("edge") = py::none(),
             py::arg("algo") = "auto", py::arg("threads") = py::none(), py::arg("origin") = py::none(),
             py::arg("generation") = py::none(), py::arg("rules_dirs") = std::vector<std::string>{}, initDoc.c_str())
        .def("advance", &SimulationObject::Advance, py::arg("n") = 1,
             "Runs n generations with the GIL released. Ctrl-C raises KeyboardInterrupt at the end of a whole\n"
             "generation, leaving the simulation there. A state outside the rule's set raises grove.RuleError, the\n"
             "simulation staying at the generation before it.")
        .def_property_readonly("generation", [](SimulationObject& s) { return s.Engine().Generation(); },
                               "The generation number.")
        .def_property_readonly("population", [](SimulationObject& s) { return s.Engine().Population(); },
                               "How many cells are not 0.")
        .def_property_readonly("bounds", &SimulationObject::Bounds,
                               "(x, y, width, height) of the smallest rectangle holding every live cell, or None.")
        .def_property_readonly("edge", [](SimulationObject& s) { return std::string(EdgeName(s.Engine().edge())); })
        .def_property_readonly("algo", [](SimulationObject& s) { return std::string(s.Engine().Name()); },
                               "The engine running: a name of grove.engines().")
        .def_property_readonly("rule", &SimulationObject::Rule)
        .def_property_readonly("threads", &SimulationObject::Threads)
        .def("counts", &SimulationObject::Counts,
             "{state: cells} for every state present (0 counted on bounded grids only).")
        .def("cells", &SimulationObject::Cells, py::arg("rect") = py::none(),
             "The cells of rect = (x, y, width, height) as a new uint8 array of rows by columns (one copy, which\n"
             "later generations leave alone); cells outside a bounded grid read 0. Default: the whole grid, or on\n"
             "the plane the live bounds.")
        .def("set_cells", &SimulationObject::SetCells, py::arg("x"), py::arg("y"), py::arg("cells"),
             "Writes a 2-D array of states with its top-left cell at (x, y).")
        .def("save", &SimulationObject::Save, py::arg("path"), py::kw_only(), py::arg("format") = "",
             "Writes the cells (on the plane the live ones, with their place) as RLE, plaintext or macrocell by the\n"
             "name's extension (.cells, .mc; RLE otherwise) or format, whole or not at all.")
        .def("copy", &SimulationObject::Copy, "An independent simulation with the same rule, cells, generation, edge, "
                                               "engine choice and threads.")
        .def("__copy__", &SimulationObject::Copy)
        .def("__deepcopy__", [](SimulationObject& s, const py::object&) { return s.Copy(); })
        .def("_repr_png_", &SimulationObject::Png)
        .def("__repr__", &SimulationObject::Repr);
}

}  // namespace grove::python
