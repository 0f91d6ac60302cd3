// Unit models: client::UnitVexaMemo, the memo through which a unit's packed
// model becomes renderer objects with every material replaced by a
// "qv_unit" material over the model's three companion textures (N.vexa
// comes with N_diffuse.vexa, N_material.vexa and N_mask.vexa beside it);
// and parseUnitModel, one "model" entry of a unit spec read into the spec's
// per-layer model map.
//
// Threads: as vorl::VexaMemo, one at a time. A unit spec's parse makes one
// memo and drops it when it returns; the materials it made keep their
// textures.
#pragma once

#include <cstdint>
#include <string>

#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "vorl/render/Texture.h"
#include "vorl/resources/VexaMemo.h"

namespace ky {
class Json;
}

namespace vorl {
class ChangeWatcher;
class SpecLib;
}  // namespace vorl

namespace client {

class ClientUnitSpec;

class UnitVexaMemo : public vorl::VexaMemo {
public:
    UnitVexaMemo(vorl::TextureFactory* textureFactory, vorl::MeshFactory* meshFactory,
                 vorl::TexturePool* texturePool, vorl::ResourceSystem* resourceSystem);
    ~UnitVexaMemo() override;

    // Each replaces the reference held (null clears it).
    void setDiffuseTexture(ky::Ref<vorl::Texture> texture);
    void setMaterialTexture(ky::Ref<vorl::Texture> texture);
    void setMaskTexture(ky::Ref<vorl::Texture> texture);

    // With a diffuse and a mask texture: a "qv_unit" material over the three
    // (the material texture may be null), whatever the record says; else the
    // record's own material.
    vorl::Material makeMaterial(const vorl::VexaMaterial& record) override;

    vorl::Texture* diffuseTexture() const { return diffuse.get(); }
    vorl::Texture* materialTexture() const { return material.get(); }
    vorl::Texture* maskTexture() const { return mask.get(); }

private:
    ky::Ref<vorl::Texture> diffuse;
    ky::Ref<vorl::Texture> material;
    ky::Ref<vorl::Texture> mask;
};

// The name of a model's companion texture: the path up to its last
// component's extension, "_", the suffix, ".vexa" ("D/N.vexa", "mask" ->
// "D/N_mask.vexa"). Dots leading the last component are no extension.
std::string unitCompanionTextureName(ky::StringRange modelPath, ky::StringRange suffix);
// That texture from the pool; null without a pool or when it does not load.
ky::Ref<vorl::Texture> unitCompanionTexture(ky::StringRange modelPath, ky::StringRange suffix,
                                            vorl::TexturePool* pool);

// One model entry ("filename", "animations", "walk_speed", "animtree") into
// spec.models[layer] and spec.animTree. Without a "filename" (absent, not a
// string, empty or "null") nothing is loaded and no texture set, but the
// entry's other keys are still read.
void parseUnitModel(ClientUnitSpec& spec, const ky::Json& json, vorl::SpecLib& lib,
                    ky::RefNoCount<vorl::ChangeWatcher> watcher, UnitVexaMemo& memo, int32_t layer,
                    vorl::TexturePool* pool);

}  // namespace client
