#include "rule/rule_string.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <optional>
#include <tuple>
#include <utility>

namespace grove {

namespace {

constexpr int kMaxStates = 256;

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The birth, survival and state fields are split by '/', or by '_' where
// '/' cannot go (a file name).
bool IsSlash(char c) { return c == '/' || c == '_'; }

// Hensel's letters for the classes of each count, in his order; a count of
// 5 or more has the letters of the complement's count.
constexpr std::string_view kLetters[9] = {"",           "ce",     "cekain", "cekainyqjr", "cekainyqjrtwz",
                                          "cekainyqjr", "cekain", "ce",     ""};

// One neighbourhood of each class of counts 1 to 4, the block read row by
// row (the centre '.'); the rest of a class are its turns and mirror images.
struct Representative {
    char letter;
    const char* block;
};
constexpr Representative kRepresentatives[5][13] = {
    {},
    {{'c', "o........"}, {'e', ".o......."}},
    {{'c', "o.o......"}, {'e', ".o.o....."}, {'k', "..oo....."}, {'a', "oo......."}, {'i', "...o.o..."},
     {'n', "..o...o.."}},
    {{'c', "o.o...o.."}, {'e', ".o.o.o..."}, {'k', ".o...oo.."}, {'a', "oo.o....."}, {'i', "ooo......"},
     {'n', "o.oo....."}, {'y', "o....oo.."}, {'q', ".oo...o.."}, {'j', ".ooo....."}, {'r', "o..o.o..."}},
    {{'c', "o.o...o.o"}, {'e', ".o.o.o.o."}, {'k', "oo...oo.."}, {'a', "oooo....."}, {'i', "o.oo.o..."},
     {'n', "ooo...o.."}, {'y', "o.o..oo.."}, {'q', ".oo..oo.."}, {'j', ".o.o.oo.."}, {'r', "oo.o.o..."},
     {'t', "o..o.oo.."}, {'w', ".ooo..o.."}, {'z', "..oo.oo.."}},
};

// The neighbour masks' cells as (column, row) offsets, in bit order.
constexpr int kOffsets[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

unsigned BitAt(int dx, int dy) {
    for (unsigned k = 0; k < 8; ++k) {
        if (kOffsets[k][0] == dx && kOffsets[k][1] == dy) return 1u << k;
    }
    return 0;
}

// The mask turned a quarter (t & 3 times) and, for t >= 4, mirrored.
unsigned Transformed(unsigned mask, int t) {
    unsigned out = 0;
    for (unsigned k = 0; k < 8; ++k) {
        if ((mask >> k & 1u) == 0) continue;
        int x = kOffsets[k][0], y = kOffsets[k][1];
        if (t >= 4) x = -x;
        for (int q = 0; q < (t & 3); ++q) std::tie(x, y) = std::pair{-y, x};
        out |= BitAt(x, y);
    }
    return out;
}

// By neighbour mask: the index of its class's letter in kLetters[count].
std::array<std::uint8_t, 256> ClassTable() {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t count = 1; count <= 4; ++count) {
        for (const Representative& r : kRepresentatives[count]) {
            if (r.block == nullptr) break;
            unsigned mask = 0;
            for (int cell = 0, bit = 0; cell < 9; ++cell) {
                if (cell == 4) continue;
                if (r.block[cell] == 'o') mask |= 1u << bit;
                ++bit;
            }
            const auto letter = static_cast<std::uint8_t>(kLetters[count].find(r.letter));
            for (int t = 0; t < 8; ++t) {
                table[Transformed(mask, t)] = letter;
                // Counts 5 to 7: the complement's class, by the same letter.
                if (count < 4) table[~Transformed(mask, t) & 0xFFu] = letter;
            }
        }
    }
    return table;
}

const std::array<std::uint8_t, 256>& Classes() {
    static const std::array<std::uint8_t, 256> table = ClassTable();
    return table;
}

// Which classes of each count a birth or survival field admits: bit i for
// kLetters[count][i].
using Counts = std::array<std::uint16_t, 9>;

std::uint16_t AllClasses(std::size_t count) {
    return static_cast<std::uint16_t>((1u << std::max<std::size_t>(1, kLetters[count].size())) - 1);
}

// Text for a message: what a terminal would act on is shown as \xNN.
std::string Shown(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            shown += c;
            continue;
        }
        static constexpr char kHex[] = "0123456789abcdef";
        shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    }
    return shown;
}

class Reader {
public:
    // The counts end at `end`, before a neighbourhood's letter if there is one.
    Reader(std::string_view text, std::size_t end, CountedNeighbours neighbourhood)
        : text_(text), end_(end), neighbourhood_(neighbourhood),
          maxCount_(std::popcount(NeighboursOf(neighbourhood))) {}

    bool AtEnd() const { return at_ == end_; }
    char Peek() const { return AtEnd() ? '\0' : text_[at_]; }
    std::size_t Column() const { return at_ + 1; }

    [[noreturn]] void Fail(const std::string& what) const { Fail(what, Column()); }
    [[noreturn]] void Fail(const std::string& what, std::size_t column) const {
        throw RuleStringError("rule string \"" + Shown(text_) + "\": column " + std::to_string(column) + ": " +
                                  what,
                              column);
    }

    // The character here, named for a message.
    std::string Here() const { return at_ >= text_.size() ? "the end" : "'" + Shown(text_.substr(at_, 1)) + "'"; }

    bool Take(char lower) {
        if (AtEnd() || Lower(Peek()) != lower) return false;
        ++at_;
        return true;
    }

    bool TakeSlash() {
        if (AtEnd() || !IsSlash(Peek())) return false;
        ++at_;
        return true;
    }

    void ExpectSlash(const char* what) {
        if (!TakeSlash()) Fail(std::string("expected '/' ") + what + ", found " + Here());
    }

    void Expect(char c, const char* what) {
        if (!Take(c)) Fail(std::string("expected ") + what + ", found " + Here());
    }

    // Counts until '/' or the end, each at most once, a count alone (every
    // class) or with Hensel letters: "2a" those classes, "2-a" all but them.
    Counts ReadCounts(const char* which) {
        Counts counts{};
        while (!AtEnd() && !IsSlash(Peek())) {
            const char c = Peek();
            if (!IsDigit(c) || c == '9') {
                Fail(std::string("expected a neighbour count 0..8 among the ") + which + " counts, found " + Here());
            }
            const auto count = static_cast<std::size_t>(c - '0');
            if (c - '0' > maxCount_) {
                Fail(std::string("count ") + c + " is more than the " + std::to_string(maxCount_) + " neighbours of the " +
                     (neighbourhood_ == CountedNeighbours::kVonNeumann ? "von Neumann" : "hexagonal") + " neighbourhood");
            }
            if (counts[count] != 0) Fail(std::string("count ") + c + " is written twice among the " + which + " counts");
            ++at_;
            const bool except = Take('-');
            std::uint16_t letters = 0;
            while (!AtEnd() && std::isalpha(static_cast<unsigned char>(Peek())) != 0) {
                // Not a letter of the notation: left for the caller to refuse.
                if (std::string_view("cekainyqjrtwz").find(Lower(Peek())) == std::string_view::npos) break;
                if (neighbourhood_ != CountedNeighbours::kMoore) {
                    Fail("Hensel's letters are for the Moore neighbourhood only, found " + Here());
                }
                const std::size_t letter = kLetters[count].find(Lower(Peek()));
                if (kLetters[count].empty()) Fail(std::string("count ") + c + " has no letters, found " + Here());
                if (letter == std::string_view::npos) {
                    Fail(std::string("count ") + c + " has the letters " + std::string(kLetters[count]) + ", not " +
                         Here());
                }
                const auto bit = static_cast<std::uint16_t>(1u << letter);
                if ((letters & bit) != 0) Fail(std::string("letter ") + Peek() + " is written twice for count " + c);
                letters |= bit;
                ++at_;
            }
            if (except && letters == 0) Fail(std::string("expected letters after '-' for count ") + c + ", found " + Here());
            counts[count] = except ? static_cast<std::uint16_t>(AllClasses(count) & ~letters)
                                   : letters != 0 ? letters : AllClasses(count);
            // "2-cekain" leaves no class: the count is not there at all.
            if (counts[count] == 0) counts[count] = kNoClass;
        }
        for (auto& v : counts) {
            if (v == kNoClass) v = 0;
        }
        return counts;
    }

    // The number of states of a Generations rule, 2..256.
    int ReadStates() {
        const std::size_t start = Column();
        int value = 0;
        if (!IsDigit(Peek())) {
            const bool letterFollows = AtEnd() && end_ < text_.size();
            Fail("expected the number of states, found " + Here() +
                 (letterFollows ? "; the neighbourhood's letter follows the last counts, as in B2/SV" : ""));
        }
        while (IsDigit(Peek())) {
            value = value * 10 + (Peek() - '0');
            ++at_;
            if (value > kMaxStates) Fail("a Generations rule has at most 256 states", start);
        }
        if (value < 2) Fail("a Generations rule has at least 2 states", start);
        return value;
    }

private:
    static constexpr std::uint16_t kNoClass = 0x8000;
    std::string_view text_;
    std::size_t end_;
    CountedNeighbours neighbourhood_;
    int maxCount_;
    std::size_t at_ = 0;
};

// A birth or survival field as written: each count, with its letters unless it has them all,
// or "-" and those it lacks where that is shorter.
std::string Written(const Counts& counts) {
    std::string text;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        if (counts[k] == 0) continue;
        text += static_cast<char>('0' + k);
        if (counts[k] == AllClasses(k)) continue;
        std::string in, out;
        for (std::size_t i = 0; i < kLetters[k].size(); ++i) ((static_cast<unsigned>(counts[k]) >> i & 1u) != 0 ? in : out) += kLetters[k][i];
        text += in.size() <= out.size() ? in : "-" + out;
    }
    return text;
}

bool Has(const Counts& counts, unsigned mask) {
    const auto count = static_cast<std::size_t>(std::popcount(mask));
    return (static_cast<unsigned>(counts[count]) >> Classes()[mask] & 1u) != 0;
}

ParsedRule Build(const Counts& birth, const Counts& survival, int states, CountedNeighbours neighbourhood) {
    ParsedRule parsed;
    parsed.states = states;
    parsed.neighbourhood = neighbourhood;
    const unsigned counted = NeighboursOf(neighbourhood);
    for (std::size_t k = 0; k < 9; ++k) {
        for (const std::uint16_t v : {birth[k], survival[k]}) parsed.totalistic = parsed.totalistic && (v == 0 || v == AllClasses(k));
    }
    for (unsigned mask = 0; mask < 256; ++mask) {
        // Letters only come with Moore, so a count alone decides the others.
        parsed.birth[mask] = Has(birth, mask & counted);
        parsed.survival[mask] = Has(survival, mask & counted);
    }
    // Generations as the outside simulator writes and reads it: survival/birth/states.
    parsed.canonical = states > 2 ? Written(survival) + "/" + Written(birth) + "/" + std::to_string(states)
                                : "B" + Written(birth) + "/S" + Written(survival);
    if (neighbourhood == CountedNeighbours::kVonNeumann) parsed.canonical += 'V';
    if (neighbourhood == CountedNeighbours::kHexagonal) parsed.canonical += 'H';
    return parsed;
}

}  // namespace

bool LooksLikeRuleString(std::string_view text) {
    // "B3...", "b/...", "23/3", "/2/3"; not a path such as "bin/x", "/tmp/x" or "build/x.so".
    if (text.empty() || text.find('.') != std::string_view::npos) return false;
    const char first = Lower(text[0]);
    const char second = text.size() > 1 ? text[1] : '\0';
    if (first == 'b') return text.size() == 1 || IsDigit(second) || IsSlash(second);
    if (first == '/') return IsDigit(second) || IsSlash(second);
    return IsDigit(first) && text.find_first_of("/_") != std::string_view::npos;
}

ParsedRule ParseRuleString(std::string_view text) {
    // A last V or H (no Hensel letter) names the neighbourhood.
    const char last = text.empty() ? '\0' : Lower(text.back());
    const CountedNeighbours neighbourhood = last == 'v'   ? CountedNeighbours::kVonNeumann
                                            : last == 'h' ? CountedNeighbours::kHexagonal
                                                          : CountedNeighbours::kMoore;
    Reader in(text, text.size() - (neighbourhood == CountedNeighbours::kMoore ? 0 : 1), neighbourhood);
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        in.Fail("a bounded-grid suffix is not part of the rule here; run and gallery take it (B3/S23:T64,64), as "
                "does a file's rule line",
                colon + 1);
    }
    Counts birth{}, survival{};
    std::optional<int> states;
    if (Lower(in.Peek()) == 'b') {
        // B3/S23, B2/S/C3, B2/S/3
        in.Take('b');
        birth = in.ReadCounts("birth");
        in.ExpectSlash("after the birth counts");
        in.Expect('s', "'S' for the survival counts");
        survival = in.ReadCounts("survival");
        if (in.TakeSlash()) {
            in.Take('c');
            states = in.ReadStates();
        }
    } else {
        // 23/3 (survival first), 23/3/8
        survival = in.ReadCounts("survival");
        in.ExpectSlash("after the survival counts");
        birth = in.ReadCounts("birth");
        if (in.TakeSlash()) states = in.ReadStates();
    }
    if (!in.AtEnd()) in.Fail("unexpected " + in.Here());
    return Build(birth, survival, states.value_or(2), neighbourhood);
}

std::optional<PlaneForm> PlaneFormOf(const ParsedRule& parsed) {
    if (parsed.states != 2 || !parsed.birth[0]) return std::nullopt;
    const auto complement = [](unsigned mask) { return ~mask & kAllNeighbours; };
    // From true cells to their complement and back: a held live cell is a
    // true dead one, its held live neighbours the true dead ones.
    PlaneForm form{parsed, std::nullopt};
    if (parsed.survival[NeighboursOf(parsed.neighbourhood)]) {
        for (unsigned m = 0; m < 256; ++m) {
            form.even.birth[m] = !parsed.survival[complement(m)];
            form.even.survival[m] = !parsed.birth[complement(m)];
        }
        return form;
    }
    // True cells in, their complement out; then the complement in, true cells out.
    ParsedRule odd = parsed;
    for (unsigned m = 0; m < 256; ++m) {
        form.even.birth[m] = !parsed.birth[m];
        form.even.survival[m] = !parsed.survival[m];
        odd.birth[m] = parsed.survival[complement(m)];
        odd.survival[m] = parsed.birth[complement(m)];
    }
    form.odd = odd;
    return form;
}

}  // namespace grove
