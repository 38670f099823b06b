// B3/S23, the birth and survival flags that several rules count against:
// birth on exactly three occupied neighbours, survival on two or three.
// Indexed by an occupied count 0..8.
#pragma once

namespace grove {

inline constexpr bool kB3S23Birth[9] = {false, false, false, true, false, false, false, false, false};
inline constexpr bool kB3S23Survival[9] = {false, false, true, true, false, false, false, false, false};

}  // namespace grove
