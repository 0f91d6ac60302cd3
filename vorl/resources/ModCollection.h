// Mod collections: the mods a game runs, as read from a mod file bundle
// (trelproto/ModFileData.h) and as mounted into a memory filesystem.
//
//   auto loaded = modutil::loadRemoteModCollection(bundle, "server");  // null: refused, logged
//   auto mounted = loaded->mountToFilesystem(fs);                      // mod files now read in place of stock ones
//   ...
//   mounted->unmount();                                                // before mounting the next upload
//
// Mount order: where two packages hold the same path, the first package
// wins; within a package a later entry replaces an earlier one. A
// suppression entry hides the file of its path, stock files included.
//
// A bundle is a peer's input: loading refuses one that is over the limits of
// vorl/ModBundle.h or whose "/modinfo.json" is not JSON (logged, null), and
// leaves out entries whose paths a mod may not touch (logged), so that what a
// collection lists is what it mounts and what it hands on to other peers.
//
// Unmounting removes exactly the memory files and suppressions the
// collection placed; memory files that other code placed at other paths
// (server scripts, zip mounts) stay. A path that other code placed after the
// mod, at a path the mod also holds, goes with the mod.
//
// Threads: loaded collections are immutable and may be shared. A mounted
// collection guards its mounted state with its own mutex; mount on one
// thread at a time (the server holds its own lock around it). Lock order: a
// mounted collection's mutex, then the memory filesystem's.
#pragma once

#include <memory>
#include <vector>

#include "ky/Json.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "vorl/resources/ModInfo.h"

struct ModFileData;
struct ModFileDataPackage;
namespace vorl {
class MemoryFilesystem;
}

namespace modutil {

using ModInfos = std::vector<std::shared_ptr<const ModInfo>>;
using ModPackages = std::vector<ModFileDataPackage>;

class ModCollection {
public:
    virtual ~ModCollection() = default;
    virtual ModInfos getModInfos() const = 0;
    // One object per mod, in collection order: "identifier", "context",
    // "display_name", "author", "description", "version", "signature" and the
    // array "dependencies".
    virtual ky::Json toJson() const = 0;
};

class RemoteModCollection : public ModCollection {
public:
    // The packages, in mount priority order; element i is described by
    // getModInfos()[i].
    virtual const ModPackages& getPackages() const = 0;
};

class MountedRemoteModCollection;

class LoadedRemoteModCollection : public RemoteModCollection {
public:
    // Places every file and suppression of the packages in `fs`; each placed
    // path is reported changed, so its watchers fire. Never null. Entries the
    // filesystem refuses (a path that is a memory directory, say) are logged
    // and skipped; a corrupt LZ4 block mounts an empty file.
    virtual std::shared_ptr<MountedRemoteModCollection> mountToFilesystem(ky::Ref<vorl::MemoryFilesystem> fs) const = 0;
};

class MountedRemoteModCollection : public RemoteModCollection {
public:
    virtual ky::Ref<vorl::MemoryFilesystem> getFilesystem() const = 0;
    // Removes what the mount placed; a second call does nothing. The
    // destructor unmounts too.
    virtual void unmount() = 0;
};

class LoadedRemoteModCollectionImpl;

// The packages of the bundle whose description loads with the expected
// context (compared without regard to case), in bundle order; a package
// without "/modinfo.json" stays, with an empty description. Null, logged at
// ERROR, when the bundle is over the limits or a "/modinfo.json" is not JSON.
std::shared_ptr<LoadedRemoteModCollectionImpl> loadRemoteModCollection(const ModFileData& bundle,
                                                                       ky::StringRange expectedContext);

// One package's description: an empty one when the package has no
// "/modinfo.json" (or an empty one), null when it is not an object, lacks a
// required member or names another context (logged). Throws
// std::runtime_error when the file is not JSON.
std::shared_ptr<const ModInfo> loadRemoteModInfo(const ModFileDataPackage& package, ky::StringRange expectedContext);

}  // namespace modutil
