// A spec fixture whose library has a texture factory (the null renderer's)
// and a texture pool, so that spec readers fetch real textures: every
// ".vexa" path written with writeTexture is a loadable texture. Packed
// files are read with their textures here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ky/Ref.h"
#include "vorl/render/NullResources.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/resources/VexaRecords.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"
#include "vorl/tests/SpecTestUtil.h"

namespace planet_test {

struct TexturedSpecFixture : spec_test::SpecFixture {
    TexturedSpecFixture()
    {
        resources->unregisterFormat(".vexa", nullptr);
        resources->registerFormat(".vexa", &textureFormat);
        texturePool = std::make_unique<vorl::TexturePool>(*resources, pool, &textureFactory);
        textured = std::make_unique<vorl::SpecLib>(disk, resources.get(), nullptr, nullptr, &textureFactory, pool,
                                                   texturePool.get());
    }
    ~TexturedSpecFixture() override
    {
        pool.run();
        textured.reset();
        texturePool.reset();
    }

    // A packed asset of one 2×2 texture at `path`.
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

    vorl::VexaResourceFormat textureFormat{false};
    vorl::NullTextureFactory textureFactory;
    std::unique_ptr<vorl::TexturePool> texturePool;
    std::unique_ptr<vorl::SpecLib> textured;  // `lib` stays headless
};

}  // namespace planet_test
