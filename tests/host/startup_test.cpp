// What a command loads: the live view's libraries (HTTP, TLS), the
// census's MPI and SHA-256, and the codecs (zlib, libpng, giflib) are modules, loaded
// only by the runs that need them, so that a small run does not pay their
// loading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_paths.h"
#include "shell.h"

namespace grove::test {
namespace {

namespace fs = std::filesystem;

// The shared objects the dynamic loader opened for a command, from its trace.
std::vector<std::string> LoadedObjects(const std::string& args) {
    const ShellResult r = RunShell("LD_DEBUG=files " + std::string(kGroveProgram) + " " + args + " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> objects;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find("file=");
        const auto end = line.find(" [", at);
        if (at != std::string::npos && end != std::string::npos) objects.push_back(line.substr(at + 5, end - at - 5));
    }
    return objects;
}

TEST(Startup, CommandsLoadNoLibraryTheyDoNotUse) {
    const fs::path glider = fs::temp_directory_path() / ("grove-startup-" + std::to_string(getpid()) + ".rle");
    std::ofstream(glider) << "x = 3, y = 3, rule = B3/S23\nbo$2bo$3o!\n";
    // The census makes its soups with SHA-256: it alone loads libcrypto.
    struct Command {
        std::string args;
        std::vector<std::string> needs;
    };
    const std::vector<Command> commands = {{"run juniper --pattern " + glider.string() + " --generations 10 -q", {}},
                                           {"census juniper --soups 4 -q", {"grove-digest.so", "libcrypto"}},
                                           {"info juniper", {}}};
    for (const auto& [args, needs] : commands) {
        SCOPED_TRACE(args);
        const std::vector<std::string> objects = LoadedObjects(args);
        bool plugin = false;
        for (const std::string& object : objects) {
            plugin = plugin || object.ends_with("/juniper.so");
            for (const char* unwanted : {"grove-view.so", "grove-mpi.so", "libmpi", "libopen-", "libhwloc", "libevent",
                                         "libssl", "libcrypto", "httplib", "grove-gzip.so", "grove-picture.so", "libpng", "libgif",
                                         "libz.so", "grove-digest.so"}) {
                const bool needed = std::find(needs.begin(), needs.end(), unwanted) != needs.end();
                if (!needed) {
                    EXPECT_EQ(object.find(unwanted), std::string::npos) << object;
                }
            }
        }
        // The trace is read: it shows the rule's plug-in being loaded.
        EXPECT_TRUE(plugin) << objects.size() << " objects traced";
    }
    fs::remove(glider);
}

TEST(Startup, AGzipFileLoadsZlibAloneAndReadsBack) {
    const fs::path packed = fs::temp_directory_path() / ("grove-startup-" + std::to_string(getpid()) + ".rle.gz");
    const std::vector<std::string> objects =
        LoadedObjects("run juniper --size 16x16 --generations 3 -q --out " + packed.string());
    const auto loaded = [&](const std::string& name) {
        return std::any_of(objects.begin(), objects.end(), [&](const std::string& o) { return o.ends_with(name); });
    };
    EXPECT_TRUE(loaded("grove-gzip.so"));
    EXPECT_TRUE(loaded("libz.so.1"));
    // A pattern read or written gzip'd does not pay for the picture libraries.
    for (const char* unwanted : {"grove-picture.so", "libpng16.so.16", "libgif.so.7"}) EXPECT_FALSE(loaded(unwanted));
    const auto states = [](const std::string& json) {
        const auto at = json.find("\"states\"");
        return json.substr(at, json.find('}', at) - at);
    };
    const ShellResult wrote = RunShell(std::string(kGroveProgram) +
                                       " run juniper --size 16x16 --generations 3 --json --out " + packed.string());
    const ShellResult read =
        RunShell(std::string(kGroveProgram) + " run juniper --generations 0 --json --pattern " + packed.string());
    ASSERT_EQ(read.status, 0) << read.output;
    EXPECT_EQ(states(read.output), states(wrote.output));
    fs::remove(packed);
}

}  // namespace
}  // namespace grove::test
