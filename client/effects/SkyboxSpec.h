// vorl::SkyboxSpec: a skybox of six face images read through the spec
// library, made into one cube texture that the texture pool caches by the
// spec's path. Its JSON names one face per member: "right", "left",
// "front", "back", "bottom", "top" (cube faces 0 to 5); a path not beginning
// with '/' lies in the spec file's folder. A ".vexa" face (any case) is a
// packed file's first texture, any other a PNG image.
//
// Threads: parsed on the thread that asks the library.
//
// vorl::fetchSkyboxSpec loads one on the library's loader queue and calls
// back on a completion queue; the client view keeps one fetch at a time and
// cancels it before it starts another, and when it goes; its scene list
// hands the spec's texture to the scene viewport.
#pragma once

#include <functional>
#include <string>

#include "ky/Ref.h"
#include "ky/StringRange.h"

namespace ky {
class Json;
class TaskQueue;
}

namespace vorl {

class ChangeWatcher;
class SpecFetch;
class SpecLib;
class Texture;

struct SkyboxSpec {
    SkyboxSpec();
    ~SkyboxSpec();

    // Throws std::runtime_error "missing face <name>" or "invalid type for
    // face <name>", and the decoder's error for a PNG face that does not
    // decode.
    void parse(ky::StringRange path, const ky::Json& json, SpecLib& lib, ky::RefNoCount<ChangeWatcher> watcher);

    ky::Ref<Texture> texture;  // null when the faces could not be loaded
};

// Loads the skybox spec at `path` on the library's loader queue, then calls
// `completion` on `completions` with it, or with null when it is missing or
// does not parse. Cancelling the returned fetch (from any thread) drops a
// completion that has not run: once cancel returns it neither runs nor
// will. `watcher` (may be null) hears of edits of the files read.
ky::Ref<SpecFetch> fetchSkyboxSpec(SpecLib& lib, const std::string& path,
                                   std::function<void(const SkyboxSpec*)> completion, ky::TaskQueue& completions,
                                   ky::RefNoCount<ChangeWatcher> watcher);

// One skybox load at a time for its owner (a client view): start cancels the
// fetch and the change watcher of the previous one, and so does the
// destructor, so that neither a completion nor a reload ever reaches an
// owner that went or a newer load that a slower older one would overwrite.
//
// Threads: the owner's (the main thread); the fetch's own rules apply.
class SkyboxFetchSlot {
public:
    SkyboxFetchSlot();
    ~SkyboxFetchSlot();
    SkyboxFetchSlot(const SkyboxFetchSlot&) = delete;
    SkyboxFetchSlot& operator=(const SkyboxFetchSlot&) = delete;

    // `reload` runs on `completions` at the next edit of a file the spec
    // was read from (once; a reload starts again, which watches anew).
    void start(SpecLib& lib, const std::string& path, std::function<void(const SkyboxSpec*)> completion,
               ky::TaskQueue& completions, std::function<void()> reload);
    void cancel();
    // Started and neither completed nor cancelled.
    bool isPending() const { return pending; }

private:
    ky::Ref<SpecFetch> fetch;
    ky::Ref<ChangeWatcher> watcher;
    bool pending = false;
};

// A face path as the spec names it, resolved against the spec's path.
std::string skyboxFacePath(ky::StringRange specPath, const std::string& face);

}  // namespace vorl
