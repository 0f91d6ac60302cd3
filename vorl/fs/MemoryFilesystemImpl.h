// vorl::MemoryFilesystemImpl: the memory filesystem over any other one (the
// platform lays it over its PosixFilesystem). Any thread may call it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ky/Ref.h"
#include "vorl/fs/MemoryFilesystem.h"

namespace vorl {

class MemoryFilesystemImpl : public MemoryFilesystem {
public:
    // The most a zip mount may claim in total, uncompressed. Archives that
    // declare more are refused whole; entries that inflate to more than they
    // declare are dropped.
    static constexpr int64_t kMaxZipMountBytes = int64_t(1) << 30;

    // Keys are lower-case virtual paths; a directory's ends with "/". Never
    // changed once stored: open memory files share them without a lock.
    struct Entry {
        std::string data;  // empty for directories and suppressions
        bool isDirectory = false;
        bool suppressed = false;
        int64_t modificationTime = 0;  // seconds since 1970-01-01 00:00 UTC
        std::string name;
    };

    explicit MemoryFilesystemImpl(ky::Ref<Filesystem> underlying);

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
    MemoryFilesystem* asMemoryFilesystem() override { return this; }
    void redirect(const std::string& target, const std::string& path) override;
    std::string normalizePath(const std::string& path) override;
    void clearRedirects() override;
    bool notifyChanged(const std::string& path) override;

    void mountMemoryFile(ky::StringRange path, const void* data, size_t size) override;
    bool mountZip(ky::StringRange zipPath, ky::StringRange mountDirectory) override;
    void suppressFile(ky::StringRange path) override;
    bool unmountMemoryFile(ky::StringRange path) override;
    std::optional<Placement> memoryPlacement(ky::StringRange path) override;
    void unmountAllMemoryFiles() override;
    bool hasMemoryFiles() override;
    Filesystem* underlyingFilesystem() override { return underlying.get(); }

protected:
    ~MemoryFilesystemImpl() override = default;

private:
    struct KeyLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    using EntryMap = std::map<std::string, std::shared_ptr<const Entry>, KeyLess>;

    // The key a placement is stored under: backslashes become "/" and letters
    // lower case, as a lookup's normalisation does, so that what is placed
    // can be found (a zip entry named "sub\a.txt" opens as "sub/a.txt").
    static std::string placementKey(ky::StringRange path);
    std::shared_ptr<const Entry> lookup(ky::StringRange path);
    void place(ky::StringRange path, const void* data, size_t size, bool suppress);
    void createParentDirectoriesForPath(const std::string& key);
    // listPaths hands the directory key underneath, list the path as given.
    bool listEntries(ky::StringRange path, std::vector<DirEntry>& out, int recursive, bool underlyingGetsKey);

    ky::Ref<Filesystem> underlying;
    std::mutex mutex;  // guards entries; never taken twice
    EntryMap entries;
};

}  // namespace vorl
