// Native file operations on UTF-8 paths, for files outside the virtual
// filesystem (settings, logs, replays, crash dumps). Failures show in the
// result; nothing here logs or throws.
#pragma once

#include <iosfwd>
#include <ios>

#include "ky/StringRange.h"

namespace ky {

// Something (a file or a directory) exists at the path.
bool fileExists(StringRange path);
// Creates one directory: true when created, or when it already exists as a
// directory. An existing file there gives false.
bool makeDirectory(StringRange path);
// Creates the directory and every missing one above it. Finds the deepest
// prefix that exists or can be made, then creates the rest top down; the first
// failure stops it with false.
bool makeDirectories(StringRange path);
// Deletes one file (not a directory).
bool deleteFile(StringRange path);

void openIfstream(std::ifstream& stream, StringRange path);
// Opens with `flags` plus output.
void openOfstream(std::ofstream& stream, StringRange path, std::ios_base::openmode flags);
// Binary input, positioned at the end (so tellg gives the size).
void openIfstreamBinaryAtEnd(std::ifstream& stream, StringRange path);

}  // namespace ky
