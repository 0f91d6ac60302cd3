#include "client/effects/SkyboxSpec.h"

#include <stdexcept>
#include <vector>

#include "ky/Json.h"
#include "ky/Path.h"
#include "vorl/render/Texture.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"

namespace vorl {

namespace {

const char* const kFaces[6] = {"right", "left", "front", "back", "bottom", "top"};

}  // namespace

std::string skyboxFacePath(ky::StringRange specPath, const std::string& face)
{
    if (!face.empty() && face.front() == '/')
        return face;
    const std::string spec = specPath.toString();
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
    if (TexturePool* pool = lib.texturePool())
        texture = pool->getCubeTexture(path.toString(), faces, {&lib.filesystem(), lib.settingsCache()});
}

}  // namespace vorl
