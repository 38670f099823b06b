// The plug-ins under test in this tree: every plug-in of the build.
#include "test_support.h"

namespace grove::test {

namespace {

constexpr PluginEntry kPlugins[] = {
#include "plugin_list.inc"
};

}  // namespace

std::span<const PluginEntry> AllPlugins() { return kPlugins; }

}  // namespace grove::test
