// Instanced light collections on Mesa: which lights share a collection and
// which are drawn on their own, the instance layouts, paging through the
// instance buffer (and giving up when no page holds an instance), a
// collection without its instanced technique, and the same lights drawn
// through collections and one by one giving the same pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "cmake/TestPaths.h"
#include "vorl/fs/Filesystem.h"
#include "render/scene/RasRenEffect.h"
#include "render/lighting/RasRenLightCollection.h"
#include "render/lighting/RasRenLightInstance.h"
#include "render/lighting/RasRenLightingEnvironment.h"
#include "render/lighting/RasRenLightingShared.h"
#include "render/vt/RasRenPagedBuffer.h"
#include "render/viewport/RasRenRenderChain.h"
#include "render/scene/RasRenScene.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "render/ras/RenderTarget.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/tests/LogCapture.h"
#include "RasRenTestUtil.h"

namespace vorl {
namespace {

using Env = RasRenLightingEnvironment;
using Pixels = std::vector<std::array<uint8_t, 4>>;

// Each test builds lights with light(), calls frame() so that env->lightRecords takes up the
// changes, then runs either prepare(), to inspect the collections alone, or lightingStage(), to
// get pixels. The tests index lightRecords by the order in which lights were created, so adding a
// light in the middle of a test shifts the indices after it.
class Collections : public gltest::GLFixture {
protected:
    static constexpr int W = 64, H = 48;

    void SetUp() override
    {
        GLFixture::SetUp();
        // The skip returns from SetUp and gtest then leaves out the test body, but TearDown still
        // runs, so it has to cope with members that were never set.
        if (!rasterizer)
            GTEST_SKIP() << "no GL";
        fs = createNativeFilesystem();
        fs->mount(qvtest::sourceDir() + "/render/media", "/", false);
        renderer = std::make_unique<RasRen>(*rasterizer, rasterizer->getPresenter(), fs.get(), profiler, parallelFor);
        renderer->loadEffects("/shaders/post.json");
        renderer->loadEffects("/shaders/misc.json");
        scene = renderer->createScene();
        ky::Ref<ren::LightingEnvironment> e = scene->createLightingEnvironment();
        env = ky::Ref<Env>(static_cast<Env*>(e.get()));

        // The camera looks down -z from the origin.
        const float n = 0.5f, f = 100.0f;
        // Elements are column-major. m[11] = -1 with m[15] = 0 makes clip w equal to -z, and m[5]
        // = 64 / 48 widens the vertical scale for the aspect. At z = -5 the view therefore spans x
        // from -5 to 5 and y from -3.75 to 3.75, which the light positions below rely on.
        projection.m[0] = 1;
        projection.m[5] = float(W) / H;
        projection.m[10] = -(f + n) / (f - n);
        projection.m[11] = -1;
        projection.m[14] = -2 * f * n / (f - n);
        projection.m[15] = 0;
        viewport = renderer->createSceneViewport(0, 0, W, H, scene.get());
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        viewport->setRenderChain(chain.get());
        viewport->setView(ky::Mat4{});
        viewport->setProjection(projection);
    }
    void TearDown() override
    {
        // Everything obtained from the renderer is let go before the renderer itself, and the
        // renderer before the fixture tears down the rasterizer it was built on.
        out = nullptr;
        chain = nullptr;
        viewport = nullptr;
        env = nullptr;
        scene = nullptr;
        renderer.reset();
        GLFixture::TearDown();
    }

    ky::Ref<RasRenLightInstance> light(float x, float y, float z, float radius, ky::Vec4<float> diffuse)
    {
        // createLight() returns the interface type. The downcast at the end gives tests the
        // concrete class.
        ky::Ref<ren::LightInstance> l = env->createLight();
        l->setPosition(x, y, z);
        l->setRadius(radius);
        l->setDiffuse(diffuse);
        return ky::Ref<RasRenLightInstance>(static_cast<RasRenLightInstance*>(l.get()));
    }
    void frame()
    {
        // An empty scene frame: nothing is drawn. Tests call it after creating or changing lights
        // and before looking at lightRecords or the layers.
        static_cast<RasRenScene&>(*scene).beginFrame();
        static_cast<RasRenScene&>(*scene).endFrame();
    }
    RasRenSceneViewport* rasViewport() { return static_cast<RasRenSceneViewport*>(viewport.get()); }
    // The viewport's sorting step alone, frustum in scene space.
    void prepare()
    {
        // beginViewport and endViewport bracket the sorting just as they bracket the full stage in
        // lightingStage(), but no lights are applied in between.
        env->beginViewport(rasViewport());
        env->prepareLightCollections(rasViewport()->getFrustum());
        Env::endViewport(renderer->getLighting());
    }

    // The lighting stage over a G-buffer of a white plane at z = -5 facing
    // the camera, read back.
    Pixels lightingStage()
    {
        auto* rasChain = static_cast<RasRenRenderChain*>(chain.get());
        int32_t format = TF_A8R8G8B8;
        bool srgb = false;
        // The output target is made on the first call and kept in the fixture, so later calls in
        // the same test draw into the same target and G-buffer.
        if (!out) {
            out = rasterizer->createRenderTarget(1, &format, &srgb, TF_D0, W, H, 1, 0);
            rasChain->setOutputTarget(out);
            rasChain->updateTargets();
        }
        // Value-initialised to zero and already full size, so a test that indexes the result after
        // one of the early returns reads black rather than running off the end.
        Pixels px(W * H);
        if (!rasChain->getGBuffer()) {
            ADD_FAILURE() << "no G-buffer";
            return px;
        }
        const float planeZ = -5;
        // Projects a point on the plane by hand: clip z is m[10] * z + m[14] and clip w is -z. For
        // z = -5 that is (5.0503 - 1.0050) / 5 = 0.809, which the Fill parameter below maps from
        // -1..1 to a depth of about 0.905.
        const float ndcZ = (projection.m[10] * planeZ + projection.m[14]) / -planeZ;
        files.place("tri.vs", gltest::kTriangleVs);
        // Fills the G-buffer without a mesh: no light yet in o0, white albedo in o1, the depth in
        // the red of o2, and in o3 the normal (0, 0, 1) packed as n * 0.5 + 0.5, which points at
        // the camera.
        files.place("fill.ps", "#version 330 core\nuniform float u_Fill;\n"
                               "layout(location = 0) out vec4 o0;\nlayout(location = 1) out vec4 o1;\n"
                               "layout(location = 2) out vec4 o2;\nlayout(location = 3) out vec4 o3;\n"
                               "void main() { o0 = vec4(0.0); o1 = vec4(1.0); o2 = vec4(u_Fill, 0.0, 0.0, 1.0);"
                               " o3 = vec4(0.5, 0.5, 1.0, 1.0); }\n");
        auto fill = rasterizer->createShaderProgram(rasterizer->createVertexShader(files.fs(), "tri.vs"),
                                                    rasterizer->createPixelShader(files.fs(), "fill.ps"));
        if (!fill) {
            ADD_FAILURE() << "no fill program";
            return px;
        }
        // The old target is remembered because the stage binds two others, the G-buffer here and
        // then the output, and it is put back once the pixels are read.
        auto previous = rasterizer->setRenderTarget(ky::Ref<ras::RenderTarget>(rasChain->getGBuffer()));
        clearTo(0, 0, 0, 0);
        setParameter(*fill, "Fill", ndcZ * 0.5f + 0.5f);
        drawTriangle(*fill, 0, 0, 0, 0);
        env->beginViewport(rasViewport());
        rasterizer->setRenderTarget(out);
        clearTo(0, 0, 0, 0);
        env->applyLighting();
        gl().glFinish();
        // Reads the output while it is still bound, so this must stay ahead of restoring the
        // previous target. GL returns the bottom row first: px[0] is the lower left corner and
        // px[H / 2 * W + W / 2] the middle.
        gl().glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        rasterizer->setRenderTarget(previous);
        Env::endViewport(renderer->getLighting());
        return px;
    }

    size_t instancesIn(const std::unordered_map<uint64_t, ky::Ref<RasRenLightCollection>>& table)
    {
        size_t n = 0;
        // instances holds float4 values, not lights, so each size is divided by the float4 count
        // of one light. Two point lights give 4 / 2 = 2.
        for (const auto& [key, c] : table)
            n += c->instances.size() / c->getStride();
        return n;
    }

    ky::Ref<Filesystem> fs;
    gltest::ShaderFiles files;
    AsyncParallelForDriver parallelFor{1};
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ren::Scene> scene;
    ky::Ref<Env> env;
    ky::Mat4 projection;
    ky::Ref<ren::SceneViewport> viewport;
    ky::Ref<ren::RenderChain> chain;
    ky::Ref<ras::RenderTarget> out;
};

TEST_F(Collections, LightsOfOneKeyShareACollectionAndTheRestAreDrawnAlone)
{
    auto red = light(0, 0, -5, 2, {1, 0, 0, 1});
    auto green = light(1, 0, -5, 2, {0, 1, 0, 1});
    auto shiny = light(0, 1, -5, 2, {1, 1, 1, 1});
    // Specular is what sets this light apart from red and green: it gets another technique key and
    // so a second collection.
    shiny->setSpecular({1, 1, 1, 1});
    auto behind = light(0, 0, 10, 2, {1, 1, 1, 1});  // wholly behind the camera
    auto alone = light(0, 0, -5, 2, {1, 1, 1, 1});
    alone->setInstanced(false);
    frame();
    prepare();

    const Env::LayerEntry& layer = env->layers[0];
    ASSERT_EQ(layer.pointCollections.size(), 2u);
    // Records 0 to 4 are red, green, shiny, behind and alone. Red's key finds the collection it
    // shares with green, and record 2 finds shiny's.
    const auto& fast = *layer.pointCollections.at(env->lightRecords[0].techniqueKey);
    const auto& full = *layer.pointCollections.at(env->lightRecords[2].techniqueKey);
    ASSERT_NE(fast.getTechnique(), nullptr);
    ASSERT_NE(full.getTechnique(), nullptr);
    EXPECT_EQ(fast.getTechnique()->getName(), "Point_Fast_instanced");
    EXPECT_EQ(full.getTechnique()->getName(), "Point_instanced");
    // Point blocks: (position, radius) in scene space, then the colour.
    ASSERT_EQ(fast.instances.size(), 4u);
    // Elements 0 and 1 are red's position and colour, 2 and 3 are green's. The 1.0 in
    // instances[1].x is therefore red's colour, while the one in instances[2].x is green's
    // position.
    EXPECT_EQ(fast.instances[0].x, 0.0f);
    EXPECT_EQ(fast.instances[0].z, -5.0f);
    EXPECT_EQ(fast.instances[0].w, 2.0f);
    EXPECT_EQ(fast.instances[1].x, 1.0f);
    EXPECT_EQ(fast.instances[2].x, 1.0f);
    EXPECT_EQ(fast.instances[3].y, 1.0f);
    EXPECT_EQ(full.instances.size(), 2u);
    ASSERT_EQ(fast.getPages().size(), 1u);
    EXPECT_EQ(fast.getPages()[0].count, 2);
    // A collection notes the buffer's update number when it uploads, so equal numbers mean its
    // pages belong to the latest update.
    EXPECT_EQ(fast.getUploadCount(), env->getInstanceBuffer()->getUpdateCount());
    // The light behind the camera is in no collection and not drawn alone.
    EXPECT_EQ(instancesIn(layer.pointCollections), 3u);
    // individualLights holds record indices, and individualPosition is the way back: a record's
    // place in that list, or -1 when it is not in it.
    EXPECT_EQ(layer.individualLights, std::vector<int32_t>{4});
    EXPECT_EQ(env->lightRecords[4].individualPosition, 0);

    // A light drawn alone that becomes instanced leaves the list, so it is
    // drawn once; one that stops being instanced joins it.
    alone->setInstanced(true);
    red->setInstanced(false);
    frame();
    prepare();
    EXPECT_EQ(layer.individualLights, std::vector<int32_t>{0});
    EXPECT_EQ(env->lightRecords[4].individualPosition, -1);
    // Still three, but a different three: green, shiny and the light that was alone, with red gone
    // to the list.
    EXPECT_EQ(instancesIn(layer.pointCollections), 3u);

    // Every viewport uploads anew.
    uint32_t before = fast.getUploadCount();
    prepare();
    EXPECT_GT(fast.getUploadCount(), before);
    (void)green;
    (void)behind;
}

TEST_F(Collections, CapsuleAndBoxBlocksHoldTheirLayouts)
{
    ky::Ref<ren::LightInstance> capsule = env->createLight();
    capsule->setPosition(1, 2, -3);
    capsule->setRadius(1.5f);
    capsule->setSweep(0, 0, 4);
    ky::Ref<ren::LightInstance> box = env->createLight();
    ky::Mat4 projective;  // a frustum-shaped light volume
    // m[11] = 1 with m[15] = 0 makes w follow z instead of staying 1, so the transform is no
    // longer affine and the light should be classed as a projective box.
    projective.m[11] = 1;
    projective.m[15] = 0;
    box->setTransform(projective, 0);
    box->setDiffuse({0.25f, 0.5f, 0.75f, 1});
    frame();
    prepare();
    const Env::LayerEntry& layer = env->layers[0];
    ASSERT_EQ(layer.capsuleCollections.size(), 1u);
    const auto& c = *layer.capsuleCollections.begin()->second;
    EXPECT_EQ(c.getStride(), 2u);
    ASSERT_EQ(c.instances.size(), 2u);
    EXPECT_EQ(c.instances[0].w, 1.5f);
    // The sweep axis is unit length, its length in w.
    EXPECT_FLOAT_EQ(c.instances[1].z, 1.0f);
    EXPECT_FLOAT_EQ(c.instances[1].w, 4.0f);
    // The shape is checked first so that begin() is not dereferenced on an empty table, and a
    // wrong classification is reported with the shape it got.
    if (env->lightRecords[1].shape == LightShapeProjectiveBox) {
        ASSERT_EQ(layer.boxCollections.size(), 1u);
        const auto& b = *layer.boxCollections.begin()->second;
        EXPECT_EQ(b.getStride(), 10u);
        ASSERT_EQ(b.instances.size(), 10u);
        // The last float4 of a box block is the colour, here the green of 0.5.
        EXPECT_EQ(b.instances[9].y, 0.5f);
        EXPECT_EQ(b.instances[8].w, 0.0f);
    } else {
        ADD_FAILURE() << "the box light is of shape " << env->lightRecords[1].shape;
    }
}

TEST_F(Collections, UploadPagesThroughTheBufferAndStopsWhenNoPageHoldsALight)
{
    ky::Ref<RasRenEffect> effect = renderer->findEffect("light", false);
    ASSERT_TRUE(effect);
    const std::vector<ky::Vec4<float>> data(8, ky::Vec4<float>{1, 2, 3, 4});

    // Five float4 a page: two lights fit, the rest of the page is skipped.
    ky::Ref<RasRenPagedBuffer> small(new RasRenPagedBuffer(*renderer, 5, 14));
    // The collection is given the buffer as a raw pointer. The buffer is declared first, and
    // locals are destroyed in reverse order.
    ky::Ref<RasRenLightCollection> c(
        new RasRenPointLightCollection(*renderer, effect.get(), small.get(), "Point_Fast", renderer->getUnitQuadMesh()));
    small->beginUpdate();
    // Four lights of two float4 each. A page of 5 takes 5 / 2 = 2 lights and leaves one float4
    // over, as a light is not split across pages, so the other two start at offset 0 of a second
    // page.
    c->upload(data.data(), 2, 4);
    small->endUpdate();
    ASSERT_EQ(c->getPages().size(), 2u);
    EXPECT_EQ(c->getPages()[0].count, 2);
    EXPECT_EQ(c->getPages()[1].count, 2);
    EXPECT_EQ(c->getPages()[1].offset, 0);
    EXPECT_NE(c->getPages()[0].buffer, c->getPages()[1].buffer);
    EXPECT_EQ(c->getUploadCount(), small->getUpdateCount());

    // One float4 a page never holds a box light: stop, logged, not loop.
    test::LogCapture log;
    ky::Ref<RasRenPagedBuffer> tiny(new RasRenPagedBuffer(*renderer, 1, 14));
    ky::Ref<RasRenLightCollection> b(
        new RasRenBoxLightCollection(*renderer, effect.get(), tiny.get(), "Box_NoShadow", renderer->getUnitQuadMesh()));
    tiny->beginUpdate();
    b->upload(data.data(), 10, 3);
    tiny->endUpdate();
    // A page may have been recorded before the upload gave up, but it must hold no lights.
    for (const auto& page : b->getPages())
        EXPECT_EQ(page.count, 0);
    EXPECT_TRUE(log.contains("Light instance buffer has no room: 3 lights not drawn"));
    // Bounds the pages requested before giving up, so a retry that keeps adding pages would show
    // here.
    EXPECT_LE(tiny->pageCount(), 3u);
}

TEST_F(Collections, ACollectionWithoutItsInstancedTechniqueDrawsNothing)
{
    test::LogCapture log;
    ky::Ref<RasRenEffect> effect = renderer->findEffect("light", false);
    ASSERT_TRUE(effect);
    // Leaves a working technique selected on the shared effect. If the collection drew without
    // selecting its own, the light would appear and the black check below would fail.
    ASSERT_TRUE(effect->selectTechnique("Point_Fast"));  // what a draw would otherwise use
    ky::Ref<RasRenLightCollection> c(new RasRenPointLightCollection(
        *renderer, effect.get(), env->getInstanceBuffer(), "Directional", renderer->getUnitQuadMesh()));
    EXPECT_EQ(c->getTechnique(), nullptr);
    EXPECT_TRUE(log.contains("Light technique Directional_instanced not found: its lights are not drawn"));

    // Standing in for the collection of a light's key, it leaves the image
    // black where the light would reach.
    auto l = light(0, 0, -4, 3, {1, 1, 1, 1});
    frame();
    // Placed under the light's own key before the stage runs, so the sorting finds this collection
    // instead of making a proper one.
    env->layers[0].pointCollections[Env::techniqueKey(env->lightRecords[0])] = c;
    Pixels dark = lightingStage();
    EXPECT_EQ(dark[size_t(H / 2 * W + W / 2)][0], 0);
    // Shows that the pixel is black because the draw was skipped, not because the light never
    // reached the collection.
    EXPECT_EQ(c->getPages().size(), 1u);  // it got the light
    // With the table emptied, the next stage builds the usual collection for the same light. That
    // proves the light does reach this pixel.
    env->layers[0].pointCollections.clear();
    Pixels lit = lightingStage();
    EXPECT_GT(lit[size_t(H / 2 * W + W / 2)][0], 0);
}

TEST_F(Collections, InstancedLightsGiveTheSamePixelsAsLightsDrawnOneByOne)
{
    std::vector<ky::Ref<RasRenLightInstance>> lights;
    // Each row is x, y, z, radius, then red, green and blue. The volumes overlap on the plane, so
    // the comparison also covers lights adding up.
    const float spots[][7] = {{0.5f, -0.25f, -4, 3, 0.8f, 0.6f, 0.4f}, {-1, 0.5f, -4.5f, 2, 0.2f, 0.9f, 0.3f},
                              {1.2f, 0.8f, -4, 2.5f, 0.5f, 0.1f, 0.9f}, {-0.5f, -1, -3.5f, 4, 0.3f, 0.3f, 0.3f},
                              {0, 0, -4.8f, 1, 1, 1, 1}};
    for (const auto& s : spots)
        lights.push_back(light(s[0], s[1], s[2], s[3], {s[4], s[5], s[6], 1}));
    // A projective box: a narrower frustum than the camera's, lighting the
    // middle of the plane.
    ky::Ref<ren::LightInstance> box = env->createLight();
    ky::Mat4 narrow;
    // Near 1 and far 10 give m[10] = -11 / 9 and m[14] = -20 / 9. At z = -5 the frustum reaches x
    // = 5 / 2 = 2.5 and y = 5 / 2.5 = 2, against the camera's 5 and 3.75, so the corners of the
    // image stay outside it.
    narrow.m[0] = 2;
    narrow.m[5] = 2.5f;
    narrow.m[10] = -11.0f / 9;
    narrow.m[11] = -1;
    narrow.m[14] = -20.0f / 9;
    narrow.m[15] = 0;
    box->setTransform(narrow, 0);
    box->setDiffuse({0.3f, 0.2f, 0.1f, 1});
    lights.push_back(ky::Ref<RasRenLightInstance>(static_cast<RasRenLightInstance*>(box.get())));
    frame();
    ASSERT_EQ(env->lightRecords.back().shape, LightShapeProjectiveBox);
    Pixels instanced = lightingStage();
    // With no light in the individual list, this image comes from the collections alone. The
    // matching check after the second pass shows that all of them moved to the list.
    EXPECT_TRUE(env->layers[0].individualLights.empty());
    ASSERT_EQ(env->layers[0].boxCollections.size(), 1u);
    EXPECT_EQ(env->layers[0].boxCollections.begin()->second->getPages().size(), 1u);
    ASSERT_EQ(env->layers[0].pointCollections.size(), 1u);
    EXPECT_EQ(env->layers[0].pointCollections.begin()->second->getPages().size(), 1u);

    for (auto& l : lights)
        l->setInstanced(false);
    frame();
    Pixels alone = lightingStage();
    EXPECT_EQ(env->layers[0].individualLights.size(), lights.size());

    int worst = 0, lit = 0;
    for (size_t i = 0; i < alone.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            // The largest difference over red, green and blue. Alpha is left out, and lit counts
            // each pixel once, through its red.
            worst = std::max(worst, std::abs(int(instanced[i][size_t(c)]) - int(alone[i][size_t(c)])));
            lit += c == 0 && alone[i][0] > 0;
        }
    EXPECT_EQ(worst, 0);
    // Two black images would also match exactly, so more than 768 of the 3072 pixels have to be
    // lit.
    EXPECT_GT(lit, W * H / 4);
    // The box on its own lights the middle of the plane and not its corner.
    for (auto& l : lights)
        l->setEnabled(l.get() == lights.back().get());
    frame();
    Pixels boxOnly = lightingStage();
    EXPECT_GT(boxOnly[size_t(H / 2 * W + W / 2)][0], 50);
    EXPECT_EQ(boxOnly[0][0], 0);
}

}  // namespace
}  // namespace vorl
