/*
 * Turns the colours and names given for states into a palette and a name table.
 */
#include "run/rule_look.h"

#include <charconv>

namespace grove {

namespace {

// "#rrggbb", as the manifest reader has checked it.
bool ParseColour(const std::string& text, Rgb& colour) {
    unsigned value = 0;
    if (text.size() != 7 || text[0] != '#') return false;
    const auto [end, error] = std::from_chars(text.data() + 1, text.data() + text.size(), value, 16);
    // Refuses text where parsing stops early, such as "#12g456" after two digits.
    if (error != std::errc() || end != text.data() + text.size()) return false;
    colour = {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
              static_cast<std::uint8_t>(value)};
    return true;
}

}  // namespace

RuleLook LookOf(const std::map<int, StateLook>& looks) {
    RuleLook look;
    for (const auto& [state, given] : looks) {
        if (state < 0 || state > 255) continue;
        // The result can be ignored: ParseColour writes only on success, so a colour it refuses
        // leaves the default palette entry in place.
        ParseColour(given.colour, look.palette[static_cast<std::size_t>(state)]);
        if (!given.name.empty()) look.names[state] = given.name;
    }
    return look;
}

}  // namespace grove
