/*
 * Keeps two censuses from writing one output by holding an flock on a lock file beside it for as
 * long as the object lives. The constructor takes the lock, throws, or returns without one when
 * the output is "-" or exists but is no regular file. The kernel drops the lock when the process
 * ends, so a lock file left by a crash does not block the next run.
 */
#include "census/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace grove::census {

namespace {

namespace fs = std::filesystem;

std::string HolderOf(int fd) {
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    std::string pid(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    return pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ? "" : " (pid " + pid + ")";
}

bool SameFile(int fd, const std::string& path) {
    struct stat held {}, named {};
    return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

OutputLock::OutputLock(const std::string& path) {
    struct stat info {};
    if (path == "-" || (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))) return;
    std::error_code error;
    // Resolving links and relative parts lets different spellings of one output meet at one lock
    // file.
    fs::path target = fs::weakly_canonical(path, error);
    if (error) target = path;
    lockPath_ = target.string() + ".lock";
    // A holder that ends removes the lock file; one that opened it just
    // before then holds a file no longer there, so it tries again.
    for (int tries = 0; tries < 100; ++tries) {
        // Opened without truncating, as the file may hold the pid of a living holder.
        const int fd = open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("cannot lock " + path + ": " + lockPath_ + ": " + std::strerror(errno));
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Saved first because HolderOf and close may change errno.
            const int why = errno;
            const std::string holder = HolderOf(fd);
            close(fd);
            if (why == EWOULDBLOCK) {
                throw std::runtime_error("another census is writing " + path + holder +
                                         "; wait for it to end or give another --out");
            }
            throw std::runtime_error("cannot lock " + path + ": " + lockPath_ + ": " + std::strerror(why));
        }
        // A lock on an unlinked file excludes nobody: a newcomer would create and lock a fresh one
        // at the same path.
        if (!SameFile(fd, lockPath_)) {
            close(fd);
            continue;
        }
        const std::string pid = std::to_string(getpid()) + "\n";
        if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
            // The lock holds without the pid; only the message is poorer.
        }
        fd_ = fd;
        return;
    }
    throw std::runtime_error("cannot lock " + path + ": " + lockPath_ + " keeps being replaced");
}

OutputLock::~OutputLock() {
    if (fd_ < 0) return;
    // Unlinked while still locked: were it closed first, another process could take the lock and
    // then lose its file to this unlink.
    unlink(lockPath_.c_str());
    close(fd_);
}

}  // namespace grove::census
