// "Did you mean ...?" for mistyped names.
#pragma once

#include <string>
#include <vector>

namespace grove {

// The candidate closest to word (ignoring case) when it is a likely typo,
// else empty.
std::string ClosestMatch(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace grove
