/*
 * Owns the outputs by pointer, so references handed out survive later opens, and commits them in
 * opening order.
 */
#include "run/output_files.h"

namespace grove {

AtomicFile& OutputFiles::Open(const std::string& path, bool force) {
    files_.push_back(std::make_unique<AtomicFile>(path, force));
    return *files_.back();
}

void OutputFiles::CommitAll() {
    for (auto& file : files_) file->Commit();
}

}  // namespace grove
