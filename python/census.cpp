// grove.census and grove.Object: the census of `grove census` from Python.
#include <pybind11/stl.h>

#include <chrono>

#include "census/cells.h"
#include "census/census.h"
#include "census/code.h"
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
        if (text.empty()) throw py::value_error("seed needs some text");
        return text;
    }
    return std::to_string(SeedArgument(seed, "seed"));
}

py::object Census(const py::object& ruleArg, std::uint64_t soups, double seconds, const py::object& soupSize,
                  double density, const py::object& states, const std::string& symmetry, const py::object& seed,
                  std::int64_t maxGenerations, std::int64_t maxPeriod, const std::optional<int>& threads) {
    const RulePtr rule = RuleArgument(ruleArg);
    if (soups == 0 && seconds <= 0) soups = 1000;
    if (!(density > 0 && density <= 1)) throw py::value_error("density must lie in 0..1");
    if (threads && *threads < 1) throw py::value_error("threads must be at least 1");
    census::CensusOptions options;
    options.rule = rule->name;
    std::tie(options.soup.width, options.soup.height) = SizeArgument(soupSize, "soup_size");
    options.soup.density = density;
    std::string stateText = !rule->manifest.censusStates.empty() ? rule->manifest.censusStates
                                                                 : rule->manifest.start.states;
    if (!states.is_none()) {
        stateText = py::isinstance<py::str>(states) ? states.cast<std::string>()
                                                    : FormatStateSet(states.cast<std::vector<int>>());
    }
    options.soup.states = ParseStateSet(stateText);
    options.soup.symmetry = census::ParseSymmetry(symmetry);
    options.seed = CensusSeed(seed);
    options.soups = soups;
    options.seconds = seconds;
    options.limits.maxGenerations = maxGenerations;
    options.limits.maxPeriod = maxPeriod;
    options.threads = std::min(threads.value_or(UsableThreads()), UsableThreads());

    bool interrupted = false;
    census::CensusHooks hooks;
    auto lastCheck = Clock::now();
    // Asked between soups on this thread, which runs without the GIL.
    hooks.stop = [&] {
        if (interrupted) return true;
        if (Clock::now() - lastCheck < std::chrono::milliseconds(50)) return false;
        lastCheck = Clock::now();
        py::gil_scoped_acquire gil;
        interrupted = PyErr_CheckSignals() != 0;
        return interrupted;
    };
    std::string json;
    {
        py::gil_scoped_release nogil;
        const census::CensusResult result = census::RunCensus(RefOf(*rule), options, hooks);
        if (!interrupted) json = census::ToJson(options, result).dump();
    }
    if (interrupted) throw py::error_already_set();
    return py::module_::import("json").attr("loads")(json);
}

}  // namespace

void BindCensus(py::module_& m) {
    m.def("census", &Census, py::arg("rule"), py::kw_only(), py::arg("soups") = 0, py::arg("seconds") = 0.0,
          py::arg("soup_size") = std::pair<int, int>{16, 16}, py::arg("density") = 0.5, py::arg("states") = py::none(),
          py::arg("symmetry") = "C1", py::arg("seed") = "1", py::arg("max_generations") = 30000,
          py::arg("max_period") = 1000, py::arg("threads") = py::none(),
          "The soup census of `grove census`: soups (default 1000, or as many as fit in seconds) of soup_size\n"
          "at density, of states (\"1-3\" or a list; default: the rule's census states), made symmetric by\n"
          "symmetry (C1, C2, C4, D2, D4, D8 and their variants), run on the plane until they settle; their\n"
          "objects named and counted. Returns what `grove census --out` writes, as Python objects: a dict of\n"
          "the options, totals, tallies (code, class, period, displacement, population, count, an example\n"
          "soup) and unsettled soups. The same arguments give the same tallies on any number of threads.\n"
          "Ctrl-C raises KeyboardInterrupt.");
    m.def(
        "Object",
        [](const std::string& code) {
            const census::Cells cells = census::DecodeCode(code);
            const census::Box box = census::BoxOf(cells);
            return py::module_::import("grove").attr("Pattern")(ArrayFromGrid(census::ToGrid(cells)), py::arg("origin") = std::pair(box.x0, box.y0));
        },
        py::arg("code"),
        "The cells of the object a census code names (xs4_33 is the block, xq4_153 the glider), in its\n"
        "canonical phase, as a grove.Pattern. Raises ValueError for a malformed code.");
}

}  // namespace grove::python
