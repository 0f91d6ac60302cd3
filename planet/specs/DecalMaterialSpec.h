// DecalMaterialSpec: the three texture paths of a decal, from which the
// decal's material is made. Loaded and shared through the spec library
// (by path, or inline in a decal spec); read-only once parsed.
#pragma once

#include <string>

#include "vorl/resources/Material.h"

namespace ky {
class Json;
}

namespace vorl {
class SpecLib;
}

struct DecalMaterialSpec {
    std::string diffuse;   // "diffuse": path of the diffuse texture
    std::string normal;    // "normal": path of the normal-map texture
    std::string material;  // "material": path of the material-parameter texture

    // A missing key reads as the text "null". Never fails.
    static void parse(DecalMaterialSpec& spec, const ky::Json& json);
    // Sets "diffuse", "normal" and "material" of `object` to the three texts.
    void toJson(ky::Json& object) const;
    // A "decal" material with "DiffuseTexture", "NormalTexture" and
    // "MaterialTexture" when all three textures load; none otherwise, and
    // always none in a headless program (no texture factory).
    vorl::Material makeMaterial(vorl::SpecLib& lib) const;
};
