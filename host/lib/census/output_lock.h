// One writer per census file: a census checkpoints into its output for
// hours, so a second census (or merge) writing the same file would have
// one of them lost without a word.
#pragma once

#include <string>

namespace grove::census {

// Holds an flock on "<file>.lock" beside the file (its links followed) and
// writes this process's id into it. The kernel lets go when the process
// ends however it ends, so a killed census never blocks the next one.
class OutputLock {
public:
    // Throws std::runtime_error naming the file and the holder's pid when
    // another process holds it. Standard output, devices and pipes need no
    // lock: nothing is taken for them.
    explicit OutputLock(const std::string& path);
    ~OutputLock();
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

private:
    std::string lockPath_;
    int fd_ = -1;
};

}  // namespace grove::census
