// The census across processes: under mpirun the ranks share the soups
// round by round and rank 0 gathers the tallies, checkpoints and writes the
// outputs; alone (or built without MPI) it is RunCensus. The only place
// that knows about MPI.
#pragma once

#include "census/census.h"

namespace grove::census {

class MpiEdge {
public:
    MpiEdge();  // joins the MPI job when started by mpirun
    ~MpiEdge();
    MpiEdge(const MpiEdge&) = delete;
    MpiEdge& operator=(const MpiEdge&) = delete;

    int Rank() const { return rank_; }
    int Size() const { return size_; }
    // A rank failed or the job was told to stop while rank 0 waited on the
    // others: the result holds the rounds gathered before.
    bool Failed() const { return failed_; }

    // On rank 0 the whole census (start plus the new soups); on the other
    // ranks an empty result. Hooks run on rank 0 only.
    CensusResult Run(const RuleRef& rule, const CensusOptions& options, const CensusHooks& hooks, Tallies start);

private:
    int rank_ = 0;
    int size_ = 1;
    bool joined_ = false;
    bool failed_ = false;
    bool abort_ = false;  // left with collectives pending
};

}  // namespace grove::census
