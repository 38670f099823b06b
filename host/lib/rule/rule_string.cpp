#include "rule/rule_string.h"

#include <bit>
#include <cctype>
#include <optional>

namespace grove {

namespace {

constexpr int kMaxStates = 256;

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Neighbour counts as written: a digit for each count.
using Counts = std::array<bool, 9>;

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool AtEnd() const { return at_ == text_.size(); }
    char Peek() const { return AtEnd() ? '\0' : text_[at_]; }
    std::size_t Column() const { return at_ + 1; }

    [[noreturn]] void Fail(const std::string& what) const { Fail(what, Column()); }
    [[noreturn]] void Fail(const std::string& what, std::size_t column) const {
        throw RuleStringError("rule string \"" + std::string(text_) + "\": column " + std::to_string(column) + ": " +
                                  what,
                              column);
    }

    // The character here, named for a message.
    std::string Here() const { return AtEnd() ? "the end" : "'" + std::string(1, Peek()) + "'"; }

    bool Take(char lower) {
        if (AtEnd() || Lower(Peek()) != lower) return false;
        ++at_;
        return true;
    }

    void Expect(char c, const char* what) {
        if (!Take(c)) Fail(std::string("expected ") + what + ", found " + Here());
    }

    // Digits 0..8 until '/' or the end, each at most once.
    Counts ReadCounts(const char* part) {
        Counts counts{};
        while (!AtEnd() && Peek() != '/') {
            const char c = Peek();
            if (!IsDigit(c) || c == '9') {
                Fail(std::string("expected a neighbour count 0..8 in the ") + part + " part, found " + Here());
            }
            auto& seen = counts[static_cast<std::size_t>(c - '0')];
            if (seen) Fail(std::string("count ") + c + " is written twice in the " + part + " part");
            seen = true;
            ++at_;
        }
        return counts;
    }

    // The number of states of a Generations rule, 2..256.
    int ReadStates() {
        const std::size_t start = Column();
        int value = 0;
        if (!IsDigit(Peek())) Fail("expected the number of states, found " + Here());
        while (IsDigit(Peek())) {
            value = value * 10 + (Peek() - '0');
            ++at_;
            if (value > kMaxStates) Fail("a Generations rule has at most 256 states", start);
        }
        if (value < 2) Fail("a Generations rule has at least 2 states", start);
        return value;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

std::string Digits(const Counts& counts) {
    std::string text;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        if (counts[k]) text += static_cast<char>('0' + k);
    }
    return text;
}

RuleSpec Build(const Counts& birth, const Counts& survival, int states) {
    RuleSpec spec;
    spec.states = states;
    for (unsigned mask = 0; mask < 256; ++mask) {
        const auto count = static_cast<std::size_t>(std::popcount(mask));
        spec.birth[mask] = birth[count];
        spec.survival[mask] = survival[count];
    }
    // Generations as the outside simulator writes and reads it: survival/birth/states.
    spec.canonical = states > 2 ? Digits(survival) + "/" + Digits(birth) + "/" + std::to_string(states)
                                : "B" + Digits(birth) + "/S" + Digits(survival);
    return spec;
}

}  // namespace

bool LooksLikeRuleString(std::string_view text) {
    // "B3...", "b/...", "23/3", "/2/3"; not a path such as "bin/x", "/tmp/x" or "build/x.so".
    if (text.empty() || text.find('.') != std::string_view::npos) return false;
    const char first = Lower(text[0]);
    const char second = text.size() > 1 ? text[1] : '\0';
    if (first == 'b') return text.size() == 1 || IsDigit(second) || second == '/';
    if (first == '/') return IsDigit(second) || second == '/';
    return IsDigit(first) && text.find('/') != std::string_view::npos;
}

RuleSpec ParseRuleString(std::string_view text) {
    Reader in(text);
    Counts birth{}, survival{};
    std::optional<int> states;
    if (Lower(in.Peek()) == 'b') {
        // B3/S23, B2/S/C3, B2/S/3
        in.Take('b');
        birth = in.ReadCounts("birth");
        in.Expect('/', "'/' after the birth counts");
        in.Expect('s', "'S' for the survival counts");
        survival = in.ReadCounts("survival");
        if (in.Take('/')) {
            in.Take('c');
            states = in.ReadStates();
        }
    } else {
        // 23/3 (survival first), 23/3/8
        survival = in.ReadCounts("survival");
        in.Expect('/', "'/' after the survival counts");
        birth = in.ReadCounts("birth");
        if (in.Take('/')) states = in.ReadStates();
    }
    if (!in.AtEnd()) in.Fail("unexpected " + in.Here());
    return Build(birth, survival, states.value_or(2));
}

}  // namespace grove
