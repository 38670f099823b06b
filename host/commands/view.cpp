// grove view: a live view of a rule in the browser, served on this machine.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "census/soups.h"
#include "commands/command.h"
#include "commands/options.h"
#include "engine/make_stepper.h"
#include "engine/usable_cores.h"
#include "formats/apgcode.h"
#include "formats/pattern_file.h"
#include "formats/rle.h"
#include "memory_budget.h"
#include "rule/loaded_rule.h"
#include "rule/plugin_search.h"
#include "run/plan.h"
#include "run/soup.h"
#include "view/server.h"
#include "view/session.h"

// Registers the view subcommand and runs it: AddViewCommand binds the command line to a
// ViewOptions, and the callback it returns hands that to View. View reads the pattern, picks and
// loads a rule, settles the edge and then the grid size, and packs the result into a
// SessionConfig. A ViewSession takes that config and a ViewServer is built over the session. The
// signal mask has to be in place before either exists, and the server has to be bound before its
// address is printed or opened. Serve then holds the calling thread while a second thread waits
// for a signal to stop it.
extern char** environ;

namespace grove {
namespace {

// The longest side of a bounded grid in the view.
constexpr std::int64_t kMostSide = 1 << 15;

// Without --port the usual port, or any free one when it is taken.
constexpr int kDefaultPort = 8421;

struct ViewOptions {
    std::string rule;
    std::string pattern;
    bool soup = false;
    // Negative means not given. StartCells tests for >= 0, so an explicit 0 is kept.
    double density = -1;
    std::string states;
    std::uint64_t seed = 0;
    // Every seed value, 0 included, is a legitimate choice, so a separate flag records whether
    // --seed was used.
    bool seedGiven = false;
    census::SoupRequest censusSoup;  // used when its seed is given
    std::string size;
    std::string edge;  // empty: where grove run would run the start
    std::string algo = "auto";
    std::string traits;
    int threads = UsableThreads();
    // -1 means not given; the range check on --port starts at 0, so the command line cannot
    // produce it. Only in this case may View move to another port.
    int port = -1;
    std::string host = "127.0.0.1";
    bool noBrowser = false;
    int historyMiB = 256;
    std::uint64_t maxMemory = 0;  // 0: the default budget
};

// Compares the text and resolves nothing. The result only decides whether View prints its warning
// about the listening address.
bool IsLoopback(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

// The rule to show: the one named, else the one the pattern's rule line
// names, found as grove run finds it (a file names no code to load by
// path), else juniper, saying so when the file named another.
std::string ChooseRule(const ViewOptions& o, const std::vector<std::string>& dirs, const SparsePattern* pattern) {
    if (!o.rule.empty()) return o.rule;
    if (pattern == nullptr || pattern->rule.empty()) return "juniper";
    try {
        // Only this lookup falls back to juniper. The rule is loaded later in View, outside this
        // try, so an exception from loading is not turned into the default.
        return RuleNamedByFile(pattern->rule, dirs);
    } catch (const std::exception& e) {
        Warn(std::string(e.what()) + "; running juniper");
        return "juniper";
    }
}

// A pattern stays sparse on the plane; on a bounded grid its box, which
// must fit that grid, becomes the grid's cells.
Placed StartCells(const ViewOptions& o, const DefaultStart& d, std::shared_ptr<const SparsePattern> pattern, Edge edge,
                  int width, int height) {
    // The result carries the start in one of two forms: a sparse pattern beside an empty Grid for
    // a pattern on the plane, or filled cells beside a null pattern otherwise. A random soup takes
    // the second form even on the plane.
    if (pattern != nullptr) {
        const std::int64_t generation = pattern->generation.value_or(0);
        if (edge == Edge::Plane) return {Grid{}, 0, 0, generation, std::move(pattern)};
        const CellRect box = GridPatternBox(*pattern);
        // View enlarges only the rule's default size to fit a pattern, so a given --size can still
        // be too small: a 100x20 box with --size 64x64 throws here because 100 > 64.
        if (box.width > width || box.height > height) {
            throw std::invalid_argument("pattern " + o.pattern + " is " + std::to_string(box.width) + "x" +
                                        std::to_string(box.height) + ", larger than the " + std::to_string(width) +
                                        "x" + std::to_string(height) + " grid");
        }
        return {CentreInGrid(pattern->ToGrid(box), width, height, o.pattern), 0, 0, generation, nullptr};
    }
    // Density, states and seed each fall back to the rule's defaults on their own: --density 0.3
    // alone keeps the default states and seed.
    const double density = o.density >= 0 ? o.density : d.density;
    const auto states = ParseStateSet(o.states.empty() ? d.states : o.states);
    return {MakeSoup(width, height, density, states, o.seedGiven ? o.seed : d.seed), 0, 0, 0, nullptr};
}

// Opens url in the desktop's browser when there is a desktop; never waits for it.
void OpenBrowser(const std::string& url) {
    // Returning silently is enough, since View has already printed the address.
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The redirections apply in the child only, so whatever the browser prints stays out of this
    // terminal while grove's own output is untouched.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // argv takes pointers to writable characters, so the name and url are copied into local
    // strings that live past the spawn call.
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so any non-zero result means no child was
    // started and there is nothing to wait for.
    if (posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ) != 0) {
        std::printf("(no xdg-open here: open the address yourself)\n");
    } else {
        // Someone has to wait for the child or it stays a zombie after exiting. A detached thread
        // does so without holding up the server, and takes pid by value because this function
        // returns first.
        std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    }
    posix_spawn_file_actions_destroy(&actions);
}

// Failures leave as exceptions for the caller to report; the only value returned is 0, once Serve
// has returned and the stopper thread is joined.
int View(const ViewOptions& o, const std::vector<std::string>& pluginDirs) {
    // Before anything is read: the start and every upload take it.
    SetMemoryBudget(o.maxMemory);
    const auto dirs = PluginSearchDirs(pluginDirs);
    // The file's cells stay sparse: their cost follows the cells, not their box.
    std::shared_ptr<SparsePattern> pattern;
    if (!o.pattern.empty()) {
        // The pattern is read before the rule is chosen because its rule line may decide the rule.
        pattern = std::make_shared<SparsePattern>(ReadPatternFileOrCode(o.pattern));
    }
    const std::string ruleName = ChooseRule(o, dirs, pattern.get());
    // Loaded here for its manifest, name and edge traits. The session is given the rule's name,
    // not this object.
    const LoadedRule chosen(ruleName, dirs, o.traits);
    for (const auto& warning : chosen.manifest.warnings) Warn(warning);
    if (pattern && !pattern->rule.empty() && !RuleLineNames(pattern->rule, chosen)) {
        Warn("the pattern names the rule " + pattern->rule + "; running " + chosen.name);
    }
    const DefaultStart& defaults = chosen.manifest.start;
    // A census soup is turned into a sparse pattern, so from here on it follows the pattern's path
    // for edge, size and placement. --soup-seed excludes --pattern, so no pattern read from a file
    // is replaced.
    if (!o.censusSoup.seed.empty()) {
        census::SoupRequest r = o.censusSoup;
        // The first non-empty source wins: --states, then the manifest's census states, then its
        // start states. If all three are empty, the request keeps its own states.
        if (!o.states.empty() || !chosen.manifest.censusStates.empty() || !defaults.states.empty()) {
            r.states = ParseStateSet(!o.states.empty()                        ? o.states
                                     : !chosen.manifest.censusStates.empty() ? chosen.manifest.censusStates
                                                                              : defaults.states);
        }
        // Passed on as it is, still -1 without --density; the manifest's start density is not
        // substituted here as it is in StartCells.
        r.density = o.density;
        pattern = std::make_shared<SparsePattern>(SparsePattern::FromGrid(census::MakeRequestedSoup(r), 0, 0));
    }
    // Where grove run would run the same start: a pattern on the grid its
    // rule line names, else on the plane when the rule keeps empty space
    // empty; one given a --size keeps that grid, as a soup does.
    const bool placed = pattern && o.size.empty();
    EdgeChoice choice{};
    if (!o.edge.empty()) {
        choice.edge = ParseEdge(o.edge);
    } else {
        choice = StartEdge(ParseAlgo(o.algo), chosen.EdgeChoiceTraits(), placed ? pattern.get() : nullptr);
    }
    const Edge edge = choice.edge;

    int width = defaults.width;
    int height = defaults.height;
    if (!o.size.empty()) {
        std::tie(width, height) = ParseSize(o.size);
    } else if (placed && pattern->bounded && edge != Edge::Plane) {
        // Checked while the sides are still in their original type, before the casts to int below.
        // A side of 32768 passes and 32769 throws.
        if (pattern->bounded->width > kMostSide || pattern->bounded->height > kMostSide) {
            throw std::invalid_argument("pattern " + o.pattern + " names a " + std::to_string(pattern->bounded->width) +
                                        "x" + std::to_string(pattern->bounded->height) +
                                        " grid: the view holds at most 32768 a side (--edge plane runs it on the plane)");
        }
        width = static_cast<int>(pattern->bounded->width);
        height = static_cast<int>(pattern->bounded->height);
    } else if (pattern && edge != Edge::Plane) {
        // A bounded grid at least the pattern's size; the plane has no size to give.
        const CellRect box = GridPatternBox(*pattern);
        if (box.width > kMostSide || box.height > kMostSide) {
            throw std::invalid_argument("pattern " + o.pattern + " spreads over " + std::to_string(box.width) + "x" +
                                        std::to_string(box.height) +
                                        " cells: a grid in the view holds at most 32768 a side (--edge plane runs it on the plane)");
        }
        // Each side grows separately and never shrinks: a 512x512 default with a 600x40 box gives
        // 600x512.
        width = std::max(width, static_cast<int>(box.width));
        height = std::max(height, static_cast<int>(box.height));
    }
    // This waits until the size is settled because the message states it.
    if (choice.guessed) {
        Warn(chosen.name + " is not known to keep empty space empty, so the pattern runs on a " + std::to_string(width) +
             "x" + std::to_string(height) + " torus; --edge or --size choose another grid");
    }

    SessionConfig config;
    config.pluginDirs = dirs;
    config.rule = ruleName;
    config.traits = o.traits;
    // pattern is moved from here, so nothing after this line may use it.
    config.start = StartCells(o, defaults, std::move(pattern), edge, width, height);
    config.edge = edge;
    // Tells the session whether the edge was asked for with --edge or worked out from this
    // particular start.
    config.keepEdge = !o.edge.empty();
    config.algo = ParseAlgo(o.algo);
    config.threads = o.threads;
    config.width = width;
    config.height = height;
    // Widened before the shift: --history accepts up to 65536, and 65536 << 20 is 2^36, too large
    // for a 32-bit int. The default 256 becomes 268435456 bytes.
    config.historyBytes = static_cast<std::size_t>(o.historyMiB) << 20;

    // Signals go to one thread that stops the server; every thread made from
    // here on inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Not meant for the user: View sends it to its own stopper thread to wake it when Serve
    // returns without a Ctrl-C.
    sigaddset(&signals, SIGUSR1);
    // sigwait needs these signals blocked in every thread; a thread that left SIGINT unblocked
    // could receive it and end the process by the default action, skipping the orderly stop.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Declared before the server, so it is destroyed after the server that refers to it.
    ViewSession session(std::move(config));
    ServerOptions serverOptions;
    serverOptions.host = o.host;
    serverOptions.port = o.port < 0 ? kDefaultPort : o.port;
    auto server = std::make_unique<ViewServer>(session, serverOptions);
    int port = 0;
    try {
        port = server->Bind();
    } catch (const std::runtime_error&) {
        // A port the user named is never swapped for another, so its failure is passed on.
        // Otherwise a new server is built with port 0, which lets the system pick a free one; a
        // second failure is not caught.
        if (o.port >= 0) throw;
        serverOptions.port = 0;
        server = std::make_unique<ViewServer>(session, serverOptions);
        port = server->Bind();
    }
    (void)port;

    if (!IsLoopback(o.host)) {
        std::fprintf(stderr,
                     "grove: warning: listening on %s, not only on this machine: anyone who can reach that address "
                     "can drive this view (there is no password)\n",
                     o.host.c_str());
    }
    const SessionState state = session.State();
    const CellRect extent = state.snapshot->extent;
    const std::string where = edge == Edge::Plane ? std::string("the plane")
                                                  : std::to_string(extent.width) + "x" +
                                                        std::to_string(extent.height) + " " + EdgeName(edge);
    std::printf("grove view: %s on %s at %s  (Ctrl-C stops)\n", state.rule.c_str(), where.c_str(),
                server->Url().c_str());
    // Output to a pipe or file is buffered and Serve blocks, so without the flush the address
    // might not appear until the view stops.
    std::fflush(stdout);
    if (!o.noBrowser) OpenBrowser(server->Url());

    std::atomic<bool> served{false};
    // Captures locals of View by reference, which holds because the thread is joined before they
    // go out of scope.
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&signals, &signal);
        // Serve may not have started listening yet: ask until it returns.
        while (!served) {
            server->Stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    server->Serve();
    served = true;
    // served is set first, so a stopper woken by this signal skips its loop and exits. If Ctrl-C
    // had already woken it, the signal stays blocked and has no effect. It must precede the join,
    // which gives up the thread's handle.
    pthread_kill(stopper.native_handle(), SIGUSR1);
    stopper.join();
    std::printf("grove view: stopped\n");
    return 0;
}

}  // namespace

Command AddViewCommand(CLI::App& app, GlobalOptions& global) {
    // The parser writes into these fields after this function has returned, so the options are
    // shared: the --seed callback and the returned run callback each hold a reference.
    auto o = std::make_shared<ViewOptions>();
    auto* cmd = app.add_subcommand("view", "A live view of a rule in the browser, served on this machine");
    cmd->add_option("rule", o->rule, "Plug-in name or path, or a rule string (default: the pattern's rule, or juniper)");
    auto* patternOpt = cmd->add_option("--pattern", o->pattern, "Start pattern (any format grove reads), or an object code such as xq4_153")
                           ->check(CLI::ExistingFile | CLI::Validator(
                                                           [](std::string& text) {
                                                               // An empty string means valid to CLI11. Joined by |
                                                               // to the file check, it lets through text that is
                                                               // either an existing file or an object code.
                                                               return LooksLikeApgcode(text)
                                                                          ? std::string()
                                                                          : "not an object code";
                                                           },
                                                           "", "Code"));
    auto* soupOpt = cmd->add_flag("--soup", o->soup, "Start from a seeded random soup (the default)");
    patternOpt->excludes(soupOpt);
    cmd->add_option("--density", o->density, "Soup density, 0..1")->check(Fraction());
    cmd->add_option("--states", o->states, "Soup states, e.g. 1,2,5-9");
    // Runs when a value is parsed, so --seed 0 counts as given although it equals the field's
    // default.
    cmd->add_option("--seed", o->seed, "Soup seed")->each([o](const std::string&) { o->seedGiven = true; });
    auto* soupSeed = cmd->add_option("--soup-seed", o->censusSoup.seed,
                                     "Start from a census soup: the soup of this seed text that `grove census --seed` "
                                     "makes")
                         ->excludes(patternOpt)
                         ->excludes(soupOpt);
    // This and the next three options fill the same SoupRequest, which View reads only when the
    // seed text is not empty, so each is refused without --soup-seed.
    cmd->add_option("--soup-index", o->censusSoup.index, "Which soup of --soup-seed (default 0)")->needs(soupSeed);
    cmd->add_option("--symmetry", o->censusSoup.symmetry, "The census soup's symmetry (default C1)")->needs(soupSeed);
    cmd->add_option("--soup-size", o->censusSoup.size, "The census soup's random part, WxH (default 16x16)")
        ->needs(soupSeed);
    cmd->add_option("--soup-generator", o->censusSoup.generator,
                    "sha256 (default), or legacy for census files of older grove with a numeric seed")
        ->check(CLI::IsMember({"sha256", "legacy"}))
        ->needs(soupSeed);
    cmd->add_option("--size", o->size, "Grid size WxH (on the plane: the soup's size)");
    AddEdgeOption(*cmd, o->edge,
                  "a soup's torus; a pattern's, and each file opened in the page, as for run: its rule-line grid, "
                  "else the plane for a quiescent rule, else a torus");
    AddAlgoOption(*cmd, o->algo);
    cmd->add_option("--traits", o->traits, "Traits of a plug-in without a manifest, as for run");
    cmd->add_option("--threads", o->threads, "Threads for the engine (default: every core this process may use)")
        ->check(WholeNumber(1, 1 << 20));
    cmd->add_option("--port", o->port, "Port (default 8421, or a free one when taken; 0: any free port)")
        ->check(CLI::Range(0, 65535));
    cmd->add_option("--host", o->host,
                    "Address to listen on (default 127.0.0.1; any other lets other machines drive the view)");
    cmd->add_flag("--no-browser", o->noBrowser, "Do not open a browser");
    cmd->add_option("--history", o->historyMiB, "MiB kept of earlier generations for stepping back")
        ->check(CLI::Range(0, 1 << 16));
    AddMaxMemoryOption(*cmd, o->maxMemory);
    AddPluginDirOption(*cmd, global);
    // Options are held by shared pointer but global by reference, so global must outlive the
    // command. Its plug-in directories are read when the command runs, after parsing has filled
    // them.
    return {cmd, [o, &global] { return View(*o, global.pluginDirs); }};
}

}  // namespace grove
