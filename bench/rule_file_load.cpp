// rule_file_load: milliseconds to read, parse and compile each rule file of a
// folder (default the system's rules folder); to read it with its compiled
// tree from the cache (a fresh one in a temporary folder); and to make it a
// rule function: the best of several rounds, interleaved.
//
// Usage: rule_file_load [DIR] [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "rule/rule_cache.h"
#include "rule/rule_file.h"
#include "rule/table_rule.h"

namespace {

double Millis(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/usr/share/golly/Rules";
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            // atoi gives 0 for text that is no number, so the floor of 1 keeps at least one
            // measured round; with none, the table would hold only a sum of zeros.
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            dir = argv[i];
        }
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string path = entry.path().string();
        // Files of kind kRule must also pass RuleFileHasRule; files of any other kind are taken as
        // they are.
        if (grove::RuleFileHasRule(path) || grove::RuleFileKindOf(path) != grove::RuleFileKind::kRule) files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    char cache[] = "/tmp/rule_file_load.XXXXXX";
    if (!mkdtemp(cache)) return 1;
    // Must come before the first ParseRuleFileCached call, so that the cache lookup sees the
    // temporary folder that mkdtemp has just named in place.
    setenv("XDG_CACHE_HOME", cache, 1);
    struct Best {
        // Larger than any real time, so the first round's figures always replace it.
        double parse = 1e300, cached = 1e300, make = 1e300;
    };
    std::map<std::string, Best> best;
    // An untimed pass that fills the cache, so that even round 0 times a cached read.
    for (const std::string& path : files) grove::ParseRuleFileCached(grove::ReadRuleFileText(path), path, grove::RuleFileKindOf(path));
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& path : files) {
            const auto t0 = std::chrono::steady_clock::now();
            grove::RuleFile file = grove::ReadRuleFile(path);
            const auto t1 = std::chrono::steady_clock::now();
            grove::RuleFile again = grove::ParseRuleFileCached(grove::ReadRuleFileText(path), path, grove::RuleFileKindOf(path));
            const auto t2 = std::chrono::steady_clock::now();
            auto rule = grove::TableRule::Make(std::move(file), path + "#" + std::to_string(round));
            const auto t3 = std::chrono::steady_clock::now();
            // Released after t3, so tearing the rule down counts in no figure.
            rule.reset();
            Best& b = best[path];
            // Each figure keeps its own minimum, perhaps from different rounds: parse times of
            // 5.0, 4.2 and 4.6 leave 4.2.
            b = {std::min(b.parse, Millis(t1 - t0)), std::min(b.cached, Millis(t2 - t1)), std::min(b.make, Millis(t3 - t2))};
        }
    }
    std::filesystem::remove_all(cache);
    std::printf("%-44s %9s %9s %9s\n", "rule file", "parse ms", "cached ms", "make ms");
    Best sum{0, 0, 0};
    for (const auto& [path, t] : best) {
        std::printf("%-44s %9.3f %9.3f %9.3f\n", std::filesystem::path(path).filename().c_str(), t.parse, t.cached, t.make);
        // Adds up the best times per file, so the total may be lower than that of any single
        // round.
        sum = {sum.parse + t.parse, sum.cached + t.cached, sum.make + t.make};
    }
    std::printf("%-44s %9.3f %9.3f %9.3f\n", "sum", sum.parse, sum.cached, sum.make);
    return 0;
}
