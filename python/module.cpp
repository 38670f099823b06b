// The grove Python module: rules, patterns and simulations over host/lib.
#include <dlfcn.h>

#include <filesystem>

#include "formats/macrocell.h"
#include "formats/rle.h"
#include "module.h"
#include "rule/plugin.h"
#include "rule/plugin_search.h"

namespace grove::python {

namespace {

// Where this module's file lies, so that plug-ins are found beside it as
// the program finds them beside itself; taken once, before any chdir.
const std::string& ModuleDir() {
    static const std::string dir = [] {
        // dladdr tells which loaded file holds the address of this very function: the extension
        // module, not the Python interpreter that loaded it. If it finds none, the current
        // directory stands in.
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&ModuleDir), &info) == 0 || info.dli_fname == nullptr) return std::string(".");
        // The loader may report a relative name. Making it absolute here fixes it against the
        // working directory of the first call, and the static keeps that answer.
        return std::filesystem::absolute(info.dli_fname).parent_path().string();
    }();
    return dir;
}

}  // namespace

// LoadRule and grove.rules() both get their directories here, so a plug-in that is listed can also
// be loaded by name.
std::vector<std::string> SearchDirs(const std::vector<std::string>& extraDirs) {
    return PluginSearchDirs(extraDirs, ModuleDir(), GROVE_MODULE_INSTALLED_PLUGINS);
}

void BindErrors(py::module_& m) {
    // Static because the translator below captures nothing and is called long after this function
    // has returned.
    static py::exception<RuleFault> ruleError(m, "RuleError", PyExc_RuntimeError);
    ruleError.doc() =
        "A rule returned a state outside its set. Attributes: x, y (the first such cell in row-major order), "
        "generation (the one being computed; the simulation stays at the generation before it) and value.";
    // An exception that matches none of the handlers leaves the lambda again, and pybind11 hands
    // it to the next translator.
    py::register_exception_translator([](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const RuleFault& e) {
            // Calling the exception type makes an instance, so the attributes can be set on it
            // before it is raised. PyErr_SetString would leave no instance to put them on.
            py::object exception = py::handle(ruleError.ptr())(e.what());
            exception.attr("x") = e.where.x;
            exception.attr("y") = e.where.y;
            exception.attr("generation") = e.where.generation;
            exception.attr("value") = e.where.value;
            PyErr_SetObject(ruleError.ptr(), exception.ptr());
        } catch (const PluginError& e) {
            const std::string message = e.what();
            // A missing plug-in is told from a broken one by the start of the message alone.
            // Rewording that message where it is made would turn FileNotFoundError into ValueError
            // here.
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

PYBIND11_MODULE(grove, m) {
    namespace gp = grove::python;
    namespace py = pybind11;
    m.doc() =
        "grove: cellular-automaton rule plug-ins and the engines that run them.\n\n"
        "rules() lists the plug-ins found; Rule loads one; Simulation runs it on numpy cells, a pattern or a soup;\n"
        "read_pattern and write_pattern move patterns between files and arrays.";
    // Rules are bound before simulations because Simulation has a property that returns a Rule:
    // pybind11 writes signatures as functions are bound, and a type it does not know yet would
    // show under its C++ name.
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
            // error_already_set carries the exception that is pending, so it has to be set first.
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
