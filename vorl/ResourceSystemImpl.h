// vorl::ResourceSystemImpl: the resource registry each game owns, over the
// platform's filesystem (a counted reference) and the game's loader pool, on
// which resource loads run. The game destroys it after the renderer and before
// the loader pool, so no load outlives the pool.
#pragma once

#include "ky/Ref.h"

namespace ky {
class TaskQueue;
}

namespace vorl {

class Filesystem;

class ResourceSystemImpl {
public:
    ResourceSystemImpl(ky::RefNoCount<Filesystem> filesystem, ky::TaskQueue& loaderPool);
    ~ResourceSystemImpl();
    ResourceSystemImpl(const ResourceSystemImpl&) = delete;
    ResourceSystemImpl& operator=(const ResourceSystemImpl&) = delete;

    Filesystem& filesystem() { return *fs; }
    ky::TaskQueue& loaderPool() { return *loaders; }

private:
    ky::Ref<Filesystem> fs;
    ky::TaskQueue* loaders;
};

}  // namespace vorl
