// Lights and fogs drawn over their volumes on Mesa. With a "light" effect
// whose techniques are the stock vertex shaders and a pixel shader that
// counts (each fragment adds 1/255), the lighting stage's read-back is the
// number of times each pixel was shaded: once inside a light's or fog's
// volume, never outside it, for volume proxies and instanced collections
// alike, and everywhere for a light drawn without its proxy. With the stock
// effect, a fog changes a lit frame where it lies and nowhere else.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "render/scene/RasRen.h"
#include "render/lighting/RasRenLightingEnvironment.h"
#include "render/viewport/RasRenRenderChain.h"
#include "render/scene/RasRenScene.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "render/ras/RenderTarget.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "GLTestUtil.h"
#include "SquareMesh.h"

namespace vorl {
namespace {

using Env = RasRenLightingEnvironment;

const char kCountPs[] = R"(#version 330 core
out vec4 fragColor;
void main()
{
    fragColor = vec4(1.0 / 255.0, 0.0, 0.0, 0.0);
}
)";

// The stock volume shaders with the counting pixel shader, culling as the
// stock techniques do.
std::string countingEffect()
{
    const struct {
        const char* name;
        const char* vertex;
        const char* cull;
    } techniques[] = {
        {"Point_Fast", "light/volume.vs", "front"},
        {"Point_Fast_instanced", "light/point_instanced.vs", "front"},
        {"Capsule", "light/capsule_volume.vs", "front"},
        {"Capsule_instanced", "light/capsule_instanced.vs", "front"},
        {"Box_NoShadow", "light/box_volume.vs", "back"},
        {"Fog", "light/volume.vs", "front"},
    };
    std::string json = R"({"effects": [{"name": "light", "techniques": [)";
    for (const auto& t : techniques) {
        if (json.back() == '}')
            json += ",";
        json += std::string(R"({"name": ")") + t.name + R"(", "vertex": ")" + t.vertex +
                R"(", "pixel": "count.ps", "depth": {"read": false, "write": false, "compare": "always"},)" +
                R"( "rast": {"cullmode": ")" + t.cull + R"("},)" +
                R"( "blend": {"enabled": true, "op": "add", "source": "one", "dest": "one"}})";
    }
    return json + "]}]}";
}

struct QuietPresenter : Presenter {
    void present() override {}
};

class LightVolumes : public gltest::GLFixture {
protected:
    static constexpr int W = 64, H = 48;  // 4 pixels a unit of view space

    LightVolumes()
    {
        windowWidth = W;
        windowHeight = H;
    }
    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            GTEST_SKIP() << "no GL";
        files.placeFolder(qvtest::sourceDir() + "/render/media/shaders");
        files.place("count.ps", kCountPs);
        files.place("count.json", countingEffect());
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
    }
    void TearDown() override
    {
        renderer.reset();
        GLFixture::TearDown();
    }

    // The camera looks down -z at view x -8..8, y -6..6.
    static ky::Mat4 projection() { return ky::Mat4::orthographic(1, -8, 8, -6, 6, -100, 100); }
    static float viewX(int i) { return -8 + (float(i) + 0.5f) / 4; }
    static float viewY(int j) { return -6 + (float(j) + 0.5f) / 4; }

    // The red byte of every pixel after the environment's lighting stage
    // into a target of the viewport's size, rows from the bottom.
    std::vector<int> lightingStage(ren::Scene& scene, Env& env)
    {
        ky::Ref<ren::SceneViewport> viewport = renderer->createSceneViewport(0, 0, W, H, &scene);
        ky::Ref<ren::RenderChain> chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        viewport->setRenderChain(chain.get());
        viewport->setProjection(projection());
        auto* rasChain = static_cast<RasRenRenderChain*>(chain.get());
        int32_t format = TF_A8R8G8B8;
        bool srgb = false;
        ky::Ref<ras::RenderTarget> out = rasterizer->createRenderTarget(1, &format, &srgb, TF_D0, W, H, 1, 0);
        rasChain->setOutputTarget(out);
        rasChain->updateTargets();
        std::vector<std::array<uint8_t, 4>> px(W * H);
        env.beginViewport(static_cast<RasRenSceneViewport*>(viewport.get()));
        auto previous = rasterizer->setRenderTarget(out);
        clearTo(0, 0, 0, 0);
        env.applyLighting();
        gl().glFinish();
        gl().glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        rasterizer->setRenderTarget(previous);
        Env::endViewport(renderer->getLighting());
        std::vector<int> red(px.size());
        for (size_t i = 0; i < px.size(); ++i)
            red[i] = px[i][0];
        return red;
    }

    QuietPresenter presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{1};
    std::unique_ptr<RasRen> renderer;
};

// Distance of (x, y) from the segment a..b.
float segmentDistance(float x, float y, float ax, float ay, float bx, float by)
{
    const float dx = bx - ax, dy = by - ay;
    const float t = std::clamp(((x - ax) * dx + (y - ay) * dy) / std::max(dx * dx + dy * dy, 1e-9f), 0.0f, 1.0f);
    return std::hypot(x - ax - t * dx, y - ay - t * dy);
}

TEST_F(LightVolumes, EachPixelInsideTheVolumeIsShadedOnceAndNoneOutside)
{
    renderer->loadEffects("/shaders/post.json");
    renderer->loadEffects("/shaders/count.json");
    // A pixel's required count: 1 inside, 0 outside, -1 on the band between
    // the volume and the shape it encloses: the fog's sphere reaches out to
    // 1.0704663 times the radius, the capsule volume of point and capsule
    // lights to 1.16 times it.
    using Expect = std::function<int(float x, float y)>;
    auto capsule = [](float ax, float ay, float bx, float by, float r, float reach) -> Expect {
        return [=](float x, float y) {
            const float d = segmentDistance(x, y, ax, ay, bx, by);
            return d <= r * 0.99f ? 1 : d >= r * reach ? 0 : -1;
        };
    };
    auto disk = [&](float cx, float cy, float r, float reach = 1.17f) { return capsule(cx, cy, cx, cy, r, reach); };
    ky::Mat4 boxVolume = ky::Mat4::fromTranslation({3, 2, 0});
    boxVolume(0, 0) = 2;
    boxVolume(1, 1) = 1.5f;
    const struct {
        const char* name;
        std::function<void(Env&)> place;
        Expect expected;
    } cases[] = {
        {"a point light through its proxy",
         [](Env& e) {
             ky::Ref<ren::LightInstance> l = e.createLight();
             l->setInstanced(false);
             l->setPosition(1, -1, 0);
             l->setRadius(3);
         },
         disk(1, -1, 3)},
        {"a point light of a collection",
         [](Env& e) {
             ky::Ref<ren::LightInstance> l = e.createLight();
             l->setPosition(1, -1, 0);
             l->setRadius(3);
         },
         disk(1, -1, 3)},
        {"a point light without its proxy",  // made instanced: no proxy
         [](Env& e) {
             ky::Ref<ren::LightInstance> l = e.createLight();
             l->setPosition(1, -1, 0);
             l->setRadius(3);
             l->setInstanced(false);
         },
         [](float, float) { return 1; }},
        {"a capsule light through its proxy",
         [](Env& e) {
             ky::Ref<ren::LightInstance> l = e.createLight();
             l->setInstanced(false);
             l->setPosition(-3, 0, 0);
             l->setRadius(1.5f);
             l->setSweep(5, 2, 0);
         },
         capsule(-3, 0, 2, 2, 1.5f, 1.17f)},
        {"a capsule light of a collection",
         [](Env& e) {
             ky::Ref<ren::LightInstance> l = e.createLight();
             l->setPosition(-3, 0, 0);
             l->setRadius(1.5f);
             l->setSweep(5, 2, 0);
         },
         capsule(-3, 0, 2, 2, 1.5f, 1.17f)},
        {"a box light through its proxy",
         [&](Env& e) {
             ky::Ref<ren::LightInstance> l = e.createLight();
             l->setTransform(ky::Mat4::inverse(boxVolume), boxVolume, 0);
         },
         [](float x, float y) {
             const float dx = std::fabs(x - 3), dy = std::fabs(y - 2);
             return dx <= 1.95f && dy <= 1.45f ? 1 : dx >= 2.05f || dy >= 1.55f ? 0 : -1;
         }},
        {"a box light placed by a projection's inverse, which mirrors, deeper than the view",
         [](Env& e) {
             ky::Ref<ren::LightInstance> l = e.createLight();
             l->setTransform(ky::Mat4::orthographic(1, -5, -1, 0, 4, -300, 300), 0);
         },
         [](float x, float y) {
             const bool in = x > -4.95f && x < -1.05f && y > 0.05f && y < 3.95f;
             const bool out = x < -5.05f || x > -0.95f || y < -0.05f || y > 4.05f;
             return in ? 1 : out ? 0 : -1;
         }},
        {"a fog through its proxy",
         [](Env& e) {
             ky::Ref<ren::FogInstance> f = e.createFog();
             f->setCenter(0, 1, 0);
             f->setRadius(2.5f);
             f->setDensity(1);
         },
         disk(0, 1, 2.5f, 1.08f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ky::Ref<ren::Scene> scene = renderer->createScene();
        ky::Ref<ren::LightingEnvironment> lighting = scene->createLightingEnvironment();
        Env& env = *static_cast<Env*>(lighting.get());
        c.place(env);
        static_cast<RasRenScene&>(*scene).beginFrame();  // records and proxies
        static_cast<RasRenScene&>(*scene).endFrame();
        const std::vector<int> count = lightingStage(*scene, env);
        int wrong = 0, inside = 0;
        for (int j = 0; j < H; ++j)
            for (int i = 0; i < W; ++i) {
                const int want = c.expected(viewX(i), viewY(j));
                const int got = count[size_t(j * W + i)];
                inside += got == 1;
                if (want >= 0 && got != want && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << i << ", " << j << ": shaded " << got << " times, not " << want;
                if (got > 1 && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << i << ", " << j << " shaded " << got << " times";
            }
        EXPECT_GT(inside, 40);
    }
}

// A lit square fills the view; a fog over part of it, in the stock effects,
// brightens the pixels whose surface lies inside its sphere and leaves every
// other byte of the frame as it was without the fog.
TEST_F(LightVolumes, AFogChangesTheFrameWhereItLiesAndNowhereElse)
{
    for (const char* list : {"/shaders/post.json", "/shaders/misc.json", "/shaders/scene.json"})
        renderer->loadEffects(list);
    ky::Ref<ren::Scene> scene = renderer->createScene();
    ky::Ref<ren::LightingEnvironment> lighting = scene->createLightingEnvironment();
    ky::Ref<Mesh> mesh = gltest::squareMesh(*renderer->getMeshFactory(), Material(MaterialData::create("vertex_lit")),
                                            {0, 0, 0}, {0, 0, 1}, 10, {0, 1, 0});
    const ky::Mat4 at;
    ky::Ref<ren::MeshInstance> square = scene->createMeshInstance(mesh.get(), lighting.get(), &at, 0);
    ky::Ref<ren::LightInstance> sun = lighting->createLight();
    sun->setDirection(0, 0, -1);
    sun->setDiffuse({0.2f, 0.2f, 0.2f, 1});
    ky::Ref<ren::SceneViewport> viewport = renderer->createSceneViewport(0, 0, W, H, scene.get());
    viewport->setColor({0, 0, 0, 1});
    viewport->setProjection(projection());
    ky::Ref<ren::RenderChain> chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
    viewport->setRenderChain(chain.get());
    renderer->addViewport(viewport.get());
    auto frames = [&] {
        for (int i = 0; i < 2; ++i) {  // the fog's record and volume come with the first
            renderer->beginFrame();
            renderer->present();
        }
        std::vector<uint8_t> px(size_t(W) * size_t(H) * 4);
        EXPECT_TRUE(rasterizer->getBackBuffer()->readPixels(0, px.data()));
        return px;
    };
    const std::vector<uint8_t> clear = frames();
    ky::Ref<ren::FogInstance> fog = lighting->createFog();
    fog->setCenter(2, 1, 0);
    fog->setRadius(3);
    fog->setDensity(0.8f);
    fog->setColor({1, 0.5f, 0.25f, 1});
    const std::vector<uint8_t> foggy = frames();
    int brighter = 0;
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i) {
            const float d = std::hypot(viewX(i) - 2, viewY(j) - 1);
            const size_t k = (size_t(j) * W + size_t(i)) * 4;
            if (d < 2.4f) {
                EXPECT_GT(foggy[k], clear[k] + 10) << i << ", " << j;
                brighter += foggy[k] > clear[k];
            } else if (d > 3.0f) {
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(foggy[k + size_t(c)], clear[k + size_t(c)]) << i << ", " << j;
            }
        }
    EXPECT_GT(brighter, 200);
    renderer->clearViewports();
}

}  // namespace
}  // namespace vorl
