/*
 * Picks the candidate a mistyped word most likely meant: both sides are lowercased, compared by
 * edit distance, and the nearest one within a small allowance wins.
 */
#include "suggest.h"

#include <algorithm>
#include <cctype>

namespace grove {

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Edits (insert, delete, replace, swap of neighbours) from a to b.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap of neighbours costs one edit: "ilfe" to "life" comes to 1 here, where
            // replacements alone would give 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::string ClosestMatch(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string lower = Lower(word);
    // Short words tolerate one edit, longer ones two.
    const std::size_t allowed = lower.size() <= 4 ? 1 : 2;
    std::string best;
    // Starting one past the allowance makes the strict comparison below turn down farther
    // candidates, so best stays empty when none is near. On a tie the earlier candidate stays.
    std::size_t bestDistance = allowed + 1;
    for (const auto& c : candidates) {
        const std::size_t distance = EditDistance(lower, Lower(c));
        if (distance < bestDistance) {
            best = c;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace grove
