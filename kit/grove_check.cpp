// grove-check: the contract, robustness and Windows checks of this project's
// own tests, run on a plug-in built outside it.
//   grove-check [--config] PLUGIN.so                 contract and robustness
//   grove-check --dll PLUGIN.dll [--config] [PLUGIN.so]
//                                                    the DLL: file, entry, set-up,
//                                                    and its rule against PLUGIN.so
// Further arguments go to GoogleTest (--gtest_filter=..., --gtest_brief=1).
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <cstring>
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

namespace {

// One line per check and the failures' messages, without the build tree's
// file names that the default printer shows a user who never saw those files.
class PlainPrinter : public testing::EmptyTestEventListener {
public:
    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (!result.failed()) return;
        std::string message = result.message();
        if (message.starts_with("Failed\n")) message.erase(0, 7);  // what ADD_FAILURE adds
        messages_ += Indent(message);
    }
    void OnTestEnd(const testing::TestInfo& info) override {
        const bool failed = info.result()->Failed();
        const bool skipped = info.result()->Skipped();
        std::printf("%-5s %s\n", failed ? "FAIL" : skipped ? "skip" : "ok", CheckName(info).c_str());
        if (failed) std::printf("%s", messages_.c_str());
        messages_.clear();
        (failed ? failed_ : passed_) += 1;
        std::fflush(stdout);
    }
    void OnTestProgramEnd(const testing::UnitTest&) override {
        std::printf("grove-check: %d checks passed, %d failed\n", passed_, failed_);
    }

    // "AllPlugins/Contract.Name/rule" as "Contract.Name".
    static std::string CheckName(const testing::TestInfo& info) {
        std::string suite = info.test_suite_name();
        suite = suite.substr(suite.find('/') + 1);
        std::string name = info.name();
        return suite + "." + name.substr(0, name.find('/'));
    }

private:
    static std::string Indent(const std::string& text) {
        std::string out = "      ";
        for (const char c : text) {
            out += c;
            if (c == '\n') out += "      ";
        }
        return out + "\n";
    }
    std::string messages_;
    int passed_ = 0, failed_ = 0;
};

// A rule that crashes ends the check; name the call that did it.
extern "C" void OnCrash(int signal) {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    const RecordedCall& call = tLastRuleCall;
    char text[512];
    int n = std::snprintf(text, sizeof text, "\ngrove-check: %s in %s", signal == SIGFPE ? "SIGFPE (arithmetic fault)" : strsignal(signal),
                          test != nullptr ? PlainPrinter::CheckName(*test).c_str() : "set-up");
    if (call.made && n > 0 && n < static_cast<int>(sizeof text)) {
        const auto& a = call.args;
        n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n),
                           ", last call CARule(generation %d, col %d, row %d, block %d %d %d %d %d %d %d %d %d)",
                           a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]);
    }
    if (n > 0 && n < static_cast<int>(sizeof text)) text[n++] = '\n';
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, static_cast<std::size_t>(std::max(0, n)));
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

}  // namespace grove::test

namespace {

constexpr const char* kUsage = "usage: grove-check [--config] PLUGIN.so | --dll PLUGIN.dll [--config] [PLUGIN.so]\n";

// Asked for, the usage is the output and no error.
int Help() {
    std::printf("%s", kUsage);
    std::printf(
        "Runs the contract, robustness and manifest checks on a plug-in built outside this project; with --dll,\n"
        "the Windows checks of PLUGIN.dll (against PLUGIN.so when given). --config: the plug-in exports the\n"
        "configuration call (built WITH_CONFIG). Arguments starting --gtest go to GoogleTest.\n");
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
}

int Usage() {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using grove::test::TheRequest;
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") return Help();
        if (arg == "--config") {
            TheRequest().hasConfig = true;
        } else if (arg == "--dll" && i + 1 < argc) {
            TheRequest().dll = argv[++i];
        } else if (arg.starts_with("--gtest")) {
            rest.push_back(argv[i]);
        } else if (!arg.starts_with("-") && TheRequest().plugin.empty()) {
            TheRequest().plugin = argv[i];
        } else {
            return Usage();
        }
    }
#if !defined(GROVE_CHECK_WIN32)
    if (!TheRequest().dll.empty()) {
        std::fprintf(stderr, "grove-check: built without the Windows checks (no unicorn)\n");
        return 2;
    }
#endif
    if (TheRequest().plugin.empty() && TheRequest().dll.empty()) return Usage();
    // Only the suites for what was given: the others have no plug-ins.
    static std::string filter =
        TheRequest().dll.empty() ? "--gtest_filter=AllPlugins/Contract.*:AllPlugins/Robustness.*:EveryPlugin/ManifestTraits.*"
                                 : "--gtest_filter=AllPlugins/Win32Plugin.*";
    rest.insert(rest.begin() + 1, filter.data());
    int count = static_cast<int>(rest.size());
    rest.push_back(nullptr);  // argv ends in a null pointer, which the flag parser moves along
    testing::InitGoogleTest(&count, rest.data());
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new grove::test::PlainPrinter);
    for (const int signal : {SIGFPE, SIGSEGV, SIGBUS, SIGILL}) std::signal(signal, grove::test::OnCrash);
    return RUN_ALL_TESTS();
}
