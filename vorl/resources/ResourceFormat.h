// vorl::ResourceFormat: the loader of one kind of file, registered with the
// resource system for a file extension (".vexa", ".png").
//
// load runs on whichever thread fetches first (often the loader pool), with no
// resource-system lock held, so it may fetch other paths itself. It may throw
// on malformed content: the system logs the error and the fetch fails.
#pragma once

#include "ky/Ref.h"
#include "ky/StringRange.h"

namespace vorl {

class ChangeWatcher;
class File;
class Filesystem;
class Resource;

class ResourceFormat {
public:
    virtual ~ResourceFormat() = default;
    // Reads the open file (the caller closes it afterwards). `watcher` is the
    // control block's own: a format that reads further files for the asset
    // (its ".settings" file) opens them with it too, so that a change to any
    // of them reloads the asset. `filesystem` is the system's reference.
    // Null means the file held nothing usable.
    virtual ky::Ref<Resource> load(File& file, ky::StringRange path, ChangeWatcher* watcher,
                                   ky::Ref<Filesystem>* filesystem) = 0;
};

}  // namespace vorl
