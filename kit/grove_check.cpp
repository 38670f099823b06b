// grove-check: the contract, robustness and Windows checks of this project's
// own tests, run on a plug-in built outside it.
//   grove-check [--config] PLUGIN.so                 contract and robustness
//   grove-check --dll PLUGIN.dll [--config] [PLUGIN.so]
//                                                    the DLL: file, entry, set-up,
//                                                    and its rule against PLUGIN.so
// Further arguments go to GoogleTest (--gtest_filter=..., --gtest_brief=1).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"
#if defined(GROVE_CHECK_WIN32)
#include "win32_checks.h"
#endif

namespace grove::test {
namespace {

struct Request {
    std::string plugin;  // the Linux module
    std::string dll;     // the Windows DLL, if any
    bool hasConfig = false;
};

Request& TheRequest() {
    static Request request;
    return request;
}

std::string NameOf(const std::string& path) { return std::filesystem::path(path).stem().string(); }

}  // namespace

std::span<const PluginEntry> AllPlugins() {
    static std::string name;
    static std::vector<PluginEntry> entries;
    const Request& r = TheRequest();
    if (entries.empty() && r.dll.empty() && !r.plugin.empty()) {
        name = NameOf(r.plugin);
        entries.push_back({name.c_str(), r.plugin.c_str(), r.hasConfig});
    }
    return entries;
}

#if defined(GROVE_CHECK_WIN32)
std::vector<Win32PluginEntry> Win32Plugins() {
    const Request& r = TheRequest();
    if (r.dll.empty()) return {};
    return {{NameOf(r.dll), r.dll, r.plugin, r.hasConfig}};
}
#endif

}  // namespace grove::test

int main(int argc, char** argv) {
    using grove::test::TheRequest;
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--config") {
            TheRequest().hasConfig = true;
        } else if (arg == "--dll" && i + 1 < argc) {
            TheRequest().dll = argv[++i];
        } else if (arg.starts_with("--gtest")) {
            rest.push_back(argv[i]);
        } else if (!arg.starts_with("-") && TheRequest().plugin.empty()) {
            TheRequest().plugin = argv[i];
        } else {
            std::fprintf(stderr, "usage: grove-check [--config] PLUGIN.so | --dll PLUGIN.dll [--config] [PLUGIN.so]\n");
            return 2;
        }
    }
#if !defined(GROVE_CHECK_WIN32)
    if (!TheRequest().dll.empty()) {
        std::fprintf(stderr, "grove-check: built without the Windows checks (no unicorn)\n");
        return 2;
    }
#endif
    if (TheRequest().plugin.empty() && TheRequest().dll.empty()) {
        std::fprintf(stderr, "usage: grove-check [--config] PLUGIN.so | --dll PLUGIN.dll [--config] [PLUGIN.so]\n");
        return 2;
    }
    // Only the suites for what was given: the others have no plug-ins.
    static std::string filter =
        TheRequest().dll.empty() ? "--gtest_filter=AllPlugins/Contract.*:AllPlugins/Robustness.*"
                                 : "--gtest_filter=AllPlugins/Win32Plugin.*";
    rest.insert(rest.begin() + 1, filter.data());
    int count = static_cast<int>(rest.size());
    rest.push_back(nullptr);  // argv ends in a null pointer, which the flag parser moves along
    testing::InitGoogleTest(&count, rest.data());
    return RUN_ALL_TESTS();
}
