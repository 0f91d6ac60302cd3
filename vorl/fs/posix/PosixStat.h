// Native attribute reads shared by the POSIX filesystem code.
#pragma once

#include <string>

#include "vorl/fs/DirEntry.h"

namespace vorl {

// Fills size, time, kind and read-only from stat (following links). False,
// with the entry left unchanged, when stat fails (a dangling link, say).
bool statEntry(const std::string& nativePath, DirEntry& entry);

}  // namespace vorl
