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
#include "rule/loaded_rule.h"

namespace grove::python {

namespace py = pybind11;

// The command line's plug-in search, anchored at this module's file.
std::vector<std::string> SearchDirs(const std::vector<std::string>& extraDirs);

// A loaded rule, shared by the Simulations made from it.
using RulePtr = std::shared_ptr<LoadedRule>;
RulePtr LoadRule(const std::string& nameOrPath, const std::vector<std::string>& pluginDirs,
                 const std::string& traits);
// A Rule object, or a name or path to load.
RulePtr RuleArgument(const py::handle& rule);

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

// A pattern as read from a file or text, before it meets an engine.
struct Start {
    Grid grid;
    std::int64_t x = 0;  // the top-left cell's place on the plane
    std::int64_t y = 0;
    std::optional<std::int64_t> generation;
    std::string rule;  // empty when the pattern names none
};

// A path (str or os.PathLike) to an existing file, else pattern text.
Start ReadStart(const py::handle& pathOrText);
// The live region of an engine (a bounded grid: all of it) as a Start.
Start StartOfEngine(const Stepper& engine);
std::unique_ptr<Stepper> MakeEngine(const LoadedRule& rule, const Start& start, std::int64_t generation, Edge edge,
                                    Algo algo, ThreadPool& pool);
// "rle", "cells" or "mc": given, or from the file name (RLE by default).
std::string PatternFormat(const std::string& path, const std::string& format);
std::string PatternText(const Start& start, std::int64_t generation, bool placed, const std::string& format);
void WriteText(const std::string& path, const std::string& text);
// The PNG of a grid in the project's colours, about 512 pixels across.
py::bytes GridPng(const Grid& grid);

void BindErrors(py::module_& m);
void BindRules(py::module_& m);
void BindPatterns(py::module_& m);
void BindSimulation(py::module_& m);

}  // namespace grove::python
