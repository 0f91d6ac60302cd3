// vorl::ResourceSystemImpl: the resource registry each game owns, over the
// platform's filesystem (a counted reference) and the game's loader pool, on
// which asynchronous loads and every change callback run. The game destroys
// it after the renderer and before the loader pool, so no load outlives the
// pool; blocks still held by callers must not be used after it is gone.
//
// Lock order (take them only in this order; none is held while a file is
// opened, a format loads or a callback runs):
//   1. the system lock (formats and the path -> block map)
//   2. a block's lock (its state, resource, watcher and pending fetches)
//   3. the locks inside the block's dependents list (vorl/ChangeWatcher.h)
// A fetch's lock is held while its callback runs and is never taken under
// any of the above. A block's change callback takes its anchor lock before
// the block lock; the block's destructor takes the anchor lock alone.
#pragma once

#include "ky/Ref.h"
#include "vorl/resources/ResourceSystem.h"

namespace ky {
class TaskQueue;
}

namespace vorl {

class Filesystem;

class ResourceSystemImpl : public ResourceSystem {
public:
    ResourceSystemImpl(ky::RefNoCount<Filesystem> filesystem, ky::TaskQueue& loaderPool);
    ~ResourceSystemImpl() override;
    ResourceSystemImpl(const ResourceSystemImpl&) = delete;
    ResourceSystemImpl& operator=(const ResourceSystemImpl&) = delete;

    void registerFormat(ky::StringRange extension, ResourceFormat* format) override;
    void unregisterFormat(ky::StringRange extension, ResourceFormat* format) override;
    ky::Ref<ResourceControlBlock> getControlBlock(ky::StringRange path) override;
    void releaseUnused() override;
    void releaseAll() override;

    // The format for the path's extension: the text from the last '.' of the
    // file name (after the last '/'), dot included; a name without a dot, or
    // whose only dot is its first character, has none.
    ResourceFormat* findFormat(ky::StringRange path);

    Filesystem& filesystem();
    ky::TaskQueue& loaderPool();

    // The state blocks share with the system. It outlives the system while
    // blocks are held elsewhere (a queued load, a caller's reference): such a
    // block then finds no format and loads nothing.
    struct Shared;

private:
    ky::Ref<Shared> shared;
};

}  // namespace vorl
