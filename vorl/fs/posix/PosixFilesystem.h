// vorl::PosixFilesystem: the virtual filesystem over native directories.
//
// Native paths are UTF-8. Virtual paths match without regard to ASCII case
// while Linux names are case-sensitive, so each component is looked up in its
// directory's listing without regard to case (cached per directory on
// monitored mounts, where inotify tells when a listing goes stale). A path
// whose ".." components climb above its mount point is refused (thrown),
// never resolved outside the mount.
//
// Change monitoring: each monitored mount owns one inotify descriptor with a
// watch per directory. update drains them on the calling (main) thread: the
// mounts' completions are posted to the filesystem's task queue and that
// queue is run, so callbacks run where the frame's other completions do.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ky/CriticalSection.h"
#include "ky/DListItem.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/Filesystem.h"

namespace vorl {

class ChangeWatcherList;
class MountPoint;

class PosixFilesystem : public Filesystem {
public:
    // With `monitoring` off no mount is watched, whatever mount asks for.
    explicit PosixFilesystem(bool monitoring = true);

    void mount(ky::StringRange systemPath, ky::StringRange mountPoint, bool watch) override;
    void lockMounting() override;
    bool isMountingLocked() override;
    bool exists(ky::StringRange path) override;
    int64_t modificationTime(ky::StringRange path) override;
    int64_t fileSize(ky::StringRange path) override;
    bool isDirectory(ky::StringRange path) override;
    std::unique_ptr<File> open(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher) override;
    bool list(ky::StringRange path, std::vector<DirEntry>& entries, int recursive) override;
    bool listPaths(ky::StringRange path, std::vector<std::string>& paths, int recursive) override;
    std::string nativePath(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher) override;
    std::string firstNativePath(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher) override;
    void update(float seconds) override;
    void resetMounts() override;
    void saveWatchers() override;
    void restoreWatchers() override;
    void unmountAll() override;
    MemoryFilesystem* asMemoryFilesystem() override { return nullptr; }
    void redirect(const std::string& target, const std::string& path) override;
    std::string normalizePath(const std::string& path) override;
    void clearRedirects() override;
    bool notifyChanged(const std::string& path) override;

    // For mounts: a marking restarts the settle time.
    void resetSettleTime();
    // A mount's monitor completion, run from the filesystem's task queue.
    void runMountCompletion(uint64_t mountId);

protected:
    ~PosixFilesystem() override;

private:
    struct FnvHash {
        size_t operator()(const std::string& s) const;
    };

    MountPoint* firstMount();
    MountPoint* nextMount(MountPoint* m);
    bool isOldest(MountPoint* m);
    // The mounts matching a normalized path, newest first, picked under
    // mountLock and each acquired; the caller releases them (see
    // MountPoint::release). `oldestLast`, when given, tells whether the last
    // of them is the oldest mount of all.
    std::vector<MountPoint*> acquireMatching(const std::string& normalized, bool* oldestLast = nullptr);
    // The same with mountLock held (shared or exclusive) by the caller.
    std::vector<MountPoint*> acquireMatchingLocked(const std::string& normalized, bool* oldestLast = nullptr);
    // normalizePath and acquireMatching under one hold of mountLock.
    std::vector<MountPoint*> acquireNormalized(ky::StringRange path, std::string& normalized,
                                               bool* oldestLast = nullptr);
    std::string nativePathImpl(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher, bool first);
    void listNative(const std::string& nativeDir, const std::string& dirText, bool recursive,
                    std::map<std::string, DirEntry>& found, int depth);

    const bool monitoring;

    // Guards the mount list, the redirect tables and the saved watchers;
    // shared by readers of them, exclusive for changes. Held only to pick
    // mounts: resolving and disk access run without it, on mounts kept alive
    // by their reference counts. Not recursive.
    std::shared_mutex mountLock;
    ky::ThreadSafeTaskQueue queue;
    ky::DListItem<MountPoint> mounts;  // newest first
    uint64_t nextMountId = 1;
    bool mountingLocked = false;

    std::mutex settleLock;
    float settleTime = 0;  // seconds of frame time since the last marking

    std::unordered_map<std::string, std::string, FnvHash> redirects;  // normalized path -> target
    std::map<std::string, std::string> orderedRedirects;               // the same pairs, byte order
    std::vector<std::pair<std::string, std::unique_ptr<ChangeWatcherList>>> savedWatchers;
};

}  // namespace vorl
