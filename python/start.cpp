// Starts: patterns in and out of files, grids in and out of numpy and of
// engines. The one place that knows the types formats and engines trade in.
#include <filesystem>

#include "atomic_file.h"
#include "formats/macrocell.h"
#include "formats/pattern_file.h"
#include "formats/rle.h"
#include "image/image.h"
#include "module.h"
#include "run/plan.h"

namespace grove::python {

namespace {

namespace fs = std::filesystem;

// The extent a pattern declares, else that of its live cells.
CellRect FrameOf(const SparsePattern& pattern) { return pattern.frame.Empty() ? pattern.LiveBox() : pattern.frame; }

// The file's text; what the format cannot hold (states above 1 in
// plaintext) is a bad value.
std::string Formatted(const std::string& name, const SparsePattern& pattern, const CellRect& box,
                      const std::string& header) {
    // Uncaught, a runtime_error would reach Python as RuntimeError; converting it gives
    // ValueError. Other exception types pass through unchanged.
    try {
        return FormatPatternFile(name, pattern, box, header);
    } catch (const std::runtime_error& e) {
        throw py::value_error(e.what());
    }
}

// A name whose extension FormatPatternFile reads the format from.
std::string FormatName(const std::string& format) { return "pattern." + format; }

}  // namespace

// Returns a new array that does not share memory with the grid. Both are stored row by row, so one
// straight copy is enough.
py::array_t<std::uint8_t> ArrayFromGrid(const Grid& grid) {
    py::array_t<std::uint8_t> cells({static_cast<py::ssize_t>(grid.height), static_cast<py::ssize_t>(grid.width)});
    // Skipped for an empty grid, where there is nothing to copy.
    if (!grid.cells.empty()) std::copy(grid.cells.begin(), grid.cells.end(), cells.mutable_data());
    return cells;
}

// Accepts anything NumPy can turn into a 2-D array of integers or bools and copies it into a Grid.
// Values are checked against 0..255 here; whether the rule has such a state is left to the caller.
Grid GridFromArray(const py::handle& cells, const char* what) {
    // On failure ensure clears the Python error and returns an empty handle, so the TypeError
    // below is the one the caller sees.
    const py::array any = py::array::ensure(cells);
    if (!any) throw py::type_error(std::string(what) + " must be a 2-D array of states");
    if (any.ndim() != 2) {
        throw py::value_error(std::string(what) + " must be a 2-D array (rows, columns), not " +
                              std::to_string(any.ndim()) + "-D");
    }
    const char kind = any.dtype().kind();
    // Must precede the conversions: forcecast would silently cut floats such as 0.7 down to 0.
    if (kind != 'u' && kind != 'i' && kind != 'b') {
        throw py::type_error(std::string(what) + " must hold integer states 0..255, not " +
                             std::string(py::str(any.dtype())));
    }
    const auto height = any.shape(0);
    const auto width = any.shape(1);
    // Guards the narrowing to int on the next line.
    if (width > INT32_MAX || height > INT32_MAX) throw py::value_error(std::string(what) + " is too large for a grid");
    Grid grid(static_cast<int>(width), static_cast<int>(height));
    // Bytes and bools cannot leave 0..255, so they need no check per cell.
    if (any.dtype().is(py::dtype::of<std::uint8_t>()) || kind == 'b') {
        // c_style makes a contiguous row-major copy when the input is not one, for example a
        // transposed or sliced array.
        const auto bytes = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(any);
        std::copy(bytes.data(), bytes.data() + bytes.size(), grid.cells.begin());
        return grid;
    }
    // Widened first so that bad values are seen and not wrapped: 300 cast straight to a byte would
    // be 44. Unsigned 64-bit values from 2^63 up turn negative here and are refused as well.
    const auto wide = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(any);
    const std::int64_t* v = wide.data();
    for (std::size_t i = 0; i < grid.cells.size(); ++i) {
        if (v[i] < 0 || v[i] > 255) {
            const auto w = static_cast<std::size_t>(width);
            // Turns the flat index back into a position: with 10 columns, index 23 is row 2,
            // column 3.
            throw py::value_error(std::string(what) + " holds " + std::to_string(v[i]) + " at row " +
                                  std::to_string(i / w) + ", column " + std::to_string(i % w) +
                                  ": states are 0..255");
        }
        grid.cells[i] = static_cast<std::uint8_t>(v[i]);
    }
    return grid;
}

// A path object always means a file, while a str may be a file name or the pattern itself. An
// existing file is tried first, so a str that names one is never parsed as text.
Start ReadStart(const py::handle& pathOrText) {
    const bool pathLike = !py::isinstance<py::str>(pathOrText) && py::hasattr(pathOrText, "__fspath__");
    if (!pathLike && !py::isinstance<py::str>(pathOrText)) {
        throw py::type_error("a pattern is a file path or pattern text");
    }
    const std::string given = py::str(py::module_::import("os").attr("fspath")(pathOrText));
    Start start;
    std::error_code error;
    // The overload with an error code reports failure as false and does not throw, which matters
    // because given may be a long pattern text and no valid file name.
    if (fs::is_regular_file(given, error)) {
        start.pattern = ReadPatternFile(given);
    } else if (pathLike || (given.find('\n') == std::string::npos && given.find('!') == std::string::npos)) {
        // Text holds a line end or the RLE terminator; anything else was meant as a file name.
        PyErr_SetString(PyExc_FileNotFoundError, ("no pattern file " + given).c_str());
        // Throws the FileNotFoundError just set as the pending Python error.
        throw py::error_already_set();
    } else {
        start.pattern = ParsePatternSource({given, "pattern text"});
    }
    // The place of the frame's top-left corner becomes the start's. Unless an origin replaces it,
    // MakeEngine then finds nothing to move on the plane.
    const CellRect frame = FrameOf(*start.pattern);
    start.x = frame.x;
    start.y = frame.y;
    start.generation = start.pattern->generation;
    start.rule = start.pattern->rule;
    return start;
}

// Gives a start that holds a dense grid and no pattern, with its place, generation and rule kept
// from the file.
Start ReadSmallStart(const py::handle& pathOrText) {
    Start start = ReadStart(pathOrText);
    start.grid = start.pattern->ToGrid(FrameOf(*start.pattern));
    // The rule line as the file gives it, so that the grid it names goes with the cells.
    if (start.pattern->bounded) start.rule += RuleSuffix(*start.pattern->bounded);
    // Must come after the grid and the suffix have been read from it. A pattern left in place
    // would win over the grid in MakeEngine.
    start.pattern.reset();
    return start;
}

Start PatternStart(Grid cells, std::int64_t x, std::int64_t y, const std::optional<std::string>& ruleLine,
                   std::optional<std::int64_t> generation) {
    Start start;
    start.pattern = SparsePattern::FromGrid(cells, x, y);
    // The frame is set to the whole array, so empty margins count: a glider in a 10x10 array is
    // still a 10x10 pattern when a torus of its size is made.
    start.pattern->frame = {x, y, cells.width, cells.height};
    if (ruleLine) TakeRuleSuffix(*ruleLine, *start.pattern);
    start.pattern->generation = generation;
    start.x = x;
    start.y = y;
    start.generation = generation;
    // Copied from the pattern, so it has to follow TakeRuleSuffix, which is handed the rule line
    // and the pattern.
    start.rule = start.pattern->rule;
    return start;
}

EdgeChoice DefaultEdge(const Start& start, const RuleTraits& traits, Algo algo) {
    // A grid start passes a null pattern, which is how StartEdge tells the two kinds apart.
    return StartEdge(algo, traits, start.pattern ? &*start.pattern : nullptr);
}

// Turns a start into an engine. A pattern, when there is one, takes precedence over the grid. The
// start is taken by value, so moving its pattern about does not affect the caller's.
std::unique_ptr<Stepper> MakeEngine(const LoadedRule& rule, Start start, std::int64_t generation, Edge edge,
                                    Algo algo, ThreadPool& pool) {
    // Holds pointers into the local start, which are valid only until this function returns.
    StepperStart where{&start.grid, 0, 0, generation};
    // Covers grid starts; a pattern's size is known only after its rule line has been considered,
    // so it is tested further down. On the plane an empty start is allowed.
    if (!start.pattern && edge != Edge::Plane && (start.grid.width == 0 || start.grid.height == 0)) {
        throw std::invalid_argument("an empty start makes no bounded grid");
    }
    if (edge == Edge::Plane) {
        where.x = start.x;
        where.y = start.y;
    }
    if (start.pattern) {
        SparsePattern& pattern = *start.pattern;
        const CellRect frame = FrameOf(pattern);
        if (edge == Edge::Plane) {
            // Moves the frame's corner to the start's place: a frame at x = 5 with start.x = 10
            // shifts by 5.
            pattern.Translate(start.x - frame.x, start.y - frame.y);
        } else {
            std::int64_t width = frame.width, height = frame.height;
            // The grid named by the rule line sets the size; without one, the pattern's own frame
            // does.
            if (pattern.bounded) std::tie(width, height) = std::pair(pattern.bounded->width, pattern.bounded->height);
            if (frame.width > width || frame.height > height) {
                throw std::invalid_argument("the pattern is " + std::to_string(frame.width) + "x" +
                                            std::to_string(frame.height) + ", larger than the " + std::to_string(width) +
                                            "x" + std::to_string(height) + " grid its rule line names");
            }
            // Centres the frame, whatever place the start names. On a grid 48 wide, a frame 3 wide
            // at x = 5 moves by (48 - 3) / 2 - 5 = 17 and begins at column 22, the odd column
            // being left on the right.
            pattern.Translate((width - frame.width) / 2 - frame.x, (height - frame.height) / 2 - frame.y);
            where.width = width;
            where.height = height;
        }
        if (edge != Edge::Plane && (where.width == 0 || where.height == 0)) {
            throw std::invalid_argument("an empty start makes no bounded grid");
        }
        where.grid = nullptr;
        where.pattern = &pattern;
    }
    return MakeStepper(algo, RefOf(rule), where, edge, pool);
}

// Gives a start from which MakeEngine can rebuild the same cells at the same place, as Copy needs.
// The rule is not filled in.
Start StartOfEngine(const Stepper& engine) {
    Start start;
    start.pattern = engine.ToPattern();
    start.generation = engine.Generation();
    if (engine.edge() == Edge::Plane) {
        const CellRect live = start.pattern->LiveBox();
        start.x = live.x;
        start.y = live.y;
    } else {
        const CellRect extent = engine.Extent();
        // Grid and frame get the same size, so centring in MakeEngine adds no offset and the cells
        // stay where they were.
        start.pattern->bounded = BoundedGrid{engine.edge() == Edge::Torus, extent.width, extent.height};
        start.pattern->frame = extent;
    }
    return start;
}

Start CellsOfEngine(const Stepper& engine) {
    const CellRect box = engine.edge() == Edge::Plane ? engine.LiveBounds() : engine.Extent();
    // Dividing the limit by the height avoids a product that could overflow, and the Empty test
    // before it prevents a division by zero.
    if (box.width > INT32_MAX || box.height > INT32_MAX || (!box.Empty() && box.width > kMaxGridCells / box.height)) {
        throw std::length_error("the pattern is " + std::to_string(box.width) + " by " + std::to_string(box.height) +
                                " cells, too large for a grid");
    }
    Start start;
    start.grid = Grid(static_cast<int>(box.width), static_cast<int>(box.height));
    if (!box.Empty()) engine.Read(box, start.grid.cells.data());
    start.x = box.x;
    start.y = box.y;
    start.generation = engine.Generation();
    return start;
}

// Returns a name for its extension, not a place to write to. A given format overrides the path:
// "a.txt" with "mc" gives "pattern.mc".
std::string PatternFormat(const std::string& path, const std::string& format) {
    if (!format.empty()) {
        if (format != "rle" && format != "cells" && format != "mc") {
            throw std::invalid_argument("unknown pattern format \"" + format + "\" (rle, cells or mc)");
        }
        return FormatName(format);
    }
    return path;
}

// Works from start.grid, so it suits starts that hold a dense grid, such as those of
// ReadSmallStart and CellsOfEngine.
std::string PatternText(const Start& start, std::int64_t generation, bool placed, const std::string& format) {
    SparsePattern pattern = SparsePattern::FromGrid(start.grid, start.x, start.y);
    pattern.rule = start.rule;
    pattern.generation = generation;
    const CellRect box{start.x, start.y, start.grid.width, start.grid.height};
    // Frame and box both cover the full grid, so empty margins are not trimmed to the live cells.
    pattern.frame = box;
    std::string header = start.rule.empty() ? "" : RleComments(start.rule, generation);
    if (placed) header += PlacementLine(start.x, start.y, generation);
    return Formatted(format, pattern, box, header);
}

std::string EngineText(const Stepper& engine, const std::string& ruleName, const std::string& format) {
    SparsePattern cells = engine.ToPattern();
    const CellRect extent = engine.Extent();
    const bool plane = engine.edge() == Edge::Plane;
    // A bounded grid's rule line names it, so that the file runs there again.
    cells.rule = ruleName;
    // A torus 64 wide and 48 high adds ":T64,48" to the rule, and the other bounded edge adds
    // ":P64,48".
    if (!plane) {
        cells.rule += (engine.edge() == Edge::Torus ? ":T" : ":P") + std::to_string(extent.width) + "," +
                      std::to_string(extent.height);
    }
    cells.generation = engine.Generation();
    // The plane is cut to its live cells and so needs the placement line below to keep their
    // position; a bounded grid is written whole.
    const CellRect shown = plane ? cells.LiveBox() : extent;
    std::string header = RleComments(ruleName, engine.Generation());
    if (plane) header += PlacementLine(shown.x, shown.y, engine.Generation());
    return Formatted(format, cells, shown, header);
}

void WriteText(const std::string& path, const std::string& text) { WriteFileAtomically(path, text); }

py::bytes GridPng(const Grid& grid, const Palette& palette) {
    // At least 1, so that an empty grid does not divide by zero on the next line.
    const int side = std::max({1, grid.width, grid.height});
    // Aims at about 512 pixels on the longer side: 64 cells get 8 pixels each, 10 cells stop at
    // 16, and 1000 cells still get 1.
    const int scale = std::clamp(512 / side, 1, 16);
    // A side times the scale fits an int, being at most 512 unless the scale is 1. It is widened
    // to 64 bits before the second side is multiplied in.
    const std::int64_t pixels = std::int64_t{std::max(1, grid.width) * scale} * std::max(1, grid.height) * scale;
    if (pixels > (std::int64_t{1} << 26)) throw std::length_error("the grid is too large for a picture");
    // An empty grid still makes a valid picture: 16x16 pixels in the colour of state 0.
    Image image(std::max(1, grid.width) * scale, std::max(1, grid.height) * scale, palette[0]);
    image.DrawGrid(grid, 0, 0, scale, palette);
    std::string bytes;
    {
        // Encoding works on C++ data alone, so other Python threads may run meanwhile. The bytes
        // object is created after this block, with the GIL held again.
        py::gil_scoped_release nogil;
        bytes = PngBytes(image);
    }
    return py::bytes(bytes);
}

}  // namespace grove::python
