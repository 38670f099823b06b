// grove.rules(), grove.Rule and Rule.next_state.
#include <pybind11/stl.h>

#include <type_traits>

#include "engine/rule_ref.h"
#include "module.h"
#include "rule/manifest.h"
#include "rule/plugin_search.h"
#include "rule/rule_file_search.h"

namespace grove::python {

// Placed outside the unnamed namespace because module.h declares it for the other parts of the
// module.
py::dict TraitsDict(const RuleTraits& traits) {
    py::dict d;
    d["reads_generation"] = traits.readsGeneration;
    d["reads_position"] = traits.readsPosition;
    d["quiescent"] = traits.quiescent;
    return d;
}

namespace {

// The values are copied, so changing the dict in Python leaves the rule's manifest alone.
py::dict DefaultStartDict(const DefaultStart& start) {
    py::dict d;
    d["states"] = start.states;
    d["density"] = start.density;
    d["width"] = start.width;
    d["height"] = start.height;
    d["generations"] = start.generations;
    d["seed"] = start.seed;
    return d;
}

// Blocks of any integer type checked and read as T; results in Out.
template <typename T, typename Out>
py::array Apply(const LoadedRule& rule, const py::array& blocks, std::int64_t generation, std::int32_t x,
                std::int32_t y) {
    // Gives a contiguous row-major array of T, converting if needed, so block i starts at element
    // 9 * i below whatever the layout of the input was.
    const auto in = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(blocks);
    if (!in) throw py::error_already_set();
    // Drops the last two dimensions: blocks of shape (10, 20, 3, 3) give a result of shape (10,
    // 20), and a single 3x3 block gives a result without dimensions that holds one value.
    std::vector<py::ssize_t> shape(in.shape(), in.shape() + in.ndim() - 2);
    py::array_t<Out> out(shape);
    // Zero when a leading dimension is zero; the loop is then skipped and an empty array returned.
    const std::size_t count = static_cast<std::size_t>(out.size());
    // The raw pointers are taken while the GIL is held, and the loop then works on them without
    // touching a Python object.
    const T* cells = in.data();
    Out* next = out.mutable_data();
    const RuleFn fn = rule.fn();
    // The rule function takes 32 bits, so the generation is converted once here; errors still
    // report the full 64-bit number.
    const std::int32_t g = RuleGeneration(generation);
    const int states = rule.setup.stateCount;
    // Problems are only noted inside the loop, because raising a Python error needs the GIL. The
    // loop ends at the first one, so the lowest block index is the one named.
    std::optional<std::size_t> badInput;
    std::optional<std::pair<std::size_t, std::int32_t>> badResult;
    {
        py::gil_scoped_release nogil;
        for (std::size_t i = 0; i < count && !badInput && !badResult; ++i) {
            const T* b = cells + 9 * i;
            // Bytes cannot leave 0..255, so the check is compiled only for the signed type. An
            // unsigned 64-bit value past 2^63 - 1 turns negative in the conversion and is refused
            // here too.
            if constexpr (std::is_signed_v<T>) {
                for (int k = 0; k < 9; ++k) {
                    if (b[k] < 0 || b[k] > 255) badInput = i;
                }
            }
            if (badInput) break;
            // Cells go to the rule row by row, nw n ne, w c e, sw s se, so index 4 is the centre.
            auto at = [&](int k) { return static_cast<std::int32_t>(b[k]); };
            const std::int32_t v = fn(g, x, y, at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7), at(8));
            // Tested before the value is narrowed to Out: as a byte, 256 would turn into 0 and
            // look valid. With 3 states, 0 to 2 pass and 3 is reported.
            if (v < 0 || v >= states) {
                badResult = {i, v};
            } else {
                next[i] = static_cast<Out>(v);
            }
        }
    }
    // The GIL is held again from here, so errors can be raised. The partly filled result is
    // dropped.
    if (badInput) throw py::value_error("block " + std::to_string(*badInput) + " holds a state outside 0..255");
    if (badResult) {
        const auto [index, value] = *badResult;
        // The message names the block, since all blocks of one call share the same x and y. These
        // still go into the RangeError, from which the Python exception gets its attributes.
        throw RuleFault("the rule returned " + std::to_string(value) + " for block " + std::to_string(index) +
                            " in generation " + std::to_string(generation) + ", outside " + StateRange(states),
                        RangeError{x, y, generation, value, states});
    }
    return out;
}

// Checks shape and type, then picks the instance of Apply that fits the element type.
py::array NextState(const LoadedRule& rule, const py::object& given, std::int64_t generation, std::int32_t x,
                     std::int32_t y) {
    // Nested lists are accepted as well, since ensure converts what numpy can read as an array.
    const py::array blocks = py::array::ensure(given);
    if (!blocks) throw py::type_error("blocks must be an array of 3x3 blocks");
    const auto n = blocks.ndim();
    // The number of dimensions is tested first, because the two shape lookups after it need at
    // least two.
    if (n < 2 || blocks.shape(n - 1) != 3 || blocks.shape(n - 2) != 3) {
        throw py::value_error("blocks must have the shape (..., 3, 3): 3x3 blocks, rows nw n ne / w c e / sw s se");
    }
    // Unsigned, signed and bool arrays pass. Floats are refused here because the cast in Apply
    // would silently cut 1.7 down to 1.
    const char kind = blocks.dtype().kind();
    if (kind != 'u' && kind != 'i' && kind != 'b') {
        throw py::type_error("blocks must hold integers (uint8 or int32), not " +
                             std::string(py::str(blocks.dtype())));
    }
    if (blocks.dtype().is(py::dtype::of<std::uint8_t>())) return Apply<std::uint8_t, std::uint8_t>(rule, blocks, generation, x, y);
    // Other types, bool and int8 among them, are read as 64 bits so that the range check sees the
    // real value: read as 32 bits, 2^32 + 1 would pass as 1.
    return Apply<std::int64_t, std::int32_t>(rule, blocks, generation, x, y);
}

std::string Repr(const LoadedRule& rule) { return "grove.Rule(" + std::string(py::repr(py::str(rule.name))) + ")"; }

}  // namespace

RulePtr LoadRule(const std::string& nameOrPath, const std::vector<std::string>& pluginDirs,
                 const std::string& traits, const std::vector<std::string>& rulesDirs) {
    // Has to be a named local: it lasts until the function returns and so covers the loading on
    // the next line, while a temporary would be gone before it.
    const ScopedRulesDirs first(rulesDirs);
    return std::make_shared<LoadedRule>(nameOrPath, SearchDirs(pluginDirs), traits);
}

RulePtr RuleArgument(const py::handle& rule, const std::vector<std::string>& rulesDirs) {
    if (py::isinstance<LoadedRule>(rule)) {
        // A loaded rule was found already; folders to look in would be ignored without a word.
        if (!rulesDirs.empty()) throw py::value_error("rules_dirs is for a rule given by name; this grove.Rule is loaded");
        // Shares the object already loaded instead of loading it again, so the caller and the Rule
        // in Python use the same instance.
        return rule.cast<RulePtr>();
    }
    // Plain text and path objects both end up as a str through os.fspath. No extra plug-in folders
    // or traits can be given this way; a caller who needs them makes a grove.Rule first.
    if (py::isinstance<py::str>(rule) || py::hasattr(rule, "__fspath__")) {
        return LoadRule(py::str(py::module_::import("os").attr("fspath")(rule)), {}, "", rulesDirs);
    }
    throw py::type_error("rule must be a grove.Rule, a plug-in name or path, or a rule string");
}

// The class is held by RulePtr, so Python and C++ share ownership and a rule stays loaded while
// either uses it. Equality and hash are both taken from source(), so two loads from the same
// source compare equal; they must change together to keep dicts and sets working.
void BindRules(py::module_& m) {
    py::class_<LoadedRule, RulePtr>(m, "Rule", "A rule plug-in, loaded and set up, with its manifest; or a rule string, built in.")
        .def(py::init([](const py::object& rule, const std::vector<std::string>& pluginDirs, const std::string& traits,
                         const std::vector<std::string>& rulesDirs) {
                 // os.fspath raises TypeError for an argument that is neither text nor a path.
                 return LoadRule(py::str(py::module_::import("os").attr("fspath")(rule)), pluginDirs, traits, rulesDirs);
             }),
             py::arg("rule"), py::kw_only(), py::arg("plugin_dirs") = std::vector<std::string>{},
             py::arg("traits") = "", py::arg("rules_dirs") = std::vector<std::string>{},
             "Loads a plug-in by name (searched in plugin_dirs, GROVE_PLUGIN_PATH, the build tree beside this module,\n"
             "then the install location, as the command line does) or by path, or a rule string (\"B36/S23\",\n"
             "\"B2-a/S12\", \"B2/S/C3\") built in, or a rule file's rule by name (NAME.rule, searched in rules_dirs,\n"
             "GROVE_RULES_PATH, then the system's rules folder, as --rules-dir) or path. traits states those of a plug-in\n"
             "without a manifest, as the command line's --traits: \"generation=no,position=no,quiescent=yes\".\n"
             "Raises FileNotFoundError when no such plug-in is found, ValueError when it cannot be loaded.")
        .def_property_readonly("name", [](const LoadedRule& r) { return r.name; }, "The name: the file's without its extension, or the rule string as files write it.")
        .def_property_readonly("path", [](const LoadedRule& r) { return r.source(); }, "The plug-in file, or the rule string of a built-in rule.")
        .def_property_readonly("description", [](const LoadedRule& r) { return r.manifest.description; },
                               "What the rule does, from its manifest ('' without one).")
        .def_property_readonly("states", [](const LoadedRule& r) { return r.setup.stateCount; },
                               "How many states the rule uses: 0..states-1.")
        .def_property_readonly("traits", [](const LoadedRule& r) { return TraitsDict(r.traits()); },
                               "reads_generation, reads_position, quiescent: what engines may rely on.")
        .def_property_readonly(
            "equivalent_rule",
            [](const LoadedRule& r) {
                // An empty string in the manifest means no equivalent is stated and becomes None.
                return r.manifest.equivalentRule.empty() ? std::nullopt : std::optional(r.manifest.equivalentRule);
            },
            "What the rule is on states 0 and 1 as birth/survival (\"B3/S23\"), or None.")
        .def_property_readonly("default_start", [](const LoadedRule& r) { return DefaultStartDict(r.manifest.start); },
                               "The rule's own soup: states, density, width, height, generations, seed.")
        .def("next_state", &NextState, py::arg("blocks"), py::arg("generation") = 0, py::arg("x") = 0,
             py::arg("y") = 0,
             "The rule's next state for the centre of each 3x3 block of blocks (shape (..., 3, 3), uint8 or int32;\n"
             "rows nw n ne / w c e / sw s se), at this generation and cell position. The result has the shape\n"
             "(...), uint8 for uint8 blocks and int32 otherwise. Raises grove.RuleError when the rule returns a\n"
             "state outside 0..states-1 (naming the first such block), ValueError for a state outside 0..255.")
        .def("__repr__", &Repr)
        .def("__eq__", [](const LoadedRule& a, const LoadedRule& b) { return a.source() == b.source(); })
        .def("__hash__", [](const LoadedRule& r) { return py::hash(py::str(r.source())); });

    m.def(
        "rules",
        [](const std::vector<std::string>& pluginDirs) {
            std::vector<RulePtr> found;
            const auto dirs = SearchDirs(pluginDirs);
            // Each file is loaded by its path, not by its name. An exception from one load ends
            // the whole call, so a partial list is never returned.
            for (const auto& file : ListPlugins(dirs)) found.push_back(std::make_shared<LoadedRule>(file.path, dirs));
            return found;
        },
        py::kw_only(), py::arg("plugin_dirs") = std::vector<std::string>{},
        "Every rule plug-in found (plugin_dirs, GROVE_PLUGIN_PATH, the build tree beside this module, the install\n"
        "location; the first of each name), loaded, sorted by name.");
}

}  // namespace grove::python
