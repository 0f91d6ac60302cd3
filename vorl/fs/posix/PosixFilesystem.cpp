#include "vorl/fs/posix/PosixFilesystem.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>

#include "ky/Hash.h"
#include "ky/Log.h"
#include "ky/NativeFile.h"
#include "ky/Path.h"
#include "ky/StringUtil.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/fs/File.h"
#include "vorl/fs/posix/PosixFile.h"
#include "vorl/fs/posix/PosixMountPoint.h"
#include "vorl/fs/posix/PosixStat.h"

namespace vorl {

namespace {

// The settle rule: notifications wait for this much frame time without a new
// change, so an editor saving in several steps causes one reload.
constexpr float kSettleSeconds = 0.01f;

// Recursive listings stop this deep; real content trees are far shallower.
constexpr int kMaxListDepth = 64;

// Backslashes to "/" and ASCII lower case, in one pass.
std::string normalizeWithoutRedirect(ky::StringRange path)
{
    std::string out(path.begin(), path.end());
    for (char& c : out) {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return out;
}

std::string asDirectoryKey(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Mounts acquired for one call, released when it ends however it ends.
class HeldMounts {
public:
    explicit HeldMounts(std::vector<MountPoint*> mounts) : mounts(std::move(mounts)) {}
    ~HeldMounts()
    {
        for (MountPoint* m : mounts)
            m->release();
    }
    HeldMounts(const HeldMounts&) = delete;
    HeldMounts& operator=(const HeldMounts&) = delete;

    const std::vector<MountPoint*> mounts;
};

}  // namespace

size_t PosixFilesystem::FnvHash::operator()(const std::string& s) const
{
    return size_t(ky::fnv1a64(s.data(), s.size()));
}

PosixFilesystem::PosixFilesystem(bool monitoring) : monitoring(monitoring) {}

PosixFilesystem::~PosixFilesystem() { unmountAll(); }

MountPoint* PosixFilesystem::firstMount()
{
    return mounts.empty() ? nullptr : mounts.nextItem()->item();
}

MountPoint* PosixFilesystem::nextMount(MountPoint* m)
{
    return m->nextItem() == &mounts ? nullptr : m->nextItem()->item();
}

bool PosixFilesystem::isOldest(MountPoint* m) { return m->nextItem() == &mounts; }

std::vector<MountPoint*> PosixFilesystem::acquireMatching(const std::string& normalized, bool* oldestLast)
{
    std::shared_lock<std::shared_mutex> guard(mountLock);
    return acquireMatchingLocked(normalized, oldestLast);
}

std::vector<MountPoint*> PosixFilesystem::acquireNormalized(ky::StringRange path, std::string& normalized,
                                                            bool* oldestLast)
{
    normalized = normalizeWithoutRedirect(path);
    std::shared_lock<std::shared_mutex> guard(mountLock);
    if (!redirects.empty()) {
        auto it = redirects.find(normalized);
        if (it != redirects.end())
            normalized = it->second;
    }
    return acquireMatchingLocked(normalized, oldestLast);
}

std::vector<MountPoint*> PosixFilesystem::acquireMatchingLocked(const std::string& normalized, bool* oldestLast)
{
    std::vector<MountPoint*> found;
    try {
        for (MountPoint* m = firstMount(); m; m = nextMount(m)) {
            if (m->matches(normalized)) {
                found.push_back(m);
                m->acquire();
            }
        }
    } catch (...) {
        // Only an allocation fails here; whatever was acquired is let go.
        for (MountPoint* m : found)
            m->release();
        throw;
    }
    if (oldestLast)
        *oldestLast = !found.empty() && isOldest(found.back());
    return found;
}

void PosixFilesystem::mount(ky::StringRange systemPath, ky::StringRange mountPoint, bool watch)
{
    {
        std::unique_lock<std::shared_mutex> guard(mountLock);
        if (mountingLocked) {
            KY_LOG(Error) << "PosixFilesystem::mount: Mounting is locked; unable to mount " << systemPath
                          << " at mount path " << mountPoint;
            return;
        }
    }
    std::string native = systemPath.toString();
    if (native.empty() || native[0] != '/')
        throw std::runtime_error("system_path must be absolute");
    if (native.back() != '/')
        native += '/';
    std::string virtualDir = mountPoint.toString();
    if (virtualDir.empty() || virtualDir[0] != '/')
        throw std::runtime_error("mount_point must be absolute");
    if (virtualDir.back() != '/')
        virtualDir += '/';
    KY_LOG(Info) << "Mounting " << native << " as " << virtualDir;

    uint64_t id;
    {
        std::unique_lock<std::shared_mutex> guard(mountLock);
        id = nextMountId++;
    }
    auto* m = new MountPoint(*this, native, virtualDir, id, watch && monitoring);
    std::unique_lock<std::shared_mutex> guard(mountLock);
    m->insertBefore(mounts.nextItem());
}

void PosixFilesystem::lockMounting()
{
    std::unique_lock<std::shared_mutex> guard(mountLock);
    mountingLocked = true;
}

bool PosixFilesystem::isMountingLocked()
{
    std::shared_lock<std::shared_mutex> guard(mountLock);
    return mountingLocked;
}

void PosixFilesystem::resetMounts()
{
    {
        std::unique_lock<std::shared_mutex> guard(mountLock);
        mountingLocked = false;
    }
    unmountAll();
}

void PosixFilesystem::unmountAll()
{
    for (;;) {
        MountPoint* m;
        {
            std::unique_lock<std::shared_mutex> guard(mountLock);
            m = firstMount();
            if (!m)
                return;
            m->unlink();
        }
        // Outside the lock: stopping a monitor must not wait under it. A call
        // still using the mount frees it when it lets go.
        m->release();
    }
}

std::string PosixFilesystem::nativePathImpl(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher, bool first)
{
    if (path.empty() || path[0] != '/')
        throw std::runtime_error("path must start with a slash");
    std::string normalized;
    bool oldestLast = false;
    HeldMounts held(acquireNormalized(path, normalized, &oldestLast));
    for (size_t i = 0; i < held.mounts.size(); ++i) {
        std::string native = held.mounts[i]->resolve(normalized, watcher);
        if (first || (oldestLast && i + 1 == held.mounts.size()) || ky::fileExists(native))
            return native;
    }
    throw std::runtime_error("path not mounted");
}

std::string PosixFilesystem::nativePath(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher)
{
    return nativePathImpl(path, watcher, false);
}

std::string PosixFilesystem::firstNativePath(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher)
{
    return nativePathImpl(path, watcher, true);
}

bool PosixFilesystem::exists(ky::StringRange path)
{
    {
        std::shared_lock<std::shared_mutex> guard(mountLock);
        std::string lower = ky::toLower(path);
        auto it = orderedRedirects.lower_bound(lower);
        if (it != orderedRedirects.end()) {
            // A redirected file below a directory makes the directory exist.
            if (it->first == lower || (!lower.empty() && lower.back() == '/' && startsWith(it->first, lower)))
                return true;
        }
    }
    std::string normalized = normalizePath(path.toString());
    return ky::fileExists(nativePath(normalized, nullptr));
}

int64_t PosixFilesystem::modificationTime(ky::StringRange path)
{
    DirEntry entry;
    if (!statEntry(nativePath(path, nullptr), entry))
        return -1;
    return entry.modificationTime;
}

int64_t PosixFilesystem::fileSize(ky::StringRange path)
{
    DirEntry entry;
    if (!statEntry(nativePath(path, nullptr), entry))
        return -1;
    return entry.size;
}

bool PosixFilesystem::isDirectory(ky::StringRange path)
{
    // As a directory key, so that /qv finds the mount made at /qv/.
    std::string key = asDirectoryKey(normalizePath(path.toString()));
    HeldMounts held(acquireMatching(key));
    for (MountPoint* m : held.mounts) {
        DirEntry entry;
        if (statEntry(m->resolve(key, nullptr), entry) && entry.kind == DirEntry::Directory)
            return true;
    }
    return false;
}

std::unique_ptr<File> PosixFilesystem::open(ky::StringRange path, ky::RefNoCount<ChangeWatcher> watcher)
{
    if (path.empty() || path[0] != '/')
        throw std::runtime_error("path must start with a slash");
    if (path[path.size() - 1] == '/')
        throw std::runtime_error("path must not end with a slash");
    std::string normalized;
    HeldMounts held(acquireNormalized(path, normalized));
    if (held.mounts.size() == 1) {
        // One candidate. A file spelled on disk as asked (lower case) is
        // what resolving the name would find, since an all-lower-case name
        // wins over names differing only in case: it is opened at once,
        // without a listing. Other spellings are resolved.
        MountPoint& m = *held.mounts[0];
        std::string clean = m.prepareOpen(normalized, watcher);
        if (!clean.empty()) {
            if (auto file = PosixFile::open(m.nativeDir + clean))
                return file;
        }
        if (auto file = PosixFile::open(m.resolveForOpen(normalized)))
            return file;
        if (m.readQueuedChanges())
            return PosixFile::open(m.resolve(normalized, nullptr, false));
        return nullptr;
    }
    // Every candidate resolves first, so that a path climbing above any of
    // their mount points is refused whichever mount holds the file. Names
    // come from cached listings without reading the queued changes first
    // (one system call per open, nearly always finding nothing).
    std::vector<std::string> natives;
    natives.reserve(held.mounts.size());
    for (MountPoint* m : held.mounts)
        natives.push_back(m->resolve(normalized, nullptr, false));
    for (size_t i = 0; i < held.mounts.size(); ++i) {
        // Registered on every mount tried, so that a file found in an older
        // mount is also reloaded when a newer mount gains it.
        MountPoint& m = *held.mounts[i];
        m.registerWatcher(normalized, watcher);
        if (auto file = PosixFile::open(natives[i]))
            return file;
        // A cached spelling the disk no longer has (renamed, or renamed to
        // another case): once the queued changes are read, the mount may
        // know the name the file has now.
        if (m.readQueuedChanges()) {
            if (auto file = PosixFile::open(m.resolve(normalized, nullptr, false)))
                return file;
        }
    }
    return nullptr;
}

void PosixFilesystem::listNative(const std::string& nativeDir, const std::string& dirText, bool recursive,
                                 std::map<std::string, DirEntry>& found, int depth)
{
    DIR* d = ::opendir(nativeDir.c_str());
    if (!d) {
        int err = errno;
        KY_LOG(Error) << "Error reading " << nativeDir << ": " << err;
        return;
    }
    std::vector<std::pair<std::string, std::string>> subdirs;  // native, virtual
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        DirEntry entry;
        entry.path = dirText + "/" + name;
        std::string native = ky::joinNativePath(nativeDir, name);
        if (!statEntry(native, entry))
            continue;  // vanished, or a dangling link
        std::string key = ky::toLower(entry.path);
        if (recursive && entry.kind == DirEntry::Directory) {
            struct stat st;
            // Links are listed but not descended into: one to an ancestor
            // would never end.
            if (::lstat(native.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
                subdirs.emplace_back(native, entry.path);
        }
        found.emplace(std::move(key), std::move(entry));
    }
    ::closedir(d);
    if (depth + 1 >= kMaxListDepth)
        return;
    for (const auto& [native, text] : subdirs)
        listNative(native, text, recursive, found, depth + 1);
}

bool PosixFilesystem::list(ky::StringRange path, std::vector<DirEntry>& entries, int recursive)
{
    std::string dirText = path.toString();
    if (!dirText.empty() && dirText.back() == '/')
        dirText.pop_back();
    // Keyed by lower-cased path: the newest mount's entry wins, whatever
    // case each disk spells the name in.
    std::map<std::string, DirEntry> found;
    std::string key = asDirectoryKey(normalizePath(path.toString()));
    std::vector<std::string> redirected;
    std::vector<MountPoint*> picked;
    {
        // The mounts and the redirects as of one moment.
        std::shared_lock<std::shared_mutex> guard(mountLock);
        std::string prefix = ky::toLower(dirText + "/");
        for (auto it = orderedRedirects.lower_bound(prefix); it != orderedRedirects.end(); ++it) {
            if (!startsWith(it->first, prefix))
                break;
            redirected.push_back(it->first);
        }
        picked = acquireMatchingLocked(key);
    }
    HeldMounts held(std::move(picked));
    for (MountPoint* m : held.mounts)
        listNative(m->resolve(key, nullptr), dirText, recursive == 1, found, 0);
    // After the mounts: a file on disk wins over a redirect of the same name.
    for (std::string& name : redirected) {
        DirEntry entry;
        entry.path = name;
        found.emplace(std::move(name), std::move(entry));
    }
    entries.clear();
    entries.reserve(found.size());
    for (auto& [key, entry] : found)
        entries.push_back(std::move(entry));
    return true;
}

bool PosixFilesystem::listPaths(ky::StringRange path, std::vector<std::string>& paths, int recursive)
{
    std::vector<DirEntry> entries;
    bool ok = list(path, entries, recursive);
    paths.clear();
    for (DirEntry& e : entries)
        paths.push_back(std::move(e.path));
    return ok;
}

void PosixFilesystem::runMountCompletion(uint64_t mountId)
{
    std::shared_lock<std::shared_mutex> guard(mountLock);
    // Looked up by id: a mount taken out meanwhile is simply not found.
    for (MountPoint* m = firstMount(); m; m = nextMount(m)) {
        if (m->id == mountId) {
            ky::CriticalSectionLock mountGuard(m->lock);
            m->readChanges();
            return;
        }
    }
}

void PosixFilesystem::resetSettleTime()
{
    std::lock_guard<std::mutex> guard(settleLock);
    settleTime = 0;
}

void PosixFilesystem::update(float seconds)
{
    {
        std::shared_lock<std::shared_mutex> guard(mountLock);
        for (MountPoint* m = firstMount(); m; m = nextMount(m)) {
            if (auto completion = m->completion())
                queue.enqueue(std::move(completion));
        }
    }
    queue.run();

    bool marked = false;
    {
        std::shared_lock<std::shared_mutex> guard(mountLock);
        for (MountPoint* m = firstMount(); m && !marked; m = nextMount(m))
            marked = m->rootMarked();
    }
    if (!marked)
        return;
    bool settled;
    {
        std::lock_guard<std::mutex> guard(settleLock);
        settleTime += seconds;
        settled = settleTime >= kSettleSeconds;
    }
    if (!settled)
        return;
    std::shared_lock<std::shared_mutex> guard(mountLock);
    for (MountPoint* m = firstMount(); m; m = nextMount(m))
        m->fire();
}

void PosixFilesystem::saveWatchers()
{
    std::unique_lock<std::shared_mutex> guard(mountLock);
    savedWatchers.clear();
    for (MountPoint* m = firstMount(); m; m = nextMount(m))
        m->saveWatchers(savedWatchers);
}

void PosixFilesystem::restoreWatchers()
{
    std::unique_lock<std::shared_mutex> guard(mountLock);
    for (auto& [path, list] : savedWatchers) {
        for (MountPoint* m = firstMount(); m; m = nextMount(m)) {
            if (ky::StringRange(path).startsWithNoCase(m->mountPath)) {
                m->restoreWatchers(ky::StringRange(path.data() + m->mountPath.size(), path.data() + path.size()),
                                   list->sharedData());
                break;
            }
        }
    }
    savedWatchers.clear();
}

void PosixFilesystem::redirect(const std::string& target, const std::string& path)
{
    std::string to = normalizeWithoutRedirect(target);
    std::string from = normalizeWithoutRedirect(path);
    {
        std::unique_lock<std::shared_mutex> guard(mountLock);
        redirects[from] = to;
        orderedRedirects[from] = to;
    }
    notifyChanged(from);
}

std::string PosixFilesystem::normalizePath(const std::string& path)
{
    std::string normalized = normalizeWithoutRedirect(path);
    std::shared_lock<std::shared_mutex> guard(mountLock);
    auto it = redirects.find(normalized);
    return it == redirects.end() ? normalized : it->second;
}

void PosixFilesystem::clearRedirects()
{
    std::unique_lock<std::shared_mutex> guard(mountLock);
    redirects.clear();
    orderedRedirects.clear();
}

bool PosixFilesystem::notifyChanged(const std::string& path)
{
    auto markInNewestMount = [this](const std::string& p) {
        std::shared_lock<std::shared_mutex> guard(mountLock);
        for (MountPoint* m = firstMount(); m; m = nextMount(m)) {
            if (m->matches(p)) {
                m->markChanged(ky::StringRange(p.data() + m->mountPath.size(), p.data() + p.size()));
                return true;
            }
        }
        return false;
    };
    if (markInNewestMount(path))
        return true;
    // One retry with the normalized form; never more, so that redirects that
    // point at each other cannot loop.
    std::string normalized = normalizePath(path);
    if (normalized != path)
        markInNewestMount(normalized);
    return false;
}

}  // namespace vorl
