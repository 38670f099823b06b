// What the census asks of MPI, as grove-mpi.so offers it: grove loads that
// module only when started by mpirun, so that no other run loads the MPI
// libraries. Both sides are built from this tree with one compiler.
#pragma once

#include <string>
#include <vector>

namespace grove::census {

class MpiLink {
public:
    virtual ~MpiLink() = default;  // leaves the job
    virtual int Rank() const = 0;
    virtual int Size() const = 0;
    // The collectives below return false when MPI failed or `stopped` (given
    // at joining) said yes while waiting for the other ranks.
    // Rank 0's text to every rank.
    virtual bool Broadcast(std::string& text) = 0;
    // Every rank's text to rank 0, in rank order (empty elsewhere).
    virtual bool Gather(const std::string& text, std::vector<std::string>& all) = 0;
    // Ends the job without waiting for the other ranks.
    virtual void Abort() = 0;
};

// The module's entry point: joins the job.
using MpiJoin = MpiLink* (*)(bool (*stopped)());
inline constexpr const char* kMpiModule = "grove-mpi.so";
inline constexpr const char* kMpiJoin = "grove_mpi_join";

}  // namespace grove::census
