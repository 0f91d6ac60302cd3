// The system editor view's render chain with its stock textures, on Mesa
// with HDR on (64 x 64, no FXAA or AO): the exposure weighting, the noise
// and the normal-fitting lookup load from "/qv/effects/textures/", and a
// flat placeholder's pixels carry the noise's dither (brighter where the
// noise is high). Without the noise the chain dithers by a constant and the
// disc comes out one colour.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "client/editor/SystemEditorView.h"
#include "client/game/ClientContext.h"
#include "client/game/ClientGame.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "render/scene/RasRen.h"
#include "render/tests/gl/GLTestUtil.h"
#include "render/viewport/RasRenRenderChain.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace vorl {
namespace {

constexpr int kWindow = 64;
constexpr int kNoiseSide = 64;
const std::string kTextures = qvtest::sourceDir() + "/client/media/qv/effects/textures/";

struct NoPresent : Presenter {
    void present() override {}
};

// The noise texture's red bytes, row by row as texelFetch reads them.
std::vector<uint8_t> noiseTexels()
{
    std::ifstream in(std::string(kTextures) + "Noise.vexa", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> red;
    constexpr size_t kPixels = 128;  // header and texture entry
    for (size_t i = 0; i < size_t(kNoiseSide * kNoiseSide) && kPixels + i * 4 + 2 < bytes.size(); ++i)
        red.push_back(uint8_t(bytes[kPixels + i * 4 + 2]));
    return red;
}

class SystemEditorChainTextures : public gltest::GLFixture {
protected:
    SystemEditorChainTextures()
    {
        windowWidth = kWindow;
        windowHeight = kWindow;
    }
    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            GTEST_SKIP() << "no GL";
        // The gamma-correct window, as the program runs: it holds the
        // chain's sRGB bytes, the dither's steps among them (a linear window
        // would merge the dark ones).
        rasterizer->setFramebufferSrgb(true);
        files.placeFolder(qvtest::sourceDir() + "/render/media/shaders");
        files.placeFolder(qvtest::sourceDir() + "/client/media/shaders");
        files.disk->mount(qvtest::sourceDir() + "/server/media", "/", false);
        files.disk->mount(qvtest::sourceDir() + "/client/media", "/", false);
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        for (const char* list : {"/shaders/post.json", "/shaders/misc.json", "/shaders/scene.json",
                                 "/shaders/world.json", "/shaders/content.json"})
            renderer->loadEffects(list);
        resources = std::make_unique<ResourceSystemImpl>(files.fs(), pool);
        vexa = ResourceFormatRegistration(*resources, ".vexa", std::make_unique<VexaResourceFormat>(false));
        context.specLib = std::make_unique<SpecLib>(files.fs(), resources.get(), nullptr, renderer->getMeshFactory(),
                                                    renderer->getTextureFactory(), pool, nullptr);
        context.texturePool = std::make_unique<TexturePool>(*resources, pool, renderer->getTextureFactory());
        context.parallelForDriver = &driver;
        saved = client::rendererSwitches();
        client::rendererSwitches().hdr[0] = true;
        client::rendererSwitches().antiAliasing[0] = false;
        client::rendererSwitches().ambientOcclusion[0] = false;
    }
    void TearDown() override
    {
        view.reset();
        if (rasterizer)
            client::rendererSwitches() = saved;
        pool.run();
        context.texturePool.reset();
        context.specLib.reset();
        vexa = ResourceFormatRegistration();
        resources.reset();
        pool.run();
        renderer.reset();
        GLFixture::TearDown();
    }
    // The view, an "ice" placeholder (radius 500) at (40000, 0) and three
    // frames of its main viewport looking straight down on the planet over
    // ±600 units (the overlay's screen-space lines are left out).
    void drawPlaceholder()
    {
        view = std::make_unique<client::SystemEditorView>(context, *renderer, nullptr, nullptr, nullptr);
        view->addPlanet(ky::Json::parse(R"({"position_x": 40000, "planet": {"biome": "ice", "radius": 500}})"));
        view->setViewport(0, 0, kWindow, kWindow);
        ASSERT_TRUE(view->mainViewport);
        view->mainViewport->setColor({0, 0, 0, 1});
        renderer->addViewport(view->mainViewport.get());
        for (int i = 0; i < 3; ++i) {
            view->update(1.0f / 60, {});
            view->mainViewport->setProjection(ky::Mat4::orthographic(1, -600, 600, -600, 600, 1, 100000));
            view->mainViewport->setView(ky::Mat4::fromTranslation({-40000, 0, -50000}));
            renderer->beginFrame();
            renderer->present();
        }
    }

    NoPresent presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    ky::ThreadSafeTaskQueue pool;
    std::unique_ptr<ResourceSystemImpl> resources;
    ResourceFormatRegistration vexa;
    client::ClientContext context;
    client::RendererSwitches saved;
    std::unique_ptr<client::SystemEditorView> view;
};

TEST_F(SystemEditorChainTextures, AFlatPlaceholderCarriesTheNoisesDither)
{
    if (!rasterizer)
        GTEST_SKIP();
    // The three textures are the stock files, 64 x 64 each.
    for (const char* name : {"exposureCenterWeighting.vexa", "Noise.vexa", "NormalsFittingTexture.vexa"}) {
        ky::Ref<Texture> t = context.texturePool->getTexture(std::string("/qv/effects/textures/") + name);
        ASSERT_TRUE(t) << name;
    }
    const std::vector<uint8_t> noise = noiseTexels();
    ASSERT_EQ(noise.size(), size_t(kNoiseSide * kNoiseSide));

    drawPlaceholder();
    auto* chain = dynamic_cast<RasRenRenderChain*>(view->renderChain.get());
    ASSERT_NE(chain, nullptr);
    EXPECT_NE(chain->getExposureWeighting(), nullptr);

    // The disc's inner square (the disc's radius is 26.7 pixels), split by
    // the noise under each pixel: the compose adds (noise - 0.5) / 255 before
    // the image is stored in 8 bits, so where the noise is high a channel
    // rounds up more often than where it is low.
    double high = 0, low = 0;
    int highCount = 0, lowCount = 0;
    std::array<int, 256> seen{};
    for (int y = kWindow / 2 - 16; y < kWindow / 2 + 16; ++y)
        for (int x = kWindow / 2 - 16; x < kWindow / 2 + 16; ++x) {
            const std::array<uint8_t, 4> p = pixel(x, y);
            const int sum = int(p[0]) + int(p[1]) + int(p[2]);
            ASSERT_GT(sum, 100) << "inside the disc at " << x << ", " << y;
            ++seen[size_t(p[1])];
            const uint8_t n = noise[size_t((y % kNoiseSide) * kNoiseSide + x % kNoiseSide)];
            if (n >= 192) {
                high += sum;
                ++highCount;
            } else if (n < 64) {
                low += sum;
                ++lowCount;
            }
        }
    ASSERT_GT(highCount, 0);
    ASSERT_GT(lowCount, 0);
    int values = 0;
    for (int c : seen)
        values += c > 0;
    EXPECT_GE(values, 2) << "the flat disc is dithered";
    EXPECT_GT(high / highCount - low / lowCount, 0.5)
        << "brighter where the noise is high: " << high / highCount << " against " << low / lowCount;
}

}  // namespace
}  // namespace vorl
