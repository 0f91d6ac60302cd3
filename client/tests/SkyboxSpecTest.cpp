// Skybox specs through a real spec library and texture pool: the six faces
// by name, relative and absolute paths, Vexa faces in any case, the errors
// of a bad spec, and cube loads refused or failed once and for good. The
// faces' pixels are read back on Mesa in tests/gl/EffectDrawTest.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/effects/SkyboxSpec.h"
#include "ky/Json.h"
#include "vorl/render/NullResources.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/resources/VexaRecords.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"
#include "vorl/tests/SpecTestUtil.h"

namespace vorl {
namespace {

class Skyboxes : public spec_test::SpecFixture {
protected:
    Skyboxes()
    {
        resources->unregisterFormat(".vexa", nullptr);
        resources->registerFormat(".vexa", &textureFormat);
        resources->registerFormat(".VEXA", &textureFormat);
        texturePool = std::make_unique<TexturePool>(*resources, pool, &textureFactory);
        textured = std::make_unique<SpecLib>(disk, resources.get(), nullptr, nullptr, &textureFactory, pool,
                                             texturePool.get());
    }
    ~Skyboxes() override
    {
        pool.run();
        textured.reset();
        texturePool.reset();
    }
    // A packed file of one side × side texture with `levels` levels, or
    // none at all.
    void face(const std::string& path, int side = 2, int levels = 1, bool empty = false)
    {
        ky::Ref<VexaResource> r(new VexaResource);
        if (!empty) {
            auto t = std::make_unique<VexaTexture>();
            t->name = "face";
            t->data.format = TF_A8R8G8B8;
            t->data.width = side;
            t->data.height = side;
            t->data.mipCount = levels;
            t->data.data.assign(size_t(t->data.dataSize(levels)), uint8_t(9));
            r->textures.push_back(std::move(t));
        }
        write(path, writeVexa(*r));
    }
    std::vector<std::string> sixFaces(const std::string& folder)
    {
        std::vector<std::string> out;
        for (const char* n : {"right", "left", "front", "back", "bottom", "top"}) {
            face(folder + "/" + n + ".vexa");
            out.push_back(folder + "/" + n + ".vexa");
        }
        return out;
    }

    VexaResourceFormat textureFormat{false};
    NullTextureFactory textureFactory;
    std::unique_ptr<TexturePool> texturePool;
    std::unique_ptr<SpecLib> textured;
};

TEST(SkyboxFacePaths, RelativeAbsoluteAndAtTheRoot)
{
    const struct {
        const char* spec;
        const char* face;
        const char* path;
    } cases[] = {
        {"/qv/sky/blue.json", "up.vexa", "/qv/sky/up.vexa"},
        {"/qv/sky/blue.json", "faces/up.png", "/qv/sky/faces/up.png"},
        {"/qv/sky/blue.json", "/qv/other/up.png", "/qv/other/up.png"},
        {"/blue.json", "up.png", "/up.png"},
        {"blue.json", "up.png", "up.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(skyboxFacePath(c.spec, c.face), c.path) << c.spec << " " << c.face;
}

TEST_F(Skyboxes, SixFacesMakeACubeCachedBySpec)
{
    sixFaces("/qv/sky");
    face("/qv/sky/TOP.VEXA");
    write("/qv/sky/blue.json", R"({"right": "right.vexa", "left": "left.vexa", "front": "/qv/sky/front.vexa",
        "back": "back.vexa", "bottom": "bottom.vexa", "top": "TOP.VEXA"})");
    const SkyboxSpec* sky = textured->get<SkyboxSpec>("/qv/sky/blue.json");
    ASSERT_TRUE(sky) << log.all();
    ASSERT_TRUE(sky->texture) << log.all();
    EXPECT_EQ(sky->texture->width(), 2);
    // The pool's cache: the same key gives the same texture.
    EXPECT_EQ(texturePool->getCubeTexture("/qv/sky/blue.json", {}, {}).get(), sky->texture.get());
}

// A bad spec is the parse's error, naming the face; a bad cube is a null
// texture, logged, and never loaded again.
TEST_F(Skyboxes, BadSpecsAndBadCubes)
{
    SkyboxSpec spec;
    const struct {
        const char* json;
        const char* error;
    } bad[] = {
        {R"({"right": "a", "left": "a", "front": "a", "back": "a", "bottom": "a"})", "missing face top"},
        {R"({"right": "a", "left": 3, "front": "a", "back": "a", "bottom": "a", "top": "a"})",
         "invalid type for face left"},
    };
    for (const auto& b : bad) {
        try {
            spec.parse("/qv/sky/bad.json", ky::Json::parse(b.json), *textured, nullptr);
            ADD_FAILURE() << b.json;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), b.error);
        }
    }

    std::vector<std::string> faces = sixFaces("/qv/cube");
    EXPECT_FALSE(texturePool->getCubeTexture("/qv/cube/sky.JSON", faces, {}));
    EXPECT_TRUE(log.contains("Failed to load cube texture resource /qv/cube/sky.JSON")) << log.all();

    // Faces unlike face 0 (another size, or short of their levels), or
    // one without a texture, or missing: refused, logged, kept null.
    const struct {
        const char* key;
        int side, levels;
        bool empty, missing;
        const char* line;
    } cubes[] = {
        {"/qv/cube/a.json", 4, 1, false, false, "differs from face 0"},
        {"/qv/cube/b.json", 2, 2, false, false, "differs from face 0"},
        {"/qv/cube/c.json", 2, 1, true, false, "No textures found in /qv/cube/odd_c.vexa"},
        {"/qv/cube/d.json", 2, 1, false, true, "Failed to load texture resource /qv/cube/none.vexa"},
    };
    for (const auto& c : cubes) {
        SCOPED_TRACE(c.key);
        std::vector<std::string> list = faces;
        if (c.missing) {
            list[3] = "/qv/cube/none.vexa";
        } else {
            // A file of its own: the resource system keeps what it fetched.
            list[3] = std::string("/qv/cube/odd_") + c.key[9] + ".vexa";
            face(list[3], c.side, c.levels, c.empty);
        }
        log.lines.clear();
        EXPECT_FALSE(texturePool->getCubeTexture(c.key, list, {}));
        EXPECT_TRUE(log.contains(c.line)) << log.all();
        // Asked again, even with good faces: the failure stands, silently.
        log.lines.clear();
        EXPECT_FALSE(texturePool->getCubeTexture(c.key, faces, {}));
        EXPECT_FALSE(log.contains("ERROR")) << log.all();
    }
}

// Owners on eight threads ask for one cube at once: it loads once, and
// every one of them gets it; ordinary textures of the pool load meanwhile.
TEST_F(Skyboxes, OneCubeForEightThreads)
{
    const std::vector<std::string> faces = sixFaces("/qv/shared");
    face("/qv/plain.vexa");
    std::vector<ky::Ref<Texture>> got(8);
    std::vector<std::thread> owners;
    for (size_t i = 0; i < got.size(); ++i)
        owners.emplace_back([&, i] {
            got[i] = i % 2 ? texturePool->getCubeTexture("/qv/shared/sky.json", faces, {})
                           : texturePool->getTexture("/qv/plain.vexa");
        });
    for (auto& t : owners)
        t.join();
    for (size_t i = 1; i < got.size(); i += 2) {
        ASSERT_TRUE(got[i]);
        EXPECT_EQ(got[i].get(), got[1].get());
    }
    EXPECT_TRUE(got[0]);
}

}  // namespace
}  // namespace vorl
