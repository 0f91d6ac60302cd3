// vorl::Filesystem: the virtual filesystem every content and data file is
// reached through.
//
// Virtual paths are UTF-8, begin with "/", use "/" between components and are
// matched without regard to ASCII case (/qv/units/tank.json). Mounts map a
// virtual directory to a native one; the newest mount covering a path wins.
// A missing file is an empty result (none, false, -1); a malformed or
// unmounted path is a thrown std::runtime_error.
//
// Any thread may call it. Change notifications are delivered from update,
// which the main loop calls once per frame: once 10 ms of frame time have
// passed without a new change, every watcher of a changed path is posted once
// to its own queue (see vorl/ChangeWatcher.h).
//
// Lock order across the filesystem: memory-filesystem mutex, then the mount
// lock, then a mount's own lock, then watcher-list locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ky/Counted.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "vorl/fs/DirEntry.h"

namespace vorl {

class ChangeWatcher;
class File;
class MemoryFilesystem;

class Filesystem : public ky::Counted {
public:
    // Maps the native directory systemPath (absolute) at the virtual directory
    // mountPoint (beginning with "/"); watch turns change monitoring on.
    // Throws on bad paths; logs and does nothing while mounting is locked.
    virtual void mount(ky::StringRange systemPath, ky::StringRange mountPoint, bool watch) = 0;
    // Refuses every mount until resetMounts.
    virtual void lockMounting() = 0;
    virtual bool isMountingLocked() = 0;

    virtual bool exists(ky::StringRange path) = 0;
    // Seconds since 1970-01-01 00:00 UTC, or -1.
    virtual int64_t modificationTime(ky::StringRange path) = 0;
    // Bytes, or -1.
    virtual int64_t fileSize(ky::StringRange path) = 0;
    virtual bool isDirectory(ky::StringRange path) = 0;
    // Null when no mount has the file. A watcher (may be null) is registered
    // on the path in every mount tried.
    virtual std::unique_ptr<File> open(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher) = 0;
    // Replaces `entries`; only recursive == 1 recurses. Entry paths are virtual.
    virtual bool list(ky::StringRange path, std::vector<DirEntry>& entries, int recursive) = 0;
    virtual bool listPaths(ky::StringRange path, std::vector<std::string>& paths, int recursive) = 0;
    // The native path of the first mount that has the file (or, failing that,
    // the oldest mount's path when it covers it). Throws "path not mounted".
    virtual std::string nativePath(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher) = 0;
    // The native path under the newest mount covering the path, existing or not.
    virtual std::string firstNativePath(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher) = 0;
    // Once per frame on the main thread; seconds of frame time elapsed.
    virtual void update(float seconds) = 0;
    // Clears the mounting lock and unmounts everything.
    virtual void resetMounts() = 0;
    // Keep the watchers of every watched path across an unmount and remount.
    virtual void saveWatchers() = 0;
    virtual void restoreWatchers() = 0;
    virtual void unmountAll() = 0;
    // Null unless this is a memory filesystem.
    virtual MemoryFilesystem* asMemoryFilesystem() = 0;
    // Serves requests for exactly `path` from `target` from now on.
    virtual void redirect(const std::string& target, const std::string& path) = 0;
    // Backslashes to "/", lower-cased, then one redirect step.
    virtual std::string normalizePath(const std::string& path) = 0;
    virtual void clearRedirects() = 0;
    // Marks the path changed in the newest mount covering it; false when none.
    virtual bool notifyChanged(const std::string& path) = 0;

protected:
    ~Filesystem() override = default;
};

// The filesystem over the machine's own directories, with nothing mounted
// yet. With `monitoring`, mounts made with watch set report changes. For
// tools and tests outside the engine's platform layer, which make the one
// the game runs on.
ky::Ref<Filesystem> createNativeFilesystem(bool monitoring = true);

}  // namespace vorl
