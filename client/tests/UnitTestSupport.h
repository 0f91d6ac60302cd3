// The fixture of the unit spec and unit model tests: real spec and Vexa files
// in a fresh temp directory mounted at "/", read through a real spec library
// with the null renderer's texture and mesh factories and a texture pool, so
// that unit models get their meshes, materials and companion textures.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "EffectTestSupport.h"
#include "ky/Ref.h"
#include "vorl/render/NullResources.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/resources/VexaRecords.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"
#include "vorl/tests/SpecTestUtil.h"

namespace unit_test {

struct UnitSpecFixture : spec_test::SpecFixture {
    UnitSpecFixture()
    {
        // Packed files with their textures: the pool reads companion
        // textures through the same format.
        resources->unregisterFormat(".vexa", nullptr);
        resources->registerFormat(".vexa", &vexaWithTextures);
        texturePool = std::make_unique<vorl::TexturePool>(*resources, pool, &textureFactory);
        lib = std::make_unique<vorl::SpecLib>(disk, resources.get(), nullptr, &meshFactory, &textureFactory, pool,
                                              texturePool.get());
    }
    ~UnitSpecFixture() override
    {
        pool.run();
        lib.reset();
        texturePool.reset();
    }

    // A packed asset of one 2×2 texture.
    void writeTexture(const std::string& path)
    {
        ky::Ref<vorl::VexaResource> r(new vorl::VexaResource);
        auto t = std::make_unique<vorl::VexaTexture>();
        t->name = "t0";
        t->data.format = vorl::TF_A8R8G8B8;
        t->data.width = 2;
        t->data.height = 2;
        t->data.mipCount = 1;
        t->data.data.assign(size_t(t->data.dataSize(1)), uint8_t(7));
        r->textures.push_back(std::move(t));
        write(path, vorl::writeVexa(*r));
    }

    // A one-bone model of one triangle spanning `size` on x and y, its group
    // under a material record of the shader "model_own"; with `companions`
    // its three companion textures beside it.
    void writeModel(const std::string& path, float size, bool companions = true)
    {
        effects_test::VexaBuilder b;
        vorl::VexaMesh* m = b.mesh({{0, 0, 0}, {size, 0, 0}, {0, size, 0}}, {0, 1, 2});
        auto mat = std::make_unique<vorl::VexaMaterial>();
        mat->shaderName = "model_own";
        m->groups[0].material = mat.get();
        b.r->materials.push_back(std::move(mat));
        b.model("body", m, {0});
        write(path, b.bytes());
        if (companions) {
            const std::string stem = path.substr(0, path.size() - 5);
            for (const char* suffix : {"_diffuse.vexa", "_material.vexa", "_mask.vexa"})
                writeTexture(stem + suffix);
        }
    }

    vorl::VexaResourceFormat vexaWithTextures{false};
    vorl::NullTextureFactory textureFactory;
    vorl::NullMeshFactory meshFactory;
    std::unique_ptr<vorl::TexturePool> texturePool;
};

}  // namespace unit_test
