// vorl::SkyboxSpec: a skybox of six face images read through the spec
// library, made into one cube texture that the texture pool caches by the
// spec's path. Its JSON names one face per member: "right", "left",
// "front", "back", "bottom", "top" (cube faces 0 to 5); a path not beginning
// with '/' lies in the spec file's folder. A ".vexa" face (any case) is a
// packed file's first texture, any other a PNG image.
//
// Threads: parsed on the thread that asks the library.
//
// Missing caller: the view's skybox, which fetches a spec and hands its
// texture to the scene viewport, comes with the client view.
#pragma once

#include <string>

#include "ky/Ref.h"
#include "ky/StringRange.h"

namespace ky {
class Json;
}

namespace vorl {

class ChangeWatcher;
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

// A face path as the spec names it, resolved against the spec's path.
std::string skyboxFacePath(ky::StringRange specPath, const std::string& face);

}  // namespace vorl
