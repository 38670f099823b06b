// The grove Python module: rules, patterns and simulations over host/lib.
#include <dlfcn.h>

#include <filesystem>

#include "formats/macrocell.h"
#include "formats/rle.h"
#include "module.h"
#include "rule/plugin.h"
#include "rule/plugin_search.h"
#include "run/soup.h"

namespace grove::python {

namespace {

// Where this module's file lies, so that plug-ins are found beside it as
// the program finds them beside itself; taken once, before any chdir.
const std::string& ModuleDir() {
    // Worked out on the first call and kept, so later calls give the same folder even if the
    // working directory has changed since. That matters when the loader reports a relative file
    // name.
    static const std::string dir = [] {
        Dl_info info{};
        // dladdr finds the shared library that contains the given address, here this very
        // function. It returns 0 on failure, and the current folder then stands in.
        if (dladdr(reinterpret_cast<void*>(&ModuleDir), &info) == 0 || info.dli_fname == nullptr) return std::string(".");
        return std::filesystem::absolute(info.dli_fname).parent_path().string();
    }();
    return dir;
}

// The bare class name for error messages, for example "float" for 1.5.
std::string TypeName(const py::handle& value) { return py::str(py::type::handle_of(value).attr("__name__")); }

// value as a Python int (numpy integers included), else TypeError.
py::int_ Integer(const py::handle& value, const std::string& name, const std::string& expected) {
    // PyIndex_Check accepts whatever offers __index__, such as numpy integers and also bool.
    // Floats are refused even when whole, so 3.0 is a TypeError.
    if (PyFloat_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
        throw py::type_error(name + " must be " + expected + ", not " + TypeName(value));
    }
    // Returns a new reference, or null with a Python error set. The error is passed on as it is,
    // and reinterpret_steal takes over the reference without counting it twice.
    PyObject* index = PyNumber_Index(value.ptr());
    if (index == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::int_>(index);
}

std::string WholeRange(std::int64_t min, std::int64_t max) {
    return "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
}

}  // namespace

std::int64_t WholeArgument(const py::handle& value, const std::string& name, std::int64_t min, std::int64_t max) {
    const std::string expected = WholeRange(min, max);
    // The type is checked before the range, so a wrong type gives TypeError and only a real
    // integer can give ValueError.
    const py::int_ number = Integer(value, name, expected);
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    // For a number beyond 64 bits the call returns -1 and sets overflow without raising. overflow
    // has to be tested as well, since -1 may itself lie within min..max.
    if (overflow != 0 || v < min || v > max) {
        throw py::value_error(name + " must be " + expected + ", not " + std::string(py::repr(number)));
    }
    return v;
}

std::uint64_t SeedArgument(const py::handle& value, const std::string& name) {
    const std::string expected = "a whole number from 0 to 18446744073709551615";
    const py::int_ number = Integer(value, name, expected);
    const unsigned long long v = PyLong_AsUnsignedLongLong(number.ptr());
    // On failure the call returns 2^64 - 1, which is also a valid seed, so only the pending error
    // tells the two apart. It is cleared before repr runs, because Python code must not be called
    // with an error set.
    if (PyErr_Occurred() != nullptr) {  // negative or past 2^64 - 1
        PyErr_Clear();
        throw py::value_error(name + " must be " + expected + ", not " + std::string(py::repr(number)));
    }
    return v;
}

std::pair<int, int> SizeArgument(const py::handle& value, const std::string& name) {
    const std::string expected = "(width, height) within " + SizeRangeText();
    // A str counts as a sequence in Python, so it is excluded by name; otherwise "16" would pass
    // as a pair of two characters.
    if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value)) {
        throw py::type_error(name + " must be " + expected + ", not " + TypeName(value));
    }
    if (py::len(value) != 2) throw py::value_error(name + " must be " + expected + ", not " + std::string(py::repr(value)));
    const auto sequence = py::reinterpret_borrow<py::sequence>(value);
    // Reads one side as a 64-bit number. A side that is not an integer raises TypeError naming the
    // whole argument.
    const auto side = [&](std::size_t i) -> std::int64_t {
        const py::int_ number = Integer(sequence[i], name, expected);
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
        return overflow != 0 ? 0 : v;  // 0 is out of range as well
    };
    const std::int64_t width = side(0), height = side(1);
    if (!SizeInRange(width, height)) {
        throw py::value_error(name + " must be " + expected + ", not " + std::string(py::repr(value)));
    }
    // Narrowed to int only after the range check; narrowing first could turn 2^32 + 16 into 16.
    return {static_cast<int>(width), static_cast<int>(height)};
}

std::vector<std::string> SearchDirs(const std::vector<std::string>& extraDirs) {
    return PluginSearchDirs(extraDirs, ModuleDir(), GROVE_MODULE_INSTALLED_PLUGINS);
}

void BindErrors(py::module_& m) {
    // Static because the translator below is a plain function without captures and still has to
    // reach this type whenever an error is raised later.
    static py::exception<RuleFault> ruleError(m, "RuleError", PyExc_RuntimeError);
    ruleError.doc() =
        "A rule returned a state outside its set. Attributes: x, y (the first such cell in row-major order), "
        "generation (the one being computed; the simulation stays at the generation before it) and value.";
    // An exception of another type leaves this function again, and pybind11 then tries its other
    // translators.
    py::register_exception_translator([](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const RuleFault& e) {
            // The exception object is created first so that the cell, generation and value can be
            // attached to it before it is raised.
            py::object exception = py::handle(ruleError.ptr())(e.what());
            exception.attr("x") = e.where.x;
            exception.attr("y") = e.where.y;
            exception.attr("generation") = e.where.generation;
            exception.attr("value") = e.where.value;
            PyErr_SetObject(ruleError.ptr(), exception.ptr());
        } catch (const PluginError& e) {
            const std::string message = e.what();
            // The start of the message alone chooses between FileNotFoundError and ValueError, so
            // rewording "no plug-in" where it is thrown changes what Python callers catch.
            const bool missing = message.starts_with("no plug-in");
            PyErr_SetString(missing ? PyExc_FileNotFoundError : PyExc_ValueError, e.what());
        } catch (const RleError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const MacrocellError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });
}

}  // namespace grove::python

// Runs when Python imports the module. The name given to the macro must match the name of the
// module's file, or the import fails.
PYBIND11_MODULE(grove, m) {
    namespace gp = grove::python;
    namespace py = pybind11;
    m.doc() =
        "grove: cellular-automaton rule plug-ins and the engines that run them.\n\n"
        "rules() lists the plug-ins found; Rule loads one; Simulation runs it on numpy cells, a pattern or a soup;\n"
        "read_pattern and write_pattern move patterns between files and arrays.";
    gp::BindErrors(m);
    gp::BindRules(m);
    gp::BindPatterns(m);
    gp::BindSimulation(m);
#ifdef GROVE_PYTHON_CENSUS
    gp::BindCensus(m);
#else
    // A tree without host/lib/census: the census's names say so.
    static const char* const kNoCensus =
        "the census is not in this build of grove yet: grove.census and grove.Object arrive with `grove census`";
    m.def(
        "census",
        [](const py::args&, const py::kwargs&) -> py::object {
            // Sets the Python error that error_already_set picks up on the next line, so the two
            // belong together.
            PyErr_SetString(PyExc_NotImplementedError, kNoCensus);
            throw py::error_already_set();
        },
        "census(rule, soups=..., ...): the soup census of a rule. Not in this build yet: raises NotImplementedError.");
    m.def(
        "Object",
        [](const py::args&, const py::kwargs&) -> py::object {
            PyErr_SetString(PyExc_NotImplementedError, kNoCensus);
            throw py::error_already_set();
        },
        "Object(code): the cells of an object named by its census code. Not in this build yet: raises "
        "NotImplementedError.");
#endif
}
