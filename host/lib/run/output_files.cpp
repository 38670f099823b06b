#include "run/output_files.h"

namespace grove {

AtomicFile& OutputFiles::Open(const std::string& path) {
    files_.push_back(std::make_unique<AtomicFile>(path));
    return *files_.back();
}

void OutputFiles::CommitAll() {
    for (auto& file : files_) file->Commit();
}

}  // namespace grove
