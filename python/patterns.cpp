// grove.Pattern, read_pattern, write_pattern and the pictures of cells.
#include <pybind11/stl.h>

#include "module.h"

namespace grove::python {

namespace {

// What Python sees as grove.Pattern. The constructor stores a uint8 array, but cells can be
// assigned freely from Python afterwards, so code that needs a grid passes it through
// GridFromArray again.
struct PatternObject {
    py::object cells;
    std::pair<std::int64_t, std::int64_t> origin{0, 0};
    std::optional<std::string> rule;
    std::optional<std::int64_t> generation;
};

// Copies the grid into a new array and turns an empty rule into None. It reads only start.grid, so
// a Start that carries its cells in the sparse pattern field would lose them.
PatternObject FromStart(const Start& start) {
    return {ArrayFromGrid(start.grid), {start.x, start.y},
            start.rule.empty() ? std::nullopt : std::optional(start.rule), start.generation};
}

std::string Repr(const PatternObject& p) {
    // ensure gives a null array instead of raising when the cells cannot be converted. The size is
    // then shown as "?", so repr still works on a Pattern with odd cells.
    const py::array cells = py::array::ensure(p.cells);
    std::string size = cells && cells.ndim() == 2
                           ? std::to_string(cells.shape(1)) + "x" + std::to_string(cells.shape(0))
                           : std::string("?");
    std::string text = "grove.Pattern(" + size;
    // Python's own repr adds the quotes and escapes special characters in the rule.
    if (p.rule) text += ", rule=" + std::string(py::repr(py::str(*p.rule)));
    text += ", origin=(" + std::to_string(p.origin.first) + ", " + std::to_string(p.origin.second) + ")";
    if (p.generation) text += ", generation=" + std::to_string(*p.generation);
    return text + ")";
}

// Starts from the Pattern's own place, rule and generation, or from bare cells at (0, 0), lets the
// arguments override them, then returns the text or writes it to the path.
py::object WritePattern(const py::object& path, const py::object& cells, const std::optional<std::string>& rule,
                        const std::optional<std::pair<std::int64_t, std::int64_t>>& origin,
                        const std::optional<std::int64_t>& generation, const std::string& format) {
    Start start;
    if (py::isinstance<PatternObject>(cells)) {
        const auto& p = cells.cast<const PatternObject&>();
        // Checked again here because the cells may have been replaced or edited since the Pattern
        // was made.
        start.grid = GridFromArray(p.cells, "the pattern's cells");
        std::tie(start.x, start.y) = p.origin;
        start.rule = p.rule.value_or("");
        start.generation = p.generation;
    } else {
        start.grid = GridFromArray(cells, "cells");
    }
    // None means keep what the Pattern has, so it cannot remove a value. An empty string for rule
    // does remove it, as an empty rule means none is named.
    if (rule) start.rule = *rule;
    if (origin) std::tie(start.x, start.y) = *origin;
    if (generation) start.generation = generation;
    // Without a path the name is empty, so the format argument decides, or RLE by default.
    const std::string target = path.is_none() ? "" : std::string(py::str(py::module_::import("os").attr("fspath")(path)));
    // The third argument says whether the pattern counts as placed. An origin given as (0, 0)
    // counts, and so does a generation of 0, since only its presence is tested. A Pattern at (0,
    // 0) without a generation or an origin argument is not placed.
    const std::string text = PatternText(start, start.generation.value_or(0),
                                         origin.has_value() || start.x != 0 || start.y != 0 || start.generation,
                                         PatternFormat(target, format));
    // The text is complete before the file is touched, so an error in the cells or the format
    // leaves an existing file as it was.
    if (path.is_none()) return py::str(text);
    WriteText(target, text);
    return py::none();
}

}  // namespace

void BindPatterns(py::module_& m) {
    py::class_<PatternObject>(m, "Pattern",
                              "Cells with their place on the plane, their rule and their generation, as files hold "
                              "them.\nShows as a picture in a notebook.")
        .def(py::init([](const py::object& cells, std::pair<std::int64_t, std::int64_t> origin,
                         std::optional<std::string> rule, std::optional<std::int64_t> generation) {
                 // The cells are checked and then copied, so later changes to the caller's array
                 // do not reach the Pattern.
                 return PatternObject{ArrayFromGrid(GridFromArray(cells, "cells")), origin, std::move(rule), generation};
             }),
             py::arg("cells"), py::kw_only(), py::arg("origin") = std::pair<std::int64_t, std::int64_t>{0, 0},
             py::arg("rule") = py::none(), py::arg("generation") = py::none())
        .def_readwrite("cells", &PatternObject::cells, "The cells: a uint8 array of rows by columns.")
        .def_readwrite("origin", &PatternObject::origin, "(x, y) of the top-left cell on the plane.")
        .def_readwrite("rule", &PatternObject::rule, "The rule line the file names, with a bounded grid's suffix (':T48,48'), or None.")
        .def_readwrite("generation", &PatternObject::generation, "The generation the file gives, or None.")
        .def("__repr__", &Repr)
        .def("_repr_png_", [](const PatternObject& p) { return GridPng(GridFromArray(p.cells, "cells")); });

    // Uses ReadSmallStart because FromStart needs the cells as a grid, while ReadStart keeps the
    // pattern sparse.
    m.def(
        "read_pattern", [](const py::object& source) { return FromStart(ReadSmallStart(source)); }, py::arg("source"),
        "Reads a pattern from a file (RLE, plaintext .cells, Life .lif or macrocell .mc; str or os.PathLike) or\n"
        "from pattern text (a str holding a line end or '!'), either read by what it holds. The origin and generation come from an RLE #CXRLE line or the\n"
        "macrocell placement. Raises FileNotFoundError for a missing file and ValueError, naming the line and\n"
        "column, for malformed content.");
    m.def("write_pattern", &WritePattern, py::arg("path"), py::arg("cells"), py::kw_only(),
          py::arg("rule") = py::none(), py::arg("origin") = py::none(), py::arg("generation") = py::none(),
          py::arg("format") = "",
          "Writes cells (a 2-D array or a grove.Pattern) to path, whole or not at all, as RLE, plaintext or\n"
          "macrocell by the name's extension (.cells, .mc; RLE otherwise) or format ('rle', 'cells', 'mc').\n"
          "With path None returns the text instead. RLE gets a #CXRLE line when the pattern has an origin or\n"
          "generation; rule, origin and generation override the Pattern's.");
    // Takes an array only; a Pattern draws itself through _repr_png_ with the same check and the
    // same default colours.
    m.def(
        "png", [](const py::object& cells) { return GridPng(GridFromArray(cells, "cells")); }, py::arg("cells"),
        "The PNG bytes of a 2-D array of states in grove's colours (those of --png and the view), about 512\n"
        "pixels across.");
}

}  // namespace grove::python
