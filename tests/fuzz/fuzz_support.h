// What the fuzzers share: readers that take a path get the input as a file
// in a directory of this process's own, removed when it ends.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace grove::fuzz {

inline std::string_view Bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (Base() / "grove-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Writes bytes to name inside the directory and returns its path.
    std::string Write(const std::string& name, std::string_view bytes) const {
        const std::string file = (path_ / name).string();
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) std::abort();
        return file;
    }

private:
    // A file per input: memory is many times faster than a disk here.
    static std::filesystem::path Base() {
        std::error_code ignored;
        if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm", ignored)) return "/dev/shm";
        return std::filesystem::temp_directory_path();
    }

    std::filesystem::path path_;
};

// One per process: a static's destructor runs at a normal exit, which is how
// libFuzzer ends a run of a fixed number of inputs.
inline const ScratchDir& Scratch() {
    static const ScratchDir dir;
    return dir;
}

// A finding the sanitizers cannot see (a round trip that changes the
// pattern): libFuzzer reports the abort with the input that caused it.
[[noreturn]] inline void Mismatch(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

}  // namespace grove::fuzz
