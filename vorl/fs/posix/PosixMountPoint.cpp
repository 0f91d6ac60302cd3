#include "vorl/fs/posix/PosixMountPoint.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string_view>

#include "ky/Log.h"
#include "ky/Path.h"
#include "ky/StringUtil.h"
#include "vorl/fs/posix/PosixFilesystem.h"

namespace vorl {

namespace {

// The changes a mount reports: files and directories appearing, disappearing,
// being renamed or written.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
constexpr size_t kChangeBufferBytes = 16384;

// Action numbers of the change log line: 1 added, 2 removed, 3 modified,
// 4 renamed from, 5 renamed to.
int actionCode(uint32_t mask)
{
    if (mask & IN_CREATE)
        return 1;
    if (mask & IN_DELETE)
        return 2;
    if (mask & IN_MOVED_FROM)
        return 4;
    if (mask & IN_MOVED_TO)
        return 5;
    return 3;
}

bool isRealDirectory(const std::string& path, unsigned char type)
{
    if (type == DT_DIR)
        return true;
    if (type != DT_UNKNOWN)
        return false;
    // Symbolic links are not followed: a link to an ancestor would never end.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The text escaped between double quotes, as change log lines show paths.
void writeQuoted(std::ostream& out, ky::StringRange text)
{
    out << '"';
    ky::writeEscaped(out, text);
    out << '"';
}

}  // namespace

MountPoint::MountPoint(PosixFilesystem& owner, std::string nativeDir, std::string mountPath, uint64_t id, bool watch)
    : nativeDir(std::move(nativeDir)), mountPath(std::move(mountPath)), id(id), owner(owner)
{
    if (watch) {
        ky::CriticalSectionLock guard(lock);
        startMonitoring();
    }
}

MountPoint::~MountPoint()
{
    // Cancelled before the mount's lock is taken: a completion running on
    // another thread holds the callback's lock and waits for the mount's, so
    // a cancel under the mount's lock could wait for it for ever.
    completionCallback.cancel();
    ky::CriticalSectionLock guard(lock);
    stopMonitoring();
}

void MountPoint::acquire() { references.fetch_add(1, std::memory_order_relaxed); }

void MountPoint::release()
{
    // acq_rel: whatever a holder did to the mount happens before its deletion.
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

bool MountPoint::matches(ky::StringRange path) const
{
    return path.startsWithNoCase(mountPath);
}

bool MountPoint::needsCleaning(std::string_view text)
{
    for (size_t start = 0;;) {
        size_t slash = text.find('/', start);
        size_t stop = slash == std::string_view::npos ? text.size() : slash;
        std::string_view piece = text.substr(start, stop - start);
        if (piece.empty() || piece == "." || piece == "..")
            return true;
        if (slash == std::string_view::npos)
            return false;
        start = slash + 1;
    }
}

std::string MountPoint::cleanRemainder(ky::StringRange path) const
{
    ky::StringRange rest(path.begin() + mountPath.size(), path.end());
    // Nearly every path has nothing to clean: no empty, "." or ".."
    // component. It is then its own remainder, found without the pieces.
    if (!needsCleaning(rest.view()))
        return rest.toString();
    std::vector<std::string> pieces;
    std::string piece;
    auto take = [&]() {
        if (piece.empty() || piece == ".") {
        } else if (piece == "..") {
            if (pieces.empty())
                throw std::runtime_error("path must not climb above its mount point");
            pieces.pop_back();
        } else {
            pieces.push_back(piece);
        }
        piece.clear();
    };
    for (char c : rest) {
        if (c == '/')
            take();
        else
            piece += c;
    }
    take();
    std::string out;
    for (const std::string& p : pieces) {
        if (!out.empty())
            out += '/';
        out += p;
    }
    return out;
}

void MountPoint::registerWatcher(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher)
{
    if (!watcher || !watching.load(std::memory_order_acquire))
        return;
    ky::StringRange rest(path.begin() + mountPath.size(), path.end());
    if (rest.view().find("//") != std::string_view::npos || (!rest.empty() && rest[0] == '/'))
        throw std::runtime_error("empty directory component");
    std::string relative = cleanRemainder(path);
    // Most opens find their node made by an earlier one.
    if (addToKnownNode(relative, watcher))
        return;
    // Else the node is made under `lock`, and the watcher added after it
    // through the index, so that `lock` is held only for the making: loads
    // on other threads making nodes of their own wait for that alone. A node
    // pruned in between is made again.
    std::vector<WatchNode*> fresh;
    for (int attempt = 0;; ++attempt) {
        bool added = false;
        {
            lockBriefly();
            std::unique_lock<ky::CriticalSection> guard(lock, std::adopt_lock);
            if (inotifyFd < 0)
                return;
            WatchNode* node = findNode(relative, true, &fresh);
            if (attempt >= 2) {
                // Not found through the index twice (another thread is
                // indexing it, or fire keeps pruning it): added here.
                node->watchers.add(watcher);
                added = true;
            }
        }
        // Indexed without `lock`, so that a shard busy with readers holds up
        // no one else; fire leaves a node alone until it is indexed.
        for (WatchNode* made : fresh) {
            NodeShard& shard = nodeShard(made->path);
            std::unique_lock<std::shared_mutex> writing(shard.lock);
            shard.nodes.emplace(made->path, made);
            made->indexed = true;
        }
        fresh.clear();
        if (added || addToKnownNode(relative, watcher))
            return;
    }
}

void MountPoint::lockBriefly()
{
    // Nodes are made in a moment: spinning a little on a busy `lock` costs
    // less than sleeping and being woken.
    for (int spin = 0; spin < 200; ++spin) {
        if (lock.try_lock())
            return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    lock.lock();
}

MountPoint::NodeShard& MountPoint::nodeShard(std::string_view relativePath)
{
    return nodeIndex[std::hash<std::string_view>()(relativePath) % kNodeShards];
}

bool MountPoint::addToKnownNode(std::string_view relativePath, ky::RefNoCount<ChangeWatcher> watcher)
{
    // The node stays while its shard is held: pruning takes the shard
    // exclusively before it frees a node. A list has its own lock.
    NodeShard& shard = nodeShard(relativePath);
    std::shared_lock<std::shared_mutex> reading(shard.lock);
    auto it = shard.nodes.find(relativePath);
    if (it == shard.nodes.end())
        return false;
    it->second->watchers.add(watcher);
    return true;
}

bool MountPoint::resolveCached(const std::string& clean, std::string& out)
{
    std::shared_lock<std::shared_mutex> reading(shared);
    return resolveCachedLocked(clean, out);
}

bool MountPoint::resolveCachedLocked(std::string_view clean, std::string& out, bool* unlisted)
{
    out = nativeDir;
    size_t start = 0;
    std::string lowerName;
    for (;;) {
        size_t slash = clean.find('/', start);
        if (slash == std::string_view::npos)
            slash = clean.size();
        auto it = listings.find(out);
        if (it == listings.end()) {
            if (unlisted)
                *unlisted = true;  // `out` is that directory
            return false;
        }
        lowerName.assign(clean.substr(start, slash - start));
        for (char& c : lowerName) {
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        }
        auto name = it->second.byLowerName.find(lowerName);
        if (name == it->second.byLowerName.end())
            return false;
        out += name->second;
        if (slash == clean.size())
            return true;
        out += '/';
        start = slash + 1;
    }
}

std::string MountPoint::prepareOpen(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher)
{
    const std::string_view rest(path.begin() + mountPath.size(), path.size() - mountPath.size());
    // Throws, before anything is registered, when the path climbs above the
    // mount point.
    std::string clean = needsCleaning(rest) ? cleanRemainder(path) : std::string(rest);
    if (!watcher || !watching.load(std::memory_order_acquire))
        return clean;
    if (rest.find("//") != std::string_view::npos || (!rest.empty() && rest[0] == '/'))
        throw std::runtime_error("empty directory component");
    if (!addToKnownNode(clean, watcher))
        registerWatcher(path, watcher);
    return clean;
}

bool MountPoint::resolveThroughListings(std::string_view clean, std::string& out, uint64_t& epoch)
{
    // Each round reads one directory more; a path has far fewer.
    for (int round = 0; round < 256; ++round) {
        bool unlisted = false;
        {
            std::shared_lock<std::shared_mutex> reading(shared);
            if (resolveCachedLocked(clean, out, &unlisted)) {
                epoch = listingEpoch;
                return true;
            }
            epoch = listingEpoch;
        }
        if (!unlisted)
            return false;  // a listing lacks a name: for resolve, which reads the queued changes
        // `out` is the directory without a listing: read with no lock held,
        // so that loaders on other threads are not held up by the disk.
        Listing fresh;
        if (!readListing(out, fresh))
            return false;
        ky::CriticalSectionLock guard(lock);
        if (!caching())
            return false;
        std::unique_lock<std::shared_mutex> writing(shared);
        // A listing dropped meanwhile may have been dropped for a change the
        // read came too early to see.
        if (listingEpoch != epoch)
            return false;
        listings.try_emplace(out, std::move(fresh));
    }
    return false;
}

std::string MountPoint::resolveForOpen(ky::StringRange path)
{
    // What resolve without reading queued changes answers. A path resolved
    // before is one lookup in `resolvedPaths`; else, when the listings are
    // known, one hold of `shared`, and a listing not cached yet is read with
    // no lock held.
    const std::string_view rest(path.begin() + mountPath.size(), path.size() - mountPath.size());
    std::string cleaned;
    std::string_view clean = rest;
    if (needsCleaning(rest)) {
        cleaned = cleanRemainder(path);  // throws when it climbs above the mount point
        clean = cleaned;
    }
    if (clean.empty())
        return nativeDir;
    std::string native;
    bool resolved = false;
    uint64_t epoch = 0;
    {
        std::shared_lock<std::shared_mutex> reading(shared);
        auto known = resolvedPaths.find(clean);
        if (known != resolvedPaths.end())
            return known->second;
        resolved = resolveCachedLocked(clean, native);
        epoch = listingEpoch;
    }
    if (!resolved && watching.load(std::memory_order_acquire))
        resolved = resolveThroughListings(clean, native, epoch);
    if (!resolved)
        return resolve(path, nullptr, false);
    // Remembered while no listing it came from was dropped since.
    std::unique_lock<std::shared_mutex> writing(shared);
    if (listingEpoch == epoch)
        resolvedPaths.try_emplace(std::string(clean), native);
    return native;
}

std::string MountPoint::resolve(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher, bool readQueued)
{
    std::string clean = cleanRemainder(path);
    registerWatcher(path, watcher);
    if (clean.empty())
        return nativeDir;
    // Listings are cached only while the mount caches, so a hit needs no
    // other check.
    if (!readQueued) {
        std::string hit;
        if (resolveCached(clean, hit))
            return hit;
    }
    // Held while listings may be cached; the disk is read without it.
    ky::CriticalSectionLock guard(lock);
    bool locked = true;
    // Whether the queued events have been read in this call: a cached
    // listing that lacks a name is believed only after that.
    bool upToDate = false;
    if (caching()) {
        if (readQueued) {
            // Events already queued may say a cached listing is out of date.
            readChanges();
            upToDate = true;
        }
    } else {
        guard.unlock();
        locked = false;
        std::string exact = nativeDir + clean;
        struct stat st;
        if (::stat(exact.c_str(), &st) == 0)
            return exact;
    }
    std::string current = nativeDir;
    size_t start = 0;
    for (;;) {
        size_t slash = clean.find('/', start);
        if (slash == std::string::npos)
            slash = clean.size();
        std::string lowerName = ky::toLower(ky::StringRange(clean.data() + start, clean.data() + slash));
        std::string onDisk;
        bool cached = false;
        if (!findName(current, lowerName, guard, locked, onDisk, cached)) {
            if (cached && !upToDate && locked) {
                // Perhaps a file made a moment ago: its event is queued, and
                // reading it drops the listing that lacks the name. The walk
                // starts again, as the events may touch any of its steps.
                readChanges();
                upToDate = true;
                current = nativeDir;
                start = 0;
                continue;
            }
            // Missing here: the rest cannot exist either, so it stays as asked.
            current.append(clean, start, std::string::npos);
            return current;
        }
        current += onDisk;
        if (slash == clean.size())
            return current;
        current += '/';
        start = slash + 1;
    }
}

bool MountPoint::readQueuedChanges()
{
    ky::CriticalSectionLock guard(lock);
    if (!caching())
        return false;
    uint64_t epoch = listingEpoch;
    readChanges();
    return listingEpoch != epoch;
}

bool MountPoint::monitored()
{
    ky::CriticalSectionLock guard(lock);
    return inotifyFd >= 0;
}

bool MountPoint::caching() const { return inotifyFd >= 0 && watchesComplete; }

bool MountPoint::findName(const std::string& nativeDirectory, const std::string& lowerName,
                          ky::CriticalSectionLock& guard, bool& locked, std::string& onDisk, bool& cached)
{
    cached = false;
    if (locked && !caching()) {
        // A mount never starts caching again once it has stopped.
        guard.unlock();
        locked = false;
    }
    uint64_t epoch = 0;
    if (locked) {
        auto it = listings.find(nativeDirectory);
        if (it != listings.end()) {
            cached = true;
            return it->second.find(lowerName, onDisk);
        }
        epoch = listingEpoch;
        guard.unlock();
    }
    Listing fresh;
    bool read = readListing(nativeDirectory, fresh);
    if (locked) {
        guard.lock();
        // A listing dropped while the disk was read may have been dropped for
        // a change the read came too early to see: then it is used once and
        // not kept.
        if (read && caching() && listingEpoch == epoch) {
            std::unique_lock<std::shared_mutex> writing(shared);
            Listing& kept = listings[nativeDirectory] = std::move(fresh);
            return kept.find(lowerName, onDisk);
        }
    }
    return read && fresh.find(lowerName, onDisk);
}

bool MountPoint::Listing::find(const std::string& lowerName, std::string& onDisk) const
{
    auto it = byLowerName.find(lowerName);
    if (it == byLowerName.end())
        return false;
    onDisk = it->second;
    return true;
}

bool MountPoint::readListing(const std::string& nativeDirectory, Listing& out)
{
    DIR* d = ::opendir(nativeDirectory.c_str());
    if (!d)
        return false;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string lower = ky::toLower(name);
        auto [it, inserted] = out.byLowerName.emplace(lower, name);
        // Names that differ only in case: the all-lower-case one is what an
        // exact match would find, else the byte-wise smallest, so the choice
        // does not depend on directory order.
        if (!inserted && it->second != lower && (name == lower || name < it->second))
            it->second = name;
    }
    ::closedir(d);
    return true;
}

void MountPoint::dropListings()
{
    std::unique_lock<std::shared_mutex> writing(shared);
    listings.clear();
    resolvedPaths.clear();
    ++listingEpoch;
}

void MountPoint::invalidateListings(const std::string& nativeDirectory, bool below)
{
    std::unique_lock<std::shared_mutex> writing(shared);
    ++listingEpoch;
    resolvedPaths.clear();
    listings.erase(nativeDirectory);
    if (!below)
        return;
    for (auto it = listings.begin(); it != listings.end();) {
        if (it->first.compare(0, nativeDirectory.size(), nativeDirectory) == 0)
            it = listings.erase(it);
        else
            ++it;
    }
}

MountPoint::WatchNode* MountPoint::findNode(ky::StringRange relativePath, bool create,
                                            std::vector<WatchNode*>* unindexed)
{
    WatchNode* node = &root;
    const char* p = relativePath.begin();
    const char* end = relativePath.end();
    for (;;) {
        const char* slash = static_cast<const char*>(std::memchr(p, '/', size_t(end - p)));
        const char* stop = slash ? slash : end;
        std::string_view name(p, size_t(stop - p));
        if (slash && name.empty()) {
            if (create)
                throw std::runtime_error("empty directory component");
            return nullptr;
        }
        auto it = node->children.find(name);
        if (it == node->children.end()) {
            if (!create)
                return nullptr;
            auto child = std::make_unique<WatchNode>();
            child->parent = node;
            child->name = std::string(name);
            child->path = std::string(relativePath.begin(), stop);
            WatchNode* made = child.get();
            it = node->children.emplace(child->name, std::move(child)).first;
            if (unindexed) {
                unindexed->push_back(made);
            } else {
                NodeShard& shard = nodeShard(made->path);
                std::unique_lock<std::shared_mutex> writing(shard.lock);
                shard.nodes.emplace(made->path, made);
                made->indexed = true;
            }
        }
        node = it->second.get();
        if (!slash)
            return node;
        p = slash + 1;
    }
}

bool MountPoint::markChanged(ky::StringRange relativePath)
{
    ky::CriticalSectionLock guard(lock);
    ky::StringRange rel = relativePath;
    if (!rel.empty() && rel[0] == '/')
        rel = ky::StringRange(rel.begin() + 1, rel.end());
    std::string key = ky::toLower(rel);
    WatchNode* node = findNode(key, false);
    if (!node)
        return false;
    for (WatchNode* n = node; n && !n->changed; n = n->parent)
        n->changed = true;
    owner.resetSettleTime();
    return true;
}

void MountPoint::markAll(WatchNode& node)
{
    node.changed = true;
    for (auto& [name, child] : node.children)
        markAll(*child);
}

bool MountPoint::rootMarked()
{
    ky::CriticalSectionLock guard(lock);
    return root.changed;
}

void MountPoint::fire()
{
    ky::CriticalSectionLock guard(lock);
    fireNode(root);
}

void MountPoint::fireNode(WatchNode& node)
{
    if (!node.changed)
        return;
    node.changed = false;
    node.watchers.notify();
    for (auto it = node.children.begin(); it != node.children.end();) {
        WatchNode& child = *it->second;
        fireNode(child);
        if (child.children.empty()) {
            // Judged empty and taken out of the index under its shard, so no
            // registration lands in a node about to go; one that comes later
            // makes a new node.
            NodeShard& shard = nodeShard(child.path);
            std::unique_lock<std::shared_mutex> writing(shard.lock);
            if (child.indexed && child.watchers.isEmpty()) {
                shard.nodes.erase(child.path);
                writing.unlock();
                it = node.children.erase(it);
                continue;
            }
        }
        ++it;
    }
}

void MountPoint::saveWatchers(std::vector<std::pair<std::string, std::unique_ptr<ChangeWatcherList>>>& out)
{
    ky::CriticalSectionLock guard(lock);
    walkSaved(root, mountPath, out);
}

void MountPoint::walkSaved(WatchNode& node, const std::string& path,
                           std::vector<std::pair<std::string, std::unique_ptr<ChangeWatcherList>>>& out)
{
    if (!node.watchers.isEmpty())
        out.emplace_back(path, std::make_unique<ChangeWatcherList>(node.watchers.sharedData()));
    for (auto& [name, child] : node.children)
        walkSaved(*child, ky::joinPath(path, name, 0), out);
}

void MountPoint::restoreWatchers(ky::StringRange relativePath, ky::Ref<ChangeWatcherListData> data)
{
    ky::CriticalSectionLock guard(lock);
    if (inotifyFd < 0)
        return;
    WatchNode* node = nullptr;
    try {
        node = findNode(ky::toLower(relativePath), true);
    } catch (const std::runtime_error&) {
        return;
    }
    node->watchers.share(std::move(data));
}

std::function<void()> MountPoint::completion()
{
    ky::CriticalSectionLock guard(lock);
    if (inotifyFd < 0)
        return {};
    return completionCallback.wrap();
}

void MountPoint::startMonitoring()
{
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        ky::LogPrinter line(ky::LOG_Error);
        line.stream() << "inotify_init1() for ";
        writeQuoted(line.stream(), nativeDir);
        line.stream() << " failed, not monitoring for changes";
        return;
    }
    int wd = ::inotify_add_watch(fd, nativeDir.c_str(), kWatchMask);
    if (wd < 0) {
        ::close(fd);
        ky::LogPrinter line(ky::LOG_Error);
        line.stream() << "inotify_add_watch(";
        writeQuoted(line.stream(), nativeDir);
        line.stream() << ") failed, not monitoring for changes";
        return;
    }
    inotifyFd = fd;
    watching.store(true, std::memory_order_release);
    watchDirs[wd] = "";
    changeBuffer.reset(new char[kChangeBufferBytes]());
    addWatchTree("", false);
    PosixFilesystem* fs = &owner;
    uint64_t mountId = id;
    completionCallback.assign([fs, mountId]() { fs->runMountCompletion(mountId); });
}

void MountPoint::stopMonitoring()
{
    completionCallback.cancel();
    if (inotifyFd >= 0)
        ::close(inotifyFd);
    inotifyFd = -1;
    watching.store(false, std::memory_order_release);
    watchDirs.clear();
    dropListings();
    changeBuffer.reset();
}

void MountPoint::addWatchTree(const std::string& relativeDir, bool markFound)
{
    std::string dirPath = relativeDir.empty() ? nativeDir : nativeDir + relativeDir;
    DIR* d = ::opendir(dirPath.c_str());
    if (!d)
        return;
    std::vector<std::string> subdirs;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string rel = relativeDir.empty() ? name : relativeDir + "/" + name;
        // Whatever was made in a new directory before its watch existed.
        if (markFound)
            markChanged(rel);
        if (isRealDirectory(nativeDir + rel, e->d_type))
            subdirs.push_back(rel);
    }
    ::closedir(d);
    for (const std::string& rel : subdirs) {
        int wd = ::inotify_add_watch(inotifyFd, (nativeDir + rel).c_str(), kWatchMask | IN_DONT_FOLLOW);
        if (wd < 0) {
            if (watchesComplete) {
                int err = errno;
                ky::LogPrinter line(ky::LOG_Error);
                line.stream() << "inotify_add_watch(";
                writeQuoted(line.stream(), nativeDir + rel);
                line.stream() << ") failed with err=" << err << "; changes below it are not reported";
            }
            watchesComplete = false;
            dropListings();
            continue;
        }
        watchDirs[wd] = rel;
        addWatchTree(rel, markFound);
    }
}

void MountPoint::readChanges()
{
    while (inotifyFd >= 0) {
        ssize_t n = ::read(inotifyFd, changeBuffer.get(), kChangeBufferBytes);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN)
                return;
            ky::LogPrinter line(ky::LOG_Error);
            line.stream() << "read(";
            writeQuoted(line.stream(), nativeDir);
            line.stream() << ") of changes failed with err=0x" << ky::format("%08x", unsigned(errno));
            stopMonitoring();
            return;
        }
        if (n == 0)
            return;
        size_t size = size_t(n);
        size_t offset = 0;
        while (offset < size) {
            if (size - offset < sizeof(inotify_event)) {
                KY_LOG(Error) << "FILE_NOTIFY_INFORMATION struct came up short.";
                break;
            }
            inotify_event ev;
            std::memcpy(&ev, changeBuffer.get() + offset, sizeof ev);
            if (ev.len > size - offset - sizeof ev) {
                KY_LOG(Error) << "FILE_NOTIFY_INFORMATION struct came up short.";
                break;
            }
            const char* namePtr = changeBuffer.get() + offset + sizeof ev;
            std::string name(namePtr, strnlen(namePtr, ev.len));
            offset += sizeof ev + ev.len;
            handleEvent(ev.wd, ev.mask, name);
            if (inotifyFd < 0)
                return;
        }
    }
}

void MountPoint::handleEvent(int wd, uint32_t mask, const std::string& name)
{
    if (mask & IN_Q_OVERFLOW) {
        // The kernel dropped events: any watched file may have changed, so
        // every watcher hears of it, and directories made meanwhile get
        // their watches now.
        KY_LOG(Error) << "FILE_NOTIFY_INFORMATION struct came up short.";
        dropListings();
        markAll(root);
        owner.resetSettleTime();
        addWatchTree("", false);
        return;
    }
    if (mask & IN_IGNORED) {
        watchDirs.erase(wd);
        return;
    }
    auto dir = watchDirs.find(wd);
    if (dir == watchDirs.end() || name.empty())
        return;
    std::string rel = dir->second.empty() ? name : dir->second + "/" + name;
    if (mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) {
        invalidateListings(dir->second.empty() ? nativeDir : nativeDir + dir->second + "/", false);
        if (mask & IN_ISDIR)
            invalidateListings(nativeDir + rel + "/", true);
    }
    bool have = markChanged(rel);
    {
        ky::LogPrinter line(ky::LOG_Info);
        line.stream() << "change: Mount=";
        writeQuoted(line.stream(), nativeDir);
        line.stream() << ", Action=" << actionCode(mask) << ", Filename=";
        writeQuoted(line.stream(), rel);
        line.stream() << ", " << (have ? "have" : "no") << " node";
    }
    if ((mask & IN_ISDIR) && (mask & (IN_CREATE | IN_MOVED_TO))) {
        int newWd = ::inotify_add_watch(inotifyFd, (nativeDir + rel).c_str(), kWatchMask | IN_DONT_FOLLOW);
        if (newWd >= 0) {
            watchDirs[newWd] = rel;
            addWatchTree(rel, true);
        } else {
            watchesComplete = false;
            dropListings();
        }
    }
}

}  // namespace vorl
