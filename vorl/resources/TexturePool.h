// vorl::TexturePool: one renderer texture per content path, kept current.
//
// The first request for a path loads the texture while the caller waits;
// later requests return the same texture at once; when a file behind it
// changes, the pool reloads it in the background and swaps the new texture
// in, while holders of the old one keep it. ".vexa" paths (exact, lower case)
// give the first texture of the packed asset, whose records are then cleared;
// any other path is fetched as a vorl::TextureResource. A path that fails is
// logged once and not retried until its file changes.
//
// Threads: any. The pool's mutex guards the map and every entry's fields but
// is not held across a load: a request for a path that is being loaded waits
// for that one load (so each path loads once), and requests for other paths,
// reloads and fetch completions go on meanwhile. That keeps a one-thread
// loader pool from deadlocking when a task on it asks for a texture while
// another thread loads. Change callbacks and completions run on `threadPool`,
// which must outlive the pool; the destructor cancels them and waits for any
// that is running.
#pragma once

#include <memory>
#include <string>

#include "ky/Ref.h"
#include "vorl/render/Texture.h"

namespace ky {
class TaskQueue;
}

namespace vorl {

class ResourceSystem;
class TextureFactory;

class TexturePool {
public:
    // All borrowed; the texture factory may be null (no textures are made).
    TexturePool(ResourceSystem& resourceSystem, ky::TaskQueue& threadPool, TextureFactory* textureFactory);
    ~TexturePool();
    TexturePool(const TexturePool&) = delete;
    TexturePool& operator=(const TexturePool&) = delete;

    // The path's current texture, or null when it could not be loaded. The
    // reference is the caller's: a reload replaces the pool's own.
    ky::Ref<Texture> getTexture(const std::string& path);

    struct Core;

private:
    std::shared_ptr<Core> core;
};

}  // namespace vorl
