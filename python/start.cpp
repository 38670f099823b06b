// Starts: patterns in and out of files, grids in and out of numpy and of
// engines. The one place that knows the types formats and engines trade in.
#include <filesystem>

#include "atomic_file.h"
#include "formats/cell_tree.h"
#include "formats/cells.h"
#include "formats/macrocell.h"
#include "formats/pattern_file.h"
#include "formats/rle.h"
#include "image/image.h"
#include "module.h"
#include "run/gif_frames.h"

namespace grove::python {

namespace {

namespace fs = std::filesystem;

Start FromPattern(Pattern pattern) {
    return {std::move(pattern.grid), pattern.x, pattern.y, pattern.generation, pattern.rule};
}

Start FromTree(const CellTree& tree) {
    const TreeBox box = LiveBox(tree);
    return {TreeToGrid(tree, box), box.x, box.y, tree.generation, tree.rule};
}

}  // namespace

py::array_t<std::uint8_t> ArrayFromGrid(const Grid& grid) {
    py::array_t<std::uint8_t> cells({static_cast<py::ssize_t>(grid.height), static_cast<py::ssize_t>(grid.width)});
    if (!grid.cells.empty()) std::copy(grid.cells.begin(), grid.cells.end(), cells.mutable_data());
    return cells;
}

Grid GridFromArray(const py::handle& cells, const char* what) {
    const py::array any = py::array::ensure(cells);
    if (!any) throw py::type_error(std::string(what) + " must be a 2-D array of states");
    if (any.ndim() != 2) {
        throw py::value_error(std::string(what) + " must be a 2-D array (rows, columns), not " +
                              std::to_string(any.ndim()) + "-D");
    }
    const char kind = any.dtype().kind();
    if (kind != 'u' && kind != 'i' && kind != 'b') {
        throw py::type_error(std::string(what) + " must hold integer states 0..255, not " +
                             std::string(py::str(any.dtype())));
    }
    const auto height = any.shape(0);
    const auto width = any.shape(1);
    if (width > kMaxPatternSide * 2048 || height > kMaxPatternSide * 2048) {
        throw py::value_error(std::string(what) + " is too large for a grid");
    }
    Grid grid(static_cast<int>(width), static_cast<int>(height));
    if (any.dtype().is(py::dtype::of<std::uint8_t>()) || kind == 'b') {
        const auto bytes = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(any);
        std::copy(bytes.data(), bytes.data() + bytes.size(), grid.cells.begin());
        return grid;
    }
    const auto wide = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(any);
    const std::int64_t* v = wide.data();
    for (std::size_t i = 0; i < grid.cells.size(); ++i) {
        if (v[i] < 0 || v[i] > 255) {
            const auto w = static_cast<std::size_t>(width);
            throw py::value_error(std::string(what) + " holds " + std::to_string(v[i]) + " at row " +
                                  std::to_string(i / w) + ", column " + std::to_string(i % w) +
                                  ": states are 0..255");
        }
        grid.cells[i] = static_cast<std::uint8_t>(v[i]);
    }
    return grid;
}

Start ReadStart(const py::handle& pathOrText) {
    const bool pathLike = !py::isinstance<py::str>(pathOrText) && py::hasattr(pathOrText, "__fspath__");
    if (!pathLike && !py::isinstance<py::str>(pathOrText)) {
        throw py::type_error("a pattern is a file path or pattern text");
    }
    const std::string given = py::str(py::module_::import("os").attr("fspath")(pathOrText));
    std::error_code error;
    if (fs::is_regular_file(given, error)) return FromPattern(ReadPattern(given));
    // Text holds a line end or the RLE terminator; anything else was meant as a file name.
    if (pathLike || (given.find('\n') == std::string::npos && given.find('!') == std::string::npos)) {
        PyErr_SetString(PyExc_FileNotFoundError, ("no pattern file " + given).c_str());
        throw py::error_already_set();
    }
    const PatternSource source{given, "pattern text"};
    if (source.IsMacrocell()) return FromTree(ParseMacrocell(given, source.name));
    return FromPattern(ParsePattern(source));
}

Start StartOfEngine(const Stepper& engine) {
    const CellRect box = engine.edge() == Edge::Plane ? engine.LiveBounds() : engine.Extent();
    if (box.width > kMaxPatternSide * 2048 || box.height > kMaxPatternSide * 2048) {
        throw std::length_error("the pattern is too large for a grid");
    }
    return {ReadGrid(engine, box), box.x, box.y, engine.Generation(), ""};
}

std::unique_ptr<Stepper> MakeEngine(const LoadedRule& rule, const Start& start, std::int64_t generation, Edge edge,
                                    Algo algo, ThreadPool& pool) {
    const bool placed = edge == Edge::Plane;
    const StepperStart where{&start.grid, placed ? start.x : 0, placed ? start.y : 0, generation};
    return MakeStepper(algo, RefOf(rule), where, edge, pool);
}

std::string PatternFormat(const std::string& path, const std::string& format) {
    if (!format.empty()) {
        if (format != "rle" && format != "cells" && format != "mc") {
            throw std::invalid_argument("unknown pattern format \"" + format + "\" (rle, cells or mc)");
        }
        return format;
    }
    if (IsMacrocellPath(path)) return "mc";
    if (path.ends_with(".cells")) return "cells";
    return "rle";
}

std::string PatternText(const Start& start, std::int64_t generation, bool placed, const std::string& format) {
    if (format == "mc") {
        CellTree tree = TreeFromGrid(start.grid, start.x, start.y);
        tree.rule = start.rule;
        tree.generation = generation;
        return FormatMacrocell(tree);
    }
    if (format == "cells") return FormatCells(start.grid, start.rule.empty() ? "pattern" : start.rule);
    std::string text = start.rule.empty() ? "" : RleComments(start.rule, generation);
    if (placed) text += PlacementLine(start.x, start.y, generation);
    return text + FormatRle(start.grid, start.rule);
}

void WriteText(const std::string& path, const std::string& text) { WriteFileAtomically(path, text); }

py::bytes GridPng(const Grid& grid) {
    const int side = std::max({1, grid.width, grid.height});
    const int scale = std::clamp(512 / side, 1, 16);
    const std::int64_t pixels = std::int64_t{std::max(1, grid.width) * scale} * std::max(1, grid.height) * scale;
    if (pixels > (std::int64_t{1} << 26)) throw std::length_error("the grid is too large for a picture");
    Image image(std::max(1, grid.width) * scale, std::max(1, grid.height) * scale, StatePalette()[0]);
    image.DrawGrid(grid, 0, 0, scale);
    std::string bytes;
    {
        py::gil_scoped_release nogil;
        bytes = PngBytes(image);
    }
    return py::bytes(bytes);
}

}  // namespace grove::python
