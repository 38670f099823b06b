// Every file a run writes, opened as a temporary beside its target before the
// first generation and renamed into place together at the end. Destroyed
// without a commit, it leaves nothing behind.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "atomic_file.h"

namespace grove {

class OutputFiles {
public:
    // Opens path as a temporary; throws std::runtime_error when it cannot be created.
    AtomicFile& Open(const std::string& path, bool force = false);
    // Renames every file into place.
    void CommitAll();

private:
    std::vector<std::unique_ptr<AtomicFile>> files_;
};

}  // namespace grove
