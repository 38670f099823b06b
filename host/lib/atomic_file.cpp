#include "atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace grove {

namespace {

std::runtime_error Failure(const std::string& what, const std::string& path) {
    return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
    const std::filesystem::path target(path_);
    const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) throw Failure("cannot create a temporary file for", path_);
    temp_ = name.data();
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        close(fd);
        unlink(temp_.c_str());
        throw Failure("cannot open", temp_);
    }
}

AtomicFile::~AtomicFile() {
    if (file_ != nullptr) std::fclose(file_);
    if (!committed_) unlink(temp_.c_str());
}

int AtomicFile::fd() const { return fileno(file_); }

void AtomicFile::Commit() {
    if (std::fflush(file_) != 0 || fsync(fileno(file_)) != 0) throw Failure("cannot write", path_);
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) throw Failure("cannot write", path_);
    // mkstemp creates the file private; give it the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    std::filesystem::permissions(temp_, static_cast<std::filesystem::perms>(0666 & ~mask));
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) throw Failure("cannot replace", path_);
    committed_ = true;
}

void WriteFileAtomically(const std::string& path, const std::string& text) {
    AtomicFile out(path);
    if (std::fwrite(text.data(), 1, text.size(), out.file()) != text.size()) {
        throw std::runtime_error("cannot write " + path);
    }
    out.Commit();
}

}  // namespace grove
