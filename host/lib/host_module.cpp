/*
 * Finds a shared module among a few candidate paths and resolves one entry point in it. The first
 * readable path decides the outcome: if it cannot be loaded or lacks the symbol, that throws at
 * once and later places are not tried.
 */
#include "host_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace grove {

namespace {

std::vector<std::string> ModulePlaces(const std::string& file) {
    std::vector<std::string> places;
    char self[PATH_MAX];
    // readlink writes no terminator, so one byte is held back for the one added below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        const std::filesystem::path dir = std::filesystem::path(self).parent_path();
        places.push_back((dir / file).string());
        places.push_back((dir / ".." / GROVE_MODULE_LIBDIR / "grove" / file).lexically_normal().string());
    }
    places.push_back(std::string(GROVE_INSTALL_MODULE_DIR) + "/" + file);
    return places;
}

}  // namespace

void* HostModuleEntry(const std::string& file, const char* entry, const std::string& what) {
    std::string tried;
    for (const std::string& place : ModulePlaces(file)) {
        if (access(place.c_str(), R_OK) != 0) {
            tried += "\n  " + place;
            continue;
        }
        // RTLD_NOW makes unresolved symbols fail here, where dlerror can explain them, and not at
        // a later call.
        void* module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) throw std::runtime_error("cannot load " + what + ": " + dlerror());
        void* address = dlsym(module, entry);
        if (address == nullptr) throw std::runtime_error("cannot load " + what + ": " + place + " has no entry point");
        return address;
    }
    throw std::runtime_error("cannot load " + what + ": " + file + " is not installed; looked in:" + tried);
}

}  // namespace grove
