/*
 * Turns the command line's options into a checked run, then writes that run's final pattern and
 * pictures. The constructor settles pattern, rule, start, edge, engine, step and outputs, and
 * throws when one of them cannot be met, before an engine exists. Later choices read what earlier
 * ones stored: the rule may come from the pattern, the plane may switch the rule to another form,
 * and the engine depends on both, so these steps cannot be reordered freely. MakeEngine hands the
 * settled start to an engine, and WriteFinal reads the finished engine back into the files that
 * OpenOutputs opened.
 */
#include "run/plan.h"

#include "census/code.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <set>
#include <stdexcept>

#include "formats/pattern_file.h"
#include "formats/rle.h"
#include "formats/text_lines.h"
#include "memory_budget.h"
#include "rule/plugin_search.h"
#include "run/gif_frames.h"
#include "run/soup.h"

namespace grove {

namespace {

// "X,Y,W,H"; throws std::invalid_argument.
CellRect ParseBox(const std::string& text) {
    CellRect r;
    // The numbers are read through these pointers in the order the option lists them, so the
    // array's order is the option's syntax.
    std::int64_t* v[] = {&r.x, &r.y, &r.width, &r.height};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 4; ++i) {
        // From the second number on a comma must come first; a null p marks its absence, so that
        // both kinds of error leave through the one throw below.
        if (i > 0 && (p == end || *p++ != ',')) p = nullptr;
        const auto [next, ec] = p == nullptr ? std::from_chars_result{nullptr, std::errc::invalid_argument}
                                             : std::from_chars(p, end, *v[i]);
        if (ec != std::errc()) throw std::invalid_argument("--png-box \"" + text + "\" is not X,Y,W,H");
        p = next;
    }
    // Text left over after the fourth number is refused too: "0,0,10,5x" stops with p at the x.
    // Keeping position and size inside kPlaneReach bounds the later sums of the two.
    if (p != end || r.width < 1 || r.height < 1 || r.x <= -kPlaneReach || r.x >= kPlaneReach ||
        r.y <= -kPlaneReach || r.y >= kPlaneReach || r.width >= kPlaneReach || r.height >= kPlaneReach) {
        throw std::invalid_argument("--png-box \"" + text + "\" is not X,Y,W,H with W and H at least 1");
    }
    return r;
}

std::string Gib(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GiB", bytes / (1024.0 * 1024.0 * 1024.0));
    return text;
}

// The memory this process may use: the least of what the machine has free,
// the process's limits and its cgroup's.
double MemoryLimit() {
    // Physical memory is the ceiling to start from; the sources below can lower it but not raise
    // it, and one that cannot be read leaves it as it was.
    double limit = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
    std::ifstream meminfo("/proc/meminfo");
    for (std::string key; meminfo >> key;) {
        double kib = 0;
        // The kernel gives this figure in units of 1024 bytes.
        if (key == "MemAvailable:" && meminfo >> kib) limit = std::min(limit, kib * 1024);
        // Drops the rest of the line, so that the next word read is again a key and not a value or
        // a unit.
        meminfo.ignore(1 << 10, '\n');
    }
    // These are the soft limits, the ones the kernel enforces; RLIM_INFINITY means there is none
    // to apply.
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit r {};
        if (getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY) {
            limit = std::min(limit, static_cast<double>(r.rlim_cur));
        }
    }
    std::ifstream cgroup("/sys/fs/cgroup/memory.max");
    double value = 0;
    // Without a limit this file holds the word "max", which does not parse as a number, so the
    // condition fails and the limit stands.
    if (cgroup >> value && value > 0) limit = std::min(limit, value);
    return limit;
}

// Refuses, before anything is allocated, a grid that cannot fit in memory.
void CheckMemory(std::int64_t width, std::int64_t height) {
    // Counted as four bytes a cell, in double so that huge sides cannot overflow: 65536x65536
    // comes to 2^34 bytes, shown as 16.0 GiB.
    const double needs = 4.0 * static_cast<double>(width) * static_cast<double>(height);  // the start, two engine grids and a frame
    const double limit = MemoryLimit();
    if (needs > limit) {
        throw std::invalid_argument("a " + std::to_string(width) + "x" + std::to_string(height) + " grid needs about " +
                                    Gib(needs) + ", more than the " + Gib(limit) + " this process may use");
    }
}

// Called once, from the constructor, which keeps the result: the rule, the edge and the placing
// all need the pattern, and standard input could not be read a second time.
std::optional<SparsePattern> ReadPatternOption(const RunOptions& o) {
    if (o.pattern.empty()) return std::nullopt;
    return ParsePatternSource(census::ReadPatternSourceOrCode(o.pattern));
}

// The rule named, else the one the pattern's rule line names.
std::string RuleToRun(const RunOptions& o, const std::optional<SparsePattern>& pattern) {
    if (!o.rule.empty()) return o.rule;
    if (!pattern) throw std::invalid_argument("no rule: name one, or give a --pattern whose rule line names one");
    const std::string source = o.pattern == "-" ? "<stdin>" : o.pattern;
    // Both kinds of error gain the pattern's name but keep their type, so that a caller can still
    // tell them apart.
    try {
        return RuleNamedByFile(pattern->rule, PluginSearchDirs(o.pluginDirs));
    } catch (const PluginError& e) {
        throw PluginError("pattern " + source + ": " + e.what());
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument("pattern " + source + ": " + e.what());
    }
}

// The bounded grid a rule string on the command line names ("B3/S23:T64,64").
std::optional<BoundedGrid> RuleGridOf(const RunOptions& o) {
    // A colon counts as the start of a grid suffix only in a rule string; in another kind of rule
    // name it is left alone.
    if (!LooksLikeRuleString(o.rule) || o.rule.find(':') == std::string::npos) return std::nullopt;
    // Serves just to receive the suffix; its grid is returned and the rest is dropped.
    SparsePattern named;
    try {
        TakeRuleSuffix(o.rule, named);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument("rule \"" + o.rule + "\": " + e.what());
    }
    return named.bounded;
}

// The options with the rule's suffix taken off; a soup takes the grid's size
// and edge unless --size or --edge say otherwise.
RunOptions WithoutRuleGrid(const RunOptions& o, const std::optional<BoundedGrid>& grid) {
    if (!grid) return o;
    RunOptions plain = o;
    // "B3/S23:T64,64" becomes "B3/S23" here, and a soup then gets the size "64x64" and the torus
    // edge.
    plain.rule = o.rule.substr(0, o.rule.find(':'));
    // With a pattern, size and edge stay unset: OnRuleGrid puts the grid into the pattern, and
    // ChooseEdge and PlacePattern take it from there.
    if (o.pattern.empty()) {
        if (plain.size.empty()) plain.size = std::to_string(grid->width) + "x" + std::to_string(grid->height);
        if (plain.edge.empty()) plain.edge = EdgeName(grid->torus ? Edge::Torus : Edge::Empty);
    }
    return plain;
}

// A pattern runs on the grid the command names, over its own line's.
std::optional<SparsePattern> OnRuleGrid(std::optional<SparsePattern> pattern, const std::optional<BoundedGrid>& grid) {
    if (pattern && grid) pattern->bounded = grid;
    return pattern;
}

}  // namespace

// The grid has to be taken from the rule text before the other constructor loads the rule, since
// that one receives the text with the suffix already cut off.
Plan::Plan(const RunOptions& o) : Plan(WithoutRuleGrid(o, RuleGridOf(o)), RuleGridOf(o)) {}

// Members are initialised in the order the class declares them, not the order written here.
// ReadStart needs filePattern_ and rule_, ChooseEdge needs the pattern_ that ReadStart sets, and
// both may add to warnings_, so the declarations must keep to that order. A negative generations
// option means it was not given: --until then brings its own cap, and otherwise the rule's default
// applies.
Plan::Plan(const RunOptions& o, const std::optional<BoundedGrid>& ruleGrid)
    : filePattern_(OnRuleGrid(ReadPatternOption(o), ruleGrid)),
      rule_(RuleToRun(o, filePattern_), PluginSearchDirs(o.pluginDirs), o.traits),
      look_(LookOf(rule_.manifest)),
      start_(ReadStart(o)),
      edge_(ChooseEdge(o)),
      generations_(o.generations >= 0   ? o.generations
                   : !o.until.empty() ? kUntilGenerations
                                      : rule_.manifest.start.generations),
      step_(1),
      maxMemory_(o.maxMemory),
      threads_(std::clamp(o.threads, 1, UsableThreads())),
      scale_(o.scale),
      pictureSide_(o.pictureSide),
      every_(1) {
    // Put in front because ReadStart and ChooseEdge may already have added warnings of their own.
    warnings_.insert(warnings_.begin(), rule_.manifest.warnings.begin(), rule_.manifest.warnings.end());
    // Tells of a lowered request; one below 1 is raised to 1 without a word.
    if (o.threads > threads_) {
        warnings_.push_back("using " + std::to_string(threads_) + (threads_ == 1 ? " thread" : " threads") +
                            ", as many as the cores this process may use (not " + std::to_string(o.threads) + ")");
    }
    // Must come before ShapeOf and the memory check, which read the width_ and height_ that it
    // sets for a pattern. A soup's were set in ReadStart.
    PlacePattern(o);
    const RuleRef ref = RefOf(rule_);
    std::optional<StartShape> shape;
    if (pattern_) {
        shape = ShapeOf(*pattern_, ref, width_, height_);
    } else if (edge_ != Edge::Plane) {
        shape = ShapeOf(start_, ref);
    }
    if (rule_.inPlaneForm && rule_.traits().readsGeneration && ParseAlgo(o.algo) == Algo::Hash) {
        throw std::invalid_argument(rule_.name + " has birth on 0 and no survival on a full neighbourhood: on the plane "
                                    "its empty space strobes and it runs as two rules by the generation's parity, which "
                                    "the hash engine cannot follow; use --algo tile, or a bounded grid (--edge torus)");
    }
    algo_ = ResolveAlgo(ParseAlgo(o.algo), rule_.traits(), edge_, shape);
    // A soup's grid was checked before it was made. A pattern's waits until here, because it
    // matters just for an engine that holds the whole grid, and the engine has only now been
    // chosen. The product saturates because PlacePattern lets sides of 2^31 through: 4 x 2^31 x
    // 2^31 is 2^64, which would wrap to 0 and pass.
    if (EngineOf(algo_).wholeGrid && pattern_) {
        CheckMemory(width_, height_);
        // The grid's size is the file's word (its header, its rule line's grid).
        CheckMemoryBudget(SaturatingProduct(4, SaturatingProduct(static_cast<std::uint64_t>(width_),
                                                                 static_cast<std::uint64_t>(height_))),
                          "a " + std::to_string(width_) + "x" + std::to_string(height_) + " grid for the pattern");
    }
    // A plain run on the plane may move to the hash engine, which wants long steps.
    triesHash_ = AutoTriesHash(ParseAlgo(o.algo), algo_, rule_.traits(), edge_) && o.until.empty() &&
                 o.gif.empty() && o.log.empty();
    // While the run may still move to the hash engine, the default step is the one for that
    // engine, although algo_ can name another.
    step_ = o.step.empty() ? DefaultStep(triesHash_ ? Algo::Hash : algo_, generations_) : ParseStep(o.step);
    // An empty box tells GifFrames to follow the pattern instead of showing a fixed rectangle.
    frameBox_ = edge_ == Edge::Plane ? CellRect{} : CellRect{0, 0, width_, height_};
    // By default the frames are spread over the run: 1000 generations and 100 frames give one
    // every 10, while 50 generations would give 0 and are raised to 1. A --step given without
    // --every sets the interval instead.
    every_ = o.every > 0      ? o.every
             : o.step.empty() ? std::max<std::int64_t>(1, generations_ / std::max(1, o.frames))
                              : step_;
    if (!o.pngBox.empty()) pngBox_ = ParseBox(o.pngBox);
    if (!o.until.empty()) until_ = ParseUntil(o.until);
    // Set just when the limit is the built-in one, which keeps it distinct from a limit the user
    // chose.
    if (until_ && o.generations < 0) untilCap_ = generations_;
    ruleLine_ = o.ruleLine;
    if (ruleLine_) CheckLineText(*ruleLine_, "--rule-line");  // refused before the run, not after it
    // The option wins over the generation in the pattern file, and without either the count starts
    // at 0.
    startGeneration_ = o.startGeneration.value_or(patternGeneration_.value_or(0));
    // Frames, log rows and the repeat test come between engine calls.
    if (!o.log.empty()) {
        // Rows fall between engine calls; an engine that jumps takes the interval as its step.
        step_ = o.step.empty() && Jumps(algo_) ? o.logEvery : std::gcd(step_, o.logEvery);
    }
    // Applied after the log's adjustment, so that log rows still fall on a call's end: 4 with
    // frames every 10 becomes 2.
    if (!o.gif.empty()) step_ = std::gcd(step_, every_);
    // The stop condition has to be tested after single generations, so this overrides --step and
    // the divisors above.
    if (until_) step_ = 1;
    // Limits are checked before the outputs are opened, so a run refused here has created no
    // temporaries.
    CheckLimits(o);
    OpenOutputs(o);
}

// Runs while the Plan is still being built. With a pattern it stores that and returns an empty
// grid; without one it makes the soup. Either way it leaves behind what later steps need: pattern,
// credits and generation, or size and seed.
Grid Plan::ReadStart(const RunOptions& o) {
    const DefaultStart& d = rule_.manifest.start;
    if (!o.pattern.empty()) {
        pattern_ = std::move(filePattern_);
        // A moved-from optional still counts as holding a value, so it is cleared to leave
        // pattern_ as the sole holder.
        filePattern_.reset();
        credits_ = pattern_->credits;
        // A file in the rule's equivalent notation (B3/S23 for juniper) names this rule.
        if (!pattern_->rule.empty() && !RuleLineNames(pattern_->rule, rule_)) {
            warnings_.push_back("the pattern names the rule " + pattern_->rule + "; running " + rule_.name);
        }
        patternGeneration_ = pattern_->generation;
        return Grid();
    }
    int width = d.width;
    int height = d.height;
    if (!o.size.empty()) std::tie(width, height) = ParseSize(o.size);
    // Has to precede MakeSoup, which allocates the grid.
    CheckMemory(width, height);
    width_ = width;
    height_ = height;
    // A negative density means the option was not given. The range test below therefore covers the
    // rule's own default as well.
    const double density = o.density >= 0 ? o.density : d.density;
    if (density < 0 || density > 1) throw std::invalid_argument("density must lie in 0..1");
    const auto states = ParseStateSet(o.states.empty() ? d.states : o.states);
    seed_ = o.seed.value_or(d.seed);
    return MakeSoup(width, height, density, states, *seed_);
}

// Picks an edge when none was asked for; the first match wins. An engine with an edge of its own
// decides, then the lack of a pattern means a torus, then the pattern's own grid counts, then the
// plane if the rule keeps empty space empty. What is left gets a torus marked as guessed, which
// ChooseEdge turns into a warning. ChooseEdge also passes null for a pattern given a --size.
EdgeChoice StartEdge(Algo algo, const RuleTraits& traits, const SparsePattern* pattern) {
    if (const auto edge = DefaultEdgeOf(algo)) return {*edge};
    if (pattern == nullptr) return {Edge::Torus};
    if (pattern->bounded) return {pattern->bounded->torus ? Edge::Torus : Edge::Empty};
    if (traits.quiescent) return {Edge::Plane};
    return {Edge::Torus, true};
}

// A pattern runs where its author meant it to; one given a --size keeps
// that grid, as a soup does.
Edge Plan::ChooseEdge(const RunOptions& o) {
    Edge edge;
    if (!o.edge.empty()) {
        edge = ParseEdge(o.edge);
    } else {
        const bool placed = pattern_ && o.size.empty();
        // A rule with birth on 0 has a form that keeps the plane empty.
        const RuleTraits traits = rule_.PlaneFormTraits().value_or(rule_.traits());
        const EdgeChoice choice = StartEdge(ParseAlgo(o.algo), traits, placed ? &*pattern_ : nullptr);
        // StartEdge marks a guess only when it was passed a pattern, so pattern_ holds one here.
        if (choice.guessed) {
            const CellRect f = pattern_->frame.Empty() ? pattern_->LiveBox() : pattern_->frame;
            warnings_.push_back(rule_.name + " is not known to keep empty space empty, so the pattern runs on a torus of "
                                "its own size (" + std::to_string(f.width) + "x" + std::to_string(f.height) +
                                "); --edge or --size choose another grid");
        }
        edge = choice.edge;
    }
    // The traits above were only asked for; the rule changes form here, once the plane is certain,
    // whether named or chosen. The shape and engine choices in the constructor read the traits
    // afterwards and must see the changed form.
    if (edge == Edge::Plane) rule_.TakePlaneForm();
    return edge;
}

// On a bounded grid the pattern's frame is centred (its own size: the
// grid); on the plane it stays where the file puts it.
void Plan::PlacePattern(const RunOptions& o) {
    if (!pattern_) return;
    // A file without a frame is measured by its live cells, which is an empty box when there are
    // none.
    const CellRect f = pattern_->frame.Empty() ? pattern_->LiveBox() : pattern_->frame;
    std::int64_t width = f.width, height = f.height;
    // The size comes from --size first, then from the pattern's own grid, then from its frame.
    if (!o.size.empty()) {
        std::tie(width, height) = ParseSize(o.size);
    } else if (pattern_->bounded && edge_ != Edge::Plane) {
        width = pattern_->bounded->width;
        height = pattern_->bounded->height;
    }
    // With a --size the plane does not return here: the pattern is centred in that rectangle as on
    // a bounded grid, though the engine is still given no size.
    if (edge_ == Edge::Plane && o.size.empty()) {
        startX_ = f.x;
        startY_ = f.y;
        return;
    }
    const std::string source = o.pattern == "-" ? "<stdin>" : o.pattern;
    if (width <= 0 || height <= 0) {
        throw std::invalid_argument("pattern " + source + " has no cells to size a grid by; give --size or --edge plane");
    }
    constexpr std::int64_t kMaxBoundedSide = std::int64_t{1} << 31;
    if (width > kMaxBoundedSide || height > kMaxBoundedSide) {
        throw std::invalid_argument("pattern " + source + " is " + std::to_string(f.width) + "x" +
                                    std::to_string(f.height) + ": a bounded grid holds at most 2^31 a side; "
                                    "run it on the plane (--edge plane)");
    }
    if (f.width > width || f.height > height) {
        throw std::invalid_argument("pattern " + source + " is " + std::to_string(f.width) + "x" +
                                    std::to_string(f.height) + ", larger than the " + std::to_string(width) + "x" +
                                    std::to_string(height) + " grid");
    }
    // The pattern was found to fit, so the margins are not negative. A frame 3 wide at x = -5 on a
    // grid 10 wide moves by (10 - 3) / 2 + 5 = 8 and starts at 3; the odd spare cell falls on the
    // right.
    pattern_->Translate((width - f.width) / 2 - f.x, (height - f.height) / 2 - f.y);
    width_ = width;
    height_ = height;
}

// Called once edge, scale, frame box and generations are settled. The sums are tested by
// subtracting from the maximum, since adding first could overflow for a start of 0 or more.
void Plan::CheckLimits(const RunOptions& o) {
    // Refused here, not at the last generation: a run past it could write no file grove reads.
    if (generations_ > INT64_MAX - startGeneration_) {
        throw std::invalid_argument(std::to_string(generations_) + (generations_ == 1 ? " generation" : " generations") +
                                    " from generation " + std::to_string(startGeneration_) +
                                    " would pass generation " + std::to_string(INT64_MAX) +
                                    ", the largest there is; give fewer --generations or a lower --start-generation");
    }
    if (rule_.traits().readsGeneration) {
        // Such a rule sees the generation as a 32-bit number.
        const std::int64_t last = generations_ > INT_MAX - startGeneration_ ? std::int64_t{INT_MAX} + 1
                                                                           : startGeneration_ + generations_;
        // A sum that would be too large was replaced by INT_MAX + 1, enough to fail here. From
        // generation 2147483600 a run of 47 just fits, and one of 48 is refused.
        if (startGeneration_ > INT_MAX || last > INT_MAX) {
            throw std::invalid_argument(rule_.name + " reads the generation number, which it sees as a 32-bit number: "
                                        "the run would pass generation " + std::to_string(INT_MAX));
        }
    }
    // On the plane the picture's size is known only at the end; a PNG too
    // large for a picture is drawn shrunk.
    const bool picture = edge_ != Edge::Plane && !o.gif.empty();
    // The sides are tested first, so the product is formed only from sides of at most 65535 and
    // cannot overflow. A grid of 8192x8192 is exactly 2^26 pixels and passes.
    if (picture && (std::max(frameBox_.width, frameBox_.height) > kMaxPictureSide ||
                    frameBox_.width * frameBox_.height > kMaxPicturePixels)) {
        throw std::invalid_argument("a " + std::to_string(frameBox_.width) + "x" + std::to_string(frameBox_.height) +
                                    " grid is too large for a picture (at most " + std::to_string(kMaxPicturePixels) +
                                    " pixels, " + std::to_string(kMaxPictureSide) + " a side)");
    }
    // Covers a scale the user asked for on a picture of the whole bounded grid. For a --png-box or
    // the plane the size is not settled by this grid, and ScaleFor lowers the scale when the PNG
    // is drawn.
    if (o.scale > 0 && (picture || (!o.png.empty() && edge_ != Edge::Plane && o.pngBox.empty()))) {
        const int largest = LargestScale(frameBox_.width, frameBox_.height);
        if (scale_ > largest) {
            throw std::invalid_argument("--scale " + std::to_string(scale_) + " makes a " +
                                        std::to_string(frameBox_.width * scale_) + "x" +
                                        std::to_string(frameBox_.height * scale_) +
                                        " picture, too large; at most --scale " + std::to_string(largest) +
                                        " for this grid");
        }
    }
}

namespace {

// Two names of one file (./a.png and a.png, or a link and its target) are one output.
std::string OutputIdentity(const std::string& path) {
    // Standard output is not a file name and must not be resolved against the working directory.
    if (path == "-") return path;
    std::error_code error;
    // The weak form also accepts a path whose last parts do not exist yet, as with a new output.
    // If resolving fails, the path is compared as it was typed.
    const auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path), error);
    return error ? path : resolved.string();
}

}  // namespace

void Plan::OpenOutputs(const RunOptions& o) {
    std::set<std::string> seen;
    // The names are compared before the first file is opened, so a clash creates none of them.
    for (const std::string* path : {&o.out, &o.png, &o.gif, &o.log}) {
        if (path->empty()) continue;
        if (!seen.insert(OutputIdentity(*path)).second) {
            throw std::invalid_argument("two outputs go to " + (*path == "-" ? "standard output" : *path));
        }
    }
    if (!o.out.empty()) {
        // files_ owns the file through a unique_ptr, so this address stays valid when the vector
        // grows with later outputs.
        out_ = &files_.Open(o.out, o.force);
        outPath_ = o.out;
    }
    if (!o.png.empty()) png_ = &files_.Open(o.png, o.force);
    if (!o.log.empty()) log_ = &files_.Open(o.log, o.force);
    if (!o.gif.empty()) {
        // Takes copies of the interval, box and palette, so those must have their final values by
        // now.
        frames_ = std::make_unique<GifFrames>(files_.Open(o.gif, o.force), frameBox_,
                                              GifSettings{every_, scale_, pictureSide_, o.delay, look_.palette});
    }
}

// The start carries pointers into this Plan rather than copies, and has either a grid or a
// pattern, never both.
std::unique_ptr<Stepper> Plan::MakeEngine(ThreadPool& pool) const {
    StepperStart start{&start_, startX_, startY_, startGeneration_, width_, height_, nullptr, maxMemory_};
    if (pattern_) {
        start.grid = nullptr;
        start.pattern = &*pattern_;
    }
    // PlacePattern may have set a size on the plane because of --size; the engine must not take it
    // for a bounded grid.
    if (edge_ == Edge::Plane) start.width = start.height = 0;
    // Passing Auto instead of algo_ leaves the choice with the stepper, which is told the planned
    // length just in this case.
    if (triesHash_) {
        start.planned = generations_;
        return MakeStepper(Algo::Auto, RefOf(rule_), start, edge_, pool);
    }
    return MakeStepper(algo_, RefOf(rule_), start, edge_, pool);
}

std::vector<std::string> Plan::WriteFinal(const Stepper& engine) {
    std::vector<std::string> notes;
    // The GIF is finished first, since the early return below applies when neither a pattern nor a
    // PNG was asked for. It also spares reading the whole engine into a pattern for nothing.
    if (frames_) {
        if (std::string note = frames_->Finish(); !note.empty()) notes.push_back(std::move(note));
    }
    if (out_ == nullptr && png_ == nullptr) return notes;
    SparsePattern cells = engine.ToPattern();
    cells.rule = RuleLine(cells.OnlyZeroAndOne());
    // A bounded grid's rule line names it, so that the file runs there again.
    if (!ruleLine_) cells.rule += BoundedGridSuffix(edge_, width_, height_);
    cells.generation = engine.Generation();
    // On the plane the output is cut to the live cells; on a bounded grid the empty margins are
    // kept, so that the file holds the grid's full size.
    const CellRect shown = edge_ == Edge::Plane ? cells.LiveBox() : engine.Extent();
    if (out_ != nullptr) {
        std::string header;
        for (const auto& line : credits_) header += line + "\n";
        header += RleComments(rule_.name, engine.Generation());
        // The cut loses the pattern's position on the plane, so the header records it.
        if (edge_ == Edge::Plane) header += PlacementLine(shown.x, shown.y, engine.Generation());
        Write(*out_, FormatPatternFile(outPath_, cells, shown, header));
    }
    if (png_ != nullptr) {
        if (std::string note = WritePicture(cells, pngBox_.value_or(shown)); !note.empty()) notes.push_back(note);
    }
    return notes;
}

// Every cell as a square of pixels when the picture fits; else each block
// of cells as one pixel, with a note of what the whole would need.
std::string Plan::WritePicture(const SparsePattern& cells, const CellRect& box) {
    // A side of 0, as from a pattern that died out, still gives a picture of one cell.
    const std::int64_t w = std::max<std::int64_t>(1, box.width), h = std::max<std::int64_t>(1, box.height);
    std::int64_t shrink = 1;
    // Sizes are rounded up so that a partial block at the edge gets its pixel. For 20000x10000
    // cells the 200 million pixels are too many; a shrink of 2 gives 10000x5000, which fits.
    while ((w + shrink - 1) / shrink > kMaxPictureSide || (h + shrink - 1) / shrink > kMaxPictureSide ||
           ((w + shrink - 1) / shrink) * ((h + shrink - 1) / shrink) > kMaxPicturePixels) {
        shrink *= 2;
    }
    // The scale follows the final size, known only now (on the plane it may have grown or shrunk).
    const int scale = shrink > 1 ? 1 : ScaleFor(w, h);
    std::string note;
    if (shrink > 1) {
        note = "the PNG shows " + std::to_string(box.width) + "x" + std::to_string(box.height) +
               " cells, more than a picture holds (" + std::to_string(kMaxPicturePixels) + " pixels, " +
               std::to_string(kMaxPictureSide) + " a side): drawn at one pixel per " + std::to_string(shrink) + "x" +
               std::to_string(shrink) + " cells; --png-box X,Y,W,H draws a part cell by cell";
    }
    // The loop and ScaleFor have brought both sides within the picture limits, so the casts to int
    // lose nothing.
    Image image(static_cast<int>((w + shrink - 1) / shrink) * scale, static_cast<int>((h + shrink - 1) / shrink) * scale,
                look_.palette[0]);
    image.DrawPattern(cells, box, scale, shrink, look_.palette);
    WritePng(*png_, image);
    return note;
}

// An unset scale fills pictureSide_ without passing it: 512 over a side of 100 gives 5, and over
// 600 gives 0, raised to 1. The side counts as at least 1, which avoids dividing by 0, and the
// limits cap even a scale that was asked for.
int Plan::ScaleFor(std::int64_t width, std::int64_t height) const {
    const std::int64_t side = std::max<std::int64_t>({1, width, height});
    const int wanted = scale_ > 0 ? scale_ : static_cast<int>(std::max<std::int64_t>(1, pictureSide_ / side));
    return std::min(wanted, LargestScale(width, height));
}

std::string Plan::RuleLine(bool onlyStatesZeroAndOne) const {
    return ruleLine_ ? *ruleLine_ : FileRuleLine(rule_, onlyStatesZeroAndOne);
}

// The equivalent notation is used just for cells in states 0 and 1; with a higher state present
// the rule's own name is written.
std::string FileRuleLine(const LoadedRule& rule, bool onlyStatesZeroAndOne) {
    if (onlyStatesZeroAndOne && !rule.manifest.equivalentRule.empty()) return rule.manifest.equivalentRule;
    return rule.name;
}

// Writes the form RuleGridOf reads back, such as ":T64,64" for a torus and ":P64,64" for an empty
// edge.
std::string BoundedGridSuffix(Edge edge, std::int64_t width, std::int64_t height) {
    if (edge == Edge::Plane) return "";
    return (edge == Edge::Torus ? ":T" : ":P") + std::to_string(width) + "," + std::to_string(height);
}

void Plan::Write(AtomicFile& file, const std::string& text) { file.Write(text); }

std::int64_t ParseStep(const std::string& text) {
    const auto fail = [&] { return std::invalid_argument("step \"" + text + "\" is not N or 2^K (N at least 1, K 0..62)"); };
    std::int64_t value = 0;
    if (text.starts_with("2^")) {
        const std::string k = text.substr(2);
        int power = -1;
        const auto [end, ec] = std::from_chars(k.data(), k.data() + k.size(), power);
        // The end test refuses trailing text such as "2^3x". K stops at 62 because 2^63 does not
        // fit a signed 64-bit number.
        if (ec != std::errc() || end != k.data() + k.size() || power < 0 || power > 62) throw fail();
        return std::int64_t{1} << power;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1) throw fail();
    return value;
}

std::uint64_t ParseMemorySize(const std::string& text) {
    const auto fail = [&] { return std::invalid_argument("memory size \"" + text + "\" is not N, NK, NM or NG"); };
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits need not reach the end here, since what follows them is the unit.
    if (ec != std::errc() || end == text.data()) throw fail();
    // The whole remainder is compared, so "MB" is refused.
    const std::string unit(end, text.data() + text.size());
    int shift = 0;
    if (unit == "K" || unit == "k") shift = 10;
    else if (unit == "M" || unit == "m") shift = 20;
    else if (unit == "G" || unit == "g") shift = 30;
    else if (!unit.empty()) throw fail();
    // Tests against the maximum shifted down, so that the shift below cannot push bits out: with G
    // the largest value is 2^34 - 1. Zero is refused as well.
    if (value == 0 || value > (~std::uint64_t{0} >> shift)) throw fail();
    return value << shift;
}

}  // namespace grove
