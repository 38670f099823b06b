// Codes for soups that do not settle, read off their population (cells live
// plus cells of spaceships taken out) generation by generation, as the Life
// community names them: yl<period>_<difference period>_<growth per period>_<hash>
// for a population that grows by the same steps again and again (a puffer, a
// gun), and zz_REPLICATOR, zz_LINEAR, zz_EXPLOSIVE or zz_QUADRATIC by how
// fast it grows otherwise. Only generations and cells decide, never time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace grove::census {

// The yl code of the last 3 * window readings of mass, or "" when their
// differences over no period below window repeat, or they do not grow.
std::string LinearGrowthCode(const std::vector<std::int64_t>& mass, std::int64_t window);

// The zz code of the mass by the power of the generation its running total
// grows as (one more than the slope of the mass against the generation on
// log scales, over the later half of the readings); "" when that power is
// below 1.15 (it does not grow).
std::string GrowthClassCode(const std::vector<std::int64_t>& mass);

// Whether the mass (one reading per generation from 0) explodes, so that
// there is no need to run it further: a burst, eightfold over the last
// doubling of the generation to four times its start; or steady growth,
// about doubled over each of the last two doublings to sixteen times its
// start.
enum class Explosion { None, Burst, Steady };
Explosion HowItExplodes(const std::vector<std::int64_t>& mass);

// MD5 of text as 32 lower-case hex digits: the hash in a yl code.
std::string Md5Hex(const std::string& text);

}  // namespace grove::census
