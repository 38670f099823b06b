// The census across processes: under mpirun the ranks share the soups
// round by round and rank 0 gathers the tallies, checkpoints and writes the
// outputs; alone (or built without MPI) it is RunCensus. MPI itself is in
// the module grove-mpi.so (mpi_link.cpp), loaded only under mpirun.
#pragma once

#include "census/census.h"
#include "census/mpi_link.h"

namespace grove::census {

class MpiEdge {
public:
    MpiEdge();  // joins the MPI job when started by mpirun (throws when it cannot)
    ~MpiEdge();
    MpiEdge(const MpiEdge&) = delete;
    MpiEdge& operator=(const MpiEdge&) = delete;

    int Rank() const { return link_ ? link_->rank : 0; }
    int Size() const { return link_ ? link_->size : 1; }
    // A rank failed or the job was told to stop while rank 0 waited on the
    // others: the result holds the rounds gathered before.
    bool Failed() const { return failed_; }
    // At the end, ends the whole job instead of waiting for the other ranks
    // (for rank 0 failing before the census begins, which they wait on).
    void AbortAtEnd() { abort_ = link_ != nullptr; }

    // On rank 0 the whole census (start plus the new soups); on the other
    // ranks an empty result. Hooks run on rank 0 only.
    CensusResult Run(const RuleRef& rule, const CensusOptions& options, const CensusHooks& hooks, Tallies start);

private:
    bool Broadcast(std::string& text);
    bool Gather(const std::string& text, std::vector<std::string>& all);

    const MpiLink* link_ = nullptr;  // null when alone
    bool failed_ = false;
    bool abort_ = false;  // left with collectives pending
};

}  // namespace grove::census
