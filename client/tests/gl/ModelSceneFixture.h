// The fixture of the model drawing tests on Mesa (building previews,
// puppets): the renderer with the stock effect lists, a temp content folder
// mounted at "/" behind a spec library with a texture pool (unit models get
// their companion textures, so the unit material), a client world shown
// through it, and one bare planet (id 3, index 0, no terrain) whose main
// aspect a 32-pixel orthographic view looks down on, its z axis toward the
// eye, over ±10 units.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "EffectTestSupport.h"
#include "ViewpointSupport.h"
#include "client/effects/AnimationWorld.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "client/world/RenderDomain.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "render/scene/RasRen.h"
#include "render/tests/gl/GLTestUtil.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"
#include "vorl/tests/SpecTestUtil.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace modelscene {

using Px = std::array<uint8_t, 4>;
using viewpointtest::at;

struct NoPresent : vorl::Presenter {
    void present() override {}
};

inline std::string text(const Px& p)
{
    return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
}

class ModelScene : public vorl::gltest::GLFixture {
protected:
    explicit ModelScene(const std::string& sourceDir) : sourceDir(sourceDir) {}
    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            GTEST_SKIP() << "no GL";
        files.placeFolder(std::string(sourceDir) + "/render/media/shaders");
        renderer = std::make_unique<vorl::RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        for (const char* list : {"/shaders/post.json", "/shaders/misc.json", "/shaders/scene.json",
                                 "/shaders/particle.json", "/shaders/content.json"})
            renderer->loadEffects(list);
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);

        writeUnitModel("/qv/units/tower/tower.vexa");

        disk = vorl::createNativeFilesystem(false);
        disk->mount(root.path(), "/", false);
        resources = std::make_unique<vorl::ResourceSystemImpl>(disk, pool);
        resources->registerFormat(".vexa", &vexa);
        texturePool = std::make_unique<vorl::TexturePool>(*resources, pool, renderer->getTextureFactory());
        lib = std::make_unique<vorl::SpecLib>(disk, resources.get(), nullptr, renderer->getMeshFactory(),
                                              renderer->getTextureFactory(), pool, texturePool.get());
        world = std::make_unique<client::ClientWorld>(&driver, nullptr);
        world->setupScene({renderer.get(), lib.get(), nullptr, nullptr, true});
        world->specLib = lib.get();
        world->mainQueue = &main;
        planetState.id = 3;
        planetState.config_index = 0;
        planet = std::make_unique<client::ClientPlanet>(*world, planetState, at(0));
        ASSERT_NE(planet->getDefaultAspect(), nullptr);
    }
    void TearDown() override
    {
        planet.reset();
        settle();
        world.reset();
        settle();
        lib.reset();
        texturePool.reset();
        resources.reset();
        settle();
        viewport = nullptr;
        chain = nullptr;
        renderer.reset();
        GLFixture::TearDown();
    }

    // A square of 16 across in the model's x, y plane, with its companion
    // textures (its material then is the unit material) unless told not.
    void writeUnitModel(const std::string& path, bool companions = true)
    {
        effects_test::VexaBuilder model;
        vorl::VexaMesh* m = model.mesh({{-8, -8, 0}, {8, -8, 0}, {8, 8, 0}, {-8, 8, 0}}, {0, 1, 2, 0, 2, 3});
        auto record = std::make_unique<vorl::VexaMaterial>();
        record->shaderName = "model_own";
        m->groups[0].material = record.get();
        model.r->materials.push_back(std::move(record));
        model.model("body", m, {0});
        write(path, model.bytes());
        if (!companions)
            return;
        const std::string stem = path.substr(0, path.size() - 5);
        for (const char* suffix : {"_diffuse.vexa", "_material.vexa", "_mask.vexa"})
            writeTexture(stem + suffix);
    }
    void write(const std::string& path, const std::string& bytes) { root.write(path.substr(1), bytes); }
    void write(const std::string& path, const std::vector<uint8_t>& bytes) { root.write(path.substr(1), bytes); }
    void writeTexture(const std::string& path)
    {
        ky::Ref<vorl::VexaResource> r(new vorl::VexaResource);
        auto t = std::make_unique<vorl::VexaTexture>();
        t->name = "t0";
        t->data.format = vorl::TF_A8R8G8B8;
        t->data.width = 2;
        t->data.height = 2;
        t->data.mipCount = 1;
        t->data.data.assign(size_t(t->data.dataSize(1)), uint8_t(200));
        r->textures.push_back(std::move(t));
        write(path, vorl::writeVexa(*r));
    }
    // The loader's work, then its deliveries on the main-thread queue.
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            pool.run();
            main.run();
        }
    }

    // One frame of the planet's main aspect looking down its z axis over
    // ±10 units: the animation pass places the models, then the renderer
    // draws; the centre pixel.
    Px draw()
    {
        client::RenderDomain::Aspect& aspect = *planet->getDefaultAspect();
        if (!viewport) {
            viewport = renderer->createSceneViewport(0, 0, kSize, kSize, &aspect.getScene());
            viewport->setColor({0, 0, 0, 1});
            viewport->setProjection(ky::Mat4::orthographic(1, -10, 10, -10, 10, -100, 100));
            viewport->setRenderChain(chain.get());
            renderer->clearViewports();
            renderer->addViewport(viewport.get());
        }
        for (int i = 0; i < 2; ++i) {
            aspect.getAnimationWorld().update();
            aspect.getAnimationWorld().commit();
            renderer->beginFrame();
            renderer->present();
        }
        return pixel(kSize / 2, kSize / 2);
    }

    std::string sourceDir;
    ClientLogCapture log;
    NoPresent presenter;
    vorl::gltest::ShaderFiles files;
    vorl::AsyncParallelForDriver driver{2};
    std::unique_ptr<vorl::RasRen> renderer;
    ky::Ref<vorl::ren::RenderChain> chain;
    ky::Ref<vorl::ren::SceneViewport> viewport;

    spec_test::TempDir root;
    ky::ThreadSafeTaskQueue pool, main;
    ky::Ref<vorl::Filesystem> disk;
    vorl::VexaResourceFormat vexa{false};
    std::unique_ptr<vorl::ResourceSystemImpl> resources;
    std::unique_ptr<vorl::TexturePool> texturePool;
    std::unique_ptr<vorl::SpecLib> lib;
    std::unique_ptr<client::ClientWorld> world;
    client::PlanetState planetState;
    std::unique_ptr<client::ClientPlanet> planet;
};

}  // namespace modelscene
