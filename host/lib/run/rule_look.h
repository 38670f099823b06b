// What a rule looks like wherever it is shown: PNG and GIF output, the
// census report's pictures and the view. Its manifest may give states
// colours and names; the rest take the default palette.
#pragma once

#include <map>
#include <string>

#include "image/image.h"
#include "rule/manifest.h"

namespace grove {

struct RuleLook {
    Palette palette = StatePalette();
    std::map<int, std::string> names;  // the states the manifest names
};

RuleLook LookOf(const std::map<int, StateLook>& looks);
inline RuleLook LookOf(const Manifest& manifest) { return LookOf(manifest.looks); }

}  // namespace grove
