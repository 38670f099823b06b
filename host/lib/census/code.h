// Canonical names of objects. Objects of states 0 and 1 get the Life
// community's code: xs<population>, xp<period> or xq<period>, '_', then the
// extended Wechsler string of the phase and orientation whose string is
// shortest, then first in ASCII order. Objects with more states write one
// Wechsler string per bit plane of the state (plane 0 first) in the frame of
// the whole object, joined by '-', trailing empty planes dropped: the same
// code for 0/1 objects, and one that decodes back for any states.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "census/cells.h"
#include "engine/rule_ref.h"
#include "formats/pattern_file.h"

namespace grove::census {

// The eight rotations and reflections: (x, y) -> (a x + b y, c x + d y).
struct Transform {
    int a, b, c, d;
};
const std::array<Transform, 8>& AllTransforms();

// Which of the eight transforms the rule commutes with, as a bit mask
// (bit 0, the identity, always set): for blocks of 0s and 1s all 512 are
// asked; for more states, every block of the given states (with 0) when
// there are at most 2^20 of them, else 2^17 blocks drawn from a fixed
// generator, half of them over the given states and half over all the
// rule's states. Rules that read the generation are asked at generations 0-7.
struct RuleSymmetry {
    std::uint8_t twoStates = 1;
    std::uint8_t manyStates = 1;
};
RuleSymmetry FindRuleSymmetry(const RuleRef& rule, const std::vector<int>& soupStates);
// "D8", "C1", or the transforms by name.
std::string DescribeSymmetry(std::uint8_t mask);

// The Wechsler string of one bit plane of cells, in the frame of box (cells
// outside it are ignored).
std::string Wechsler(const Cells& cells, const Box& box, int bit);

enum class ObjectClass { StillLife, Oscillator, Spaceship };
const char* ClassName(ObjectClass cls);
ObjectClass ParseClass(const std::string& text);

// The code of an object from its phases (phases[0..period-1]); mask as from
// FindRuleSymmetry for the object's states.
// When transform is given it receives the index (into AllTransforms) of
// the orientation the code describes.
std::string CanonicalCode(const std::vector<Cells>& phases, ObjectClass cls, std::uint8_t symmetryMask,
                          int* transform = nullptr);

// The cells a code names (its canonical phase at the origin), as the
// census lists them; throws std::invalid_argument for a malformed code.
Cells DecodeCode(const std::string& code);
// True when text looks like a code (formats/apgcode.h decodes it).
bool LooksLikeCode(const std::string& text);

}  // namespace grove::census
