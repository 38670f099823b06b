#include "defaults.h"

#include <map>

namespace grove {

namespace {

std::vector<int> Range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i) v.push_back(i);
    return v;
}

}  // namespace

StartDefaults DefaultStart(const std::string& rule) {
    // Chosen by measuring: each rule ran 300 generations on a 112x112 torus
    // from soups of eight state sets at three densities, and the start with
    // the most cells still changing at the end was kept.
    static const std::map<std::string, StartDefaults> kDefaults = {
        {"alder", {Range(1, 15), 0.30, 112, 112, 300, 1}},
        {"aspen", {Range(1, 255), 0.15, 112, 112, 300, 1}},
        {"beech", {{1, 2, 4, 8}, 0.15, 112, 112, 300, 1}},
        {"birch", {Range(1, 255), 0.30, 112, 112, 300, 1}},
        {"cedar", {Range(1, 255), 0.50, 112, 112, 300, 1}},
        {"elm", {Range(1, 3), 0.50, 112, 112, 300, 1}},
        {"fir", {Range(1, 255), 0.15, 112, 112, 300, 1}},
        {"hazel", {Range(1, 255), 0.50, 112, 112, 300, 1}},
        {"juniper", {Range(1, 255), 0.50, 112, 112, 300, 1}},
        {"larch", {Range(1, 3), 0.50, 112, 112, 300, 1}},
        {"maple", {{1}, 0.15, 112, 112, 300, 1}},
        {"oak", {Range(1, 3), 0.50, 112, 112, 300, 1}},
        {"pine", {Range(1, 8), 0.50, 112, 112, 300, 1}},
        {"rowan", {Range(1, 255), 0.30, 112, 112, 300, 1}},
        {"spruce", {{1, 2, 4, 8}, 0.30, 112, 112, 300, 1}},
        {"willow", {Range(1, 8), 0.15, 112, 112, 300, 1}},
    };
    const auto found = kDefaults.find(rule);
    if (found != kDefaults.end()) return found->second;
    return {{1}, 0.35, 112, 112, 300, 1};
}

}  // namespace grove
