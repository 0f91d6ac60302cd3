// Client planets drawn on Mesa without a game: the stock shaders (render
// and client), a spec library over the stock content (and a folder of the
// test's own content, mounted beside it), the real planet builder on a
// "BGTaskQueue" pool, and a square window whose frames a test reads back
// after the client world's scene update. The gas giant's and the planet
// lighting's draw tests share it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "GasPlanetSupport.h"
#include "client/game/ClientWorld.h"
#include "ky/Mat4.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "planet/PlanetBuilder.h"
#include "render/scene/RasRen.h"
#include "render/tests/gl/GLTestUtil.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/ThreadPool.h"

namespace planetdraw {

using Px = std::array<uint8_t, 4>;  // RGBA

struct NoPresent : vorl::Presenter {
    void present() override {}
};

inline float luminance(const Px& p) { return 0.3f * float(p[0]) + 0.59f * float(p[1]) + 0.11f * float(p[2]); }

class PlanetDrawFixture : public vorl::gltest::GLFixture {
protected:
    static constexpr int kSide = 96;
    PlanetDrawFixture() { windowWidth = windowHeight = kSide; }

    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            GTEST_SKIP() << "no GL";
        files.placeFolder(qvtest::sourceDir() + "/render/media/shaders");
        files.placeFolder(qvtest::sourceDir() + "/client/media/shaders");
        renderer = std::make_unique<vorl::RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        for (const char* list : {"/shaders/post.json", "/shaders/misc.json", "/shaders/scene.json",
                                 "/shaders/effects.json", "/shaders/world.json"})
            renderer->loadEffects(list);
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        own = std::filesystem::temp_directory_path() / ("qvplanetdraw" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(own);
        disk->mount(qvtest::sourceDir() + "/server/media", "/", false);
        disk->mount(own.string(), "/", false);
        resources = std::make_unique<vorl::ResourceSystemImpl>(disk, pool);
        resources->registerFormat(".vexa", &vexaFormat);
        lib = std::make_unique<vorl::SpecLib>(disk, resources.get(), nullptr, renderer->getMeshFactory(),
                                              renderer->getTextureFactory(), pool, nullptr);
    }
    void TearDown() override
    {
        viewport = nullptr;
        chain = nullptr;
        builders.clear();
        pool.run();
        lib.reset();
        resources.reset();
        pool.run();
        renderer.reset();
        std::error_code ec;
        std::filesystem::remove_all(own, ec);
        GLFixture::TearDown();
    }

    // A file of the test's own content at `path` (below the content root).
    void write(const std::string& path, const std::string& text)
    {
        const std::filesystem::path file = own / path.substr(1);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    void write(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        write(path, std::string(bytes.begin(), bytes.end()));
    }

    // A planet of radius 100 of the archetype, built.
    PlanetBuilder* buildGiant(const std::string& archetype, uint32_t seed, float temperature, float atmosphereDepth)
    {
        std::string why;
        builders.push_back(gastest::buildGiant(*lib, renderer->getMeshFactory(), threads, archetype, seed,
                                               temperature, atmosphereDepth, why));
        EXPECT_TRUE(builders.back()) << why;
        return builders.back().get();
    }

    // The world's scene updated and `scene` drawn through `view` and
    // `projection` twice; the whole window then (bottom row first).
    std::vector<Px> draw(client::ClientWorld& world, vorl::ren::Scene& scene, const ky::Mat4& view,
                         const ky::Mat4& projection)
    {
        viewport = renderer->createSceneViewport(0, 0, kSide, kSide, &scene);
        viewport->setColor({0, 0, 0, 1});
        viewport->setView(view);
        viewport->setProjection(projection);
        viewport->setRenderChain(chain.get());
        renderer->clearViewports();
        renderer->addViewport(viewport.get());
        for (int i = 0; i < 2; ++i) {
            world.updateScene(0);
            renderer->beginFrame();
            renderer->present();
        }
        std::vector<Px> out(size_t(kSide) * kSide);
        gl().glFinish();
        gl().glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        renderer->clearViewports();
        viewport = nullptr;
        return out;
    }
    // Seen from +y: world x to the window's left, z up the window.
    static ky::Mat4 fromPlusY()
    {
        ky::Mat4 view;
        view.m[0] = -1;
        view.m[5] = 0;
        view.m[6] = 1;  // world y: towards the eye
        view.m[9] = 1;
        view.m[10] = 0;
        return view;
    }

    NoPresent presenter;
    vorl::gltest::ShaderFiles files;
    vorl::AsyncParallelForDriver driver{2};
    std::unique_ptr<vorl::RasRen> renderer;
    ky::Ref<vorl::ren::RenderChain> chain;
    ky::Ref<vorl::ren::SceneViewport> viewport;
    std::filesystem::path own;
    ky::Ref<vorl::Filesystem> disk = vorl::createNativeFilesystem(false);
    ky::ThreadSafeTaskQueue pool;
    vorl::VexaResourceFormat vexaFormat{true};
    std::unique_ptr<vorl::ResourceSystemImpl> resources;
    std::unique_ptr<vorl::SpecLib> lib;
    vorl::ThreadPool threads{2, "BGTaskQueue"};
    std::vector<std::unique_ptr<PlanetBuilder>> builders;
};

}  // namespace planetdraw
