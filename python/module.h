// What the parts of the grove module share: the rule a Python object holds,
// the start of a run, and conversions between grids and numpy arrays.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/make_stepper.h"
#include "engine/stepper.h"
#include "grid.h"
#include "image/image.h"
#include "pattern/sparse_pattern.h"
#include "rule/loaded_rule.h"
#include "run/plan.h"

namespace grove::python {

namespace py = pybind11;

// The command line's plug-in search, anchored at this module's file.
std::vector<std::string> SearchDirs(const std::vector<std::string>& extraDirs);

// A loaded rule, shared by the Simulations made from it.
using RulePtr = std::shared_ptr<LoadedRule>;
// rulesDirs are searched first for a rule file, as the command line's --rules-dir.
RulePtr LoadRule(const std::string& nameOrPath, const std::vector<std::string>& pluginDirs,
                 const std::string& traits, const std::vector<std::string>& rulesDirs = {});
// A Rule object, or a name or path to load (rule files searched in rulesDirs first).
RulePtr RuleArgument(const py::handle& rule, const std::vector<std::string>& rulesDirs = {});

// Arguments as the command line takes them, from any Python integer:
// TypeError for what is not one, ValueError naming the argument, its range
// and the value given (never pybind11's bare "Unable to cast").
std::int64_t WholeArgument(const py::handle& value, const std::string& name, std::int64_t min, std::int64_t max);
// A seed: 0 to 2^64 - 1, as --seed; a negative one is refused, not wrapped.
std::uint64_t SeedArgument(const py::handle& value, const std::string& name);
// (width, height) within the command line's sizes.
std::pair<int, int> SizeArgument(const py::handle& value, const std::string& name);

// reads_generation, reads_position, quiescent.
py::dict TraitsDict(const RuleTraits& traits);

// A rule returned a state outside its set (grove.RuleError).
struct RuleFault : std::runtime_error {
    explicit RuleFault(const RangeError& e) : RuleFault(e.Message(), e) {}
    RuleFault(const std::string& message, const RangeError& e) : std::runtime_error(message), where(e) {}
    RangeError where;
};

// Cells as numpy sees them: rows by columns, uint8, C order, owning a copy.
py::array_t<std::uint8_t> ArrayFromGrid(const Grid& grid);
// Any 2-D array of integers 0..255; TypeError or ValueError naming the fault.
Grid GridFromArray(const py::handle& cells, const char* what);

// A start: cells (an array, a soup, a grove.Pattern) at their place, or a
// pattern read from a file or text, which goes to the engine as it is.
struct Start {
    Grid grid;
    std::int64_t x = 0;  // the grid's top-left cell on the plane
    std::int64_t y = 0;
    std::optional<std::int64_t> generation;
    std::string rule;                       // empty when none is named
    std::optional<SparsePattern> pattern;   // used instead of the grid
};

// A path (str or os.PathLike) to an existing file, else pattern text; the
// pattern kept sparse.
Start ReadStart(const py::handle& pathOrText);
// The same as cells with their place: the extent the file declares, else its live cells.
Start ReadSmallStart(const py::handle& pathOrText);
// Cells given as a pattern (a grove.Pattern): placed at (x, y), on the grid
// a rule line's suffix names; std::invalid_argument for a bad suffix.
Start PatternStart(Grid cells, std::int64_t x, std::int64_t y, const std::optional<std::string>& ruleLine,
                   std::optional<std::int64_t> generation);
// Where a start runs when the caller names no edge: the command line's
// decision (StartEdge), a pattern in any form being a pattern.
EdgeChoice DefaultEdge(const Start& start, const RuleTraits& traits, Algo algo);
// The engine for a start at the given edge; on a bounded grid a pattern's
// extent is the grid (the one its rule line names, the pattern centred).
std::unique_ptr<Stepper> MakeEngine(const LoadedRule& rule, Start start, std::int64_t generation, Edge edge,
                                    Algo algo, ThreadPool& pool);
// The engine's cells as a start for a copy of it.
Start StartOfEngine(const Stepper& engine);
// The cells of an engine (the live region, or all of a bounded grid) as a small start.
Start CellsOfEngine(const Stepper& engine);
// "rle", "cells" or "mc": given, or from the file name (RLE by default).
std::string PatternFormat(const std::string& path, const std::string& format);
// A start's cells in a pattern file's format, with a #CXRLE line when placed.
std::string PatternText(const Start& start, std::int64_t generation, bool placed, const std::string& format);
// The engine's cells as the command line's --out writes them.
std::string EngineText(const Stepper& engine, const std::string& ruleName, const std::string& format);
void WriteText(const std::string& path, const std::string& text);
// The PNG of a grid in a rule's colours (by default the project's), about 512 pixels across.
py::bytes GridPng(const Grid& grid, const Palette& palette = StatePalette());

void BindErrors(py::module_& m);
void BindRules(py::module_& m);
void BindPatterns(py::module_& m);
void BindSimulation(py::module_& m);
void BindCensus(py::module_& m);  // with host/lib/census only

}  // namespace grove::python
