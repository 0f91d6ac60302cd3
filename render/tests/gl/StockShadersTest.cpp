// The stock content under "/shaders/" on Mesa: every technique of every list
// the game loads compiles and links, and the effects and techniques the
// renderer asks for by name are there.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "cmake/TestPaths.h"
#include "ky/Json.h"
#include "vorl/platform/Game.h"
#include "render/scene/RasRen.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/resources/BoundParameterBlock.h"
#include "vorl/resources/Material.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "GLTestUtil.h"
#include "vorl/tests/LogCapture.h"

namespace vorl {
namespace {

using Px = std::array<uint8_t, 4>;

// Runs the game's effect lists through a real renderer on the GL fixture and checks the result
// from three sides: what the renderer logged, what it holds by name, and what pixels it draws.
// SetUp mounts the media folder at "/" so the renderer resolves list paths, while the tests read
// the same files straight from disk to compare against. Each test loads the lists it needs itself,
// so none depends on another having run. The last test reads only the texture files and uses no
// renderer.
class StockShaders : public gltest::GLFixture {
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            return;
        fs = createNativeFilesystem();
        fs->mount(root, "/", false);
        renderer = std::make_unique<RasRen>(*rasterizer, rasterizer->getPresenter(), fs.get(), profiler, parallelFor);
    }
    void TearDown() override
    {
        // The renderer was built from the fixture's rasterizer and holds a raw pointer from fs, so
        // it goes first, before the base class tears down and before the members are destroyed.
        renderer.reset();
        GLFixture::TearDown();
    }
    // Parses a list independently of the renderer, so that a test can compare the file's contents
    // with what was loaded. The path begins with a slash and is appended to root as it stands.
    static ky::Json readList(const std::string& path)
    {
        std::ifstream in(root + path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return ky::Json::parse(text);
    }

    static inline const std::string root = qvtest::sourceDir() + "/render/media";
    ky::Ref<Filesystem> fs;
    AsyncParallelForDriver parallelFor{1};
    std::unique_ptr<RasRen> renderer;
};

TEST_F(StockShaders, EveryTechniqueOfEveryListCompilesAndLinks)
{
    // The capture has to exist before the lists load, or the messages of loading would be missed.
    test::LogCapture log;
    for (const char* list : Game::kEffectLists)
        renderer->loadEffects(list);
    for (const std::string& line : log.lines) {
        // Without its first letter the word matches both "Failed" and "failed".
        EXPECT_EQ(line.find("ailed"), std::string::npos) << line;
        EXPECT_EQ(line.find("Unknown"), std::string::npos) << line;
        EXPECT_EQ(line.find("Duplicate"), std::string::npos) << line;
    }
    // Counted so that lists with no effects or techniques, which would skip every check in the
    // loops, still fail the test at the end.
    int techniques = 0;
    for (const char* list : Game::kEffectLists) {
        ky::Json effects = readList(list).get("effects");
        ASSERT_EQ(effects.type(), ky::Json::TYPE_Array) << list;
        for (uint64_t i = 0; i < effects.size(); ++i) {
            std::string name = effects.at(i).get("name").toString();
            ky::Ref<RasRenEffect> e = renderer->findEffect(name, false);
            ASSERT_TRUE(e) << name;
            // From here to the end of the loop body, `list` is the effect's technique array and
            // hides the path of the outer loop.
            ky::Json list = effects.at(i).get("techniques");
            // The lookups below show that each listed technique was loaded; the equal count shows
            // that the effect holds no more than the file lists.
            EXPECT_EQ(e->techniqueCount(), list.size()) << name;
            for (uint64_t k = 0; k < list.size(); ++k) {
                RasRenTechnique* t = e->findTechnique(list.at(k).get("name").toString());
                ASSERT_NE(t, nullptr) << name;
                EXPECT_NE(t->getProgram(), nullptr);
                ++techniques;
            }
        }
    }
    EXPECT_GT(techniques, 0);
}

TEST_F(StockShaders, TheNamedEffectsAndTechniquesAreThere)
{
    for (const char* list : Game::kEffectLists)
        renderer->loadEffects(list);
    ky::Ref<RasRenEffect> post = renderer->findEffect("Post", false);
    ASSERT_TRUE(post);
    // Missing techniques are only expected against, not asserted, so one run reports every absent
    // name.
    for (const char* t : {"Default", "DefaultFlipped", "FXAA", "CopyRed", "PostCopyDepthViz", "PostCopyAlpha", "FBBMip", "Downsample",
                          "BloomGlowSourceCopy", "BloomHorizontal13", "BloomVertical13", "Luminance", "LuminanceDownsample",
                          "RunningAvg", "HdrCompose", "SAO_DownscaleAndReconstruct", "SAO_Apply", "SAO_Blur",
                          "SAO_Compose"})
        EXPECT_TRUE(post->findTechnique(t)) << t;
    ky::Ref<RasRenEffect> skybox = renderer->findEffect("skybox", false);
    ASSERT_TRUE(skybox);
    EXPECT_TRUE(skybox->findTechnique("Background"));
    struct Flags {
        bool lit, transparent, hdr;
    };
    // The flags stand in the order lit, transparent, hdr. Lit and transparent are independent:
    // planet_liquid_transparent has both.
    const std::map<std::string, Flags> scene = {
        {"solid_unlit_transparent_nohdr", {false, true, false}},
        {"textured_unlit_transparent_nohdr", {false, true, false}},
        {"vertex_lit", {true, false, true}},
        {"terrain", {true, false, true}},
        {"planet_liquid_transparent", {true, true, true}},
    };
    for (const auto& [name, flags] : scene) {
        ky::Ref<RasRenEffect> e = renderer->findEffect(name, false);
        ASSERT_TRUE(e) << name;
        EXPECT_EQ(e->lit, flags.lit) << name;
        EXPECT_EQ(e->transparent, flags.transparent) << name;
        EXPECT_EQ(e->hdr, flags.hdr) << name;
        // Each name stands for three techniques, for example "Prelight", "PrelightBatch" and
        // "PrelightBatchAdv".
        for (const char* t : {"Default", "Prelight", "PrelightVizMip", "PrelightVizPage", "ShadowMap"}) {
            EXPECT_TRUE(e->findTechnique(t)) << name << " " << t;
            EXPECT_TRUE(e->findTechnique(std::string(t) + "Batch")) << name << " " << t << "Batch";
            EXPECT_TRUE(e->findTechnique(std::string(t) + "BatchAdv")) << name << " " << t << "BatchAdv";
        }
    }
    // The surfaces planets draw with: their pages with the plain effect, the
    // surface itself with its "v" form over the page cache.
    for (const char* name : {"terrain", "vertex_lit"}) {
        ky::Ref<RasRenEffect> plain = renderer->findEffect(name, false);
        ASSERT_TRUE(plain) << name;
        EXPECT_TRUE(plain->findTechnique("RenderVTPage")) << name;
        // The name is the plain one with a "v" in front, so "vertex_lit" gives "vvertex_lit".
        ky::Ref<RasRenEffect> v = renderer->findEffect(std::string("v") + name, false);
        ASSERT_TRUE(v) << name;
        EXPECT_TRUE(v->virtual_textured) << name;
        // Compared with the plain effect rather than with constants, so the two forms must agree
        // whatever the plain one's flags are.
        EXPECT_EQ(v->lit, plain->lit) << name;
        EXPECT_EQ(v->transparent, plain->transparent) << name;
        for (const char* t :
             {"PageMapping", "Default", "Prelight", "PrelightVizMip", "PrelightVizPage", "ShadowMap"}) {
            EXPECT_TRUE(v->findTechnique(t)) << name << " " << t;
            EXPECT_TRUE(v->findTechnique(std::string(t) + "Batch")) << name << " " << t << "Batch";
        }
    }
    ky::Ref<RasRenEffect> pictures = renderer->findEffect("impostor_render", false);
    ASSERT_TRUE(pictures);
    EXPECT_TRUE(pictures->findTechnique("Default"));
    ky::Ref<RasRenEffect> cross = renderer->findEffect("impostor_cross", false);
    ASSERT_TRUE(cross);
    EXPECT_TRUE(cross->findTechnique("DefaultBatchAdv"));
    EXPECT_TRUE(cross->findTechnique("PrelightBatchAdv"));
}

// The scene shaders read the engine's matrices (rows, row vectors) and, in
// their instanced forms, each instance's rows from BatchTransforms.
TEST_F(StockShaders, SceneEffectsPlaceMeshesByTheirTransforms)
{
    renderer->loadEffects("/shaders/scene.json");
    ky::Ref<RasRenEffect> solid = renderer->findEffect("solid_unlit_transparent_nohdr", false);
    ASSERT_TRUE(solid);
    ky::Ref<Mesh> quad = renderer->getUnitQuadMesh();
    ras::ShaderParameterRegistry& registry = rasterizer->getShaderParameterRegistry();
    // The unit square onto the right half of the window: x 0..1, y -1..1.
    const float toRightHalf[16] = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Material m = MaterialData::create("solid_unlit_transparent_nohdr");
    m.setVector("Color", {0, 1, 0, 1});
    ky::Ref<BoundParameterBlock> block = m.getBoundParameters(&registry);

    // Draws the quad with the given technique; zero instances takes the non-instanced call.
    // `block` is captured by reference, so assigning it later changes what the next draw binds.
    // The matrices are set after the material's parameters are bound and before apply. A failed
    // ASSERT leaves only this lambda, not the test.
    auto draw = [&](const char* technique, int instances) {
        ASSERT_TRUE(solid->selectTechnique(technique)) << technique;
        RasRenTechnique& t = *solid->getCurrentTechnique();
        t.bindParameters(block.get(), true, true);
        t.getParameterBlock()->setMatrix4(registry.getIndex("WorldViewProjTransform"), toRightHalf);
        t.getParameterBlock()->setMatrix4(registry.getIndex("WorldTransform"), identity);
        t.getParameterBlock()->setMatrix4(registry.getIndex("WorldViewTransform"), identity);
        t.apply();
        rasterizer->setVertexBuffer(quad->vertexBuffer().get());
        rasterizer->setIndexBuffer(quad->indexBuffer());
        if (instances)
            rasterizer->drawIndexedPrimitiveInstanced(ras::PrimitiveTriangles, 0, 0, 4, 0, 2, instances);
        else
            rasterizer->drawIndexedPrimitive(ras::PrimitiveTriangles, 0, 0, 4, 0, 2);
    };
    clearTo(0, 0, 0);
    // With row vectors the translation is in the last row: y becomes 2y - 1, so 0..1 spans -1..1,
    // while x stays 0..1 and fills only the right half.
    draw("Default", 0);
    EXPECT_EQ(pixel(24, 16), (Px{0, 255, 0, 255}));
    EXPECT_EQ(pixel(8, 16), (Px{0, 0, 0, 255}));

    // Two instances: one moved half a unit left (onto the window's middle),
    // one a whole unit left (the left half).
    const float rows[2][16] = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.5f, 0, 0, 1},
                               {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 1}};
    // One line of texels per instance and one RGBA texel per matrix row: four texels of four
    // floats make the 16 floats of each matrix.
    ky::Ref<Texture> instances = rasterizer->getTextureFactory()->createTexture2D(TF_RGBA32F, 4, 2, 1, 0, false, 0);
    instances->setBits(0, rows, 0, 0);
    Material batch = m;
    batch.setTexture("BatchTransforms", instances);
    // The draw lambda sees this new block, which carries BatchTransforms.
    block = batch.getBoundParameters(&registry);
    // Without a second clear, the right half would still be green from the first draw and the last
    // check below would fail.
    clearTo(0, 0, 0);
    draw("DefaultBatch", 2);
    // The instances cover x -0.5..0.5 and -1..0, together the left three quarters of the window.
    // Pixel 20 is right of the middle, where only the first reaches; pixel 28 would be green if
    // the instance rows were ignored.
    EXPECT_EQ(pixel(8, 16), (Px{0, 255, 0, 255}));
    EXPECT_EQ(pixel(20, 16), (Px{0, 255, 0, 255}));
    EXPECT_EQ(pixel(28, 16), (Px{0, 0, 0, 255}));
}

// The normal-fitting texture of the G-buffer pass, and the HDR stage's
// exposure weighting and dither pattern handed to HDR render chains.
TEST_F(StockShaders, TheStockTexturesArePngsOfTheirSizes)
{
    struct Case {
        const char* path;
        uint32_t side;
    };
    for (const Case& c : {Case{"/shaders/normal_fitting.png", 64}, Case{"/shaders/exposure_weighting.png", 64},
                          Case{"/shaders/dither.png", 8}}) {
        // Binary mode matters, as the signature contains a carriage return and line feed that text
        // mode may alter.
        std::ifstream in(root + c.path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The height is the last field read, at bytes 20 to 23, so this also keeps be32 within the
        // string.
        ASSERT_GT(bytes.size(), 24u) << c.path;
        EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << c.path;
        // PNG stores integers with the high byte first: 0, 0, 0, 64 gives 64. The cast to uint8_t
        // stops a char of 0x80 or above from being sign-extended over the higher bytes.
        auto be32 = [&](size_t at) {
            return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
                   uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
        };
        EXPECT_EQ(be32(16), c.side) << c.path;  // width
        EXPECT_EQ(be32(20), c.side) << c.path;  // height
    }
}

}  // namespace
}  // namespace vorl
