/*
 * Turns the text of a cellular-automaton rule file into a RuleFile: a compiled decision tree plus
 * a name, a description and the looks of its states. The text is cut into numbered lines that are
 * views into the caller's buffer, so a fault found deep in the parsing can still be reported with
 * its line and column. A rule file is then divided into sections, while a bare table or tree file
 * is parsed whole. Tables are expanded into concrete transitions and compiled level by level with
 * shared nodes; trees are checked node by node and rebuilt through the same builder. Colours and
 * names are read last, because they are limited by the number of states the tree has.
 */
#include "rule/rule_file.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "memory_budget.h"

namespace grove {

namespace {

// The text is a view, so the buffer it was split from must outlive every Line and every token cut
// from it.
struct Line {
    std::size_t number;  // from 1
    std::string_view text;
};

// Line and column go into the message and also into the exception as numbers, so a caller can use
// the position without parsing the text.
[[noreturn]] void Fail(const std::string& source, std::size_t line, std::size_t column, const std::string& fault) {
    throw RuleFileError(source + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + fault, line, column);
}

// Empty text still gives one empty line, so callers may use front(). A final newline adds no line:
// "a\nb\n" gives "a" and "b", numbered 1 and 2.
std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t number = 1;
    while (!text.empty() || lines.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Files with CRLF line ends read the same as those with LF. Only one carriage return is
        // dropped, and only at the very end of the line.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back({number++, line});
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// The result stays a view into the same line even when it is empty, which lets ColumnOf give a
// position for a missing value.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

// The line without what follows '#'.
std::string_view Uncommented(std::string_view text) { return text.substr(0, text.find('#')); }

// Column (from 1) of part, a view into line.
std::size_t ColumnOf(const Line& line, std::string_view part) {
    // The pointer difference means something only if part was cut from this same line; a copied
    // string would give a nonsense column.
    return static_cast<std::size_t>(part.data() - line.text.data()) + 1;
}

// The whole text must be one decimal number that fits a long, otherwise there is no value. So "-1"
// is a number, which the callers' range checks then refuse, while "+1", "1a" and "" are not
// numbers.
std::optional<long> Number(std::string_view text) {
    long value = 0;
    if (text.empty()) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A section header: '@' and an upper-case letter.
bool IsSectionHeader(std::string_view text) {
    return text.size() >= 2 && text[0] == '@' && std::isupper(static_cast<unsigned char>(text[1]));
}

// The scan starts at 1 because the caller has already seen the '@'. "@RULE Life" gives "@RULE",
// the key under which the section is stored.
std::string_view HeaderWord(std::string_view text) {
    std::size_t end = 1;
    while (end < text.size() && !IsSpace(text[end])) ++end;
    return text.substr(0, end);
}

struct Section {
    // This lets ParseRuleFile tell whether @TABLE or @TREE comes first, since the map itself is
    // ordered by name.
    std::size_t header = 0;  // index of the header line
    std::vector<Line> body;
};

// The sections by name, the first of each name.
std::map<std::string, Section, std::less<>> SectionsOf(const std::vector<Line>& lines) {
    std::map<std::string, Section, std::less<>> sections;
    Section* current = nullptr;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (IsSectionHeader(lines[i].text)) {
            const auto [at, added] = sections.try_emplace(std::string(HeaderWord(lines[i].text)), Section{i, {}});
            // For a repeated name current becomes null, so the body of the second section is
            // dropped instead of being added to the first. Lines before the first header are
            // dropped the same way. The pointer stays good as sections are added, because map
            // nodes do not move.
            current = added ? &at->second : nullptr;
        } else if (current) {
            current->body.push_back(lines[i]);
        }
    }
    return sections;
}

// Tokens split at commas and blanks, each a view into the line.
std::vector<std::string_view> Tokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    // Any run of blanks and commas is one separator, so "1,,2" and "1 , 2" both give two tokens.
    while (i < text.size()) {
        while (i < text.size() && (IsSpace(text[i]) || text[i] == ',')) ++i;
        const std::size_t start = i;
        while (i < text.size() && !IsSpace(text[i]) && text[i] != ',') ++i;
        if (i > start) tokens.push_back(text.substr(start, i - start));
    }
    return tokens;
}

using StateSet = std::bitset<256>;

// A table's cells in its own order (the centre, then its neighbours
// clockwise from north) as reading-order cells of the block, and the tree
// that runs it.
struct TableShape {
    const char* name;
    // Reading order numbers the 3x3 block 0 to 8 from the top left, so 1 is north, 3 west, 4 the
    // centre and 5 east.
    std::vector<int> cells;  // cells[0] the centre
    TreeNeighbours tree;
    const char* order;  // for messages
};

// The hexagonal and one-dimensional shapes borrow a larger tree and leave some of its cells out:
// hexagonal never names 2 and 6, oneDimensional never names 1 and 7. The levels for those cells
// keep condition 0, which accepts every state.
const TableShape kShapes[] = {
    {"Moore", {4, 1, 2, 5, 8, 7, 6, 3, 0}, TreeNeighbours::kMoore, "C,N,NE,E,SE,S,SW,W,NW,C'"},
    {"vonNeumann", {4, 1, 5, 7, 3}, TreeNeighbours::kVonNeumann, "C,N,E,S,W,C'"},
    {"hexagonal", {4, 1, 5, 8, 7, 3, 0}, TreeNeighbours::kMoore, "C,N,E,SE,S,W,NW,C'"},
    {"oneDimensional", {4, 3, 5}, TreeNeighbours::kVonNeumann, "C,W,E,C'"},
};

// A symmetry as the neighbours' rotations (by `step` places round the ring;
// 0: none) and whether their mirror images count too.
struct Symmetry {
    const char* shape;
    const char* name;
    int step;
    bool reflect;
};

// The step counts places on the shape's own ring, so the same name differs by shape: a quarter
// turn is 2 places of Moore's 8 but 1 of von Neumann's 4. A step has to divide the ring's size,
// since the number of turns is k / step.
const Symmetry kSymmetries[] = {
    {"Moore", "rotate4", 2, false},        {"Moore", "rotate4reflect", 2, true}, {"Moore", "rotate8", 1, false},
    {"Moore", "rotate8reflect", 1, true},  {"Moore", "reflect_horizontal", 0, true},
    {"vonNeumann", "rotate4", 1, false},   {"vonNeumann", "rotate4reflect", 1, true},
    {"vonNeumann", "reflect_horizontal", 0, true},
    {"hexagonal", "rotate2", 3, false},    {"hexagonal", "rotate3", 2, false}, {"hexagonal", "rotate6", 1, false},
    {"hexagonal", "rotate6reflect", 1, true},
    // The two neighbours' ring: its one rotation is the mirror image.
    {"oneDimensional", "reflect", 1, false},
};

// Each arrangement of a ring of k neighbours a symmetry allows: where each
// place takes its condition from.
std::vector<std::vector<int>> RingArrangements(int k, int step, bool reflect) {
    std::vector<std::vector<int>> out;
    // With step 0 there is just the identity, and its mirror image if asked for; this also avoids
    // dividing by zero.
    const int turns = step == 0 ? 1 : k / step;
    for (int t = 0; t < turns; ++t) {
        for (int mirrored = 0; mirrored <= (reflect ? 1 : 0); ++mirrored) {
            std::vector<int> from(static_cast<std::size_t>(k));
            for (int i = 0; i < k; ++i) {
                const int turned = (i + t * step) % k;
                // Mirroring keeps place 0 where it is and swaps the places on either side of it;
                // the outer % k maps k back to 0. For k = 8, step = 2 and t = 1, place 0 takes its
                // condition from place 2, or from place 8 - 2 = 6 when mirrored.
                from[static_cast<std::size_t>(i)] = mirrored ? (k - turned) % k : turned;
            }
            out.push_back(std::move(from));
        }
    }
    return out;
}

// Enough for a full 3x3 block: eight neighbours and the centre.
constexpr int kMaxLevels = 9;

// One transition with every bound variable given a state: a set of states
// for each level of the tree (0: every state), and the result.
struct Transition {
    // Each entry is an index into TableReader's sets_, placed by tree level and not by the table's
    // cell order. The zero default therefore means that a level no table cell fills accepts
    // anything.
    std::array<std::uint16_t, kMaxLevels> cond{};
    std::uint8_t next = 0;
    // The order has no meaning for the rule; it only lets a std::set spot equal transitions.
    bool operator<(const Transition& o) const { return cond < o.cond || (cond == o.cond && next < o.next); }
};

// Multiplying after each xor makes the hash depend on the order of the numbers, and the last shift
// folds high bits into the low ones.
struct VectorHash {
    std::size_t operator()(const std::vector<std::uint32_t>& v) const {
        std::uint64_t h = 0xCBF29CE484222325ull;
        for (const std::uint32_t x : v) h = (h ^ x) * 0x100000001B3ull;
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};

// Reads a table line by line, expanding each transition at once into transitions_, and then
// compiles that list into a tree. The order of transitions_ is the rule's priority: the first that
// matches wins, so nothing may reorder it. Compile is meant to run once per reader, because the
// node numbers remembered in built_ belong to that run's builder.
class TableReader {
public:
    TableReader(const std::string& source, const std::vector<Line>& lines) : source_(source) {
        for (const Line& line : lines) Read(line);
        if (states_ < 0) Fail(source_, lastLine_, 1, "the table has no n_states line");
        if (!shape_) Fail(source_, lastLine_, 1, "the table has no neighborhood line");
    }

    // A table with no transitions is allowed and compiles to a tree in which every cell keeps its
    // state.
    RuleTree Compile() {
        const int levels = static_cast<int>(shape_->tree) + 1;
        fullFrom_.resize(transitions_.size());
        for (std::size_t r = 0; r < transitions_.size(); ++r) {
            // Finds the lowest level from which all the remaining conditions accept everything.
            // With five levels and conditions {3, 0, 2, 0, 0} this is 3: once levels 0 to 2 have
            // matched, the transition is certain to apply.
            int from = levels;
            while (from > 0 && transitions_[r].cond[static_cast<std::size_t>(from - 1)] == 0) --from;
            fullFrom_[r] = from;
        }
        TreeBuilder builder(states_, shape_->tree, "the table in " + source_);
        builder_ = &builder;
        levels_ = levels;
        std::vector<std::uint32_t> all(transitions_.size());
        for (std::size_t r = 0; r < all.size(); ++r) all[r] = static_cast<std::uint32_t>(r);
        // Level 0 is truncated here; for deeper levels Build truncates the lists as it makes them.
        const std::uint32_t root = Build(0, Truncated(all, 0));
        builder_ = nullptr;
        return std::move(builder).Finish(root);
    }

private:
    struct Variable {
        StateSet states;
    };

    void Read(const Line& line) {
        const std::string_view text = Trim(Uncommented(line.text));
        lastLine_ = line.number;
        if (text.empty()) return;
        // These keys are tried before the checks below, since they are what makes variables and
        // transitions readable. Blanks may stand before the colon, and a line without the colon is
        // not taken for a descriptor.
        for (const char* key : {"n_states", "neighborhood", "symmetries"}) {
            const std::string_view k(key);
            if (text.starts_with(k) && Trim(text.substr(k.size())).starts_with(':')) {
                std::string_view value = Trim(text.substr(k.size()));
                value = Trim(value.substr(1));
                return Descriptor(line, k, value);
            }
        }
        if (states_ < 0 || !shape_) {
            Fail(source_, line.number, 1, "n_states and neighborhood must come before variables and transitions");
        }
        if (text.starts_with("var") && text.size() > 3 && IsSpace(text[3])) return Var(line, Trim(text.substr(3)));
        TransitionLine(line, text);
    }

    // Descriptors are refused once a variable or transition has been read, because those were
    // checked and stored using the number of states and the shape in force at that time. Before
    // that point a repeated descriptor replaces the earlier one.
    void Descriptor(const Line& line, std::string_view key, std::string_view value) {
        const std::size_t column = ColumnOf(line, value);
        if (!variables_.empty() || !transitions_.empty() || sawTransition_) {
            Fail(source_, line.number, 1, std::string(key) + " must come before variables and transitions");
        }
        if (key == "n_states") {
            const auto n = Number(value);
            // A state must fit both the 256 bits of a StateSet and the 8-bit result of a
            // Transition.
            if (!n || *n < 2 || *n > 256) Fail(source_, line.number, column, "n_states must be 2 to 256, not \"" + std::string(value) + "\"");
            states_ = static_cast<int>(*n);
            full_.reset();
            for (int s = 0; s < states_; ++s) full_.set(static_cast<std::size_t>(s));
            // Puts the set of all states at index 0, which the rest of the class relies on as the
            // condition that always holds.
            sets_.assign(1, full_);
        } else if (key == "neighborhood") {
            shape_ = nullptr;
            for (const TableShape& shape : kShapes) {
                if (value == shape.name) shape_ = &shape;
            }
            if (!shape_) {
                Fail(source_, line.number, column,
                     "unknown neighborhood \"" + std::string(value) + "\" (Moore, vonNeumann, hexagonal or oneDimensional)");
            }
        } else {
            symmetry_ = std::string(value);
            // The name is not checked yet, because the neighborhood it must suit may come on a
            // later line. The position is kept so that SymmetryOf can still point at this line.
            symmetryLine_ = line;
            symmetryColumn_ = column;
        }
    }

    void Var(const Line& line, std::string_view rest) {
        const std::size_t equals = rest.find('=');
        const std::string_view name = Trim(rest.substr(0, equals));
        if (equals == std::string_view::npos || name.empty()) Fail(source_, line.number, ColumnOf(line, rest), "expected var NAME={STATES}");
        // A number would be read as a state by StatesOf, and a name holding a comma would be split
        // by Tokens, so neither could ever be used as a variable.
        if (Number(name) || name.find_first_of("{},") != std::string_view::npos) {
            Fail(source_, line.number, ColumnOf(line, name), "\"" + std::string(name) + "\" cannot be a variable's name");
        }
        std::string_view list = Trim(rest.substr(equals + 1));
        if (list.size() < 2 || list.front() != '{' || list.back() != '}') {
            Fail(source_, line.number, ColumnOf(line, list), "expected {STATES} after \"var " + std::string(name) + "=\"");
        }
        list = list.substr(1, list.size() - 2);
        StateSet set;
        const std::vector<std::string_view> items = Tokens(list);
        if (items.empty()) Fail(source_, line.number, ColumnOf(line, list), "variable " + std::string(name) + " has no states");
        // Items may be states or variables defined earlier. After "var a={1,2}", the line "var
        // b={a,3}" gives b the states 1, 2 and 3.
        for (const std::string_view item : items) set |= StatesOf(line, item);
        // A later definition of the same name replaces this one for the lines that follow;
        // transitions already read keep the sets they were given.
        variables_[std::string(name)] = Variable{set};
    }

    // A state or a variable's states.
    StateSet StatesOf(const Line& line, std::string_view token) {
        if (const auto n = Number(token)) {
            if (*n < 0 || *n >= states_) {
                Fail(source_, line.number, ColumnOf(line, token),
                     "state " + std::string(token) + " is outside 0.." + std::to_string(states_ - 1) + " (n_states:" +
                         std::to_string(states_) + ")");
            }
            StateSet one;
            one.set(static_cast<std::size_t>(*n));
            return one;
        }
        const auto found = variables_.find(std::string(token));
        if (found == variables_.end()) {
            Fail(source_, line.number, ColumnOf(line, token), "unknown variable \"" + std::string(token) + "\"");
        }
        return found->second.states;
    }

    // Equal sets share one number, so comparing numbers compares sets. A variable that lists every
    // state gets 0 and so counts as no condition at all, which helps fullFrom_ cut lists short.
    std::uint16_t SetId(const StateSet& set) {
        for (std::size_t i = 0; i < sets_.size(); ++i) {
            if (sets_[i] == set) return static_cast<std::uint16_t>(i);
        }
        // The indices are kept in 16 bits, so the list is stopped before a number could wrap
        // round.
        if (sets_.size() >= 0xFFFF) throw MemoryBudgetError("the table in " + source_ + " has too many distinct sets of states");
        sets_.push_back(set);
        return static_cast<std::uint16_t>(sets_.size() - 1);
    }

    void TransitionLine(const Line& line, std::string_view text) {
        sawTransition_ = true;
        const std::size_t cells = shape_->cells.size();
        std::vector<std::string_view> tokens = Tokens(text);
        // Without variables, and with states of one digit each, commas may be left out.
        if (tokens.size() == 1 && variables_.empty() && states_ <= 10 && text.size() == cells + 1 &&
            std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            // Cuts the line into one-character views, so that later errors still find their
            // column. For vonNeumann, "012345" becomes five inputs and the result 5.
            tokens.clear();
            for (std::size_t i = 0; i < text.size(); ++i) tokens.push_back(text.substr(i, 1));
        }
        if (tokens.size() != cells + 1) {
            Fail(source_, line.number, ColumnOf(line, text),
                 "expected " + std::to_string(cells + 1) + " states or variables (" + shape_->order + "), found " +
                     std::to_string(tokens.size()));
        }
        // Each occurrence of a variable named more than once takes the same state.
        std::map<std::string_view, int> uses;
        for (const std::string_view token : tokens) {
            if (!Number(token)) ++uses[token];
        }
        std::vector<StateSet> given;
        for (const std::string_view token : tokens) given.push_back(StatesOf(line, token));
        const std::string_view output = tokens.back();
        // The count includes the result itself, so anything below 2 means that no input shares the
        // name.
        if (!Number(output) && uses[output] < 2) {
            Fail(source_, line.number, ColumnOf(line, output),
                 "the result \"" + std::string(output) + "\" is a variable that no input names, so it has no one state");
        }
        std::vector<std::string_view> bound;
        for (const auto& [name, count] : uses) {
            if (count > 1) bound.push_back(name);
        }
        // Only variables named more than once multiply the count; one used once stays a set of
        // states in a single transition. With one bound variable of 3 states and Moore's rotate4
        // the product is 3 * 4 = 12. It is an upper limit, as equal arrangements are dropped
        // later, and it is checked before any of them is made.
        std::uint64_t expansions = 1;
        for (const std::string_view name : bound) expansions = SaturatingProduct(expansions, variables_[std::string(name)].states.count());
        expansions = SaturatingProduct(expansions, SymmetryCount(line));
        CheckMemoryBudget(SaturatingProduct(expansions, sizeof(Transition) * 2),
                          "the transitions of " + source_ + ":" + std::to_string(line.number));
        Bind(line, tokens, given, bound, 0);
        CheckMemoryBudget(SaturatingProduct(transitions_.size(), sizeof(Transition) * 2), "the table in " + source_);
    }

    // Gives bound[next] each of its states in turn, in every place it is named, the result
    // included, and recurses for the next variable. If a is {1,2} and is named twice, both places
    // are 1 and then both are 2, never a mixture. When all are bound, the result is a single
    // state, as AddWithSymmetries requires.
    void Bind(const Line& line, const std::vector<std::string_view>& tokens, std::vector<StateSet>& given,
              const std::vector<std::string_view>& bound, std::size_t next) {
        if (next == bound.size()) return AddWithSymmetries(line, given);
        const StateSet states = variables_[std::string(bound[next])].states;
        std::vector<StateSet> saved = given;
        for (int s = 0; s < states_; ++s) {
            if (!states.test(static_cast<std::size_t>(s))) continue;
            StateSet one;
            one.set(static_cast<std::size_t>(s));
            for (std::size_t i = 0; i < tokens.size(); ++i) {
                if (tokens[i] == bound[next]) given[i] = one;
            }
            Bind(line, tokens, given, bound, next + 1);
            // Leaves given as the caller passed it, whichever states were tried.
            given = saved;
        }
    }

    // Null stands for both "none" and "permute", so callers must deal with "permute" before asking
    // here.
    const Symmetry* SymmetryOf(const Line& line) const {
        if (symmetry_ == "none" || symmetry_ == "permute") return nullptr;
        for (const Symmetry& s : kSymmetries) {
            if (symmetry_ == s.name && std::string_view(s.shape) == shape_->name) return &s;
        }
        (void)line;
        Fail(source_, symmetryLine_.number, symmetryColumn_,
             "symmetries \"" + symmetry_ + "\" is not one the " + shape_->name + " neighborhood has");
    }

    std::uint64_t SymmetryCount(const Line& line) const {
        if (symmetry_ == "permute") {
            std::uint64_t f = 1;
            // The factorial of the number of neighbours, for example 8! = 40320 for Moore.
            // Neighbours with equal conditions yield fewer orderings than this.
            for (std::size_t i = 2; i < shape_->cells.size(); ++i) f *= i;
            return f;
        }
        const Symmetry* s = SymmetryOf(line);
        if (!s) return 1;
        const int k = static_cast<int>(shape_->cells.size()) - 1;
        // Must agree with the number of arrangements RingArrangements makes: rotate4reflect on
        // Moore gives 8 / 2 * 2 = 8.
        return static_cast<std::uint64_t>(s->step == 0 ? 1 : k / s->step) * (s->reflect ? 2u : 1u);
    }

    void AddWithSymmetries(const Line& line, const std::vector<StateSet>& given) {
        const int k = static_cast<int>(shape_->cells.size()) - 1;
        std::vector<std::uint16_t> ids;
        // Index 0 is the centre, 1 to k are the neighbours and the last is the result, in the
        // order of the table's tokens.
        for (const StateSet& set : given) ids.push_back(SetId(set));
        std::uint8_t next = 0;
        while (!given.back().test(next)) ++next;  // the result is one state
        // Filters repeats within this one call, such as the four equal turns of a transition whose
        // neighbours all share a condition. Repeats made by other lines stay in the list and do no
        // harm, since the first match wins.
        std::set<Transition> made;
        auto add = [&](const std::vector<int>& from) {
            Transition t;
            t.next = next;
            t.cond[static_cast<std::size_t>(LevelOfCell(shape_->cells[0]))] = ids[0];
            for (int i = 0; i < k; ++i) {
                const int cell = shape_->cells[static_cast<std::size_t>(i + 1)];
                // The + 1 skips the centre, which no symmetry moves.
                t.cond[static_cast<std::size_t>(LevelOfCell(cell))] = ids[static_cast<std::size_t>(from[static_cast<std::size_t>(i)] + 1)];
            }
            if (made.insert(t).second) transitions_.push_back(t);
        };
        if (symmetry_ == "permute") {
            // Every distinct ordering of the neighbours' conditions, once each.
            std::vector<int> order(static_cast<std::size_t>(k));
            for (int i = 0; i < k; ++i) order[static_cast<std::size_t>(i)] = i;
            std::vector<std::uint16_t> conds(static_cast<std::size_t>(k));
            for (int i = 0; i < k; ++i) conds[static_cast<std::size_t>(i)] = ids[static_cast<std::size_t>(i + 1)];
            // next_permutation reaches every ordering only when it starts from the sorted one. It
            // also treats equal numbers as the same, so {2, 2, 5, 5} gives 6 orderings and not 24.
            std::sort(conds.begin(), conds.end());
            do {
                std::vector<std::uint16_t> saved = ids;
                // The lambda reads ids by reference, so the neighbours are swapped in for one call
                // with the identity arrangement and then put back.
                for (int i = 0; i < k; ++i) ids[static_cast<std::size_t>(i + 1)] = conds[static_cast<std::size_t>(i)];
                add(order);
                ids = saved;
            } while (std::next_permutation(conds.begin(), conds.end()));
            return;
        }
        const Symmetry* s = SymmetryOf(line);
        for (const auto& from : RingArrangements(k, s ? s->step : 0, s && s->reflect)) add(from);
    }

    // The inverse of RuleTree::CellOfLevel, found by search as there are at most nine levels.
    int LevelOfCell(int cell) const {
        for (int level = 0; level <= static_cast<int>(shape_->tree); ++level) {
            if (RuleTree::CellOfLevel(shape_->tree, level) == cell) return level;
        }
        return -1;  // not reached: every table cell is one the tree reads
    }

    // The transitions of `in` that may still match at level: those after the
    // first that matches whatever the rest of the block holds can never be reached.
    std::vector<std::uint32_t> Truncated(const std::vector<std::uint32_t>& in, int level) const {
        std::vector<std::uint32_t> out;
        for (const std::uint32_t r : in) {
            out.push_back(r);
            if (fullFrom_[r] <= level) break;
        }
        return out;
    }

    // Makes the node for one level from the transitions still possible there, in priority order,
    // and returns its number. Each state v keeps those whose set at this level holds v, and the
    // shorter list goes down a level. Equal lists at the same level must lead to equal subtrees,
    // so the memo returns the earlier node; without it the recursion would branch once per state
    // at every level.
    std::uint32_t Build(int level, const std::vector<std::uint32_t>& matching) {
        // This reference stays valid through the recursion below, which only changes the maps of
        // deeper levels.
        auto& built = built_[static_cast<std::size_t>(level)];
        if (const auto found = built.find(matching); found != built.end()) return found->second;
        std::vector<std::uint32_t> node(static_cast<std::size_t>(states_));
        if (level == levels_ - 1) {
            // The centre: the first transition that matches, else no change.
            for (int v = 0; v < states_; ++v) {
                node[static_cast<std::size_t>(v)] = static_cast<std::uint32_t>(v);
                for (const std::uint32_t r : matching) {
                    if (sets_[transitions_[r].cond[static_cast<std::size_t>(level)]].test(static_cast<std::size_t>(v))) {
                        node[static_cast<std::size_t>(v)] = transitions_[r].next;
                        break;
                    }
                }
            }
        } else {
            std::vector<std::uint32_t> narrowed;
            for (int v = 0; v < states_; ++v) {
                narrowed.clear();
                for (const std::uint32_t r : matching) {
                    if (!sets_[transitions_[r].cond[static_cast<std::size_t>(level)]].test(static_cast<std::size_t>(v))) continue;
                    narrowed.push_back(r);
                    // This transition has matched here and accepts everything from the next level
                    // on, so no later one can win. Stopping also makes more lists equal, and so
                    // more nodes shared.
                    if (fullFrom_[r] <= level + 1) break;
                }
                node[static_cast<std::size_t>(v)] = Build(level + 1, narrowed);
            }
        }
        // Children are added before their parent, so the entries of node are numbers the builder
        // has already given out.
        const std::uint32_t made = builder_->Add(node);
        // An estimate: the copied key plus a flat 64 bytes for the entry around it.
        memoBytes_ += matching.size() * sizeof(std::uint32_t) + 64;
        if (memoBytes_ > memoCheckedAt_) {
            CheckMemoryBudget(memoBytes_, "compiling the table in " + source_);
            // The next check waits until the estimate has doubled, so a long compilation makes
            // only a few of them.
            memoCheckedAt_ = memoBytes_ * 2;
        }
        built.emplace(matching, made);
        return made;
    }

    // Held by reference, so the caller's string has to outlive the reader.
    const std::string& source_;
    // Negative until n_states is read; Read and the constructor test for that.
    int states_ = -1;
    StateSet full_;
    const TableShape* shape_ = nullptr;
    std::string symmetry_ = "none";
    Line symmetryLine_{0, {}};
    std::size_t symmetryColumn_ = 1;
    std::size_t lastLine_ = 1;
    bool sawTransition_ = false;
    std::map<std::string, Variable> variables_;
    std::vector<StateSet> sets_;
    std::vector<Transition> transitions_;
    // For each transition, the level from which its remaining conditions accept everything; filled
    // by Compile before Build uses it.
    std::vector<int> fullFrom_;
    int levels_ = 0;
    // Set only while Compile runs, as it points to a local of that method.
    TreeBuilder* builder_ = nullptr;
    // By level, the node made for each list of transitions that may still match.
    std::array<std::unordered_map<std::vector<std::uint32_t>, std::uint32_t, VectorHash>, kMaxLevels> built_;
    std::size_t memoBytes_ = 0, memoCheckedAt_ = 1 << 20;
};

// Reads a tree listed from the leaves up. Depth 1 nodes hold result states; deeper ones hold the
// numbers of earlier nodes, counted from 0 in file order. With two states, "1 0 1" is node 0 and
// keeps the last cell's state, and "2 0 0" is a node above it that goes to node 0 for either
// state.
RuleTree ReadTree(const std::string& source, const std::vector<Line>& lines) {
    long states = -1, neighbours = -1, nodes = -1;
    std::size_t lastLine = lines.empty() ? 1 : lines.back().number;
    std::optional<TreeBuilder> builder;
    // The file's numbers are translated through this list, because the builder hands out its own.
    std::vector<std::uint32_t> offsets;  // by the file's node number
    std::vector<int> depths;
    std::vector<std::uint32_t> node;
    for (const Line& line : lines) {
        const std::string_view text = Trim(Uncommented(line.text));
        if (text.empty()) continue;
        if (const std::size_t equals = text.find('='); equals != std::string_view::npos) {
            const std::string_view key = Trim(text.substr(0, equals)), value = Trim(text.substr(equals + 1));
            const auto n = Number(value);
            long* field = key == "num_states" ? &states : key == "num_neighbors" ? &neighbours : key == "num_nodes" ? &nodes : nullptr;
            if (!field) Fail(source, line.number, ColumnOf(line, key), "unknown tree parameter \"" + std::string(key) + "\"");
            // Later nodes are checked against the same header as the first, and the builder was
            // made from it, so it may not change after that.
            if (!offsets.empty()) Fail(source, line.number, 1, std::string(key) + " must come before the first node");
            if (!n) Fail(source, line.number, ColumnOf(line, value), std::string(key) + " must be a number, not \"" + std::string(value) + "\"");
            if (field == &states && (*n < 2 || *n > 256)) Fail(source, line.number, ColumnOf(line, value), "num_states must be 2 to 256");
            if (field == &neighbours && *n != 4 && *n != 8) Fail(source, line.number, ColumnOf(line, value), "num_neighbors must be 4 or 8");
            if (field == &nodes && *n < 1) Fail(source, line.number, ColumnOf(line, value), "num_nodes must be at least 1");
            *field = *n;
            continue;
        }
        if (states < 0 || neighbours < 0 || nodes < 0) {
            Fail(source, line.number, 1, "num_states, num_neighbors and num_nodes must come before the first node");
        }
        if (!builder) {
            // What the header declares, before anything is made for it.
            CheckMemoryBudget(SaturatingProduct(static_cast<std::uint64_t>(nodes), static_cast<std::uint64_t>(states) * 16),
                              "the tree in " + source + " (num_nodes=" + std::to_string(nodes) + ")");
            builder.emplace(static_cast<int>(states), neighbours == 8 ? TreeNeighbours::kMoore : TreeNeighbours::kVonNeumann,
                            "the tree in " + source);
        }
        const std::vector<std::string_view> tokens = Tokens(text);
        if (tokens.size() != static_cast<std::size_t>(states) + 1) {
            Fail(source, line.number, ColumnOf(line, text),
                 "a node has its depth and " + std::to_string(states) + " entries, found " + std::to_string(tokens.size()) + " numbers");
        }
        // Keeps the tree within the node count for which memory was checked.
        if (static_cast<long>(offsets.size()) >= nodes) Fail(source, line.number, 1, "more nodes than num_nodes=" + std::to_string(nodes));
        const auto depth = Number(tokens[0]);
        if (!depth || *depth < 1 || *depth > neighbours + 1) {
            Fail(source, line.number, ColumnOf(line, tokens[0]), "a node's depth must be 1 to " + std::to_string(neighbours + 1));
        }
        node.assign(static_cast<std::size_t>(states), 0);
        for (long i = 0; i < states; ++i) {
            const std::string_view token = tokens[static_cast<std::size_t>(i + 1)];
            const auto value = Number(token);
            if (*depth == 1) {
                if (!value || *value < 0 || *value >= states) {
                    Fail(source, line.number, ColumnOf(line, token), "state \"" + std::string(token) + "\" is outside 0.." + std::to_string(states - 1));
                }
                node[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(*value);
            } else {
                // Allowing only earlier nodes means that every child already has a builder number
                // and that no cycle can form.
                if (!value || *value < 0 || *value >= static_cast<long>(offsets.size())) {
                    Fail(source, line.number, ColumnOf(line, token), "node \"" + std::string(token) + "\" is not one defined before this line");
                }
                // Depth must fall by exactly one at each step, so every path from the root reads
                // the same number of cells before it reaches a state.
                if (depths[static_cast<std::size_t>(*value)] != *depth - 1) {
                    Fail(source, line.number, ColumnOf(line, token),
                         "node " + std::string(token) + " has depth " + std::to_string(depths[static_cast<std::size_t>(*value)]) +
                             ", not " + std::to_string(*depth - 1));
                }
                node[static_cast<std::size_t>(i)] = offsets[static_cast<std::size_t>(*value)];
            }
        }
        offsets.push_back(builder->Add(node));
        depths.push_back(static_cast<int>(*depth));
    }
    if (!builder || offsets.empty()) Fail(source, lastLine, 1, "the tree has no nodes");
    if (static_cast<long>(offsets.size()) != nodes) {
        Fail(source, lastLine, 1, "num_nodes=" + std::to_string(nodes) + " but the tree has " + std::to_string(offsets.size()));
    }
    // The root is the node that reads all the cells, at depth 5 for 4 neighbours or 9 for 8, and
    // it comes last because its children must precede it.
    if (depths.back() != neighbours + 1 || std::count(depths.begin(), depths.end(), depths.back()) != 1) {
        Fail(source, lastLine, 1, "the last node must be the tree's one node of depth " + std::to_string(neighbours + 1));
    }
    return std::move(*builder).Finish(offsets.back());
}

// Takes the first paragraph only: leading blank lines are skipped, and the first blank line after
// some text ends it. Its lines are joined by single spaces, and a '#' is kept as text.
std::string DescriptionOf(const std::vector<Line>& body) {
    std::string text;
    for (const Line& line : body) {
        const std::string_view part = Trim(line.text);
        if (part.empty()) {
            if (!text.empty()) break;
            continue;
        }
        if (!text.empty()) text += ' ';
        text += part;
    }
    return text;
}

// Each part must be 0 to 255 to fit two digits; the callers check this. The buffer holds the '#',
// six digits and the closing null.
std::string HexColour(long r, long g, long b) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<unsigned>(r), static_cast<unsigned>(g), static_cast<unsigned>(b));
    return text;
}

// Colours are decoration, so a line that is out of range or too short is skipped instead of
// failing the whole rule. Later lines override earlier ones for the same state.
std::map<int, StateLook> ColoursOf(const std::vector<Line>& body, int states) {
    std::map<int, StateLook> looks;
    for (const Line& line : body) {
        const std::string_view text = Trim(line.text);
        if (text.empty() || text[0] == '#') continue;
        // Leading numbers; the rest of the line is a remark.
        std::vector<long> numbers;
        for (const std::string_view token : Tokens(text)) {
            const auto n = Number(token);
            if (!n) break;
            numbers.push_back(*n);
        }
        auto byte = [](long v) { return v >= 0 && v <= 255; };
        if (numbers.size() >= 6) {
            if (!std::all_of(numbers.begin(), numbers.begin() + 6, byte)) continue;
            // A gradient over the live states.
            for (int s = 1; s < states; ++s) {
                // The first three numbers colour state 1 and the next three the last state. With 4
                // states the span is 2, so a part going from 0 to 255 takes 0, 127 and 255 for
                // states 1, 2 and 3. With 2 states the span is set to 1 to avoid dividing by zero,
                // and state 1 gets the first colour.
                const long span = states > 2 ? states - 2 : 1, at = s - 1;
                auto mix = [&](long a, long b) { return a + (b - a) * at / span; };
                looks[s].colour = HexColour(mix(numbers[0], numbers[3]), mix(numbers[1], numbers[4]), mix(numbers[2], numbers[5]));
            }
        } else if (numbers.size() >= 4) {
            if (numbers[0] < 0 || numbers[0] >= states || !std::all_of(numbers.begin() + 1, numbers.begin() + 4, byte)) continue;
            looks[static_cast<int>(numbers[0])].colour = HexColour(numbers[1], numbers[2], numbers[3]);
        }
    }
    return looks;
}

// Adds names to the looks already there and leaves their colours alone. The name is all that
// follows the number, inner blanks included, up to a '#'. Lines without a valid state or a name
// are skipped.
void ReadNames(const std::vector<Line>& body, int states, std::map<int, StateLook>& looks) {
    for (const Line& line : body) {
        const std::string_view text = Trim(Uncommented(line.text));
        const std::size_t space = text.find_first_of(" \t");
        if (space == std::string_view::npos) continue;
        const auto n = Number(text.substr(0, space));
        const std::string_view name = Trim(text.substr(space));
        if (n && *n >= 0 && *n < states && !name.empty()) looks[static_cast<int>(*n)].name = std::string(name);
    }
}

}  // namespace

std::map<int, StateLook> ParseColours(std::string_view section, int states) { return ColoursOf(SplitLines(section), states); }

// A quick look for a line that begins with either word, with no parsing, so true does not promise
// that the rule will compile. A file that cannot be opened gives false.
bool RuleFileHasRule(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("@TABLE") || line.starts_with("@TREE")) return true;
    }
    return false;
}

// If compiled is not null, its tree is moved out and the rule's own table or tree is not parsed,
// so the caller must pass a tree that belongs to this text. The source string is used in messages,
// and for a bare table or tree its file name also supplies the rule's name.
RuleFile ParseRuleFile(std::string_view text, const std::string& source, RuleFileKind kind, RuleTree* compiled) {
    // Removed before the split, so that the first line can start with "@RULE" and its columns
    // count from the visible text.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark, as editors write one
    const std::vector<Line> lines = SplitLines(text);
    RuleFile file;
    if (kind != RuleFileKind::kRule) {
        file.name = std::filesystem::path(source).stem().string();
        file.tree = compiled                        ? std::move(*compiled)
                    : kind == RuleFileKind::kTable ? TableReader(source, lines).Compile()
                                                   : ReadTree(source, lines);
        return file;
    }
    const std::string_view first = lines.front().text;
    if (!first.starts_with("@RULE") || (first.size() > 5 && !IsSpace(first[5])) || Trim(first.substr(5)).empty()) {
        Fail(source, 1, 1, "a rule file starts with \"@RULE NAME\"");
    }
    file.name = std::string(Trim(first.substr(5)));
    const auto sections = SectionsOf(lines);
    // The key is sure to exist, because the check above has made the first line an "@RULE" header.
    file.description = DescriptionOf(sections.at("@RULE").body);
    const auto table = sections.find("@TABLE"), tree = sections.find("@TREE");
    if (table == sections.end() && tree == sections.end()) Fail(source, 1, 1, "the file has neither a @TABLE nor a @TREE section");
    // The first of the two in the file is the rule.
    const bool useTable = table != sections.end() && (tree == sections.end() || table->second.header < tree->second.header);
    // The tree has to be in place before the sections below, which take the number of states from
    // it.
    file.tree = compiled ? std::move(*compiled)
                : useTable ? TableReader(source, table->second.body).Compile()
                           : ReadTree(source, tree->second.body);
    if (const auto colours = sections.find("@COLORS"); colours != sections.end()) {
        file.looks = ColoursOf(colours->second.body, file.tree.states);
        // Set by the section's presence, even if none of its lines gave a colour.
        file.hasColours = true;
    }
    if (const auto names = sections.find("@NAMES"); names != sections.end()) ReadNames(names->second.body, file.tree.states, file.looks);
    return file;
}

// The comparison is case-sensitive, and every other extension, or none, is treated as a full rule
// file that needs its @RULE line.
RuleFileKind RuleFileKindOf(const std::string& path) {
    const std::string extension = std::filesystem::path(path).extension().string();
    return extension == ".table" ? RuleFileKind::kTable : extension == ".tree" ? RuleFileKind::kTree : RuleFileKind::kRule;
}

std::string ReadRuleFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // Tested before size is used, since file_size returns no real size when it fails. Line and
    // column 0 mark a fault that has no place in the text.
    if (!in || error) throw RuleFileError(path + ": cannot read the rule file", 0, 0);
    // The size is checked against the budget before the contents are loaded.
    CheckMemoryBudget(size, "the rule file " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

RuleFile ReadRuleFile(const std::string& path) { return ParseRuleFile(ReadRuleFileText(path), path, RuleFileKindOf(path)); }

}  // namespace grove
