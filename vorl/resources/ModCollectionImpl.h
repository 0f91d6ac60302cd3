// The bundle-based mod collections behind vorl/ModCollection.h.
#pragma once

#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "trelproto/records/ModFileData.h"
#include "vorl/fs/MemoryFilesystem.h"
#include "vorl/resources/ModCollection.h"

namespace modutil {

class LoadedRemoteModCollectionImpl : public LoadedRemoteModCollection {
public:
    // mods[i] describes packages[i].
    LoadedRemoteModCollectionImpl(ModInfos mods, ModPackages packages);

    ModInfos getModInfos() const override { return mods; }
    ky::Json toJson() const override;
    const ModPackages& getPackages() const override { return *packages; }
    std::shared_ptr<MountedRemoteModCollection> mountToFilesystem(ky::Ref<vorl::MemoryFilesystem> fs) const override;

private:
    ModInfos mods;
    // Shared with the collections mounted from this one: a bundle may be large.
    std::shared_ptr<const ModPackages> packages;
};

class MountedRemoteModCollectionImpl : public MountedRemoteModCollection {
public:
    MountedRemoteModCollectionImpl(ModInfos mods, std::shared_ptr<const ModPackages> packages,
                                   ky::Ref<vorl::MemoryFilesystem> filesystem);
    ~MountedRemoteModCollectionImpl() override;

    ModInfos getModInfos() const override { return mods; }
    ky::Json toJson() const override;
    const ModPackages& getPackages() const override { return *packages; }
    ky::Ref<vorl::MemoryFilesystem> getFilesystem() const override { return filesystem; }
    void unmount() override;

private:
    friend class LoadedRemoteModCollectionImpl;

    // Lower-case paths, as the memory filesystem keys them.
    using PathSet = std::set<std::string>;

    ModInfos mods;
    std::shared_ptr<const ModPackages> packages;
    ky::Ref<vorl::MemoryFilesystem> filesystem;
    std::mutex mutex;  // guards mounted, placed and shadowed
    bool mounted = false;
    PathSet placed;  // every path this mount placed a file or suppression at
    // What memory held at a placed path before this mount covered it (a file
    // or suppression someone else placed), put back when it unmounts.
    std::map<std::string, vorl::MemoryFilesystem::Placement> shadowed;
};

ky::Json modInfosToJson(const ModInfos& mods);

}  // namespace modutil
