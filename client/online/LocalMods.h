// Local mods: folders of content in the client's virtual filesystem, each
// described by its "modinfo.json". The client keeps two collections: client
// mods, mounted over its own content, and server mods, packed into a mod
// file bundle for the server it plays on.
//
//   auto mods = modutil::LoadedLocalModCollection::load(fs, {"/stock_mods/client/", "/client_mods/"},
//                                                       "/client_mods/mods.json", "client");
//   auto mounted = mods->mountToFilesystem(fs);           // mod files read in place of stock ones
//   auto bundle = mods->makeRemoteModCollection(fs, false);  // packages for the server
//
// Load order: the search paths in order, inside each the mod folders by
// name (a listing's own order differs between machines). The mount order
// comes from the mod list file's "mount_order" array of identifiers; "*"
// stands for every loaded mod it does not name, appended in load order so
// that which mod wins is the same everywhere. Later mods in the mount order
// win over earlier ones, and every mod over stock content.
//
// Packing refuses what a peer would refuse: entry paths a mod may not touch
// (vorl/resources/ModBundle.h: only "/qv/", "/ui/" and "/modinfo.json"; no
// "..", no backslashes), files over 4 GiB, and content beyond the bundle's
// byte and file limits (each logged and left out). Files over 9 bytes are
// LZ4-compressed when asked; a name ending ".hide" is a suppression.
//
// Threads: the main thread (files are read synchronously).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ky/Json.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "vorl/resources/ModCollection.h"
#include "vorl/resources/ModInfo.h"

namespace vorl {
class Filesystem;
}

namespace modutil {

class LoadedRemoteModCollectionImpl;

// The mod in `folder` (a virtual path), or null when it holds no usable mod
// for `expectedContext` (logged, except a mod whose "enabled" is not true).
std::shared_ptr<const ModInfo> loadLocalModInfo(vorl::Filesystem& fs, const std::string& folder,
                                                ky::StringRange expectedContext);

// The mods that were mounted, and the filesystem they went into.
class MountedLocalModCollection : public ModCollection {
public:
    MountedLocalModCollection(ModInfos mods, std::vector<std::string> paths, ky::Ref<vorl::Filesystem> fs);
    ModInfos getModInfos() const override { return mods; }
    ky::Json toJson() const override;
    const std::vector<std::string>& getPaths() const { return paths; }
    vorl::Filesystem* getFilesystem() const { return filesystem.get(); }

private:
    ModInfos mods;  // in mount order
    std::vector<std::string> paths;
    ky::Ref<vorl::Filesystem> filesystem;
};

class LoadedLocalModCollection : public ModCollection {
public:
    // Always a collection, possibly empty.
    static std::shared_ptr<LoadedLocalModCollection> load(vorl::Filesystem& fs,
                                                          const std::vector<std::string>& searchPaths,
                                                          const std::string& listPath, ky::StringRange context);

    ModInfos getModInfos() const override { return mods; }
    ky::Json toJson() const override;
    const std::vector<std::string>& getPaths() const { return searchPaths; }
    std::vector<size_t> getMountOrder() const { return mountOrder; }
    void setMountOrder(std::vector<size_t> order) { mountOrder = std::move(order); }

    // Redirects every file of the mods, in mount order, to its place in the
    // content ("<mod>/ui/main.js" serves "/ui/main.js"). Null (logged) when
    // the filesystem refuses mounts.
    std::shared_ptr<MountedLocalModCollection> mountToFilesystem(ky::Ref<vorl::Filesystem> fs) const;
    // One package per mod of the mount order whose folder lists (a mod
    // whose folder does not list is left out with its package).
    std::shared_ptr<LoadedRemoteModCollectionImpl> makeRemoteModCollection(vorl::Filesystem& fs, bool compress) const;

private:
    ModInfos mods;                         // load order
    std::vector<std::string> searchPaths;  // as given
    std::vector<size_t> mountOrder;        // indexes into mods
};

}  // namespace modutil
