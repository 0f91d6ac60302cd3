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
// Cube textures (getCubeTexture) are a second cache of their own, keyed by
// the skybox spec's path, never reloaded.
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
#include <vector>

#include "ky/Ref.h"
#include "vorl/render/Texture.h"

namespace ky {
class TaskQueue;
}

namespace vorl {

class Filesystem;
class ResourceSystem;
class SettingsCache;
class TextureFactory;

// What a cube texture's PNG faces are read and imported with; either may be
// null (no PNG faces can be read, or they import without settings).
struct CubeTextureServices {
    Filesystem* filesystem = nullptr;
    SettingsCache* settings = nullptr;
};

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

    // The cube texture of the six faces (right, left, front, back, bottom,
    // top), cached under `key`, a skybox spec's ".json" path. The first
    // request loads it while later ones for the same key wait (other keys
    // and textures go on); a failed load gives null for good. A face is a
    // Vexa file's first texture (".vexa" in any case) or a PNG imported with
    // its path's settings. Every face must have face 0's format, size and
    // levels and hold its bytes: a cube made of others is refused, logged.
    // Throws std::runtime_error with the decoder's text for a PNG face that
    // does not decode.
    ky::Ref<Texture> getCubeTexture(const std::string& key, const std::vector<std::string>& faces,
                                    const CubeTextureServices& services);

    struct Core;

private:
    std::shared_ptr<Core> core;
};

}  // namespace vorl
