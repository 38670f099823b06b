// A private temporary directory, removed with everything in it when it goes
// out of scope: where the view hands bytes to the file readers and writers
// the command line uses.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "view/session.h"

namespace grove {

class ScratchDir {
public:
    ScratchDir() : path_((std::filesystem::temp_directory_path() / "grove-view-XXXXXX").string()) {
        if (mkdtemp(path_.data()) == nullptr) throw ViewError(500, "cannot make a temporary directory");
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string File(const std::string& name) const { return path_ + "/" + name; }

    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in) throw ViewError(500, "cannot read back a temporary file");
        return bytes.str();
    }

private:
    std::string path_;
};

}  // namespace grove
