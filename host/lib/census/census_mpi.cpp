// The census on MPI. Soups go out in rounds: each rank runs its slice of a
// round on its threads, rank 0 gathers the slices' tallies, merges them and
// says whether to go on. Waits poll, so that a signal (mpirun sends SIGTERM
// to every rank when one dies) finds rank 0 able to write its checkpoint.
#include "census/census_mpi.h"

#include <mpi.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "run/interrupt.h"

namespace grove::census {

namespace {

using Clock = std::chrono::steady_clock;

// Soups per rank per round: rounds long enough that gathering costs little.
constexpr std::uint64_t kSoupsPerRank = 256;

bool StartedByMpirun() {
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "PMIX_RANK", "SLURM_STEP_ID"}) {
        if (std::getenv(name) != nullptr) return true;
    }
    return false;
}

// Waits for request; false when a signal came first.
bool Wait(MPI_Request& request) {
    int done = 0;
    while (true) {
        if (MPI_Test(&request, &done, MPI_STATUS_IGNORE) != MPI_SUCCESS) return false;
        if (done != 0) return true;
        if (InterruptSignal() != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

MpiEdge::MpiEdge() {
    if (!StartedByMpirun()) return;
    int provided = 0;
    MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided);
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    joined_ = true;
}

MpiEdge::~MpiEdge() {
    if (!joined_) return;
    if (abort_) {
        // The others are gone or going: do not wait for them.
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
    MPI_Finalize();
}

CensusResult MpiEdge::Run(const RuleRef& rule, const CensusOptions& options, const CensusHooks& hooks,
                          Tallies start) {
    if (size_ <= 1) return RunCensus(rule, options, hooks, std::move(start));
    const auto began = Clock::now();
    // Every rank learns which soups a resumed census has done.
    std::string skipText = rank_ == 0 ? TalliesToText(start) : std::string();
    int length = static_cast<int>(skipText.size());
    MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
    skipText.resize(static_cast<std::size_t>(length));
    MPI_Bcast(skipText.data(), length, MPI_CHAR, 0, MPI_COMM_WORLD);
    const SoupRanges skip = TalliesFromText(skipText).done[options.seed];

    CensusOptions slice = options;
    slice.seconds = 0;
    CensusHooks rankHooks;
    rankHooks.stop = [] { return InterruptSignal() != 0; };
    CensusResult result;
    result.tallies = std::move(start);
    Tallies fresh;  // this run's soups, for the progress hook
    const std::uint64_t round = kSoupsPerRank * static_cast<std::uint64_t>(size_);
    auto lastCheckpoint = Clock::now();
    for (std::uint64_t first = 0;; first += round) {
        const std::uint64_t each = round / static_cast<std::uint64_t>(size_);
        std::uint64_t a = first + each * static_cast<std::uint64_t>(rank_), b = a + each;
        if (options.soups > 0) {
            a = std::min(a, options.soups);
            b = std::min(b, options.soups);
        }
        const CensusResult mine = a < b ? RunSoupRange(rule, slice, a, b, skip, rankHooks) : CensusResult{};
        const std::string text = TalliesToText(mine.tallies);
        int size = static_cast<int>(text.size());
        std::vector<int> sizes(static_cast<std::size_t>(size_));
        MPI_Request request;
        MPI_Igather(&size, 1, MPI_INT, sizes.data(), 1, MPI_INT, 0, MPI_COMM_WORLD, &request);
        if (!Wait(request)) {
            failed_ = true;
            break;
        }
        std::vector<int> offsets(static_cast<std::size_t>(size_), 0);
        int total = 0;
        for (std::size_t r = 0; r < sizes.size(); ++r) {
            offsets[r] = total;
            total += sizes[r];
        }
        std::string all(rank_ == 0 ? static_cast<std::size_t>(total) : 0, '\0');
        MPI_Igatherv(text.data(), size, MPI_CHAR, all.data(), sizes.data(), offsets.data(), MPI_CHAR, 0,
                     MPI_COMM_WORLD, &request);
        if (!Wait(request)) {
            failed_ = true;
            break;
        }
        int goOn = 0;
        if (rank_ == 0) {
            for (std::size_t r = 0; r < sizes.size(); ++r) {
                const Tallies gathered = TalliesFromText(
                    all.substr(static_cast<std::size_t>(offsets[r]), static_cast<std::size_t>(sizes[r])));
                result.tallies.Merge(gathered);
                fresh.Merge(gathered);
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
            if (hooks.progress) hooks.progress(fresh, seconds);
            const bool stop = (hooks.stop && hooks.stop()) || InterruptSignal() != 0 ||
                              (options.soups > 0 && first + round >= options.soups) ||
                              (options.seconds > 0 && seconds >= options.seconds);
            if (!stop && hooks.checkpoint && hooks.checkpointSeconds > 0 &&
                std::chrono::duration<double>(Clock::now() - lastCheckpoint).count() >= hooks.checkpointSeconds) {
                hooks.checkpoint(result.tallies, seconds);
                lastCheckpoint = Clock::now();
            }
            goOn = stop ? 0 : 1;
        }
        MPI_Ibcast(&goOn, 1, MPI_INT, 0, MPI_COMM_WORLD, &request);
        if (!Wait(request)) {
            failed_ = true;
            break;
        }
        if (goOn == 0) break;
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    result.complete = !failed_ && InterruptSignal() == 0 && options.soups > 0 &&
                      CountSoups(result.tallies.done[options.seed]) >= options.soups;
    abort_ = failed_;
    if (failed_ && InterruptSignal() != 0) failed_ = false;  // told to stop: an interruption, not a failure
    if (rank_ != 0) return {};
    return result;
}

}  // namespace grove::census
