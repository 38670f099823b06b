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
    // Chosen by running each rule and keeping the start whose activity
    // lasted longest over a few hundred generations.
    static const std::map<std::string, StartDefaults> kDefaults = {
        {"alder", {Range(1, 3), 0.35, 112, 112, 300, 1}},
        {"aspen", {Range(1, 8), 0.35, 112, 112, 300, 1}},
        {"beech", {Range(1, 8), 0.35, 112, 112, 300, 1}},
        {"birch", {Range(1, 255), 0.35, 112, 112, 300, 1}},
        {"cedar", {Range(1, 255), 0.35, 112, 112, 300, 1}},
        {"elm", {Range(1, 15), 0.35, 112, 112, 300, 1}},
        {"fir", {Range(1, 8), 0.35, 112, 112, 300, 1}},
        {"hazel", {Range(1, 255), 0.35, 112, 112, 300, 1}},
        {"juniper", {Range(1, 255), 0.35, 112, 112, 300, 1}},
        {"larch", {Range(1, 3), 0.35, 112, 112, 300, 1}},
        {"maple", {Range(1, 255), 0.35, 112, 112, 300, 1}},
        {"oak", {Range(1, 3), 0.35, 112, 112, 300, 1}},
        {"pine", {Range(1, 255), 0.35, 112, 112, 300, 1}},
        {"rowan", {Range(1, 3), 0.35, 112, 112, 300, 1}},
        {"spruce", {Range(1, 24), 0.35, 112, 112, 300, 1}},
        {"willow", {Range(1, 8), 0.35, 112, 112, 300, 1}},
    };
    const auto found = kDefaults.find(rule);
    if (found != kDefaults.end()) return found->second;
    return {{1}, 0.35, 112, 112, 300, 1};
}

}  // namespace grove
