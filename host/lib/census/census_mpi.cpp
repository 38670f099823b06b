// The census on MPI. Soups go out in rounds: each rank runs its slice of a
// round on its threads, rank 0 gathers the slices' tallies, merges them and
// says whether to go on.
#include "census/census_mpi.h"

#include <chrono>
#include <cstdlib>

#include "host_module.h"
#include "run/interrupt.h"

namespace grove::census {

namespace {

using Clock = std::chrono::steady_clock;

// Soups per rank per round: rounds long enough that gathering costs little.
constexpr std::uint64_t kSoupsPerRank = 256;

// Only the presence of a variable counts, not its value. Launchers set these for the processes
// they start, so a plain run finds none and does not load the module.
bool StartedByMpirun() {
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "PMIX_RANK", "SLURM_STEP_ID"}) {
        if (std::getenv(name) != nullptr) return true;
    }
    return false;
}

bool Interrupted() { return InterruptSignal() != 0; }

// The module polls this through a plain C pointer while a collective waits; a nonzero answer makes
// the wait give up.
int Stopped() { return InterruptSignal(); }

}  // namespace

MpiEdge::MpiEdge() {
    // Built without MPI, each rank under mpirun is a census of its own.
    if (!GROVE_MPI_MODULE || !StartedByMpirun()) return;
    const auto join = reinterpret_cast<MpiJoin>(HostModuleEntry(kMpiModule, kMpiJoin, "MPI for the census"));
    link_ = join(&Stopped);
}

MpiEdge::~MpiEdge() {
    if (link_ == nullptr) return;
    // The others are gone or going: do not wait for them.
    if (abort_) link_->abort();
    link_->leave();
}

// All ranks must call this at the same point. The length goes first because receivers cannot size
// their buffer before they know it. Needs a joined link, which Run ensures by leaving early when
// Size() is 1.
bool MpiEdge::Broadcast(std::string& text) {
    int length = static_cast<int>(text.size());
    if (link_->broadcast(&length, static_cast<int>(sizeof length)) != 0) return false;
    text.resize(static_cast<std::size_t>(length));
    return link_->broadcast(text.data(), length) == 0;
}

// Collective, like Broadcast. The counts come first, as rank 0 needs them to place texts of
// unequal length: counts 5, 0, 3 give offsets 0, 5, 5 and 8 bytes in all. On the other ranks
// joined has no bytes and a successful call leaves all empty.
bool MpiEdge::Gather(const std::string& text, std::vector<std::string>& all) {
    std::vector<int> counts(static_cast<std::size_t>(Size()));
    if (link_->gatherCounts(static_cast<int>(text.size()), counts.data()) != 0) return false;
    std::vector<int> offsets(counts.size(), 0);
    int total = 0;
    for (std::size_t r = 0; r < counts.size(); ++r) {
        offsets[r] = total;
        total += counts[r];
    }
    std::string joined(Rank() == 0 ? static_cast<std::size_t>(total) : 0, '\0');
    if (link_->gather(text.data(), static_cast<int>(text.size()), joined.data(), counts.data(), offsets.data()) != 0) {
        return false;
    }
    all.clear();
    if (Rank() != 0) return true;
    for (std::size_t r = 0; r < counts.size(); ++r) {
        all.push_back(joined.substr(static_cast<std::size_t>(offsets[r]), static_cast<std::size_t>(counts[r])));
    }
    return true;
}

CensusResult MpiEdge::Run(const RuleRef& rule, const CensusOptions& options, const CensusHooks& hooks,
                          Tallies start) {
    if (Size() <= 1) return RunCensus(rule, options, hooks, std::move(start));
    const int rank = Rank();
    const auto began = Clock::now();
    // Every rank learns which soups a resumed census has done.
    std::string skipText = rank == 0 ? TalliesToText(start) : std::string();
    // A failure here skips the loop but still reaches the bookkeeping at the end, so that the
    // destructor knows to abort.
    if (!Broadcast(skipText)) failed_ = true;
    const SoupRanges skip = failed_ ? SoupRanges{} : TalliesFromText(skipText).done[options.seed];

    CensusOptions slice = options;
    // The time limit is applied by rank 0 between rounds, for all ranks together.
    slice.seconds = 0;
    CensusHooks rankHooks;
    rankHooks.stop = [] { return Interrupted(); };
    CensusResult result;
    result.tallies = std::move(start);
    Tallies fresh;  // this run's soups, for the progress hook
    const auto ranks = static_cast<std::uint64_t>(Size());
    const std::uint64_t round = kSoupsPerRank * ranks;
    auto lastCheckpoint = Clock::now();
    for (std::uint64_t first = 0; !failed_; first += round) {
        // With 4 ranks a round is 1024 soups, and in the second round rank 2 gets a = 1536, b =
        // 1792. With options.soups at 600, rank 2 of the first round is cut to 512 up to 600 and
        // rank 3 is left with a == b, no soups.
        std::uint64_t a = first + kSoupsPerRank * static_cast<std::uint64_t>(rank), b = a + kSoupsPerRank;
        if (options.soups > 0) {
            a = std::min(a, options.soups);
            b = std::min(b, options.soups);
        }
        // A rank without soups still sends an empty tally, because the gather needs every rank.
        const CensusResult mine = a < b ? RunSoupRange(rule, slice, a, b, skip, rankHooks) : CensusResult{};
        std::vector<std::string> slices;
        if (!Gather(TalliesToText(mine.tallies), slices)) {
            failed_ = true;
            break;
        }
        std::string goOn;
        if (rank == 0) {
            for (const std::string& text : slices) {
                const Tallies gathered = TalliesFromText(text);
                result.tallies.Merge(gathered);
                fresh.Merge(gathered);
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
            if (hooks.progress) hooks.progress(fresh, seconds);
            // Rank 0 decides for all: a rank leaving on its own judgement would keep the others
            // waiting in the next gather. With 1000 soups and 4 ranks, the first round reaches
            // 1024 and ends the run.
            const bool stop = (hooks.stop && hooks.stop()) || Interrupted() ||
                              (options.soups > 0 && first + round >= options.soups) ||
                              (options.seconds > 0 && seconds >= options.seconds);
            // A stopping round writes no checkpoint, since the result is returned right after it.
            if (!stop && hooks.checkpoint && hooks.checkpointSeconds > 0 &&
                std::chrono::duration<double>(Clock::now() - lastCheckpoint).count() >= hooks.checkpointSeconds) {
                hooks.checkpoint(result.tallies, seconds);
                lastCheckpoint = Clock::now();
            }
            goOn = stop ? "" : "go on";
        }
        if (!Broadcast(goOn)) {
            failed_ = true;
            break;
        }
        if (goOn.empty()) break;
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    result.complete = !failed_ && !Interrupted() && options.soups > 0 &&
                      CountSoups(result.tallies.done[options.seed]) >= options.soups;
    // Taken before failed_ is cleared below: after an interruption collectives may still be
    // pending, and the destructor has to know.
    abort_ = failed_;
    if (failed_ && Interrupted()) failed_ = false;  // told to stop: an interruption, not a failure
    if (rank != 0) return {};
    return result;
}

}  // namespace grove::census
