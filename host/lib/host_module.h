// grove's own modules: parts whose libraries only some commands need (the
// live view's HTTP server, the census's MPI), loaded when those commands run
// so that every other run starts without them.
#pragma once

#include <string>

namespace grove {

// The address of `entry` in the module `file` (e.g. "grove-view.so"), looked
// for beside the program (the build tree), under an installed program's
// prefix, then where it was to be installed. Loaded once, kept to the end.
// Throws std::runtime_error naming `what` and the places looked in.
void* HostModuleEntry(const std::string& file, const char* entry, const std::string& what);

}  // namespace grove
