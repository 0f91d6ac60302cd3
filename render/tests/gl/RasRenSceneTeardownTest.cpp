// A scene's parts let go of in every order on Mesa: a scene with a lighting
// environment (a fog, a light drawn through its proxy, a shadow map), a mesh
// instance and a batched mesh group lit by it, and a lit particle system,
// each released at its own step with a drawn frame after every step. Run
// under AddressSanitizer, an order that leaves a dangling pointer or a
// list walked while it shrinks fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/ParticleSystem.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/SceneViewport.h"
#include "render/scene/RasRen.h"
#include "render/particles/RasRenParticleEngine.h"
#include "render/scene/RasRenScene.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "GLTestUtil.h"
#include "SquareMesh.h"

namespace vorl {
namespace {

// Opaque lit particles: each record's position places a copy of the
// group's mesh; into the G-buffer, and into a shadow map.
const char kRockVs[] = R"(#version 330 core
uniform mat4 u_WorldViewProjTransform;
uniform ivec4 u_InstanceBufferParams;
uniform samplerBuffer u_ParticleInstanceData;
in vec3 a_Position;
void main()
{
    vec4 p = texelFetch(u_ParticleInstanceData, u_InstanceBufferParams.x + gl_InstanceID);
    gl_Position = u_WorldViewProjTransform * vec4(p.xyz + a_Position, 1.0);
}
)";
const char kRockPs[] = R"(#version 330 core
layout(location = 0) out vec4 o0;
layout(location = 1) out vec4 o1;
layout(location = 2) out vec4 o2;
layout(location = 3) out vec4 o3;
void main()
{
    o0 = vec4(0.0);
    o1 = vec4(1.0);
    o2 = vec4(gl_FragCoord.z, 0.0, 0.0, 1.0);
    o3 = vec4(0.5, 0.5, 1.0, 1.0);
}
)";
const char kDepthPs[] = R"(#version 330 core
void main() {}
)";
const char kEffects[] = R"({"effects": [
  {"name": "rock", "lit": true, "transparent": false, "hdr": true, "techniques": [
     {"name": "Prelight", "vertex": "rock.vs", "pixel": "rock.ps", "rast": {"cullmode": "none"}},
     {"name": "ShadowMap", "vertex": "rock.vs", "pixel": "depth.ps",
      "depth": {"read": true, "write": true, "compare": "less"}, "rast": {"cullmode": "none"}}]}
]})";

const char* const kEffectLists[] = {"/shaders/post.json", "/shaders/misc.json", "/shaders/scene.json",
                                    "/shaders/rock.json"};

struct QuietPresenter : Presenter {
    void present() override {}
};

// Everything a scene can hold that reaches back into it.
struct Parts {
    ky::Ref<ren::Scene> scene;
    ky::Ref<ren::LightingEnvironment> lighting;
    ky::Ref<ren::FogInstance> fog;
    ky::Ref<ren::LightInstance> lamp;  // a point light drawn on its own, through its proxy
    ky::Ref<ren::LightInstance> sun;   // a box light with a shadow map
    ky::Ref<ren::ShadowMap> shadow;
    ky::Ref<ren::MeshInstance> instance;
    ky::Ref<ren::BatchedMeshGroup> group;
    ky::Ref<ren::ParticleSystem> particles;
    ky::Ref<ren::ParticleGroupCollection> collection;
    ky::Ref<ren::ParticleGroup> rocks;
    ky::Ref<ren::SceneViewport> viewport;
};

class SceneTeardown : public gltest::GLFixture {
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            GTEST_SKIP() << "no GL";
        files.placeFolder(qvtest::sourceDir() + "/render/media/shaders");
        files.place("rock.vs", kRockVs);
        files.place("rock.ps", kRockPs);
        files.place("depth.ps", kDepthPs);
        files.place("rock.json", kEffects);
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        for (const char* list : kEffectLists)
            renderer->loadEffects(list);
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
    }
    void TearDown() override
    {
        parts = {};
        chain = nullptr;
        mesh = nullptr;
        renderer.reset();
        GLFixture::TearDown();
    }

    void build()
    {
        Parts& p = parts;
        p.scene = renderer->createScene();
        p.lighting = p.scene->createLightingEnvironment();
        // The instance first: the scene lists the fog's and lights' volumes
        // after it.
        if (!mesh)
            mesh = gltest::squareMesh(*renderer->getMeshFactory(), Material(MaterialData::create("vertex_lit")),
                                      {0, 0, 0}, {0, 0, 1}, 1, {0, 1, 0});
        const ky::Mat4 at;
        p.instance = p.scene->createMeshInstance(mesh.get(), p.lighting.get(), &at, 0);
        p.group = p.scene->createBatchedMeshGroup(mesh.get(), p.lighting.get(), &at, 0);
        p.group->addInstance(ky::Mat4::fromTranslation({1, 1, 0}));
        p.fog = p.lighting->createFog();
        p.fog->setCenter(0, 0, 0);
        p.fog->setRadius(3);
        p.fog->setDensity(0.5f);
        p.fog->setColor({1, 1, 1, 1});
        p.lighting->setPrimaryFog(p.fog.get());
        p.lamp = p.lighting->createLight();
        p.lamp->setInstanced(false);
        p.lamp->setPosition(0, 0, 1);
        p.lamp->setRadius(3);
        p.lamp->setDiffuse({1, 1, 1, 1});
        p.sun = p.lighting->createLight();
        p.shadow = p.lighting->createShadowMap(16, 32, 32);
        p.sun->setShadowMap(p.shadow.get());
        p.sun->setTransform(ky::Mat4::orthographic(1, -4, 4, -4, 4, -10, 10), 0);
        p.sun->setDiffuse({1, 1, 1, 1});
        p.particles = renderer->createParticleSystem(p.scene.get(), p.lighting.get());
        p.collection = p.particles->createGroupCollection(true);
        p.rocks = p.collection->createGroup(1, Material(MaterialData::create("rock")), "Prelight", 0, 1000);
        p.rocks->setMesh(mesh.get());
        p.viewport = renderer->createSceneViewport(0, 0, kSize, kSize, p.scene.get());
        p.viewport->setColor({0, 0, 0, 1});
        p.viewport->setProjection(ky::Mat4::orthographic(1, -4, 4, -4, 4, -100, 100));
        p.viewport->setRenderChain(chain.get());
        renderer->clearViewports();
        renderer->addViewport(p.viewport.get());
    }

    // One frame, with a rock while its group lives.
    void frame()
    {
        renderer->beginFrame();
        if (parts.rocks)
            if (auto* record = static_cast<float*>(parts.rocks->allocate(1))) {
                const float at[4] = {-1, -1, 0, 1};
                std::memcpy(record, at, sizeof at);
            }
        renderer->present();
    }

    QuietPresenter presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ren::RenderChain> chain;
    ky::Ref<Mesh> mesh;
    Parts parts;
};

// The steps a case takes, by name.
void take(Parts& p, const std::string& step)
{
    if (step == "scene") {
        // The viewport holds its scene too.
        p.viewport->setScene(nullptr);
        p.scene = nullptr;
    } else if (step == "lighting") {
        p.lighting = nullptr;
    } else if (step == "lights") {
        p.fog = nullptr;
        p.lamp = nullptr;
        p.sun = nullptr;
        p.shadow = nullptr;
    } else if (step == "drop instance") {  // the scene still lists it
        p.instance = nullptr;
    } else if (step == "remove instance") {
        p.instance->removeFromScene();
        p.instance = nullptr;
    } else if (step == "group") {
        p.group->removeFromScene();
        p.group = nullptr;
    } else if (step == "particles") {
        p.rocks = nullptr;
        p.collection = nullptr;
        p.particles = nullptr;
    } else {
        FAIL() << "no step " << step;
    }
}

struct Order {
    const char* why;
    std::vector<std::string> steps;
    bool inFrame;  // each step between the frame's start and its present
};

const Order kOrders[] = {
    {"the scene first", {"scene", "lighting", "lights", "drop instance", "group", "particles"}, false},
    {"the scene last", {"particles", "lights", "group", "drop instance", "lighting", "scene"}, false},
    {"the scene's end lets go of the lighting through its instance",
     {"group", "lighting", "lights", "scene", "drop instance", "particles"}, false},
    {"the same with the fog and lights still held", {"group", "lighting", "scene", "particles", "lights"}, false},
    {"the lighting goes before the particles lit by it",
     {"remove instance", "group", "lighting", "lights", "scene", "particles"}, false},
    {"the lights outlive everything", {"scene", "lighting", "drop instance", "group", "particles", "lights"}, false},
    {"the lighting first", {"lighting", "lights", "remove instance", "group", "particles", "scene"}, false},
    {"in frames, the scene first", {"scene", "lighting", "lights", "drop instance", "group", "particles"}, true},
    {"in frames, the lighting before its particles",
     {"remove instance", "group", "lighting", "particles", "lights", "scene"}, true},
    {"in frames, through the instance", {"group", "lights", "lighting", "scene", "drop instance", "particles"}, true},
};

std::string names(const Order& o)
{
    std::string out = std::string(o.why) + ":";
    for (const std::string& s : o.steps)
        out += " " + s + ";";
    return out;
}

TEST_F(SceneTeardown, EveryReleaseOrderLeavesNothingDangling)
{
    for (const Order& o : kOrders) {
        SCOPED_TRACE(names(o));
        build();
        frame();
        frame();
        for (const std::string& step : o.steps) {
            if (o.inFrame) {
                renderer->beginFrame();
                take(parts, step);
                renderer->present();
            } else {
                take(parts, step);
                frame();
            }
        }
        parts = {};
        frame();
        // Nothing keeps what nothing holds: no cycle of references.
        EXPECT_EQ(renderer->sceneCount(), 0u);
        EXPECT_EQ(renderer->getParticleEngine().systemCount(), 0u);
    }
}

// The renderer goes first, in the middle of a frame's work, and the parts
// after it: they stay valid and inert.
TEST_F(SceneTeardown, PartsOutliveTheirRenderer)
{
    for (const Order& o : {kOrders[0], kOrders[2], kOrders[4]}) {
        SCOPED_TRACE(names(o));
        build();
        frame();
        renderer->beginFrame();
        chain = nullptr;
        mesh = nullptr;
        renderer.reset();
        for (const std::string& step : o.steps)
            take(parts, step);
        parts = {};
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        for (const char* list : kEffectLists)
            renderer->loadEffects(list);
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
    }
}

}  // namespace
}  // namespace vorl
