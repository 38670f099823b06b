// grove.census and grove.Object: the census of `grove census` from Python.
#include <pybind11/stl.h>

#include <chrono>

#include "census/cells.h"
#include "atomic_file.h"
#include "census/census.h"
#include "census/code.h"
#include "census/output_lock.h"
#include "census/resume.h"
#include "engine/rule_ref.h"
#include "engine/usable_cores.h"
#include "module.h"
#include "run/soup.h"

namespace grove::python {

namespace {

using Clock = std::chrono::steady_clock;

// Any text, as on the command line; a whole number stands for its digits.
std::string CensusSeed(const py::object& seed) {
    if (py::isinstance<py::str>(seed)) {
        auto text = seed.cast<std::string>();
        // Empty text is refused here, so a seed given from Python is never blank.
        if (text.empty()) throw py::value_error("seed needs some text");
        return text;
    }
    // A number goes through SeedArgument and becomes decimal text, so seed=7 and seed="7" start
    // the same census. A float raises TypeError, a negative number ValueError.
    return std::to_string(SeedArgument(seed, "seed"));
}

// os.fspath passes a str through, asks a path object for its text and raises TypeError for other
// types such as numbers.
std::string PathText(const py::object& path) { return py::str(py::module_::import("os").attr("fspath")(path)); }

// Goes through JSON text so that Python gets plain dicts, lists and numbers. It calls into Python,
// so the GIL must be held.
py::object JsonObject(const nlohmann::json& j) { return py::module_::import("json").attr("loads")(j.dump()); }

// The soup options as Python gave them, with None for one left out. BindCensus fills the fields by
// position and all have the same type, so a changed order here would still compile but mix up the
// options.
struct SoupArguments {
    py::object soupSize, density, states, symmetry, seed, maxGenerations, maxPeriod, maxPopulation;
    // The name of the first one given, for a resume that takes them from its file.
    std::string FirstGiven() const {
        // The order of this table decides which name is reported when several were given: with
        // density and seed both set, the answer is "density".
        const std::pair<const char*, const py::object*> all[] = {
            {"soup_size", &soupSize},     {"density", &density},          {"states", &states},
            {"symmetry", &symmetry},      {"seed", &seed},                {"max_generations", &maxGenerations},
            {"max_period", &maxPeriod},   {"max_population", &maxPopulation}};
        for (const auto& [name, value] : all) {
            if (!value->is_none()) return name;
        }
        return "";
    }
};

// Builds the options of a new census. An argument left as None keeps the default that
// CensusOptions holds, except for states, which come from the rule, and symmetry, which becomes
// C1.
census::CensusOptions FreshOptions(const LoadedRule& rule, const SoupArguments& a) {
    census::CensusOptions options;
    options.rule = rule.name;
    if (!a.soupSize.is_none()) std::tie(options.soup.width, options.soup.height) = SizeArgument(a.soupSize, "soup_size");
    if (!a.density.is_none()) options.soup.density = a.density.cast<double>();
    // Written as a negated test so that NaN fails it too. A density of 0 is refused, 1 is
    // accepted.
    if (!(options.soup.density > 0 && options.soup.density <= 1)) throw py::value_error("density must lie in 0..1");
    // The manifest's census states come first, then the states of its default start; states given
    // by the caller replace both.
    std::string stateText = !rule.manifest.censusStates.empty() ? rule.manifest.censusStates : rule.manifest.start.states;
    if (!a.states.is_none()) {
        // Text such as "1-3" is used as it is, while a list such as [1, 2, 3] is first turned into
        // text, so both forms pass through ParseStateSet.
        stateText = py::isinstance<py::str>(a.states) ? a.states.cast<std::string>()
                                                      : FormatStateSet(a.states.cast<std::vector<int>>());
    }
    options.soup.states = ParseStateSet(stateText);
    options.soup.symmetry = census::ParseSymmetry(a.symmetry.is_none() ? "C1" : a.symmetry.cast<std::string>());
    if (!a.seed.is_none()) options.seed = CensusSeed(a.seed);
    if (!a.maxGenerations.is_none()) options.limits.maxGenerations = a.maxGenerations.cast<std::int64_t>();
    if (!a.maxPeriod.is_none()) options.limits.maxPeriod = a.maxPeriod.cast<std::int64_t>();
    if (!a.maxPopulation.is_none()) options.limits.maxPopulation = a.maxPopulation.cast<std::int64_t>();
    return options;
}

// Checks the arguments, takes the soup options from the caller or from the resumed file, then runs
// the census without the GIL. The hooks take the GIL back for short moments only, and a Python
// error met on the way is kept pending until the results are written.
py::object Census(const py::object& ruleArg, std::uint64_t soups, double seconds, const SoupArguments& soup,
                  const std::optional<int>& threads, const py::object& outArg, double checkpointEvery,
                  const py::object& resumeArg, const py::object& progress, const std::vector<std::string>& rulesDirs) {
    if (!progress.is_none() && !PyCallable_Check(progress.ptr())) throw py::type_error("progress must be callable");
    const RulePtr rule = RuleArgument(ruleArg, rulesDirs);
    if (threads && *threads < 1) throw py::value_error("threads must be at least 1");
    // NaN and negative numbers fail this test. 0 passes and turns checkpoints off further down.
    if (!(checkpointEvery >= 0)) throw py::value_error("checkpoint_every must be a number of seconds from 0 up");
    census::CensusOptions options;
    census::Tallies start;
    // Running time already recorded in a resumed file. It is added to each time reported or
    // written below.
    double secondsBefore = 0;
    std::string out = outArg.is_none() ? "" : PathText(outArg);
    if (!resumeArg.is_none()) {
        const std::string path = PathText(resumeArg);
        // The tallies in the file belong to its own soup options, so a differing option would mix
        // two kinds of soup in one count. An option is refused even when it equals the file's.
        if (const std::string given = soup.FirstGiven(); !given.empty()) {
            throw py::value_error("resume takes the soup options from " + path + "; drop " + given);
        }
        try {
            const census::ResumedCensus file = census::ReadResumedCensus(path);
            if (file.options.rule != rule->name) {
                throw py::value_error(path + " is a census of " + file.options.rule + ", not " + rule->name);
            }
            census::CheckResumedRule(file, RefOf(*rule), rule->source(), path);
            options = file.options;
            start = file.tallies;
            secondsBefore = file.seconds;
            // With neither soups nor seconds given, the goal stored in the file is used again.
            // When only seconds is given, soups stays 0.
            if (soups == 0 && seconds <= 0) soups = file.soups;
        } catch (const census::CensusFileError& e) {
            throw py::value_error(e.what());
        }
        if (out.empty()) out = path;
    } else {
        options = FreshOptions(*rule, soup);
    }
    // The default applies only when there is no goal at all: seconds=10 with soups=0 stays limited
    // by time alone.
    if (soups == 0 && seconds <= 0) soups = 1000;
    options.soups = soups;
    options.seconds = seconds;
    // The request is capped at the usable cores: threads=64 where 8 are usable gives 8, and
    // leaving it out gives 8 as well.
    options.threads = std::min(threads.value_or(UsableThreads()), UsableThreads());
    options.ruleFingerprint = census::RuleFingerprint(RefOf(*rule));
    census::CheckLimits(options.soup, options.limits);

    // Declared at function level so that the lock is held from before the first soup until after
    // the final write, checkpoints included.
    std::optional<census::OutputLock> lock;
    if (!out.empty()) {
        AtomicFile probe(out);  // writable before the first soup
        lock.emplace(out);
    }
    // Runs while the GIL is released, so it must not touch Python objects; out and options are
    // plain C++ values. Without an output path it does nothing.
    const auto write = [&](const census::CensusResult& result) {
        if (!out.empty()) WriteFileAtomically(out, census::CensusFileText(census::ToJson(options, result)));
    };
    // Ctrl-C, or an exception from progress: either is raised once the census has stopped.
    bool interrupted = false;
    // The hooks refer to locals of this function by reference, which holds because RunCensus is
    // called and returns within their scope.
    census::CensusHooks hooks;
    auto lastCheck = Clock::now();
    // Asked between soups on this thread, which runs without the GIL.
    hooks.stop = [&] {
        // Once set, the flag answers without the GIL and without calling PyErr_CheckSignals again
        // while an error is already pending.
        if (interrupted) return true;
        // Signals are looked at no more than once in 50 ms, so short soups do not spend their time
        // waiting for the GIL.
        if (Clock::now() - lastCheck < std::chrono::milliseconds(50)) return false;
        lastCheck = Clock::now();
        py::gil_scoped_acquire gil;
        // A nonzero result means a signal handler raised, for Ctrl-C usually KeyboardInterrupt.
        // The error stays set in this thread's Python state until it is fetched after the run.
        interrupted = PyErr_CheckSignals() != 0;
        return interrupted;
    };
    if (!progress.is_none()) {
        hooks.progress = [&](const census::Tallies& t, double s) {
            // Python code must not be called while an error is pending, so progress falls silent
            // after an interruption.
            if (interrupted) return;
            py::gil_scoped_acquire gil;
            try {
                py::dict totals;
                totals["soups"] = t.Soups();
                totals["objects"] = t.Objects();
                totals["seconds"] = secondsBefore + s;
                progress(totals);
            } catch (py::error_already_set& e) {
                // The exception is put back as the pending Python error instead of being thrown
                // through RunCensus; the stop hook then sees the flag. The GIL was taken outside
                // the try block, so it is still held here.
                e.restore();
                interrupted = true;
            }
        };
    }
    if (!out.empty() && checkpointEvery > 0) {
        hooks.checkpointSeconds = checkpointEvery;
        // A checkpoint records the total time: 120 seconds from the resumed file and 60 of this
        // run are written as 180.
        hooks.checkpoint = [&](const census::Tallies& t, double s) { write({t, secondsBefore + s, false}); };
    }
    // Declared outside the block because it is filled without the GIL but turned into Python
    // objects only once the GIL is back.
    nlohmann::json json;
    {
        py::gil_scoped_release nogil;
        census::CensusResult result = census::RunCensus(RefOf(*rule), options, hooks, std::move(start));
        result.seconds += secondsBefore;
        // Cut short, the whole chunks done are kept all the same.
        if (interrupted) result.complete = false;
        write(result);
        json = census::ToJson(options, result);
    }
    if (interrupted) {
        // The KeyboardInterrupt (or progress's exception) carries what was done.
        py::error_already_set error;
        py::object partial = JsonObject(json);
        error.value().attr("census") = partial;
        throw error;
    }
    return JsonObject(json);
}

}  // namespace

void BindCensus(py::module_& m) {
    m.def(
        "census",
        [](const py::object& rule, std::uint64_t soups, double seconds, py::object soupSize, py::object density,
           py::object states, py::object symmetry, py::object seed, py::object maxGenerations, py::object maxPeriod,
           py::object maxPopulation, const std::optional<int>& threads, const py::object& out,
           double checkpointEvery, const py::object& resume, const py::object& progress,
           const std::vector<std::string>& rulesDirs) {
            // The braces fill SoupArguments by position, so this list, the lambda's parameters and
            // the py::arg names below must keep one order. soups=0 and seconds=0 stand for not
            // given.
            return Census(rule, soups, seconds,
                          {soupSize, density, states, symmetry, seed, maxGenerations, maxPeriod, maxPopulation},
                          threads, out, checkpointEvery, resume, progress, rulesDirs);
        },
        py::arg("rule"), py::kw_only(), py::arg("soups") = 0, py::arg("seconds") = 0.0,
        py::arg("soup_size") = py::none(), py::arg("density") = py::none(), py::arg("states") = py::none(),
        py::arg("symmetry") = py::none(), py::arg("seed") = py::none(), py::arg("max_generations") = py::none(),
        py::arg("max_period") = py::none(), py::arg("max_population") = py::none(),
        py::arg("threads") = py::none(), py::arg("out") = py::none(),
        py::arg("checkpoint_every") = 60.0, py::arg("resume") = py::none(), py::arg("progress") = py::none(),
        py::arg("rules_dirs") = std::vector<std::string>{},
        "The soup census of `grove census`: soups (default 1000, or as many as fit in seconds) of soup_size\n"
        "(default (16, 16)) at density (0.5), of states (\"1-3\" or a list; default: the rule's census states),\n"
        "made symmetric by symmetry (C1, C2, C4, D2, D4, D8 and their variants), from seed (any text, default\n"
        "\"1\": soup i is the SHA-256 digest of the seed followed by i), run on the plane until they settle or\n"
        "reach a cap (max_generations 30000, max_period 1000, max_population 50000: generations and cells,\n"
        "never seconds, so the tallies are the same on any machine); their objects named and counted. Returns what\n"
        "`grove census --out` writes, as Python objects: a dict of the options, totals, tallies (code, class,\n"
        "period, displacement, population, count, sample soups) and unsettled soups. out: a file to write it to,\n"
        "also every checkpoint_every seconds; resume: a file to go on with (its soup options, and out by\n"
        "default). The same arguments give the same tallies on any number of threads (default: every core).\n"
        "progress: called about ten times a second with a dict of soups, objects and seconds so far.\n"
        "Ctrl-C raises KeyboardInterrupt, its census attribute what was done (also written to out); so does\n"
        "an exception raised by progress. rules_dirs: folders searched first for a rule file named by rule, as\n"
        "the command line's --rules-dir.");
    m.def(
        "Object",
        [](const std::string& code) {
            const census::Cells cells = census::DecodeCode(code);
            const census::Box box = census::BoxOf(cells);
            // Made through the Python class because the C++ type behind Pattern is private to its
            // own source file. The origin is the corner of the cells' bounding box.
            return py::module_::import("grove").attr("Pattern")(ArrayFromGrid(census::ToGrid(cells)), py::arg("origin") = std::pair(box.x0, box.y0));
        },
        py::arg("code"),
        "The cells of the object a census code names (xs4_33 is the block, xq4_153 the glider), in its\n"
        "canonical phase, as a grove.Pattern. Raises ValueError for a malformed code.");
}

}  // namespace grove::python
