#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace grove {

namespace fs = std::filesystem;

namespace {

// errno is read first: building the message may change it.
std::runtime_error Failure(const std::string& what, const std::string& path) {
    const int error = errno;
    return std::runtime_error(what + " " + path + ": " + (error != 0 ? std::strerror(error) : "the write was cut short"));
}

// Temporaries that a signal handler may remove: a slot is readable only in
// state kReady, so the handler never sees a half-written name.
constexpr int kFree = 0, kWriting = 1, kReady = 2;
struct TempSlot {
    std::atomic<int> state{kFree};
    std::array<char, PATH_MAX> name{};
};
std::array<TempSlot, 64> g_temps;

int RegisterTemp(const std::string& name) {
    if (name.size() >= PATH_MAX) return -1;
    for (int i = 0; i < static_cast<int>(g_temps.size()); ++i) {
        auto& slot = g_temps[static_cast<std::size_t>(i)];
        // A failed exchange overwrites expected with the state it found, so it is set again for
        // each slot.
        int expected = kFree;
        if (slot.state.compare_exchange_strong(expected, kWriting)) {
            std::memcpy(slot.name.data(), name.c_str(), name.size() + 1);
            slot.state.store(kReady);
            return i;
        }
    }
    return -1;  // still removed on every ordinary path, only not by a second signal
}

void ReleaseTemp(int slot) {
    if (slot >= 0) g_temps[static_cast<std::size_t>(slot)].state.store(kFree);
}

// path with every symbolic link along its last component followed, so that
// the rename replaces the link's target, not the link.
fs::path FollowLinks(const std::string& path) {
    fs::path p(path);
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(p, error)) return p;
        const fs::path next = fs::read_symlink(p, error);
        if (error) throw std::runtime_error("cannot read the link " + p.string() + ": " + error.message());
        // A relative link counts from its own directory: /a/link holding b/f gives /a/b/f. A
        // missing file isn't a symlink, so a link to nothing yields the name to create.
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    throw std::runtime_error("too many levels of symbolic links in " + path);
}

}  // namespace

AtomicFile::AtomicFile(std::string path, bool force) : path_(std::move(path)) {
    // An empty name would fail only at the rename, with a message that names no file.
    if (path_.empty()) throw std::invalid_argument("no file name given: the path to write to is empty");
    struct stat info {};
    const bool exists = path_ != "-" && stat(path_.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) throw std::runtime_error("cannot write " + path_ + ": it is a directory");
    if (path_ == "-" || (exists && !S_ISREG(info.st_mode))) {
        // Standard output, a device or a pipe: cannot be renamed onto, so
        // the bytes wait in an unnamed temporary until the commit.
        if (path_ == "-") {
            streamFd_ = STDOUT_FILENO;
        } else {
            streamFd_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
            if (streamFd_ < 0) throw Failure("cannot open", path_);
            ownsStream_ = true;
        }
        file_ = std::tmpfile();
        if (file_ == nullptr) throw Failure("cannot create a temporary file for", path_);
        return;
    }
    const fs::path target = FollowLinks(path_);
    target_ = target.string();
    if (struct stat old {}; stat(target_.c_str(), &old) == 0) {
        // Replacing a file the user protected needs asking for.
        if (access(target_.c_str(), W_OK) != 0 && !force) {
            throw std::runtime_error("will not replace " + path_ + ": it is read-only (--force replaces it)");
        }
        mode_ = static_cast<int>(old.st_mode & 07777);
    }
    const auto dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) throw Failure("cannot create a temporary file for", path_);
    temp_ = name.data();
    slot_ = RegisterTemp(temp_);
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        close(fd);
        unlink(temp_.c_str());
        ReleaseTemp(slot_);
        throw Failure("cannot open", temp_);
    }
}

AtomicFile::~AtomicFile() {
    if (file_ != nullptr) std::fclose(file_);
    if (ownsStream_) close(streamFd_);
    // The slot is released after the unlink, so a signal in between still finds the name.
    if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
    ReleaseTemp(slot_);
}

int AtomicFile::fd() const { return fileno(file_); }

void AtomicFile::Write(std::string_view bytes) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) throw Failure("cannot write", path_);
}

void AtomicFile::CopyToStream() {
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) throw Failure("cannot write", path_);
    std::vector<char> buffer(1 << 16);
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file_)) {
        // write may take fewer bytes than offered: if 4096 of 65536 go out, the next turn starts
        // at byte 4096.
        for (std::size_t done = 0; done < n;) {
            const ssize_t written = write(streamFd_, buffer.data() + done, n - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) throw Failure("cannot write", path_);
            done += static_cast<std::size_t>(written);
        }
    }
    if (std::ferror(file_)) throw Failure("cannot write", path_);
}

void AtomicFile::Commit() {
    if (temp_.empty()) {
        CopyToStream();
        committed_ = true;
        return;
    }
    // The data is synced before the rename, so the target's name doesn't lead to contents that
    // were never written out.
    if (std::fflush(file_) != 0 || fsync(fileno(file_)) != 0) throw Failure("cannot write", path_);
    const int closed = std::fclose(file_);
    // Cleared before the check, since fclose gives up the stream even when it fails and the
    // destructor would close it again.
    file_ = nullptr;
    if (closed != 0) throw Failure("cannot write", path_);
    // mkstemp creates the file private: give it the replaced file's permissions, or the usual ones.
    mode_t mode = static_cast<mode_t>(mode_);
    if (mode_ < 0) {
        // umask can be read only by setting it, so the old value goes straight back. A mask of 022
        // gives 0666 & ~022 = 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // Set before the rename so that the target never shows up with the private mode.
    std::filesystem::permissions(temp_, static_cast<std::filesystem::perms>(mode));
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) throw Failure("cannot replace", path_);
    committed_ = true;
}

void WriteFileAtomically(const std::string& path, const std::string& text, bool force) {
    AtomicFile out(path, force);
    out.Write(text);
    out.Commit();
}

void RemoveTemporariesNow() {
    for (auto& slot : g_temps) {
        if (slot.state.load() == kReady) unlink(slot.name.data());
    }
}

}  // namespace grove
