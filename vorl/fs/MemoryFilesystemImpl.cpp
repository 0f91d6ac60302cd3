/*
 * Lays a sorted map of memory entries over an underlying filesystem: lookups, opens and listings
 * try the map first and fall through to the layer below. A mutex guards the map, and each entry is
 * shared and replaced whole rather than edited, so files already open keep their bytes. Files are
 * keyed by lower-case path and directories by the same with a trailing "/", so a directory is
 * directly followed by whatever lies below it. Placing, removing and listing files all rely on
 * that order. Mount and watcher calls pass straight through.
 */
#include "vorl/fs/MemoryFilesystemImpl.h"

#include <algorithm>
#include <ctime>
#include <set>
#include <stdexcept>

#include "ky/Fatal.h"
#include "ky/StringUtil.h"
#include "vorl/fs/File.h"

namespace vorl {

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool startsWith(const std::string& text, const std::string& prefix)
{
    // A text shorter than the prefix compares unequal, so "/a" does not start with "/a/". Case
    // counts here, so both sides must already be lower-case.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A read cursor over one shared entry. Holding the entry keeps its bytes alive after the path is
// unmounted or replaced, and each open file has its own position.
class MemoryFile : public File {
public:
    explicit MemoryFile(std::shared_ptr<const MemoryFilesystemImpl::Entry> entry) : entry(std::move(entry)) {}

    int64_t read(void* buffer, int64_t length) override
    {
        // Cut to what is left: in a 10-byte file at position 8, a read of 4 returns 2 and the next
        // returns 0. A negative length also reads nothing.
        int64_t n = std::min(length, size() - position);
        if (n <= 0)
            return 0;
        std::copy_n(entry->data.data() + position, size_t(n), static_cast<char*>(buffer));
        position += n;
        return n;
    }
    int64_t tell() override { return position; }
    int64_t seek(int64_t offset, int whence) override
    {
        int64_t target;
        if (whence == 0)
            target = offset;
        else if (whence == 1)
            target = position + offset;
        else if (whence == 2)
            target = size() + offset;
        else
            ky::fatalf("MemoryFile::seek: invalid seek type %d", whence);
        // Out-of-range targets are clamped, not refused, which keeps size() - position from going
        // negative in read. With 10 bytes, whence 2 and offset -3 gives 7, while offset 5 gives
        // 10.
        position = std::clamp<int64_t>(target, 0, size());
        return position;
    }
    int64_t size() override { return int64_t(entry->data.size()); }
    int64_t modificationTime() override { return entry->modificationTime; }
    std::string name() override { return entry->name; }

private:
    std::shared_ptr<const MemoryFilesystemImpl::Entry> entry;
    int64_t position = 0;
};

}  // namespace

// Orders keys byte by byte, ignoring ASCII case, with a shorter key before any longer one it
// begins. That puts "/a/" ahead of "/a/b.txt" and keeps all keys sharing a prefix next to each
// other, which listEntries and unmountMemoryFile depend on.
bool MemoryFilesystemImpl::KeyLess::operator()(const std::string& a, const std::string& b) const
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so bytes above 127 sort after ASCII whether or not the platform's
        // char is signed.
        unsigned char x = static_cast<unsigned char>(lowerAscii(a[i]));
        unsigned char y = static_cast<unsigned char>(lowerAscii(b[i]));
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

MemoryFilesystemImpl::MemoryFilesystemImpl(ky::Ref<Filesystem> underlying) : underlying(std::move(underlying)) {}

// This and the other plain forwards below take no lock and ignore the memory entries: nativePath,
// for one, asks only the layer underneath, even for a path that memory covers.
void MemoryFilesystemImpl::mount(ky::StringRange systemPath, ky::StringRange mountPoint, bool watch)
{
    underlying->mount(systemPath, mountPoint, watch);
}
void MemoryFilesystemImpl::lockMounting() { underlying->lockMounting(); }
bool MemoryFilesystemImpl::isMountingLocked() { return underlying->isMountingLocked(); }
std::string MemoryFilesystemImpl::nativePath(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher)
{
    return underlying->nativePath(path, watcher);
}
std::string MemoryFilesystemImpl::firstNativePath(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher)
{
    return underlying->firstNativePath(path, watcher);
}
void MemoryFilesystemImpl::update(float seconds) { underlying->update(seconds); }
void MemoryFilesystemImpl::resetMounts() { underlying->resetMounts(); }
void MemoryFilesystemImpl::saveWatchers() { underlying->saveWatchers(); }
void MemoryFilesystemImpl::restoreWatchers() { underlying->restoreWatchers(); }
// Memory entries survive this; unmountAllMemoryFiles is what drops them.
void MemoryFilesystemImpl::unmountAll() { underlying->unmountAll(); }
void MemoryFilesystemImpl::redirect(const std::string& target, const std::string& path)
{
    underlying->redirect(target, path);
}
std::string MemoryFilesystemImpl::normalizePath(const std::string& path) { return underlying->normalizePath(path); }
void MemoryFilesystemImpl::clearRedirects() { underlying->clearRedirects(); }
bool MemoryFilesystemImpl::notifyChanged(const std::string& path) { return underlying->notifyChanged(path); }

// Returns a share of the entry, so callers can use it after the mutex is released even if another
// thread unmounts the path. Null means memory has nothing to say and the caller asks the layer
// below; a suppression is returned as an entry, not as null.
std::shared_ptr<const MemoryFilesystemImpl::Entry> MemoryFilesystemImpl::lookup(ky::StringRange path)
{
    std::string key = ky::toLower(underlying->normalizePath(path.toString()));
    std::lock_guard<std::mutex> guard(mutex);
    auto it = entries.find(key);
    return it == entries.end() ? nullptr : it->second;
}

// A suppression answers false here without asking underneath, which is what hides the lower file.
bool MemoryFilesystemImpl::exists(ky::StringRange path)
{
    if (auto e = lookup(path))
        return !e->suppressed;
    return underlying->exists(path);
}

int64_t MemoryFilesystemImpl::modificationTime(ky::StringRange path)
{
    if (auto e = lookup(path))
        return e->modificationTime;
    return underlying->modificationTime(path);
}

int64_t MemoryFilesystemImpl::fileSize(ky::StringRange path)
{
    if (auto e = lookup(path))
        return int64_t(e->data.size());
    return underlying->fileSize(path);
}

bool MemoryFilesystemImpl::isDirectory(ky::StringRange path)
{
    if (auto e = lookup(path))
        return e->isDirectory;
    return underlying->isDirectory(path);
}

std::unique_ptr<File> MemoryFilesystemImpl::open(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher)
{
    if (auto e = lookup(path)) {
        if (e->isDirectory || e->suppressed)
            return nullptr;
        return std::make_unique<MemoryFile>(std::move(e));
    }
    return underlying->open(path, watcher);
}

// Adds the missing directories above key; the caller must hold the mutex. For "/a/b/c.txt" it
// recurses on "/a/b", then "/a", and inserts "/", "/a/" and "/a/b/" in that order. As outer levels
// are settled first, a file standing in the way throws before anything is inserted. A key without
// a slash needs no directory.
void MemoryFilesystemImpl::createParentDirectoriesForPath(const std::string& key)
{
    size_t slash = key.rfind('/');
    if (key.empty() || slash == std::string::npos)
        return;
    std::string parent = key.substr(0, slash);
    std::string dirKey = parent + "/";
    // The parent's key as a file: a directory cannot be made where a file is.
    auto asFile = entries.find(parent);
    if (asFile != entries.end() && !asFile->second->isDirectory && !parent.empty())
        throw std::runtime_error("createParentDirectoriesForPath: attempted to treat an existing file as a directory");
    // An existing directory ends the climb, since its own parents were made before it.
    auto it = entries.find(dirKey);
    if (it == entries.end()) {
        if (!parent.empty())
            createParentDirectoriesForPath(parent);
        auto dir = std::make_shared<Entry>();
        dir->isDirectory = true;
        dir->modificationTime = int64_t(std::time(nullptr));
        entries.emplace(dirKey, std::move(dir));
    } else if (!it->second->isDirectory) {
        throw std::runtime_error("createParentDirectoriesForPath: attempted to treat an existing file as a directory");
    }
}

// Unlike lookup, this does not call normalizePath: only case and backslashes are evened out, so
// removing or querying an entry takes the path as it was given when placed.
std::string MemoryFilesystemImpl::placementKey(ky::StringRange path)
{
    std::string key = ky::toLower(path);
    std::replace(key.begin(), key.end(), '\\', '/');
    return key;
}

// Shared by mountMemoryFile and suppressFile; a suppression is an entry with no data and its flag
// set. All checks on the path use the key, so "\NoMod\x" is refused just like "/nomod/x".
void MemoryFilesystemImpl::place(ky::StringRange path, const void* data, size_t size, bool suppress)
{
    if (!suppress && !data && size > 0)
        throw std::runtime_error("mountMemoryFile: src pointer must be valid for non-zero-sized files");
    std::string key = placementKey(path);
    if (key.empty())
        throw std::runtime_error("mountMemoryFile: file path cannot be empty");
    if (key.back() == '/')
        throw std::runtime_error("mountMemoryFile: file path cannot end in a '/' (reserved for directories)");
    if (startsWith(key, "/nomod/"))
        throw std::runtime_error("mountMemoryFile: file path cannot start with '/nomod/'");

    // Held while telling the filesystem underneath: memory mutex, then its
    // mount lock.
    std::lock_guard<std::mutex> guard(mutex);
    createParentDirectoriesForPath(key);
    auto old = entries.find(key);
    // Directories are keyed with their trailing "/": a file of the same name
    // would hide one.
    if ((old != entries.end() && old->second->isDirectory) || entries.count(key + "/"))
        throw std::runtime_error("mountMemoryFile: attempted to treat an existing directory as a file");
    // A new entry rather than a change to the old one: open files and placements may still be
    // reading the old bytes without the lock.
    auto entry = std::make_shared<Entry>();
    entry->suppressed = suppress;
    entry->modificationTime = int64_t(std::time(nullptr));
    if (!suppress && data && size > 0)
        entry->data.assign(static_cast<const char*>(data), size);
    // Times are whole seconds, so two mounts in the same second would otherwise tie: old 100 and
    // now 100 gives 101.
    if (old != entries.end()) {
        // A replaced file always looks newer to anyone comparing times.
        entry->modificationTime = std::max(entry->modificationTime, old->second->modificationTime + 1);
        old->second = std::move(entry);
    } else {
        entries.emplace(key, std::move(entry));
    }
    // Sent after the map has changed and with the mutex still held, so notifyChanged must not call
    // back into a method that locks it.
    underlying->notifyChanged(path.toString());
}

void MemoryFilesystemImpl::mountMemoryFile(ky::StringRange path, const void* data, size_t size)
{
    place(path, data, size, false);
}

void MemoryFilesystemImpl::suppressFile(ky::StringRange path) { place(path, nullptr, 0, true); }

std::optional<MemoryFilesystem::Placement> MemoryFilesystemImpl::memoryPlacement(ky::StringRange path)
{
    std::string key = placementKey(path);
    std::lock_guard<std::mutex> guard(mutex);
    auto it = entries.find(key);
    if (key.empty() || key.back() == '/' || it == entries.end() || it->second->isDirectory)
        return std::nullopt;
    Placement p;
    p.suppressed = it->second->suppressed;
    // Points at the data but shares ownership of the whole entry, so nothing is copied and the
    // bytes outlive a later unmount.
    if (!p.suppressed)
        p.bytes = std::shared_ptr<const std::string>(it->second, &it->second->data);
    return p;
}

// Lifting a suppression also returns true; a directory key returns false, as directories go only
// when their last file does.
bool MemoryFilesystemImpl::unmountMemoryFile(ky::StringRange path)
{
    std::string key = placementKey(path);
    // Declared before the guard, so it is destroyed after the guard and a large file is not freed
    // under the lock.
    std::shared_ptr<const Entry> dead;  // released after the lock
    std::lock_guard<std::mutex> guard(mutex);
    auto it = entries.find(key);
    if (key.empty() || key.back() == '/' || it == entries.end() || it->second->isDirectory)
        return false;
    dead = std::move(it->second);
    entries.erase(it);
    // Parent directories exist only because some file lies below them: drop
    // each one that no longer has anything below it, innermost first.
    for (size_t slash = key.rfind('/'); slash != std::string::npos && slash > 0; slash = key.rfind('/', slash - 1)) {
        std::string dirKey = key.substr(0, slash + 1);
        auto dir = entries.find(dirKey);
        if (dir == entries.end())
            break;
        // One neighbour is enough, as anything below the directory would sort right after it.
        // Unmounting "/a/b/c.txt" while "/a/d.txt" remains drops "/a/b/" and stops at "/a/".
        auto next = std::next(dir);
        if (next != entries.end() && startsWith(next->first, dirKey))
            break;
        entries.erase(dir);
    }
    // The loop stops short of the root, so a lone "/" is removed here; otherwise hasMemoryFiles
    // would stay true with no file left.
    if (entries.size() == 1 && entries.begin()->first == "/")
        entries.clear();
    underlying->notifyChanged(path.toString());
    return true;
}

void MemoryFilesystemImpl::unmountAllMemoryFiles()
{
    // Swapped out under the lock and freed after it is released, because dead is declared before
    // the guard.
    EntryMap dead;
    std::lock_guard<std::mutex> guard(mutex);
    dead.swap(entries);
}

bool MemoryFilesystemImpl::hasMemoryFiles()
{
    std::lock_guard<std::mutex> guard(mutex);
    return !entries.empty();
}

// Merges both layers: memory entries are gathered first under the lock, then entries from
// underneath are added unless memory holds or suppresses the same path. The result is true when
// either layer has the directory. Only recursive == 1 descends into subdirectories on the memory
// side.
bool MemoryFilesystemImpl::listEntries(ky::StringRange path, std::vector<DirEntry>& out, int recursive,
                                       bool underlyingGetsKey)
{
    std::string key = ky::toLower(underlying->normalizePath(path.toString()));
    // The trailing slash selects the directory's key and stops "/mod" from matching "/mods/x".
    if (key.empty() || key.back() != '/')
        key += '/';
    bool found = false;
    std::vector<DirEntry> result;
    std::set<std::string> present;     // lower-case paths already in result
    std::set<std::string> suppressed;  // lower-case paths to leave out
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto it = entries.find(key);
        if (it != entries.end() && it->second->isDirectory) {
            found = true;
            for (++it; it != entries.end() && startsWith(it->first, key); ++it) {
                const std::string& k = it->first;
                const Entry& e = *it->second;
                size_t slash = k.find('/', key.size());
                // Below "/mods/", both "/mods/a.txt" (no further slash) and "/mods/x/" (slash at
                // the end) are direct children; "/mods/x/y.txt" is not.
                bool direct = slash == std::string::npos || slash == k.size() - 1;
                if (recursive != 1 && !direct)
                    continue;
                // Directories lose their trailing slash here, so the path can match the one the
                // lower layer reports for the same directory.
                std::string entryPath = e.isDirectory ? k.substr(0, k.size() - 1) : k;
                if (e.suppressed) {
                    suppressed.insert(entryPath);
                    continue;
                }
                DirEntry d;
                d.path = entryPath;
                d.size = int64_t(e.data.size());
                d.modificationTime = 0;
                d.kind = e.isDirectory ? DirEntry::Directory : DirEntry::File;
                d.readOnly = true;
                present.insert(entryPath);
                result.push_back(std::move(d));
            }
        }
    }
    std::vector<DirEntry> below;
    bool belowExists = false;
    try {
        belowExists = underlying->exists(path);
    } catch (const std::runtime_error&) {
        // Not mounted underneath: the memory entries are all there is.
    }
    // Runs without the mutex. Only the exists call above is guarded: an exception from list
    // reaches the caller and leaves out untouched.
    if (belowExists && underlying->list(underlyingGetsKey ? ky::StringRange(key) : path, below, recursive)) {
        found = true;
        for (DirEntry& d : below) {
            std::string lower = ky::toLower(d.path);
            if (present.count(lower) || suppressed.count(lower))
                continue;
            result.push_back(std::move(d));
        }
    }
    // Replaces whatever out held, so a listing that finds nothing leaves it empty.
    out = std::move(result);
    return found;
}

bool MemoryFilesystemImpl::list(ky::StringRange path, std::vector<DirEntry>& entries, int recursive)
{
    return listEntries(path, entries, recursive, false);
}

// Hands the lower layer the normalized lower-case key, where list passes the path as given.
bool MemoryFilesystemImpl::listPaths(ky::StringRange path, std::vector<std::string>& paths, int recursive)
{
    std::vector<DirEntry> found;
    bool ok = listEntries(path, found, recursive, true);
    paths.clear();
    for (DirEntry& d : found)
        paths.push_back(std::move(d.path));
    return ok;
}

}  // namespace vorl
