/*
 * Translates the result of a single stat call into a DirEntry, keeping no state between calls.
 */
#include "vorl/fs/posix/PosixStat.h"

#include <sys/stat.h>

namespace vorl {

bool statEntry(const std::string& nativePath, DirEntry& entry)
{
    struct stat st;
    if (::stat(nativePath.c_str(), &st) != 0)
        return false;
    entry.size = int64_t(st.st_size);
    entry.modificationTime = int64_t(st.st_mtime);
    // Devices, sockets and pipes count as File too.
    entry.kind = S_ISDIR(st.st_mode) ? DirEntry::Directory : DirEntry::File;
    // Mode 0444 gives true, 0644 false, whoever the caller is.
    entry.readOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    return true;
}

}  // namespace vorl
