// Lists the symbols that a shared object defines in its dynamic symbol table.
#pragma once

#include <string>
#include <vector>

namespace grove {

// Global and weak symbols with a definition, sorted by name. Throws
// std::runtime_error when the file is not a readable 64- or 32-bit ELF object.
std::vector<std::string> DefinedDynamicSymbols(const std::string& path);

// What makes path unfit to map as a program file, or empty: a file cut short
// (a loader maps pages past its end, and touching them kills the program), a
// wrong class or a missing program header.
std::string ElfDamage(const std::string& path);

}  // namespace grove
