/*
 * Turns a seed and an index into the starting grid of one soup, the same grid for the same input.
 * MakeCensusSoup checks the options and then takes one of two routes. A 16x16 soup of one state at
 * density 0.5 reads its cells straight from the 256 bits of a SHA-256 digest, as turned and
 * mirrored squares or as a band. Other soups draw values from a random stream, started from the
 * digest or from a numeric legacy seed, and copy each to the cells tied to it by symmetry.
 * SoupSize makes the same choice of route, so the two must change together.
 */
#include "census/soups.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <stdexcept>

#include "codec/codecs.h"
#include "run/soup.h"

namespace grove::census {

namespace {

// Short names stand for the variants whose copies meet without sharing a row or column.
// ParseSymmetry swaps them for the full names, because the layout code below tells variants apart
// by their suffix.
const char* const kAliases[][2] = {{"C2", "C2_4"}, {"C4", "C4_4"}, {"D2", "D2_+2"}, {"D4", "D4_+4"}, {"D8", "D8_4"}};

bool IsBand(const std::string& symmetry) {
    return symmetry == "8x32" || symmetry == "4x64" || symmetry == "2x128" || symmetry == "1x256";
}

bool OneOf(const std::string& s, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return s == n; });
}

// ---- Soups laid out from the digest ----

using Square = std::array<std::array<bool, 16>, 16>;  // [y][x]

// Row y is bytes 2y and 2y+1, the second on the left, with the lowest bit of each byte leftmost.
// In row 0, bit 0 of d[1] is x 0 and bit 7 of d[0] is x 15.
Square SquareOf(const std::array<std::uint8_t, 32>& d) {
    Square s{};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const std::uint8_t byte = x < 8 ? d[static_cast<std::size_t>(2 * y + 1)] : d[static_cast<std::size_t>(2 * y)];
            s[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = (byte >> (x % 8) & 1) != 0;
        }
    }
    return s;
}

bool At(const Square& s, int x, int y) { return s[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]; }

// Mirrored in the diagonal from top right to bottom left.
Square AntiTransposed(const Square& s) {
    Square t{};
    for (int y = 0; y < 16; ++y) {
        // Cell (3,0) reads (15,12), while cells with x + y = 15 read themselves.
        for (int x = 0; x < 16; ++x) t[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = At(s, 15 - y, 15 - x);
    }
    return t;
}

// Upper-left triangle (and the diagonal) from a, the rest from b.
Square Triangles(const Square& a, const Square& b) {
    Square t{};
    for (int y = 0; y < 16; ++y) {
        // Given a square and its mirror image, this makes a square symmetric in that diagonal:
        // with c1 and its mirror, (12,10) comes from the mirror, which reads c1 at (5,3), the very
        // cell kept at (5,3).
        for (int x = 0; x < 16; ++x) t[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = x + y <= 15 ? At(a, x, y) : At(b, x, y);
    }
    return t;
}

enum class Turn { None, Half, FlipY, FlipX };
struct Piece {
    // Not owned: Arrange points this at a square inside the same Layout, so a copied or moved
    // Layout would still point into the old one.
    const Square* square;
    Turn turn;
    int ox, oy;
};

// Works backwards, from a cell of the placed piece to the cell of the square it shows.
bool PieceAt(const Piece& p, int x, int y) {
    switch (p.turn) {
        case Turn::Half: return At(*p.square, 15 - x, 15 - y);
        case Turn::FlipY: return At(*p.square, x, 15 - y);
        case Turn::FlipX: return At(*p.square, 15 - x, y);
        case Turn::None: break;
    }
    return At(*p.square, x, y);
}

// The pieces a symmetry puts together, each a 16x16 square at an offset
// (y grows downward; copies go above and to the right). Overlapping cells
// are live when either piece has them.
struct Layout {
    Square base, turned;
    std::vector<Piece> pieces;
};

// Fills l in place. The base square sits at the origin, and a symmetry's name alone decides the
// offsets; the digest only decides which cells are live.
void Arrange(const std::string& s, const std::array<std::uint8_t, 32>& digest, Layout& l) {
    const Square c1 = SquareOf(digest);
    const Square anti = AntiTransposed(c1);
    const bool diagonal = OneOf(s, {"D2_x", "D8_4", "D8_1", "D4_x4", "D4_x1"});
    // The diagonal symmetries first need a base that is its own mirror image, so only half of the
    // digest's square shows in it.
    l.base = diagonal ? Triangles(c1, anti) : c1;
    const Square other = diagonal ? Triangles(anti, c1) : anti;
    // Rotations take their quarter turns from the mirrored square.
    l.turned = OneOf(s, {"C4_1", "C4_4", "D4_x1", "D4_x4"}) ? other : l.base;
    l.pieces = {{&l.base, Turn::None, 0, 0}};
    // Half turns read the base, flips the turned square. Flipping a mirrored square amounts to a
    // quarter turn: for C4_4 the piece above shows c1's (0,0) at its (15,0).
    const auto add = [&](Turn t, int ox, int oy) { l.pieces.push_back({t == Turn::Half ? &l.base : &l.turned, t, ox, oy}); };
    if (s == "C1" || s == "D2_x") return;
    if (s == "D2_+1") return add(Turn::FlipY, 0, -15);
    if (s == "D2_+2") return add(Turn::FlipY, 0, -16);
    if (s == "C2_4") return add(Turn::Half, 16, -16);
    if (s == "C2_2") return add(Turn::Half, 16, -15);
    if (s == "C2_1") return add(Turn::Half, 15, -15);
    int across = 16, up = 16;
    if (s == "D4_+2") up = 15;
    // An offset of 15 instead of 16 makes neighbouring pieces share one row or column, so the
    // whole is 31 cells long that way and centred on a cell.
    if (s.back() == '1') across = up = 15;
    add(Turn::FlipY, 0, -up);
    add(Turn::FlipX, across, 0);
    add(Turn::Half, across, -up);
}

struct Extent {
    int x0, y0, width, height;
};

Extent ExtentOf(const std::vector<Piece>& pieces) {
    // Starts from the base square's own extent. C2_2 adds a piece at (16,-15), which gives y0 =
    // -15 and a size of 32x31.
    int x0 = 0, y0 = 0, x1 = 16, y1 = 16;
    for (const Piece& p : pieces) {
        x0 = std::min(x0, p.ox);
        y0 = std::min(y0, p.oy);
        x1 = std::max(x1, p.ox + 16);
        y1 = std::max(y1, p.oy + 16);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// Only for names IsBand accepts: the first digit is the number of rows, and rows times width is
// 256, one cell per digest bit. 8x32 gives width 32 and 8 rows.
std::pair<int, int> BandSize(const std::string& s) {
    const int rows = s[0] - '0';
    return {256 / rows, rows};
}

// Row j holds 32/rows bytes, the first at the right.
Grid BandSoup(const std::string& s, const std::array<std::uint8_t, 32>& digest, std::uint8_t state) {
    const auto [width, rows] = BandSize(s);
    const int bytes = width / 8;
    Grid g(width, rows);
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < bytes; ++i) {
            const std::uint8_t byte = digest[static_cast<std::size_t>(bytes * j + i)];
            for (int b = 0; b < 8; ++b) {
                // Bytes run right to left but bits within a byte left to right: for 8x32, bit 7 of
                // digest[0] lands at x 31 and bit 0 at x 24.
                if ((byte >> b & 1) != 0) g.at(8 * (bytes - 1 - i) + b, j) = state;
            }
        }
    }
    return g;
}

Grid DigestSoup(const SoupOptions& o, const std::array<std::uint8_t, 32>& digest) {
    const auto state = static_cast<std::uint8_t>(o.states.front());
    if (IsBand(o.symmetry.name)) return BandSoup(o.symmetry.name, digest, state);
    Layout layout;
    Arrange(o.symmetry.name, digest, layout);
    const Extent e = ExtentOf(layout.pieces);
    Grid g(e.width, e.height);
    for (const Piece& p : layout.pieces) {
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                // Offsets can be negative, so the extent's corner is subtracted to start the grid
                // at 0. Dead cells are skipped, not written, or a later piece would erase an
                // earlier one where they overlap.
                if (PieceAt(p, x, y)) g.at(p.ox + x - e.x0, p.oy + y - e.y0) = state;
            }
        }
    }
    return g;
}

// ---- Soups of other sizes, densities and states: cells drawn one by one ----

int RoundTo(int n, bool odd) { return (n % 2 == 1) == odd ? n : n + 1; }

using Map = std::function<std::pair<int, int>(int, int)>;

// The full size of a soup and the maps that generate its symmetry; DrawnSoup applies them
// repeatedly, so they need not list each element of the group.
struct Shape {
    int width, height;
    std::vector<Map> generators;
};

// The requested size is that of the random part, and the result is the whole soup. For C2 only the
// height doubles, so the width is rounded to the parity the centre needs: 15x10 gives 16x20 for
// C2_4 and 15x19 for C2_1.
Shape DrawnShape(const SoupOptions& o) {
    const std::string& s = o.symmetry.name;
    const int w = o.width, h = o.height, n = std::max(w, h);
    auto shape = [](int fw, int fh) { return Shape{fw, fh, {}}; };
    Shape out = shape(w, h);
    const char kind = s.size() > 3 ? s.back() : '0';
    if (s == "C1") return out;
    if (s.starts_with("C2")) {
        // The random part on top, turned half round below it.
        out = kind == '4' ? shape(RoundTo(w, false), 2 * h) : kind == '2' ? shape(RoundTo(w, false), 2 * h - 1)
                                                                          : shape(RoundTo(w, true), 2 * h - 1);
    } else if (s.starts_with("C4") || s.starts_with("D8") || s.starts_with("D4_x")) {
        // Quarter turns and diagonal mirrors swap x and y, so the whole must be square; the longer
        // side is used.
        out = kind == '4' ? shape(2 * n, 2 * n) : shape(2 * n - 1, 2 * n - 1);
    } else if (s == "D2_x") {
        out = shape(n, n);
    } else if (s.starts_with("D2_+")) {
        // Mirrored left to right, while the digest layout stacks its copy above: at 16x16, D2_+2
        // is 32x16 here and 16x32 there.
        out = kind == '2' ? shape(2 * w, h) : shape(2 * w - 1, h);
    } else if (s.starts_with("D4_+")) {
        out = kind == '4' ? shape(2 * w, 2 * h) : kind == '2' ? shape(2 * w, 2 * h - 1) : shape(2 * w - 1, 2 * h - 1);
    }
    const int fw = out.width, fh = out.height;
    const Map half = [fw, fh](int x, int y) { return std::pair(fw - 1 - x, fh - 1 - y); };
    const Map quarter = [fw](int x, int y) { return std::pair(fw - 1 - y, x); };
    const Map mirrorX = [fw](int x, int y) { return std::pair(fw - 1 - x, y); };
    const Map mirrorY = [fh](int x, int y) { return std::pair(x, fh - 1 - y); };
    const Map diagonal = [](int x, int y) { return std::pair(y, x); };
    const Map anti = [fw](int x, int y) { return std::pair(fw - 1 - y, fw - 1 - x); };
    if (s.starts_with("C2")) out.generators = {half};
    if (s.starts_with("C4")) out.generators = {quarter};
    if (s.starts_with("D2_+")) out.generators = {mirrorX};
    if (s == "D2_x") out.generators = {diagonal};
    if (s.starts_with("D4_+")) out.generators = {mirrorX, mirrorY};
    if (s.starts_with("D4_x")) out.generators = {diagonal, anti};
    if (s.starts_with("D8")) out.generators = {quarter, mirrorX};
    return out;
}

// The scan order and the number of draws per cell are part of what a seed means: changing either
// gives different soups for the same seed.
Grid DrawnSoup(const SoupOptions& options, std::uint64_t s) {
    const Shape shape = DrawnShape(options);
    Grid grid(shape.width, shape.height);
    std::vector<bool> drawn(grid.cells.size(), false);
    // Density 1 skips the draw.
    const std::uint64_t threshold = DensityThreshold(options.density);
    std::vector<std::pair<int, int>> orbit;
    for (int y = 0; y < grid.height; ++y) {
        for (int x = 0; x < grid.width; ++x) {
            const auto at = static_cast<std::size_t>(y) * static_cast<std::size_t>(grid.width) +
                            static_cast<std::size_t>(x);
            if (drawn[at]) continue;
            std::uint8_t value = 0;
            if (options.density >= 1.0 || NextRandom(s) < threshold) {
                // The state costs a draw even when there is only one to pick, which keeps the
                // stream in step.
                value = static_cast<std::uint8_t>(options.states[NextRandom(s) % options.states.size()]);
            }
            // Every cell the symmetry ties to this one gets its value.
            orbit.assign(1, {x, y});
            // The orbit grows while it is walked, until no map leads to a new cell. For D8_4 on
            // 32x32, (0,0) gathers the four corners, and cells off the mirror lines gather eight.
            // An index is used because push_back may move the elements.
            for (std::size_t i = 0; i < orbit.size(); ++i) {
                for (const Map& g : shape.generators) {
                    const auto next = g(orbit[i].first, orbit[i].second);
                    if (std::find(orbit.begin(), orbit.end(), next) == orbit.end()) orbit.push_back(next);
                }
            }
            for (const auto& [ox, oy] : orbit) {
                grid.at(ox, oy) = value;
                // Dead cells are marked too; otherwise a later cell of the orbit would draw again
                // and break the symmetry.
                drawn[static_cast<std::size_t>(oy) * static_cast<std::size_t>(grid.width) +
                      static_cast<std::size_t>(ox)] = true;
            }
        }
    }
    return grid;
}

// The whole text must be a decimal number that fits 64 bits: "12x", "-1" and " 5" fail, while
// "007" is the same seed as "7".
bool ParseLegacySeed(const std::string& text, std::uint64_t& seed) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, seed);
    return !text.empty() && ec == std::errc() && ptr == end;
}

std::uint64_t LegacyStream(const std::string& text, std::uint64_t index) {
    std::uint64_t key = 0;
    if (!ParseLegacySeed(text, key)) throw std::invalid_argument("seed '" + text + "' is not a number");
    // The multiplier is odd, so with one seed, different indices start from different states, even
    // where the product wraps around.
    std::uint64_t s = NextRandom(key) ^ (index * 0xd1342543de82ef95ULL);
    NextRandom(s);
    return s;
}

}  // namespace

// A name added here also needs its case in Arrange and DrawnShape: in the first, an unknown name
// falls through to the four-piece layout.
const std::vector<std::string>& SymmetryNames() {
    static const std::vector<std::string> names{"C1",    "C2_1",  "C2_2",  "C2_4",  "C4_1",  "C4_4",  "D2_+1",
                                                "D2_+2", "D2_x",  "D4_+1", "D4_+2", "D4_+4", "D4_x1", "D4_x4",
                                                "D8_1",  "D8_4",  "8x32",  "4x64",  "2x128", "1x256"};
    return names;
}

Symmetry ParseSymmetry(const std::string& text) {
    for (const auto& alias : kAliases) {
        if (text == alias[0]) return {alias[1]};
    }
    const auto& names = SymmetryNames();
    if (std::find(names.begin(), names.end(), text) != names.end()) return {text};
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
    throw std::invalid_argument("unknown symmetry '" + text + "' (known: " + list + "; C2, C4, D2, D4, D8 for C2_4, " +
                                "C4_4, D2_+2, D4_+4, D8_4)");
}

// A digest bit can only say live or dead with even odds, and there are just 256 of them, hence
// these exact conditions. Any other density, even 0.49, draws an unrelated soup rather than a
// thinner one.
bool DigestLayout(const SoupOptions& o) {
    return o.generator == SoupGenerator::Digest && o.width == 16 && o.height == 16 && o.density == 0.5 &&
           o.states.size() == 1;
}

void CheckSoupOptions(const SoupOptions& options, const std::string& seed) {
    // Both routes need this: one takes the first state, the other divides by the number of states.
    if (options.states.empty()) throw std::invalid_argument("the soup needs at least one state");
    if (IsBand(options.symmetry.name) && !DigestLayout(options)) {
        throw std::invalid_argument("symmetry " + options.symmetry.name +
                                    " lays out the digest's bits alone: it needs 16x16 soups of one state at "
                                    "density 0.5");
    }
    // Seeds go into file headers and commands that rebuild a soup.
    if (seed.empty() || std::any_of(seed.begin(), seed.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        throw std::invalid_argument("a soup seed must be some text without control characters");
    }
    std::uint64_t number = 0;
    // Parsed only to test it, so that a bad seed is refused before any soup is made; LegacyStream
    // parses it again.
    if (options.generator == SoupGenerator::Legacy && !ParseLegacySeed(seed, number)) {
        throw std::invalid_argument("seed '" + seed + "' is not a number, as this census's older soups need");
    }
}

std::pair<int, int> SoupSize(const SoupOptions& options) {
    if (DigestLayout(options)) {
        if (IsBand(options.symmetry.name)) return BandSize(options.symmetry.name);
        Layout layout;
        // Only the piece offsets matter for the size, so the digest's content is irrelevant.
        Arrange(options.symmetry.name, {}, layout);
        const Extent e = ExtentOf(layout.pieces);
        return {e.width, e.height};
    }
    const Shape shape = DrawnShape(options);
    return {shape.width, shape.height};
}

std::array<std::uint8_t, 32> SoupDigest(const std::string& seed, const std::uint64_t index) {
    // The index follows the seed in decimal with nothing between: seed "k" and index 12 hash
    // "k12". Any change to this text changes the soups made from a digest.
    const std::string text = seed + std::to_string(index);
    std::array<std::uint8_t, 32> digest{};
    CodecError error;
    if (DigestCodec().sha256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data(),
                             error.text(), error.size()) != 0) {
        error.Throw("cannot make soup " + std::to_string(index) + " of seed '" + seed + "'");
    }
    return digest;
}

SoupGenerator ParseSoupGenerator(const std::string& text) {
    if (text.empty() || text == "sha256") return SoupGenerator::Digest;
    if (text == "legacy") return SoupGenerator::Legacy;
    throw std::invalid_argument("unknown soup generator '" + text + "' (known: sha256, legacy)");
}

// Returns the spellings ParseSoupGenerator accepts, so a name written out can be read back.
const char* SoupGeneratorName(SoupGenerator generator) {
    return generator == SoupGenerator::Legacy ? "legacy" : "sha256";
}

// Empty fields keep the defaults of SoupOptions, except that the symmetry becomes C1 and an empty
// seed is refused.
Grid MakeRequestedSoup(const SoupRequest& r) {
    if (r.seed.empty()) throw std::invalid_argument("the soup seed needs some text");
    SoupOptions o;
    o.symmetry = ParseSymmetry(r.symmetry.empty() ? "C1" : r.symmetry);
    if (!r.size.empty()) std::tie(o.width, o.height) = ParseSize(r.size);
    // A negative density means none was given and keeps the default; 0 counts as given, and 1.5 is
    // refused below.
    if (r.density >= 0) o.density = r.density;
    if (!(o.density >= 0 && o.density <= 1)) throw std::invalid_argument("density must lie in 0..1");
    if (!r.states.empty()) o.states = r.states;
    o.generator = ParseSoupGenerator(r.generator);
    return MakeCensusSoup(o, r.seed, r.index);
}

Grid MakeCensusSoup(const SoupOptions& options, const std::string& seed, std::uint64_t index) {
    CheckSoupOptions(options, seed);
    if (options.generator == SoupGenerator::Legacy) return DrawnSoup(options, LegacyStream(seed, index));
    const auto digest = SoupDigest(seed, index);
    if (DigestLayout(options)) return DigestSoup(options, digest);
    std::uint64_t s = 0;
    // The first eight bytes, lowest first, start the stream: 01 02 and then zeros give 0x0201.
    // Each byte is widened before the shift, since shifting an int by 32 or more is undefined.
    for (int k = 0; k < 8; ++k) s |= std::uint64_t{digest[static_cast<std::size_t>(k)]} << (8 * k);
    return DrawnSoup(options, s);
}

}  // namespace grove::census
