/*
 * Reads a skybox spec into a cube texture and manages one cancellable load of it for an owner.
 * Three small callbacks let the spec library create, parse and free the spec without knowing its
 * type. The slot ties a fetch to a change watcher, and cancelling always ends both together.
 */
#include "client/effects/SkyboxSpec.h"

#include <stdexcept>
#include <vector>

#include "ky/Json.h"
#include "client/units/SpecFetch.h"
#include "ky/Path.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/render/Texture.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"

namespace vorl {

namespace {

// The order is significant: paths are collected in it and handed to the pool as cube faces, so
// moving a name would put images on the wrong sides.
const char* const kFaces[6] = {"right", "left", "front", "back", "bottom", "top"};

void* newSkyboxSpec() { return new SkyboxSpec(); }

void parseSkyboxSpec(void* spec, ky::StringRange path, const ky::Json& json, SpecLib& lib,
                     ky::RefNoCount<ChangeWatcher> watcher)
{
    static_cast<SkyboxSpec*>(spec)->parse(path, json, lib, watcher);
}

void freeSkyboxSpec(void* spec) { delete static_cast<SkyboxSpec*>(spec); }

}  // namespace

std::string skyboxFacePath(ky::StringRange specPath, const std::string& face)
{
    if (!face.empty() && face.front() == '/')
        return face;
    const std::string spec = specPath.toString();
    // For "/sky/blue.json" the folder is "/sky". A spec path without a slash has no folder, and
    // the face is returned as written.
    const size_t slash = spec.rfind('/');
    if (slash == std::string::npos)
        return face;
    // A spec directly under the root has the root as its folder.
    const std::string folder = slash == 0 ? std::string("/") : spec.substr(0, slash);
    return ky::joinPath(folder, face, 0);
}

SkyboxSpec::SkyboxSpec() = default;
SkyboxSpec::~SkyboxSpec() = default;

void SkyboxSpec::parse(ky::StringRange path, const ky::Json& json, SpecLib& lib, ky::RefNoCount<ChangeWatcher>)
{
    std::vector<std::string> faces;
    for (const char* name : kFaces) {
        if (!json.has(name))
            throw std::runtime_error(std::string("missing face ") + name);
        const ky::Json value = json.get(name);
        if (value.type() != ky::Json::TYPE_String)
            throw std::runtime_error(std::string("invalid type for face ") + name);
        faces.push_back(skyboxFacePath(path, value.toString()));
    }
    // Reached only once all six faces have been checked. Without a texture pool the parse still
    // succeeds and the texture stays null.
    if (TexturePool* pool = lib.texturePool())
        texture = pool->getCubeTexture(path.toString(), faces, {&lib.filesystem(), lib.settingsCache()});
}

ky::Ref<SpecFetch> fetchSkyboxSpec(SpecLib& lib, const std::string& path,
                                   std::function<void(const SkyboxSpec*)> completion, ky::TaskQueue& completions,
                                   ky::RefNoCount<ChangeWatcher> watcher)
{
    return SpecFetchImpl<SkyboxSpec>::start(lib, path, &newSkyboxSpec, &parseSkyboxSpec, &freeSkyboxSpec,
                                            std::move(completion), completions, watcher);
}

SkyboxFetchSlot::SkyboxFetchSlot() = default;

SkyboxFetchSlot::~SkyboxFetchSlot() { cancel(); }

void SkyboxFetchSlot::cancel()
{
    // Can be called repeatedly and on an idle slot, as start and the destructor do.
    if (fetch)
        fetch->cancel();
    fetch = nullptr;
    if (watcher)
        watcher->cancel();
    watcher = nullptr;
    pending = false;
}

void SkyboxFetchSlot::start(SpecLib& lib, const std::string& path, std::function<void(const SkyboxSpec*)> completion,
                            ky::TaskQueue& completions, std::function<void()> reload)
{
    cancel();
    watcher = new ChangeWatcher(std::move(reload), completions);
    // Raised before the fetch is started, so that the completion's clearing of it is the later
    // write.
    pending = true;
    fetch = fetchSkyboxSpec(
        lib, path,
        [this, completion = std::move(completion)](const SkyboxSpec* spec) {
            // Runs only while this slot's fetch is not cancelled, so the
            // slot is alive; the fetch goes first, the completion may
            // start another.
            pending = false;
            // The watcher is left in place: it goes on listening for edits after the load, until
            // the next start or cancel.
            fetch = nullptr;
            completion(spec);
        },
        completions, watcher.get());
}

}  // namespace vorl
