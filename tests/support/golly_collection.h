// Golly's own pattern collection, where the package is installed, as test
// cases: each file on the tile and hash engines, its population at several
// generations as the outside simulator gives it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "formats/rle.h"
#include "host_paths.h"
#include "shell.h"

namespace grove::test {

inline constexpr const char* kGollyPatterns = "/usr/share/golly/Patterns";

struct CollectionCase {
    std::string file;
    std::string engine;
};

// Named in ctest's list by its file and engine, not by its bytes.
inline void PrintTo(const CollectionCase& c, std::ostream* out) { *out << c.file << " on " << c.engine; }

inline std::string CollectionName(const testing::TestParamInfo<CollectionCase>& info) {
    std::string name = std::filesystem::path(info.param.file).stem().string() + "_" + info.param.engine;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

// The files of these folders of the collection with one of these
// extensions that takes, sorted, each on both engines.
inline std::vector<CollectionCase> CollectionCases(const std::vector<std::string>& folders,
                                                   const std::vector<std::string>& extensions,
                                                   const std::function<bool(const std::string&)>& takes) {
    std::vector<CollectionCase> cases;
    for (const std::string& folder : folders) {
        std::error_code error;
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(kGollyPatterns) / folder, error)) {
            const std::string ext = entry.path().extension().string();
            if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end() && takes(entry.path().string())) {
                files.push_back(entry.path().string());
            }
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            for (const char* engine : {"tile", "hash"}) cases.push_back({file, engine});
        }
    }
    return cases;
}

// grove's population of the case's file after 1, 100 and 1000 generations
// is the outside simulator's, run with bgollyOptions (its algorithm).
inline void ExpectTheOutsidePopulations(const CollectionCase& c, const std::string& bgollyOptions) {
    const std::filesystem::path theirs =
        std::filesystem::temp_directory_path() / ("grove-collection-" + std::to_string(getpid()) + ".rle");
    for (const int n : {1, 100, 1000}) {
        SCOPED_TRACE(n);
        const ShellResult ours = RunShell(std::string(kGroveProgram) + " run --pattern " + c.file + " --algo " +
                                          c.engine + " --generations " + std::to_string(n) + " --json");
        ASSERT_EQ(ours.status, 0) << ours.output;
        ASSERT_EQ(ours.output.find("warning"), std::string::npos) << ours.output;
        ASSERT_EQ(Shell(std::string(kBgolly) + " -q -q" + bgollyOptions + " -m " + std::to_string(n) + " -o " +
                        theirs.string() + " " + c.file + " > /dev/null 2>&1"),
                  0);
        const Grid grid = ReadRleFile(theirs.string()).grid;
        std::int64_t live = 0;
        for (const std::uint8_t cell : grid.cells) live += cell != 0 ? 1 : 0;
        EXPECT_NE(ours.output.find("\"population\":" + std::to_string(live) + ","), std::string::npos) << ours.output;
    }
    std::filesystem::remove(theirs);
}

}  // namespace grove::test
