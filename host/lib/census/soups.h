// The soups of a census: soup i is a function of the seed text, i and the
// soup options alone, so tallies do not depend on threads, ranks or order.
//
// A soup is the SHA-256 digest of the seed text followed by i in decimal,
// laid out as the public soup searches lay it out, so that their sample
// soups and grove's can be rebuilt by either: 16 rows of two bytes, top row
// first; in row y, byte 2y+1 is the left half and byte 2y the right half,
// each from its least significant bit (leftmost cell). That holds for
// 16x16 soups of one state at density 0.5; other soups draw their cells
// from a generator keyed by the same digest. Census files of older grove
// (whose seeds were numbers) keep the generator they were made with.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "grid.h"

namespace grove::census {

// Symmetries by the names soup searchers use: C1, C2_1, C2_2, C2_4, C4_1,
// C4_4, D2_+1, D2_+2, D2_x, D4_+1, D4_+2, D4_+4, D4_x1, D4_x4, D8_1, D8_4,
// and the one-row-band soups 8x32, 4x64, 2x128, 1x256 (rows x columns of
// the digest's bits). The suffix says where the centre lies: 1 on a cell,
// 2 on the middle of an edge, 4 on a corner between cells. C2, C4, D2, D4
// and D8 alone are taken as C2_4, C4_4, D2_+2, D4_+4 and D8_4.
struct Symmetry {
    std::string name = "C1";
};
// Throws std::invalid_argument naming the known symmetries.
Symmetry ParseSymmetry(const std::string& text);
const std::vector<std::string>& SymmetryNames();

enum class SoupGenerator {
    Digest,  // SHA-256 of the seed text and index
    Legacy,  // grove's first generator, for census files with a numeric seed
};

struct SoupOptions {
    int width = 16;   // of the random part; symmetric soups are larger
    int height = 16;
    double density = 0.5;
    std::vector<int> states{1};
    Symmetry symmetry;
    SoupGenerator generator = SoupGenerator::Digest;
};

// True when soups are laid out bit for bit from the digest (16x16, one
// state, density 0.5, the digest generator).
bool DigestLayout(const SoupOptions& options);
// Throws std::invalid_argument when the options cannot make soups: a band
// symmetry on soups not laid out from the digest, a seed that is empty or
// holds control characters, or a legacy seed that is not a number.
void CheckSoupOptions(const SoupOptions& options, const std::string& seed);

// The size of the whole soup.
std::pair<int, int> SoupSize(const SoupOptions& options);
// SHA-256 of seed followed by index in decimal.
std::array<std::uint8_t, 32> SoupDigest(const std::string& seed, std::uint64_t index);
// "sha256" (or empty) or "legacy"; throws std::invalid_argument otherwise.
SoupGenerator ParseSoupGenerator(const std::string& text);
const char* SoupGeneratorName(SoupGenerator generator);

// A census soup named from outside the census (grove run and view
// --soup-seed, Python): the census's soup defaults where nothing is given.
struct SoupRequest {
    std::string seed;
    std::uint64_t index = 0;
    std::string symmetry;  // empty: C1
    std::string size;      // WxH; empty: 16x16
    double density = -1;   // below 0: 0.5
    std::vector<int> states;
    std::string generator;  // empty: sha256
};
Grid MakeRequestedSoup(const SoupRequest& request);

// Soup index of the census with this seed.
Grid MakeCensusSoup(const SoupOptions& options, const std::string& seed, std::uint64_t index);

}  // namespace grove::census
