// The stock scene effects under the deferred lights on Mesa: a lit surface
// looks the same whichever way the camera turns, as the G-buffer carries the
// normal in the space the lights work in.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RasRen.h"
#include "vorl/render/RasRenScene.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "GLTestUtil.h"

namespace vorl {
namespace {

struct QuietPresenter : Presenter {
    void present() override {}
};

class StockSceneLighting : public gltest::GLFixture {
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            GTEST_SKIP() << "no GL";
        files.placeFolder(QV_SOURCE_DIR "/vorl/media/shaders");
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        for (const char* list : {"/shaders/post.json", "/shaders/misc.json", "/shaders/scene.json"})
            renderer->loadEffects(list);
        scene = renderer->createScene();
        lighting = scene->createLightingEnvironment();
        viewport = renderer->createSceneViewport(0, 0, kSize, kSize, scene.get());
        viewport->setColor({0, 0, 0, 1});
        viewport->setProjection(ky::Mat4::orthographic(1, -4, 4, -4, 4, -100, 100));
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        viewport->setRenderChain(chain.get());
        renderer->addViewport(viewport.get());
    }
    void TearDown() override
    {
        instance = nullptr;
        light = nullptr;
        viewport = nullptr;
        chain = nullptr;
        lighting = nullptr;
        scene = nullptr;
        mesh = nullptr;
        renderer.reset();
        GLFixture::TearDown();
    }

    // A white square of "vertex_lit" through the origin, facing `n`, six
    // units a side: it covers the middle of the view from every angle used.
    void square(const ky::Vec3<float>& n)
    {
        const ky::Vec3<float> normal = ky::normalize(n);
        const ky::Vec3<float> t1 = ky::normalize(ky::cross(ky::Vec3<float>{0, 1, 0}, normal)) * 3.0f;
        const ky::Vec3<float> t2 = ky::cross(normal, t1);
        struct Vertex {
            float position[3];
            float normal[3];
            uint8_t colour[4];
            float uv[2];
        };
        static_assert(sizeof(Vertex) == 36);
        const ky::Vec3<float> corners[4] = {-t1 - t2, t1 - t2, t1 + t2, t2 - t1};
        Vertex v[4];
        for (int i = 0; i < 4; ++i)
            v[i] = {{corners[i].x, corners[i].y, corners[i].z}, {normal.x, normal.y, normal.z}, {255, 255, 255, 255},
                    {0, 0}};
        const uint16_t idx[] = {0, 1, 2, 0, 2, 3};
        MeshFactory& f = *renderer->getMeshFactory();
        auto vb = f.createVertexBuffer(Position3Normal3Color4TexCoord2, 4, 0, 0);
        vb->setData(v, sizeof v);
        auto ib = f.createIndexBuffer(IF_UInt16, 6, 0, 0);
        ib->setData(idx, sizeof idx);
        MeshMaterialGroup group;
        group.name = "Body";
        group.material = Material(MaterialData::create("vertex_lit"));
        group.primitiveCount = 2;
        mesh = f.createMesh(vb.get(), ib.get(), &group, 1);
        const ky::Mat4 at;
        instance = scene->createMeshInstance(mesh.get(), lighting.get(), &at, 0);
    }

    // The middle pixel's red byte after two frames (the light's record is
    // made at the first frame's start).
    int middle()
    {
        for (int i = 0; i < 2; ++i) {
            renderer->beginFrame();
            renderer->present();
        }
        std::vector<uint8_t> px(size_t(kSize) * size_t(kSize) * 4);
        EXPECT_TRUE(rasterizer->getBackBuffer()->readPixels(0, px.data()));
        return px[(size_t(kSize / 2) * size_t(kSize) + size_t(kSize / 2)) * 4];
    }

    QuietPresenter presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ren::Scene> scene;
    ky::Ref<ren::LightingEnvironment> lighting;
    ky::Ref<ren::SceneViewport> viewport;
    ky::Ref<ren::RenderChain> chain;
    ky::Ref<ren::LightInstance> light;
    ky::Ref<Mesh> mesh;
    ky::Ref<ren::MeshInstance> instance;
};

// A surface facing halfway between two camera directions, lit by a dim
// directional light from its side: the light adds the same to it whether the
// camera looks straight down -z or turned 40 degrees about y, or rolled.
TEST_F(StockSceneLighting, ALitSurfaceLooksTheSameWhicheverWayTheCameraTurns)
{
    square({std::sin(0.35f), 0, std::cos(0.35f)});
    const int unlit = middle();
    light = lighting->createLight();
    light->setDirection(-0.8f, 0, -0.6f);  // shining toward -x and -z
    light->setDiffuse({0.3f, 0.3f, 0.3f, 1});
    light->setSpecular({0, 0, 0, 1});
    const struct {
        const char* name;
        ky::Mat4 view;
    } views[] = {
        {"straight", ky::Mat4()},
        {"turned about y", ky::Mat4::rotation({0, 1, 0}, -0.7f)},
        {"rolled", ky::Mat4::rotation({0, 0, 1}, 1.2f)},
        {"turned and tipped", ky::Mat4::rotation({1, 0, 0}, 0.3f) * ky::Mat4::rotation({0, 1, 0}, -0.5f)},
    };
    int first = -1;
    for (const auto& v : views) {
        viewport->setView(v.view);
        const int lit = middle();
        EXPECT_GT(lit, unlit + 30) << v.name;  // the light reaches it
        if (first < 0)
            first = lit;
        EXPECT_NEAR(lit, first, 2) << v.name;
    }
}

}  // namespace
}  // namespace vorl
