// grove-mpi.so: the census's collectives on MPI. Waits poll, so that a
// signal (mpirun sends SIGTERM to every rank when one dies) finds rank 0
// able to write its checkpoint.
#include <mpi.h>
#include <time.h>

#include "census/mpi_link.h"

namespace grove::census {

namespace {

// Set at joining, before a collective can reach Wait.
int (*g_stopped)() = nullptr;
MpiLink g_link{};

// The test comes before the stop check, so a collective that has finished counts as done even when
// a stop is asked for. Giving up with 1 can leave the request pending, which is why MpiEdge aborts
// the job before leaving it.
int Wait(MPI_Request& request) {
    const timespec millisecond{0, 1000000};
    int done = 0;
    while (true) {
        if (MPI_Test(&request, &done, MPI_STATUS_IGNORE) != MPI_SUCCESS) return 1;
        if (done != 0) return 0;
        if (g_stopped() != 0) return 1;
        nanosleep(&millisecond, nullptr);
    }
}

int Broadcast(void* bytes, int count) {
    MPI_Request request;
    if (MPI_Ibcast(bytes, count, MPI_CHAR, 0, MPI_COMM_WORLD, &request) != MPI_SUCCESS) return 1;
    return Wait(request);
}

int GatherCounts(int mine, int* counts) {
    MPI_Request request;
    if (MPI_Igather(&mine, 1, MPI_INT, counts, 1, MPI_INT, 0, MPI_COMM_WORLD, &request) != MPI_SUCCESS) return 1;
    return Wait(request);
}

int Gather(const void* mine, int count, void* all, const int* counts, const int* offsets) {
    MPI_Request request;
    if (MPI_Igatherv(mine, count, MPI_CHAR, all, counts, offsets, MPI_CHAR, 0, MPI_COMM_WORLD, &request) !=
        MPI_SUCCESS) {
        return 1;
    }
    return Wait(request);
}

void Abort() { MPI_Abort(MPI_COMM_WORLD, 1); }

void Leave() { MPI_Finalize(); }

}  // namespace

}  // namespace grove::census

extern "C" __attribute__((visibility("default"))) const grove::census::MpiLink* grove_mpi_join(int (*stopped)()) {
    using namespace grove::census;
    g_stopped = stopped;
    int provided = 0;
    // At this thread level MPI calls must come from the thread that joined, even while soups run
    // on others.
    MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided);
    // By default an MPI error ends the job at once. Returned codes let the collectives answer 1,
    // so that rank 0 keeps the rounds it has gathered.
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
    g_link.rank = 0;
    g_link.size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &g_link.rank);
    MPI_Comm_size(MPI_COMM_WORLD, &g_link.size);
    g_link.broadcast = &Broadcast;
    g_link.gatherCounts = &GatherCounts;
    g_link.gather = &Gather;
    g_link.abort = &Abort;
    g_link.leave = &Leave;
    return &g_link;
}
