// Loads a rule plug-in with the system loader and binds its exports by name.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "grove/abi.h"

namespace grove {

using RuleFn = abi::RuleFn;
using SetupFn = abi::SetupFn;

struct PluginError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct SetupValues {
    std::int32_t ruleKind = 0;
    std::int32_t stateCount = 0;
    std::string text;  // what the plug-in left in text2
};

class Plugin {
public:
    // Throws PluginError when the file cannot be loaded or lacks CARule or CASetup.
    explicit Plugin(const std::string& path);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    Plugin(Plugin&& other) noexcept;
    Plugin& operator=(Plugin&& other) noexcept;

    const std::string& path() const { return path_; }
    RuleFn rule() const { return rule_; }
    SetupFn setup() const { return setup_; }
    SetupFn config() const { return config_; }  // null when not exported

    // Calls CASetup (and CAConfig where exported) on host-owned buffers.
    SetupValues RunSetup() const;

private:
    std::string path_;
    void* handle_ = nullptr;
    RuleFn rule_ = nullptr;
    SetupFn setup_ = nullptr;
    SetupFn config_ = nullptr;
};

}  // namespace grove
