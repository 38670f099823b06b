// The DLLs to verify in this tree: every plug-in of the build, as the DLL of
// the same name in GROVE_WIN32_PLUGIN_DIR beside its Linux module.
#include <string>
#include <string_view>

#include "test_support.h"
#include "win32_checks.h"
#include "win32_test_modules.h"

namespace grove::test {

std::vector<Win32PluginEntry> Win32Plugins() {
    std::vector<Win32PluginEntry> entries;
    if (std::string_view(kWin32PluginDir).empty()) return entries;
    for (const PluginEntry& p : AllPlugins()) {
        entries.push_back({p.name, std::string(kWin32PluginDir) + "/" + p.name + ".dll", p.path, p.hasConfig});
    }
    return entries;
}

}  // namespace grove::test
