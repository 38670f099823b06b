/*
 * Finds the common name of a Life object in a fixed table of codes. The lookup compares text only
 * and knows nothing of the rule, so IsLifeOnZerosAndOnes has to say yes before a name means
 * anything.
 */
#include "census/names.h"

#include <bit>
#include <map>

namespace grove::census {

const std::map<std::string, std::string>& LifeObjectNames() {
    static const std::map<std::string, std::string> names{
        {"xs4_33", "block"},
        {"xp2_7", "blinker"},
        {"xs6_696", "beehive"},
        {"xq4_153", "glider"},
        {"xs7_2596", "loaf"},
        {"xs5_253", "boat"},
        {"xs6_356", "ship"},
        {"xs4_252", "tub"},
        {"xs8_6996", "pond"},
        {"xp2_7e", "toad"},
        {"xp2_318c", "beacon"},
        {"xs7_25ac", "long boat"},
        {"xs6_25a4", "barge"},
        {"xs8_69ic", "mango"},
        {"xs7_178c", "eater"},
        {"xs8_25ak8", "long barge"},
        {"xs12_g8o653z11", "ship-tie"},
        {"xs6_bd", "snake"},
        {"xs6_39c", "carrier"},
        {"xs9_31ego", "integral sign"},
        {"xs8_3pm", "shillelagh"},
        {"xs9_4aar", "hat"},
        {"xs14_g88m952z121", "half-bakery"},
        {"xp3_co9nas0san9oczgoldlo0oldlogz1047210127401", "pulsar"},
        {"xp15_4r4z4r4", "pentadecathlon"},
        {"xq4_6frc", "LWSS"},
        {"xq4_27dee6", "MWSS"},
        {"xq4_27deee6", "HWSS"},
    };
    return names;
}

std::string LifeObjectName(const std::string& code) {
    const auto& names = LifeObjectNames();
    const auto it = names.find(code);
    return it == names.end() ? std::string() : it->second;
}

bool IsLifeOnZerosAndOnes(const RuleRef& rule) {
    // Generation and position are ruled out first: only then does one answer per block hold for
    // all times and places.
    if (rule.fn == nullptr || rule.stateCount < 2 || rule.traits.readsGeneration || rule.traits.readsPosition) {
        return false;
    }
    for (std::uint32_t block = 0; block < 512; ++block) {
        // Bit 4 is the centre.
        const int neighbours = std::popcount(block & ~(1u << 4));
        const bool live = (block >> 4 & 1) != 0;
        // Three neighbours give 1 whatever the centre; two only keep a live one. Block 56 (bits 3
        // to 5) has a live centre and two neighbours, so 1; block 40, the same without bit 4,
        // gives 0.
        const int next = neighbours == 3 || (live && neighbours == 2) ? 1 : 0;
        if (OnTwoStateBlock(rule, block) != next) return false;
    }
    return true;
}

}  // namespace grove::census
