// Output written whole or not at all. A file is written to a temporary beside
// its target (through any symbolic links, so a link keeps pointing at the new
// file) and renamed into place once complete; "-" and non-regular targets
// such as /dev/stdout or a pipe get the bytes only at commit, copied from an
// unnamed temporary. A failed or interrupted run never leaves half a file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace grove {

class AtomicFile {
public:
    // A target that exists keeps its permissions; a read-only one (or one this
    // user may not write) is refused unless force. Throws std::runtime_error,
    // and std::invalid_argument for an empty path.
    explicit AtomicFile(std::string path, bool force = false);
    ~AtomicFile();                          // removes the temporary unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::string& path() const { return path_; }
    std::FILE* file() { return file_; }
    int fd() const;
    // Appends bytes; throws std::runtime_error naming the file and the reason.
    void Write(std::string_view bytes);
    // Flushes, syncs and renames into place (or copies to the stream); throws on any failure.
    void Commit();

private:
    void CopyToStream();

    std::string path_;
    std::string target_;   // the file renamed onto: path_ with its links followed
    std::string temp_;     // empty for streams
    int streamFd_ = -1;    // where a stream's bytes go at commit
    bool ownsStream_ = false;
    int slot_ = -1;        // in the table of temporaries that a second signal removes
    std::FILE* file_ = nullptr;
    bool committed_ = false;
    int mode_ = -1;        // the replaced file's permissions; -1: a new file's
};

// Writes text to path through an AtomicFile.
void WriteFileAtomically(const std::string& path, const std::string& text, bool force = false);

// Removes every temporary not yet committed or removed. Safe in a signal
// handler: for a second Ctrl-C that ends the program at once.
void RemoveTemporariesNow();

}  // namespace grove
