/*
 * Loads a plug-in's shared library and ties the functions found in it to the lifetime of one
 * Plugin object. The constructor either ends with both required exports bound or throws with
 * nothing left open. The function pointers are usable just as long as the owning object keeps the
 * library open. Moving hands the handle over and leaves null behind, so that two objects do not
 * close it.
 */
#include "rule/plugin.h"

#include <dlfcn.h>

#include <array>
#include <utility>

#include "rule/elf_symbols.h"

namespace grove {

namespace {

template <typename Fn>
Fn Symbol(void* handle, const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle, name));
}

}  // namespace

Plugin::Plugin(const std::string& path) : path_(path) {
    if (const std::string damage = ElfDamage(path); !damage.empty()) {
        throw PluginError("cannot load plug-in " + path + ": " + damage);
    }
    // RTLD_NOW makes an unresolved function fail here and not in the middle of a run; RTLD_LOCAL
    // keeps the equal export names of several plug-ins apart.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        throw PluginError("cannot load plug-in " + path + ": " + (why ? why : "unknown error"));
    }
    rule_ = Symbol<RuleFn>(handle_, "CARule");
    setup_ = Symbol<SetupFn>(handle_, "CASetup");
    config_ = Symbol<SetupFn>(handle_, "CAConfig");
    // The destructor does not run when a constructor throws, so the handle is closed here. A
    // missing CAConfig is no error.
    if (rule_ == nullptr || setup_ == nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
        throw PluginError(path + " is not a rule plug-in: it does not export both CARule and CASetup");
    }
}

Plugin::~Plugin() {
    if (handle_ != nullptr) dlclose(handle_);
}

Plugin::Plugin(Plugin&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, nullptr)),
      rule_(other.rule_),
      setup_(other.setup_),
      config_(other.config_) {}

Plugin& Plugin::operator=(Plugin&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) dlclose(handle_);
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, nullptr);
        rule_ = other.rule_;
        setup_ = other.setup_;
        config_ = other.config_;
    }
    return *this;
}

SetupValues Plugin::RunSetup() const {
    // The host owns the text buffers and decides their size.
    std::array<char, 256> text1{};
    std::array<char, 256> text2{};
    SetupValues values;
    setup_(&values.ruleKind, &values.stateCount, text1.data(), text2.data());
    // Runs second on the same variables, so what it writes replaces what CASetup left.
    if (config_ != nullptr) config_(&values.ruleKind, &values.stateCount, text1.data(), text2.data());
    text2.back() = '\0';
    values.text = text2.data();
    return values;
}

}  // namespace grove
