// Output written to a temporary file beside its target and renamed into
// place once complete, so a failed or interrupted run never leaves a
// half-written file and an existing file is replaced only by a whole one.
#pragma once

#include <cstdio>
#include <string>

namespace grove {

class AtomicFile {
public:
    explicit AtomicFile(std::string path);  // throws std::runtime_error
    ~AtomicFile();                          // removes the temporary unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::string& path() const { return path_; }
    std::FILE* file() { return file_; }
    int fd() const;
    // Flushes, syncs and renames into place; throws on any failure.
    void Commit();

private:
    std::string path_;
    std::string temp_;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};

// Writes text to path through an AtomicFile.
void WriteFileAtomically(const std::string& path, const std::string& text);

}  // namespace grove
