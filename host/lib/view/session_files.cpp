// Files in and out of the session: a page's upload read by the command
// line's reader and placed where grove run would run it, and the shown
// generation saved with the rule line other programs read.
#include "view/session.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "formats/pattern_file.h"
#include "formats/rle.h"
#include "memory_budget.h"
#include "rule/plugin_search.h"
#include "rule/rule_file_search.h"
#include "run/plan.h"
#include "view/scratch_dir.h"
#include "view/session_internal.h"

namespace grove {

namespace {

// The x and y of an RLE header, read before the cells are allocated; zero when absent.
std::string Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

// The comment lines at the head of an RLE or .cells file (nothing for a
// compressed one): what the page shows about it.
PatternNotes NotesOf(std::string_view text) {
    PatternNotes notes;
    constexpr std::size_t kMostComments = 40;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        if (line[0] != '#' && line[0] != '!') break;
        const std::string_view tag = line.substr(0, 2);
        if (tag == "#N") {
            notes.name = Trimmed(line.substr(2));
        } else if (tag == "#O") {
            notes.author = Trimmed(line.substr(2));
        } else if ((tag == "#C" || tag == "#c") && !line.starts_with("#CXRLE")) {
            const std::string comment = Trimmed(line.substr(2));
            // grove's own lines say what the page shows already.
            if (comment.starts_with("rule ") || comment.starts_with("generation ")) continue;
            if (notes.comments.size() < kMostComments) notes.comments.push_back(comment);
        } else if (line.starts_with("!Name:")) {
            notes.name = Trimmed(line.substr(6));
        } else if (line.starts_with("!Author:")) {
            notes.author = Trimmed(line.substr(8));
        } else if (line[0] == '!' && notes.comments.size() < kMostComments) {
            notes.comments.push_back(Trimmed(line.substr(1)));
        }
    }
    return notes;
}

// The extension of a file name the page sent (".rle", ".mc.gz"), reduced to
// letters and digits: it only chooses the format, never a path.
std::string ExtensionOf(const std::string& fileName) {
    std::string base = fileName.substr(fileName.find_last_of("/\\") + 1);
    for (auto& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto dot = base.rfind('.');
    if (dot == std::string::npos) return "";
    if (base.substr(dot) == ".gz" && dot > 0) {
        const auto before = base.rfind('.', dot - 1);
        if (before != std::string::npos) dot = before;
    }
    std::string extension = base.substr(dot);
    const bool plain = std::all_of(extension.begin(), extension.end(),
                                   [](char c) { return c == '.' || std::isalnum(static_cast<unsigned char>(c)); });
    return plain && extension.size() <= 16 ? extension : "";
}

}  // namespace

// The page's bytes go through the reader the command line uses, from a
// private temporary file whose name carries only the extension, so that
// every format it knows opens here as well.
Placed ViewSession::ReadUpload(std::string_view bytes, const std::string& fileName, PatternNotes* notes,
                               std::string* rule, SparsePattern* sparseOut) const {
    const bool compressed = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
                            static_cast<unsigned char>(bytes[1]) == 0x8b;
    const ScratchDir dir;
    const std::string path = dir.File("upload" + ExtensionOf(fileName));
    {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw ViewError(507, "cannot write the file to a temporary directory");
    }
    auto pattern = std::make_shared<SparsePattern>();
    try {
        // The shared reader: cells of any extent, costing what they hold.
        *pattern = ParsePatternSource(ReadPatternSource(path));
    } catch (const RleError& e) {
        const std::string what = e.what();
        const auto text = what.find(": ");
        throw ViewError(400, "the file is not valid: line " + std::to_string(e.line()) + ", column " +
                                 std::to_string(e.column()) + ": " +
                                 (text == std::string::npos ? what : what.substr(text + 2)));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        std::string what = e.what();
        if (const auto at = what.find(path); at != std::string::npos) what.replace(at, path.size(), "the file");
        // More than memory allows is the size of the request, not its form.
        if (dynamic_cast<const MemoryBudgetError*>(&e) != nullptr) throw ViewError(413, what);
        throw ViewError(400, "the file cannot be read: " + what);
    }
    if (rule != nullptr) *rule = pattern->rule;
    if (notes != nullptr) {
        // The reader keeps a file's credits whatever its format; a plaintext
        // file's "!" lines are read here.
        std::string credits;
        for (const auto& line : pattern->credits) credits += line + "\n";
        *notes = NotesOf(credits.empty() && !compressed ? bytes : std::string_view(credits));
    }
    if (sparseOut != nullptr) {
        // What the file says beside its cells, without a second copy of them.
        sparseOut->rule = pattern->rule;
        sparseOut->generation = pattern->generation;
        sparseOut->bounded = pattern->bounded;
        sparseOut->frame = pattern->frame;
    }
    const std::int64_t generation = pattern->generation.value_or(0);
    return {Grid{}, 0, 0, generation, std::move(pattern)};
}

std::string ViewSession::LoadPattern(std::string_view bytes, const std::string& fileName) {
    PatternNotes notes;
    std::string fileRule;
    SparsePattern file;
    Placed placed = ReadUpload(bytes, fileName, &notes, &fileRule, &file);
    EngineLock lock(*this);
    auto rule = world_.rule;
    // A pattern saved from another rule brings that rule along, when it is one we found.
    std::string said;
    const auto names = [&](const RuleEntry& entry) {
        return entry.name == fileRule || SameLifeLikeRule(fileRule, entry.equivalentRule);
    };
    if (!fileRule.empty() && !RuleLineNames(fileRule, *rule)) {
        bool found = false;
        for (const auto& entry : rules_) {
            if (!found && names(entry)) {
                rule = Load(entry);
                found = true;
            }
        }
        // A rule string is a rule even when no plug-in has it.
        if (!found && LooksLikeRuleString(fileRule)) {
            try {
                rule = std::make_shared<LoadedRule>(fileRule, std::vector<std::string>{});
                found = true;
            } catch (const std::invalid_argument& e) {
                throw ViewError(400, "the file's rule line: " + std::string(e.what()));
            }
        }
        // So is a rule file's, found by name as run finds it.
        if (!found && !LooksLikeRuleString(fileRule)) {
            if (const auto path = FindRuleFile(fileRule)) {
                try {
                    rule = std::make_shared<LoadedRule>(*path, std::vector<std::string>{});
                    found = true;
                } catch (const std::runtime_error& e) {
                    throw ViewError(400, "the file's rule: " + std::string(e.what()));
                }
            }
        }
        said = found ? "the file names rule " + fileRule + ": switched to " + rule->name
                     : "the file names rule " + fileRule + ", which grove does not have: opened under " +
                           rule->name + " instead";
    }
    Edge edge = edge_;
    int width = config_.width;
    int height = config_.height;
    PlaceUpload(placed, file, *rule, edge, width, height, said);
    CheckStates(placed, rule->setup.stateCount, rule->name);
    World world = Build(std::move(rule), placed, edge);
    Record();
    edge_ = edge;
    config_.width = width;
    config_.height = height;
    start_ = std::move(placed);
    atStart_ = true;
    notes_ = std::move(notes);
    Adopt(std::move(world), false);
    return said;
}

void ViewSession::PlaceUpload(Placed& placed, const SparsePattern& file, const LoadedRule& rule, Edge& edge,
                              int& width, int& height, std::string& said) const {
    if (edge != Edge::Plane) {
        const CellRect extent = world_.engine->Extent();
        width = static_cast<int>(extent.width);
        height = static_cast<int>(extent.height);
    }
    if (!config_.keepEdge) {
        const EdgeChoice choice = StartEdge(config_.algo, rule.EdgeChoiceTraits(), &file);
        edge = choice.edge;
        if (file.bounded && edge != Edge::Plane) {
            const auto [w, h] = std::pair{file.bounded->width, file.bounded->height};
            if (w > kMostGridSide || h > kMostGridSide || w * h > config_.snapshotCells) {
                throw ViewError(413, "the file names a " + SizeText(w, h) + " grid, more than the view holds");
            }
            width = static_cast<int>(w);
            height = static_cast<int>(h);
        } else if (choice.guessed) {
            // A grid at least the pattern's size, as grove run gives it.
            const CellRect box = GridPatternBox(*placed.pattern);
            if (box.width > kMostGridSide || box.height > kMostGridSide || box.width * box.height > config_.snapshotCells) {
                throw ViewError(413, "the pattern spreads over " + SizeText(box.width, box.height) + " cells, too many for a torus of its size (" +
                                         rule.name + " is not known to keep empty space empty)");
            }
            width = std::max(width, static_cast<int>(box.width));
            height = std::max(height, static_cast<int>(box.height));
            if (static_cast<std::int64_t>(width) * height > config_.snapshotCells) {
                width = static_cast<int>(box.width);
                height = static_cast<int>(box.height);
            }
            const std::string note = rule.name + " is not known to keep empty space empty, so the pattern runs on a " +
                                     SizeText(width, height) + " torus";
            said = said.empty() ? note : said + "; " + note;
        }
    }
    if (edge == Edge::Plane) return;
    try {
        // The grid of the pattern's box only once it is known to fit the grid it goes in.
        const CellRect box = GridPatternBox(*placed.pattern);
        if (box.width > width || box.height > height) {
            throw std::invalid_argument("the pattern in the file is " + SizeText(box.width, box.height) +
                                        ", larger than the " + SizeText(width, height) + " grid");
        }
        placed.cells = CentreInGrid(placed.pattern->ToGrid(box), width, height, "in the file");
    } catch (const std::invalid_argument& e) {
        // Only a grid the user keeps can be made larger; a file's own grid is its word.
        throw ViewError(400, std::string(e.what()) + (config_.keepEdge ? " (make the grid larger first)" : ""));
    }
    placed.pattern.reset();
    placed.x = 0;
    placed.y = 0;
}

SavedPattern ViewSession::SavePattern() const {
    // The name and the contents come from one snapshot, though the engine runs on.
    const SessionState state = State();
    const Snapshot& s = *state.snapshot;
    if (!s.complete) throw ViewError(409, "the pattern is too large to save from the view");
    // The file's credits go with it, as grove run keeps them.
    std::string text;
    if (!state.notes.name.empty()) text += "#N " + state.notes.name + "\n";
    if (!state.notes.author.empty()) text += "#O " + state.notes.author + "\n";
    for (const auto& comment : state.notes.comments) text += "#C " + comment + "\n";
    // The rule line as grove run writes it, so that other programs open the file too.
    const StateCounts& counts = s.Counts();
    const bool binary = std::all_of(counts.begin() + 2, counts.end(), [](std::int64_t n) { return n == 0; });
    const std::string ruleLine =
        FileRuleLine(*state.loadedRule, binary) + BoundedGridSuffix(s.edge, s.extent.width, s.extent.height);
    text += RleComments(state.rule, s.generation) + PlacementLine(s.box.x, s.box.y, s.generation) +
            (s.pattern ? WriteRle(*s.pattern, s.box, ruleLine) : FormatRle(s.cells, ruleLine));
    return {RuleFileStem(state.rule) + "-" + std::to_string(s.generation) + ".rle", std::move(text)};
}

}  // namespace grove
