// The highlight circle drawn on Mesa: the client's circle effects
// ("/shaders/overlay.json") and ring texture, the world's overlay canvas
// shown in a scene, read back in pixels for each state. The view is
// orthographic over the quad of a radius-500 circle (±2250), 32 pixels
// across, so the ring (brightest at 0.8 of the half-size) lies 12 or 13
// pixels either side of the centre.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "cmake/TestPaths.h"
#include "client/game/CircleOverlay.h"
#include "client/game/ClientWorld.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "render/scene/RasRen.h"
#include "render/tests/gl/GLTestUtil.h"
#include "vorl/canvas/CanvasScenePresence.h"
#include "vorl/render/Presenter.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/resources/PngFormat.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace vorl {
namespace {

constexpr int kSize = 32;
using Px = std::array<uint8_t, 4>;

struct NoPresent : Presenter {
    void present() override {}
};

class CircleOverlayDraw : public gltest::GLFixture {
protected:
    CircleOverlayDraw()
    {
        // Set before the base SetUp runs, and equal to the viewport's size, so a window pixel is a
        // viewport pixel.
        windowWidth = kSize;
        windowHeight = kSize;
    }
    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            GTEST_SKIP() << "no GL";
        files.placeFolder(qvtest::sourceDir() + "/render/media/shaders");
        files.placeFolder(qvtest::sourceDir() + "/client/media/shaders");
        std::ifstream png(qvtest::sourceDir() + "/client/media/qv/textures/circle_overlay.png", std::ios::binary);
        std::stringstream bytes;
        bytes << png.rdbuf();
        // The texture's name starts with a slash that the write to the root folder goes without,
        // hence the substr.
        files.root.write(std::string(client::CircleOverlay::kTexture).substr(1), bytes.str());
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        for (const char* list : {"/shaders/post.json", "/shaders/misc.json", "/shaders/scene.json",
                                 "/shaders/overlay.json"})
            renderer->loadEffects(list);
        resources = std::make_unique<ResourceSystemImpl>(files.fs(), pool);
        pngFormat = std::make_unique<PngFormat>(renderer->getTextureFactory(), nullptr);
        // The format has to be registered, and the file placed, before the texture is asked for by
        // name further down.
        resources->registerFormat(".png", pngFormat.get());
        texturePool = std::make_unique<TexturePool>(*resources, pool, renderer->getTextureFactory());
        scene = renderer->createScene();
        viewport = renderer->createSceneViewport(0, 0, kSize, kSize, scene.get());
        viewport->setColor({0, 0, 0, 1});
        // The 4500 units across fall on 32 pixels, about 140.6 units each. The ring's 0.8 × 2250 =
        // 1800 units is thus 12.8 pixels from the centre.
        viewport->setProjection(ky::Mat4::orthographic(1, -2250, 2250, -2250, 2250, -100, 100));
        // The canvas plane at z = 0 moves to -50, inside the depth range of -100 to 100.
        viewport->setView(ky::Mat4::fromTranslation({0, 0, -50}));
        chain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
        viewport->setRenderChain(chain.get());
        renderer->addViewport(viewport.get());
        world = std::make_unique<client::ClientWorld>(nullptr, nullptr);
        // The tests build their overlays only after this is set, and first assert that the texture
        // is there.
        world->circleTexture = texturePool->getTexture(client::CircleOverlay::kTexture);
        presence.attach(world->overlayCanvas, scene, renderer->getMeshFactory());
    }
    void TearDown() override
    {
        // The presence goes first, because it ties the world's canvas to the scene and both are
        // released next. The world also holds a texture of the pool, so it goes before the texture
        // pool.
        presence.clear();
        world.reset();
        viewport = nullptr;
        chain = nullptr;
        scene = nullptr;
        // The queue runs only when told to. Work still waiting is run here while the texture pool
        // and the resources exist, and once more after the resources are gone, before the renderer
        // is destroyed.
        pool.run();
        texturePool.reset();
        // After a skipped SetUp there are no resources to unregister from. Otherwise the format is
        // taken out while both it and the resource system are alive.
        if (resources)
            resources->unregisterFormat(".png", pngFormat.get());
        resources.reset();
        pool.run();
        renderer.reset();
        GLFixture::TearDown();
    }
    void frame()
    {
        // The canvas's changes go to the scene before the renderer draws it; otherwise the picture
        // would show the overlay's earlier state.
        presence.update();
        renderer->beginFrame();
        renderer->present();
    }

    NoPresent presenter;
    gltest::ShaderFiles files;
    AsyncParallelForDriver driver{2};
    std::unique_ptr<RasRen> renderer;
    // Declared ahead of the resource system and the texture pool, which are given a reference to
    // it, so it outlives them.
    ky::ThreadSafeTaskQueue pool;
    std::unique_ptr<ResourceSystemImpl> resources;
    std::unique_ptr<PngFormat> pngFormat;
    std::unique_ptr<TexturePool> texturePool;
    ky::Ref<ren::Scene> scene;
    ky::Ref<ren::SceneViewport> viewport;
    ky::Ref<ren::RenderChain> chain;
    std::unique_ptr<client::ClientWorld> world;
    CanvasScenePresence presence;
};

// Compares red, green and blue with a difference of up to 2 allowed in each. Alpha is ignored, so
// black matches whatever alpha was read back.
bool near(const Px& a, const Px& b)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > 2)
            return false;
    return true;
}

std::string text(const Px& p)
{
    return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
}

// Each state's look on the ring, left and right of the centre alike, and
// the planet's disc inside it clear: hidden is black; "selected" green,
// "source" orange, the target looks red, the hover look cyan (its colour
// (0, 1, 1, 0.5) from the material); leaving the hover gives back the
// potential target's red exactly.
TEST_F(CircleOverlayDraw, EachStateDrawsItsRing)
{
    if (!rasterizer)
        GTEST_SKIP();
    ASSERT_TRUE(world->circleTexture);
    client::CircleOverlay overlay(*world, 500);
    const Px black{0, 0, 0, 255};
    std::map<std::string, Px> seen;
    // The order matters. The hover steps follow "potential_target", so leaving the hover has a red
    // to return to, and "unknown" follows "target", so its black shows that an unrecognised name
    // clears a ring that was just lit.
    const char* steps[] = {"none", "selected", "source", "potential_target", "hover on", "hover off", "target",
                           "unknown"};
    // The copy into a std::string makes the comparisons below compare characters and not pointers.
    for (const std::string step : steps) {
        if (step == "hover on" || step == "hover off")
            overlay.setHovered(step == "hover on");
        else
            overlay.setStateByName(step);
        frame();
        frame();
        // The centre lies on the edge between pixels 15 and 16. Pixel 28 covers 12 to 13 pixels to
        // its right and pixel 3 the same stretch to its left, which is why the offsets are +12 and
        // -13.
        const Px right = pixel(kSize / 2 + 12, kSize / 2);
        EXPECT_TRUE(near(pixel(kSize / 2 - 13, kSize / 2), right)) << step;
        // This pixel is 562 to 703 units above the centre: just past the circle's radius of 500
        // and far within the ring at 1800.
        EXPECT_TRUE(near(pixel(kSize / 2, kSize / 2 + 4), black)) << step << ": the disc stays clear";
        EXPECT_TRUE(near(pixel(kSize / 2, kSize / 2), black)) << step;
        seen[step] = right;
    }
    EXPECT_TRUE(near(seen["none"], black)) << text(seen["none"]);
    EXPECT_TRUE(near(seen["unknown"], black)) << text(seen["unknown"]);
    const Px g = seen["selected"], o = seen["source"], r = seen["potential_target"], c = seen["hover on"];
    // The colours are judged by how the channels relate, not by exact values, as blending and
    // filtering shift them. A (60, 150, 40) would pass as green, since 150 is over twice both
    // others.
    EXPECT_TRUE(g[1] > 100 && g[1] > 2 * g[0] && g[1] > 2 * g[2]) << "green: " << text(g);
    EXPECT_TRUE(o[0] > 150 && o[1] > 40 && o[0] > o[1] + 50 && o[1] > o[2] + 20) << "orange: " << text(o);
    EXPECT_TRUE(r[0] > 150 && r[1] < 30 && r[2] < 30) << "red: " << text(r);
    // The two pixels differ only in their third channel, so this call asks that blue be within 2
    // of green.
    EXPECT_TRUE(c[0] < 10 && c[1] > 40 && near(Px{c[1], c[1], c[2], 255}, Px{c[1], c[1], c[1], 255}))
        << "cyan: " << text(c);
    // Compared with the reading taken before the hover, so a trace of cyan left behind or a dimmed
    // red would fail.
    EXPECT_TRUE(near(seen["hover off"], r)) << text(seen["hover off"]);
    EXPECT_TRUE(near(seen["target"], r)) << text(seen["target"]);
}

// The hover pulse in pixels: the cyan ring at alpha 1 is brighter than at
// the hover's starting 0.5, and still cyan.
TEST_F(CircleOverlayDraw, TheHoverLooksAlphaBrightensItsRing)
{
    if (!rasterizer)
        GTEST_SKIP();
    ASSERT_TRUE(world->circleTexture);
    client::CircleOverlay overlay(*world, 500);
    // The hover is laid over a red state, so the low red checked at the end also shows that the
    // red ring does not come through at full alpha.
    overlay.setStateByName("potential_target");
    overlay.setHovered(true);
    frame();
    frame();
    const Px half = pixel(kSize / 2 + 12, kSize / 2);
    // Set after the hover has begun, since the hover brings its own starting alpha.
    overlay.setAlpha(1.0f);
    frame();
    frame();
    const Px full = pixel(kSize / 2 + 12, kSize / 2);
    // A gain of more than 20 is well over the difference of 2 that counts as equal elsewhere, so
    // rounding cannot pass for brightening.
    EXPECT_GT(int(full[1]), int(half[1]) + 20) << text(half) << " -> " << text(full);
    EXPECT_GT(int(full[2]), int(half[2]) + 20) << text(half) << " -> " << text(full);
    EXPECT_LT(full[0], 10) << text(full);
    EXPECT_TRUE(near(pixel(kSize / 2, kSize / 2), Px{0, 0, 0, 255})) << "the disc stays clear";
}

}  // namespace
}  // namespace vorl
