// Each plug-in's default start: the soup that shows it at its liveliest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace grove {

struct StartDefaults {
    std::vector<int> states;
    double density;
    int width;
    int height;
    int generations;
    std::uint64_t seed;
};

// Known plug-ins get their own; any other gets a plain two-state soup.
StartDefaults DefaultStart(const std::string& rule);

}  // namespace grove
