// What the census asks of MPI, as grove-mpi.so offers it: grove loads that
// module only when started by mpirun, so that no other run loads the MPI
// libraries. Plain C types: grove and the module need not share a C++
// runtime (grove links its own).
#pragma once

namespace grove::census {

extern "C" {

// Each collective returns 0 when done; otherwise MPI failed or `stopped`
// (given at joining) said yes while the rank waited for the others.
struct MpiLink {
    int rank;
    int size;
    // Rank 0's bytes to every rank.
    int (*broadcast)(void* bytes, int count);
    // Every rank's count to rank 0 (counts: one per rank, read on rank 0 only).
    int (*gatherCounts)(int mine, int* counts);
    // Every rank's bytes to rank 0, rank r's at all + offsets[r].
    int (*gather)(const void* mine, int count, void* all, const int* counts, const int* offsets);
    // Ends the job without waiting for the other ranks.
    void (*abort)();
    void (*leave)();
};

// The module's entry point: joins the job.
using MpiJoin = const MpiLink* (*)(int (*stopped)());

}  // extern "C"

inline constexpr const char* kMpiModule = "grove-mpi.so";
inline constexpr const char* kMpiJoin = "grove_mpi_join";

}  // namespace grove::census
