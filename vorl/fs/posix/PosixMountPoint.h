// One mount of vorl::PosixFilesystem: a native directory mapped at a virtual
// directory, its case-folding name resolution, its tree of watch nodes and
// its inotify monitor. Every member is guarded by `lock` unless said
// otherwise; the filesystem takes its mount lock first.
//
// Opens on many threads at once read the cached listings under `shared`
// alone, a reader-writer lock that every writer of them takes exclusively
// after `lock` (holders of `lock` read them without it), and find the watch
// nodes they register on through a node index split in shards with locks of
// their own. An open of a file spelled on disk as asked reads no listing at
// all. Queued
// inotify events are read on the filesystem's thread (update) and, so that a
// file made a moment ago is still found, by a resolve whose cached listing
// misses a name.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ky/CriticalSection.h"
#include "ky/DListItem.h"
#include "ky/Ref.h"
#include "ky/ScopedCallback.h"
#include "ky/StringRange.h"
#include "vorl/fs/ChangeWatcher.h"

namespace vorl {

class PosixFilesystem;

class MountPoint : public ky::DListItem<MountPoint> {
public:
    // One watched path component. Names are lower-case, as normalized virtual
    // paths are.
    struct WatchNode {
        WatchNode* parent = nullptr;
        std::string name;
        std::string path;  // relative to the mount point: its key in the node index
        bool indexed = false;  // in the node index; under its shard's lock
        std::map<std::string, std::unique_ptr<WatchNode>, std::less<>> children;  // owned
        bool changed = false;
        ChangeWatcherList watchers;
    };

    // nativeDir ends with "/", mountPath with "/". With `watch` the directory
    // tree is monitored from now on. Made with one reference, the mount
    // list's.
    MountPoint(PosixFilesystem& owner, std::string nativeDir, std::string mountPath, uint64_t id, bool watch);
    MountPoint(const MountPoint&) = delete;
    MountPoint& operator=(const MountPoint&) = delete;

    // References: the mount list's while linked, and one per call using the
    // mount without the filesystem's lock. Acquire only under that lock
    // while the mount is linked; the last release frees the mount, so an
    // unmount during a call only unlinks it.
    void acquire();
    void release();

    // Immutable after construction: read without the lock.
    const std::string nativeDir;
    const std::string mountPath;
    const uint64_t id;

    ky::CriticalSection lock;

    // The path is at least as long as the mount point and begins with it,
    // ASCII case ignored.
    bool matches(ky::StringRange path) const;

    // The part of a matching path after the mount point with "." and empty
    // components dropped and ".." applied. Throws when ".." would climb above
    // the mount point.
    std::string cleanRemainder(ky::StringRange path) const;

    // Registers the watcher (when given and the mount is monitored) on the
    // node of the path, then resolves each component of the path against the
    // disk without regard to case. Throws on a bad path. With `readQueued`
    // the changes already queued are read first, so the answer reflects
    // every change made before the call; without it a name found in a cached
    // listing is trusted, and a caller for whom the answer does not exist on
    // disk asks readQueuedChanges and resolves again.
    std::string resolve(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher, bool readQueued = true);
    void registerWatcher(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher);
    // What an open does before it tries the disk: registers the watcher as
    // registerWatcher does and gives the clean remainder (lower case, as the
    // normalized path is). Throws as resolve and registerWatcher do.
    std::string prepareOpen(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher);
    // resolve without reading the queued changes: the same answer, in one
    // lookup for a path resolved before, and without holding up other
    // threads while a listing is read.
    std::string resolveForOpen(ky::StringRange path);
    // Reads the queued changes; true when that dropped a cached listing, so
    // that a resolve may now give another answer.
    bool readQueuedChanges();

    bool monitored();

    // Marks the node of a path relative to the mount point (and its
    // ancestors) changed; false when nobody watches the path.
    bool markChanged(ky::StringRange relativePath);
    bool rootMarked();
    // Notifies and unmarks every marked node, pruning leaves left empty.
    void fire();

    // Pairs of (virtual path, list sharing the node's watchers).
    void saveWatchers(std::vector<std::pair<std::string, std::unique_ptr<ChangeWatcherList>>>& out);
    void restoreWatchers(ky::StringRange relativePath, ky::Ref<ChangeWatcherListData> data);

    // Consumes every queued inotify event (the monitor's completion). Call
    // under `lock`, never under `shared`.
    void readChanges();
    // Runs readChanges through the mount's scoped callback on the owner's
    // queue; empty when not monitored.
    std::function<void()> completion();

private:
    ~MountPoint();

    struct ViewHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };

    struct Listing {
        std::unordered_map<std::string, std::string> byLowerName;  // lower-case -> name on disk
        bool find(const std::string& lowerName, std::string& onDisk) const;
    };

    // Walks the tree: call with `lock` held. Nodes it creates enter the
    // node index, or, when `unindexed` is given, are listed there for the
    // caller to index once `lock` is released.
    WatchNode* findNode(ky::StringRange relativePath, bool create, std::vector<WatchNode*>* unindexed = nullptr);
    // Adds the watcher to the node of a clean relative path when it exists,
    // through the node index: no `lock` needed.
    bool addToKnownNode(std::string_view relativePath, ky::RefNoCount<ChangeWatcher> watcher);
    // The native path of a clean relative path from cached listings alone,
    // under `shared`; false when a listing is not cached or lacks a name.
    bool resolveCached(const std::string& clean, std::string& out);
    // With `shared` or `lock` held. `unlisted`, when given, is set when the
    // walk stopped at a directory without a cached listing (then `out`).
    bool resolveCachedLocked(std::string_view clean, std::string& out, bool* unlisted = nullptr);
    // resolveCached that reads the listings it lacks, with no lock held
    // while the disk is read. False when a listing lacks a name (the queued
    // changes may know it), the path is missing, or the mount caches
    // nothing: resolve settles those. `epoch` is the listing epoch the
    // answer holds for.
    bool resolveThroughListings(std::string_view clean, std::string& out, uint64_t& epoch);
    // Whether a remainder has an empty, "." or ".." component.
    static bool needsCleaning(std::string_view text);
    // Whether listings are cached (monitored, every directory watched).
    bool caching() const;
    // The name on disk of a lower-case name in a native directory, from the
    // cached listing or the disk. `locked` tells whether `guard` holds `lock`:
    // the disk is read without it, and once the mount caches nothing it is
    // left released. `cached` tells whether the answer came from a cached
    // listing.
    bool findName(const std::string& nativeDirectory, const std::string& lowerName, ky::CriticalSectionLock& guard,
                  bool& locked, std::string& onDisk, bool& cached);
    // Reads a directory; needs no lock.
    static bool readListing(const std::string& nativeDirectory, Listing& out);
    void invalidateListings(const std::string& nativeDirectory, bool below);
    void dropListings();

    // Takes `lock`, spinning a little before sleeping on it.
    void lockBriefly();
    void startMonitoring();
    void stopMonitoring();
    void addWatchTree(const std::string& relativeDir, bool markFound);
    void handleEvent(int wd, uint32_t mask, const std::string& name);
    void markAll(WatchNode& node);
    void walkSaved(WatchNode& node, const std::string& path,
                   std::vector<std::pair<std::string, std::unique_ptr<ChangeWatcherList>>>& out);
    void fireNode(WatchNode& node);

    std::atomic<int> references{1};  // no lock
    PosixFilesystem& owner;
    // Guards `listings`, `listingEpoch` and `resolvedPaths`; see the top of
    // the file.
    std::shared_mutex shared;
    WatchNode root;  // its shape and node flags under `lock`; watcher lists have locks of their own

    // Every node but the root by relative path, for registrations on any
    // thread without `lock`. Nodes enter it as they are made (under `lock`)
    // (or right after, without it) and leave it before they are pruned,
    // each under its shard's lock exclusively; a node not indexed yet is
    // not pruned. Readers use a node only while holding its shard.
    struct NodeShard {
        std::shared_mutex lock;
        std::unordered_map<std::string, WatchNode*, ViewHash, std::equal_to<>> nodes;
    };
    static constexpr size_t kNodeShards = 16;
    NodeShard nodeIndex[kNodeShards];
    NodeShard& nodeShard(std::string_view relativePath);
    std::atomic<bool> watching{false};  // inotifyFd >= 0, for readers without `lock`

    int inotifyFd = -1;  // -1: not monitored
    std::unordered_map<int, std::string> watchDirs;  // watch descriptor -> relative dir ("" = top)
    bool watchesComplete = true;  // false once a watch could not be added: listings then go uncached
    ky::ScopedCallback completionCallback;
    std::unique_ptr<char[]> changeBuffer;

    // Cached listings by native directory, only while monitored; the monitor
    // drops an entry when its directory changes.
    std::unordered_map<std::string, Listing> listings;
    // Counts listing drops, so that a listing read without the lock is kept
    // only when nothing was dropped meanwhile.
    uint64_t listingEpoch = 0;

    // What opens resolved before, by clean relative path: the native path
    // the cached listings gave. Guarded by `shared` alone (never read under
    // `lock` alone); emptied whenever a listing is dropped, so an entry
    // never outlives what it was read from.
    std::unordered_map<std::string, std::string, ViewHash, std::equal_to<>> resolvedPaths;
};

}  // namespace vorl
