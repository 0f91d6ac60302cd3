// vorl::DirEntry: one file or directory of a listing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/StringRange.h"

namespace vorl {

struct DirEntry {
    enum Kind : int32_t { File = 1, Directory = 2 };

    // The virtual path in the virtual filesystem's listings, the native path
    // in listNativeDirectory.
    std::string path;
    int64_t size = 0;              // bytes
    int64_t modificationTime = 0;  // seconds since 1970-01-01 00:00 UTC
    int32_t kind = File;
    bool readOnly = false;         // nobody may write it (no write permission bit)
};

// Appends every entry of one native directory (not recursive; "." and ".."
// left out) with path = the directory joined with the name. Logs
// "Error reading <directory>: <errno>" and returns false when the directory
// cannot be opened.
bool listNativeDirectory(ky::StringRange directory, std::vector<DirEntry>& entries);

}  // namespace vorl
