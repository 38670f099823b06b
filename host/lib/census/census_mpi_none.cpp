// Built without MPI: one process runs the whole census.
#include "census/census_mpi.h"

namespace grove::census {

MpiEdge::MpiEdge() = default;
MpiEdge::~MpiEdge() = default;

CensusResult MpiEdge::Run(const RuleRef& rule, const CensusOptions& options, const CensusHooks& hooks,
                          Tallies start) {
    return RunCensus(rule, options, hooks, std::move(start));
}

}  // namespace grove::census
