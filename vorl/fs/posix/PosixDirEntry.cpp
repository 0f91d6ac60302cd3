/*
 * Appends one DirEntry per name in a native directory to the caller's vector, which is not cleared
 * first; the order is whatever readdir gives.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "ky/Log.h"
#include "ky/Path.h"
#include "vorl/fs/DirEntry.h"
#include "vorl/fs/posix/PosixStat.h"

namespace vorl {

bool listNativeDirectory(ky::StringRange directory, std::vector<DirEntry>& entries)
{
    std::string dir = directory.toString();
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        // Saved at once, since building the log message may itself change errno.
        int err = errno;
        KY_LOG(Error) << "Error reading " << dir << ": " << err;
        return false;
    }
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        DirEntry entry;
        entry.path = ky::joinNativePath(dir, name);
        statEntry(entry.path, entry);
        entries.push_back(std::move(entry));
    }
    ::closedir(d);
    return true;
}

}  // namespace vorl
