// The server window on the real renderer: a small window with an OpenGL core
// context (Mesa, on the X server of xvfb-run or SDL's offscreen driver), the
// stock effects, the fonts the build put in its media folder, and the
// window's members driven directly as the server game's update and dispatch
// drive them.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmake/TestPaths.h"
#include "ServerLogCapture.h"
#include "ky/CriticalSection.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "nav/debug/NavDebugDraw.h"
#include "nav/debug/NavDebugShapes.h"
#include "server/app/ContentMounts.h"
#include "server/window/ServerWindow.h"
#include "server/handles/SimHandle.h"
#include "vorl/canvas/StatsOverlay.h"
#include "vorl/fonts/FontEngine.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/UIEvent.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/LightingEnvironment.h"
#include "render/scene/RasRen.h"
#include "render/viewport/RasRenRenderChain.h"
#include "render/lighting/RasRenShadowMap.h"
#include "vorl/render/Scene.h"
#include "render/gl/GLRasterizer.h"
#include "render/tests/gl/SquareMesh.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/ThreadPool.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Frames are not swapped: the tests read the back buffer they were drawn to.
class HeldPresenter : public vorl::Presenter {
public:
    void present() override { ++frames; }
    int frames = 0;
};

class ServerWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY") && !std::getenv("SDL_VIDEODRIVER")) {
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            setDriver = true;
        }
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            GTEST_SKIP() << "no display: " << SDL_GetError();
        videoStarted = true;
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        sdlWindow = SDL_CreateWindow("QV Server Window Test", 0, 0, kWidth, kHeight,
                                     SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        ASSERT_NE(sdlWindow, nullptr) << SDL_GetError();
        context = SDL_GL_CreateContext(sdlWindow);
        ASSERT_NE(context, nullptr) << SDL_GetError();
        rasterizer = std::make_unique<vorl::ras::GLRasterizer>(profiler, rasterizerQueue);
        rasterizer->initialize();
        rasterizer->resize(kWidth, kHeight);
        rasterizer->setFramebufferSrgb(false);

        fs = vorl::createNativeFilesystem(false);
        fs->mount(qvtest::sourceDir() + "/render/media", "/", false);
        renderer = std::make_unique<vorl::RasRen>(*rasterizer, presenter, fs.get(), profiler, parallelFor);
        for (const char* list : vorl::Game::kEffectLists)
            renderer->loadEffects(list);
    }

    void TearDown() override
    {
        instances.clear();
        meshes.clear();
        window.reset();
        renderer.reset();
        rasterizer.reset();
        if (context)
            SDL_GL_DeleteContext(context);
        if (sdlWindow)
            SDL_DestroyWindow(sdlWindow);
        if (videoStarted)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (setDriver)
            unsetenv("SDL_VIDEODRIVER");
    }

    // A window over the renderer reading what the server program mounts:
    // the media folder beside the program's folder at "/" (this build's).
    void makeWindow()
    {
        fonts = vorl::createNativeFilesystem(false);
        const ContentMountSettings settings =
            ContentMountSettings::fromProgram(std::filesystem::temp_directory_path().string());
        mountContent(*fonts, settings, {});
        mediaDirectory = settings.mediaDirectory;
        makeWindowOver(fonts);
    }

    // A window whose fonts are read from `fontDir` alone.
    void makeWindow(const std::string& fontDir)
    {
        fonts = vorl::createNativeFilesystem(false);
        fonts->mount(fontDir, "/fonts", false);
        makeWindowOver(fonts);
    }

    void makeWindowOver(const ky::Ref<vorl::Filesystem>& filesystem)
    {
        ServerWindow::Context c;
        c.renderer = renderer.get();
        c.filesystem = filesystem;
        c.loaderPool = &loaderPool;
        c.mainThreadQueue = &mainQueue;
        c.criticalSection = &section;
        c.profiler = &profiler;
        c.windowSize = [this](int32_t& w, int32_t& h) { rasterizer->getBackBufferSize(w, h); };
        c.requestExit = [this] { ++exitRequests; };
        window = std::make_unique<ServerWindow>(std::move(c));
    }

    // Runs the main thread's tasks until `done` or five seconds.
    template <class F>
    bool runUntil(F done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            mainQueue.run();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    void frame()
    {
        renderer->beginFrame();
        renderer->present();
    }

    static vorl::UIEvent pointer(uint32_t type, int32_t x, int32_t y, int32_t b = 0)
    {
        vorl::UIEvent e;
        e.type = type;
        e.a = vorl::packMousePosition(x, y);
        e.b = b;
        return e;
    }

    // A white square of the stock lit effect in the window's world scene,
    // centred at `c`, facing `n`, `half` to each side, lit by the window's
    // world lighting.
    void square(const ky::Vec3<float>& c, const ky::Vec3<float>& n, float half)
    {
        const vorl::Material material(vorl::MaterialData::create("vertex_lit"));
        meshes.push_back(vorl::gltest::squareMesh(*renderer->getMeshFactory(), material, c, n, half, {0, 0, 1}));
        const ky::Mat4 at;
        instances.push_back(
            window->getWorldScene()->createMeshInstance(meshes.back().get(), window->getWorldLighting(), &at, 0));
    }

    // 360 pixels of middle-button drag (while a NAV debug drawer lets the
    // pointer turn the camera) turn the yaw by a quarter: the camera looks
    // along +x from x = -1000, world -y to the right of the screen, and the
    // sun shines from its right and above.
    void turnCameraAQuarter()
    {
        window->dispatch(pointer(vorl::UIEvent::MouseMotion, 0, 100));
        window->dispatch(pointer(vorl::UIEvent::MouseButton, 0, 100, vorl::MouseMiddle << 8));
        window->dispatch(pointer(vorl::UIEvent::MouseMotion, 360, 100));
        window->dispatch(pointer(vorl::UIEvent::MouseButton, 360, 100, vorl::MouseMiddle << 8 | 1 << 16));
        window->step(0);
    }

    // Lit frames until the exposure has settled.
    void settle()
    {
        for (int i = 0; i < 8; ++i) {
            window->step(1.0f / 30);
            frame();
        }
    }

    // Where the window's camera shows a world point: pixels from the
    // bottom left.
    std::array<int, 2> pixelOf(const ky::Vec3<float>& p) const
    {
        const OrbitCamera& camera = window->getCamera();
        const ky::Vec4<float> clip = camera.projection * (camera.view * ky::Vec4<float>{p.x, p.y, p.z, 1});
        return {int((clip.x / clip.w + 1) * 0.5f * kWidth), int((clip.y / clip.w + 1) * 0.5f * kHeight)};
    }

    std::vector<uint8_t> screen()
    {
        std::vector<uint8_t> px(size_t(kWidth) * size_t(kHeight) * 4);
        EXPECT_TRUE(rasterizer->getBackBuffer()->readPixels(0, px.data()));
        return px;
    }

    // The brightest channel of a screen pixel (rows from the bottom, R, G,
    // B, A).
    static int brightness(const std::vector<uint8_t>& px, const std::array<int, 2>& at)
    {
        const uint8_t* p = px.data() + (size_t(at[1]) * size_t(kWidth) + size_t(at[0])) * 4;
        return std::max({p[0], p[1], p[2]});
    }

    bool setDriver = false;
    bool videoStarted = false;
    SDL_Window* sdlWindow = nullptr;
    SDL_GLContext context = nullptr;
    vorl::Profiler profiler;
    ky::ThreadSafeTaskQueue rasterizerQueue;
    std::unique_ptr<vorl::ras::GLRasterizer> rasterizer;
    HeldPresenter presenter;
    vorl::AsyncParallelForDriver parallelFor{1};
    ky::Ref<vorl::Filesystem> fs;
    ky::Ref<vorl::Filesystem> fonts;
    std::string mediaDirectory;
    std::unique_ptr<vorl::RasRen> renderer;
    vorl::ThreadPool loaderPool{1, "TestLoaderPool"};
    ky::ThreadSafeTaskQueue mainQueue;
    ky::CriticalSection section;
    std::unique_ptr<ServerWindow> window;
    std::vector<ky::Ref<vorl::Mesh>> meshes;
    std::vector<ky::Ref<vorl::ren::MeshInstance>> instances;
    int exitRequests = 0;
};

// A server built from this tree reads its fonts from the media folder beside
// its program's folder: the build copies the three stock families there.
TEST_F(ServerWindowTest, AFreshBuildsMediaFolderHoldsTheFontsTheWindowReads)
{
    if (!rasterizer)
        GTEST_SKIP();
    ServerLogCapture log;
    makeWindow();
    for (const char* font : {"DejaVuSans.ttf", "DejaVuSerif.ttf", "DejaVuSansMono.ttf"})
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(mediaDirectory) / "fonts" / font)) << font;
    window->setupWindow();
    ASSERT_TRUE(runUntil([&] { return window->viewsExist() || exitRequests > 0; }));
    EXPECT_EQ(exitRequests, 0);
    EXPECT_TRUE(window->viewsExist());
    ASSERT_NE(window->getStatusFont(), nullptr);
    EXPECT_FALSE(log.contains("Failed to read font"));
    EXPECT_FALSE(log.contains("Failed to load fonts"));
    // Every family of the engine comes from there.
    ky::ThreadSafeTaskQueue delivered;
    std::unique_ptr<vorl::FontEngine> engine;
    bool arrived = false;
    vorl::createFontEngineAsync(loaderPool, fonts, delivered, [&](std::unique_ptr<vorl::FontEngine> e) {
        engine = std::move(e);
        arrived = true;
    });
    ASSERT_TRUE(runUntil([&] {
        delivered.run();
        return arrived;
    }));
    ASSERT_NE(engine, nullptr);
    for (const char* family : {"sansserif", "serif", "mono"})
        EXPECT_TRUE(engine->createFont({family, 16})) << family;
}

// The world as the window shows it: lit by its sun, shadowed where a caster
// hides the sun, tone mapped by the world viewport's HDR chain, and captured
// as shown. The camera is turned a quarter round (a NAV debug drawer lets
// the pointer turn it) so that the sun shines from its side: a board faces
// the camera and the sun, a square hangs toward the sun in front of it, and a
// second square faces the camera but away from the sun.
TEST_F(ServerWindowTest, TheWorldIsLitShadowedToneMappedAndCapturedAsShown)
{
    if (!rasterizer || !rasterizer->isGammaCorrectPipeline())
        GTEST_SKIP();
    rasterizer->setFramebufferSrgb(true);  // as the program draws
    makeWindow();
    window->setupWindow();
    ASSERT_TRUE(runUntil([&] { return window->viewsExist(); }));
    ASSERT_NE(window->getWorldLighting(), nullptr);
    ASSERT_NE(window->getSunShadow(), nullptr);
    auto* chain = dynamic_cast<vorl::RasRenRenderChain*>(window->getRenderChain());
    ASSERT_NE(chain, nullptr);
    EXPECT_TRUE(chain->isHdr());

    // The drawer lights what it places with the window's lighting.
    NavDebugDraw drawer(window->getWorldScene());
    window->setNavDebug(&drawer, nullptr);
    EXPECT_EQ(drawer.lighting.get(), window->getWorldLighting());
    turnCameraAQuarter();
    ASSERT_NEAR(window->getCamera().eye.x, -1000, 1e-2);

    // The direction toward the sun, and the three squares.
    const ky::Vec3<float> toSun = ky::Vec3<float>{-2, 3, 1} / std::sqrt(14.0f);
    const ky::Vec3<float> toCamera{-1, 0, 0};
    const ky::Vec3<float> boardNormal = toCamera + toSun;
    const ky::Vec3<float> awayNormal = toCamera - toSun * 0.8f;
    ASSERT_GT(ky::dot(ky::normalize(boardNormal), toSun), 0.85f);
    ASSERT_LT(ky::dot(ky::normalize(awayNormal), toSun), -0.25f);
    ASSERT_GT(ky::dot(ky::normalize(awayNormal), toCamera), 0.6f);
    square({0, 0, 0}, boardNormal, 700);
    const ky::Vec3<float> caster = toSun * 250;  // its shadow falls on the origin
    square(caster, toSun, 50);
    const ky::Vec3<float> away{-300, -250, -100};
    square(away, awayNormal, 60);

    renderer->setFrameCapture(true, kWidth, kHeight);
    settle();
    EXPECT_EQ(static_cast<vorl::RasRenShadowMap*>(window->getSunShadow())->getShadowDrawCalls().items.size(), 3u);
    const std::vector<uint8_t> shown = screen();
    window->step(1.0f / 30);
    frame();  // the capture is read one frame behind
    std::vector<uint8_t> captured(size_t(kWidth) * size_t(kHeight) * 4);
    renderer->readFrameCapture(captured.data());

    // Shadowed: the board where the caster hides the sun is darker than the
    // board around it.
    const ky::Vec3<float> t1 = ky::normalize(ky::cross(ky::Vec3<float>{0, 0, 1}, ky::normalize(boardNormal)));
    const ky::Vec3<float> t2 = ky::cross(ky::normalize(boardNormal), t1);
    const int shadow = brightness(shown, pixelOf({0, 0, 0}));
    int dimmestLit = 255, brightestLit = 0;
    for (const ky::Vec3<float>& p : {t1 * 200, t1 * -200, t2 * 200, t2 * -200}) {
        const int b = brightness(shown, pixelOf(p));
        dimmestLit = std::min(dimmestLit, b);
        brightestLit = std::max(brightestLit, b);
    }
    EXPECT_LT(shadow + 20, dimmestLit) << "shadow " << shadow;
    // Lit: the square facing away from the sun is darker than the board
    // facing it, and the caster facing the sun is lit.
    const int turnedAway = brightness(shown, pixelOf(away));
    EXPECT_LT(turnedAway + 20, dimmestLit) << "turned away " << turnedAway;
    EXPECT_GT(brightness(shown, pixelOf(caster)), turnedAway + 20);
    // Tone mapped: the board takes the sun's 1.5 on top of its own light,
    // past 1.0, and still stays below white.
    EXPECT_LT(brightestLit, 250);
    int brightest = 0;
    for (size_t i = 0; i < shown.size(); i += 4)
        brightest = std::max({brightest, int(shown[i]), int(shown[i + 1]), int(shown[i + 2])});
    EXPECT_LT(brightest, 255);

    // Captured as shown: rows top first, bytes B, G, R, A.
    int worst = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* s = shown.data() + (size_t(y) * size_t(kWidth) + size_t(x)) * 4;
            const uint8_t* c = captured.data() + (size_t(kHeight - 1 - y) * size_t(kWidth) + size_t(x)) * 4;
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, std::abs(int(s[k]) - int(c[2 - k])));
        }
    EXPECT_LE(worst, 2);
    renderer->setFrameCapture(false, 0, 0);

    // The same world through a chain without HDR clips the board to white.
    ky::Ref<vorl::ren::RenderChain> plain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
    window->getWorldViewport()->setRenderChain(plain.get());
    frame();
    EXPECT_EQ(brightness(screen(), pixelOf(t1 * 200)), 255);
    window->setNavDebug(nullptr, nullptr);
    instances.clear();
}

// What the NAV debug drawer places in the window: its lit cube (turned 45
// degrees, one face toward the sun and one away) shows both faces apart and
// shadows the lit wall behind it, and its unlit line draws in its colour.
TEST_F(ServerWindowTest, TheNavDebugDrawersShapesDrawLitAndShadowed)
{
    if (!rasterizer || !rasterizer->isGammaCorrectPipeline())
        GTEST_SKIP();
    rasterizer->setFramebufferSrgb(true);
    makeWindow();
    window->setupWindow();
    ASSERT_TRUE(runUntil([&] { return window->viewsExist(); }));
    NavDebugDraw drawer(window->getWorldScene());
    window->setNavDebug(&drawer, nullptr);
    turnCameraAQuarter();

    // Placed as the drawer places them: its meshes, its lighting (the
    // window's) for what it makes one by one.
    auto place = [&](const ky::Ref<vorl::Mesh>& mesh, const ky::Mat4& at) {
        ASSERT_TRUE(mesh);
        meshes.push_back(mesh);
        instances.push_back(window->getWorldScene()->createMeshInstance(mesh.get(), drawer.lighting.get(), &at, 0));
    };
    const float wallX = 145;
    const ky::Color white = nav::debugColor::kWhite;
    place(nav::makeBoxMesh(*renderer, white, {5, 800, 800}, 1), ky::Mat4::fromTranslation({wallX + 5, 0, 0}));
    place(nav::makeCubeMesh(*renderer, white, 100, 1), ky::Mat4::rotation({0, 0, 1}, 0.7853982f));
    place(nav::makeLineMesh(*renderer, {-200, 150, -200}, {-200, -150, -200}), ky::Mat4());
    settle();
    const std::vector<uint8_t> shown = screen();

    const ky::Vec3<float> toSun = ky::Vec3<float>{-2, 3, 1} / std::sqrt(14.0f);
    const ky::Vec3<float> sunward{-0.7071068f, 0.7071068f, 0}, away{-0.7071068f, -0.7071068f, 0};
    const int sunwardFace = brightness(shown, pixelOf(sunward * 50));
    const int awayFace = brightness(shown, pixelOf(away * 50));
    EXPECT_GT(sunwardFace, awayFace + 20) << sunwardFace << " / " << awayFace;
    // The cube's shadow: where the sun's light through the cube's centre
    // meets the wall.
    const ky::Vec3<float> shadowed = toSun * (wallX / toSun.x);
    const int shadow = brightness(shown, pixelOf(shadowed));
    for (const ky::Vec3<float>& lit : {ky::Vec3<float>{wallX, 250, 150}, ky::Vec3<float>{wallX, -300, 150},
                                       ky::Vec3<float>{wallX, -250, -250}})
        EXPECT_GT(brightness(shown, pixelOf(lit)), shadow + 20) << lit.y << ", " << lit.z;
    // The line: deep orange (red over green over blue) along it.
    int reddest = 0;
    for (int x = 0; x < kWidth; ++x)
        for (int dy = -1; dy <= 1; ++dy) {
            const int y = pixelOf({-200, 0, -200})[1] + dy;
            const uint8_t* p = shown.data() + (size_t(y) * size_t(kWidth) + size_t(x)) * 4;
            if (p[0] > p[1] + 20 && p[1] > p[2] + 20)
                reddest = std::max<int>(reddest, p[0]);
        }
    EXPECT_GT(reddest, 100);
    window->setNavDebug(nullptr, nullptr);
    instances.clear();
}

TEST_F(ServerWindowTest, FontsThenViewsThenStatusTextOverTheWorld)
{
    if (!rasterizer)
        GTEST_SKIP();
    makeWindow();
    window->setupWindow();
    window->setupWindow();  // a second call does nothing
    // Nothing but the scenes and canvases until the engine comes back as a
    // main-thread task.
    EXPECT_FALSE(window->viewsExist());
    EXPECT_EQ(window->getStatusFont(), nullptr);
    ASSERT_TRUE(runUntil([&] { return window->viewsExist(); }));
    EXPECT_EQ(exitRequests, 0);
    ASSERT_NE(window->getStatusFont(), nullptr);
    EXPECT_EQ(window->getStatusFont()->desc.family, "sansserif");
    EXPECT_EQ(window->getStatusFont()->desc.size, 24);
    EXPECT_EQ(window->getWidth(), kWidth);
    EXPECT_EQ(window->getHeight(), kHeight);
    ASSERT_NE(window->getStatsOverlay(), nullptr);
    EXPECT_EQ(window->getStatsOverlay()->title, "server");
    EXPECT_FALSE(window->getStatsOverlay()->isVisible());
    // The projection for the renderer's convention (1: depth -1..1).
    const ky::Mat4& p = window->getCamera().projection;
    EXPECT_FLOAT_EQ(p(0, 0), 2.0f);
    EXPECT_FLOAT_EQ(p(1, 1), 2.0f * kWidth / kHeight);

    // The status text starts at x 10, its first line hanging from y =
    // height - 10, one text item per line in the status font, and the canvas
    // presence puts them in the canvas scene. The frame draws the world's
    // chain and then the canvas viewport over it (the text's pixels are
    // read in TheStatusTextShowsOverTheLitWorld).
    window->refresh("12345 paused\n\nbeacon enabled\n");
    vorl::Canvas& status = *window->getStatusCanvas();
    std::vector<vorl::TextItem*> lines;
    for (const ky::Ref<vorl::CanvasItem>& item : status.items)
        if (auto* text = dynamic_cast<vorl::TextItem*>(item.get()); text && !text->text.empty())
            lines.push_back(text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]->text, "12345 paused");
    EXPECT_EQ(lines[1]->text, "beacon enabled");
    EXPECT_EQ(lines[0]->font.get(), window->getStatusFont());
    EXPECT_FLOAT_EQ(lines[0]->position.x, 10);
    EXPECT_LT(lines[0]->position.y, kHeight - 10);
    EXPECT_GT(lines[0]->position.y, kHeight - 10 - 24);
    EXPECT_LT(lines[1]->position.y, lines[0]->position.y - 24);
    EXPECT_GE(window->canvasInstanceCount(), 2u);
    frame();
    EXPECT_EQ(presenter.frames, 1);

    // Redrawn each update: an empty text leaves no line.
    window->refresh("");
    for (const ky::Ref<vorl::CanvasItem>& item : status.items)
        if (auto* text = dynamic_cast<vorl::TextItem*>(item.get())) {
            EXPECT_TRUE(text->text.empty());
        }
    frame();
}

// The status text as the window shows it: white glyphs of the stock DejaVu
// Sans in the canvas over the lit world, which fills the window through a
// render chain, one without HDR or the window's own (HDR). Only the text's
// band changes; in it the strokes are white, the glyphs' anti-aliased edges
// blend into the world, and the world shows between the strokes: text drawn
// as solid boxes, or not at all, fails.
TEST_F(ServerWindowTest, TheStatusTextShowsOverTheLitWorld)
{
    if (!rasterizer || !rasterizer->isGammaCorrectPipeline())
        GTEST_SKIP();
    rasterizer->setFramebufferSrgb(true);  // as the program draws
    makeWindow();
    window->setupWindow();
    ASSERT_TRUE(runUntil([&] { return window->viewsExist(); }));
    NavDebugDraw drawer(window->getWorldScene());
    window->setNavDebug(&drawer, nullptr);
    turnCameraAQuarter();
    // A board wider than the view, facing the camera and turned from the
    // sun: lit, but below white through either chain.
    const ky::Vec3<float> toSun = ky::Vec3<float>{-2, 3, 1} / std::sqrt(14.0f);
    square({0, 0, 0}, ky::Vec3<float>{-1, 0, 0} - toSun * 0.8f, 3000);

    ky::Ref<vorl::ren::RenderChain> plain = renderer->createRenderChain(1.0f, false, nullptr, nullptr);
    const struct {
        const char* name;
        vorl::ren::RenderChain* chain;
    } chains[] = {{"a chain without HDR", plain.get()}, {"the window's chain", window->getRenderChain()}};
    for (const auto& c : chains) {
        SCOPED_TRACE(c.name);
        window->getWorldViewport()->setRenderChain(c.chain);
        window->refresh("");
        settle();
        const std::vector<uint8_t> bare = screen();
        window->refresh("12345 paused\n");
        window->step(1.0f / 30);
        frame();
        const std::vector<uint8_t> shown = screen();

        // The line's band, rows from the bottom: it hangs from height - 10
        // in the 24-pixel font.
        const int bandLeft = 8, bandRight = 200, bandBottom = kHeight - 40, bandTop = kHeight - 6;
        int stroke = 0, edges = 0, worldBetween = 0, brightestBare = 0, changedOutside = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const int before = brightness(bare, {x, y});
                const int after = brightness(shown, {x, y});
                if (x < bandLeft || x >= bandRight || y < bandBottom || y >= bandTop) {
                    changedOutside += std::abs(after - before) > 2;
                    continue;
                }
                brightestBare = std::max(brightestBare, before);
                stroke += after >= 250;
                edges += after > before + 20 && after < 235;
                worldBetween += std::abs(after - before) <= 2 && before > 20;
            }
        // The world is lit there and below white, so white is the text's.
        EXPECT_GT(brightestBare, 20);
        EXPECT_LT(brightestBare, 250);
        EXPECT_GT(stroke, 60) << "no white strokes: the text is hidden";
        EXPECT_GT(edges, 30) << "no anti-aliased edges: the glyphs are solid or missing";
        EXPECT_GT(worldBetween, 200) << "the world does not show between the strokes";
        EXPECT_EQ(changedOutside, 0);
    }
    window->getWorldViewport()->setRenderChain(window->getRenderChain());
    window->setNavDebug(nullptr, nullptr);
    instances.clear();
}

TEST_F(ServerWindowTest, ResizeRebuildsTheViewsAndResetsTheCamera)
{
    if (!rasterizer)
        GTEST_SKIP();
    makeWindow();
    // A resize before the views exist is left alone.
    window->dispatch(vorl::UIEvent{{}, vorl::UIEvent::Resize, 100, 100});
    window->setupWindow();
    ASSERT_TRUE(runUntil([&] { return window->viewsExist(); }));
    EXPECT_EQ(window->getWidth(), kWidth);

    // Without a NAV debug drawer the pointer and the wheel do nothing.
    window->dispatch(pointer(vorl::UIEvent::MouseMotion, 100, 100));
    window->dispatch(pointer(vorl::UIEvent::MouseButton, 100, 100, vorl::MouseMiddle << 8));
    window->dispatch(pointer(vorl::UIEvent::MouseMotion, 140, 100));
    window->dispatch(pointer(vorl::UIEvent::MouseWheel, 0, 0, 120 * 256));
    EXPECT_EQ(window->getCamera().yaw, 0);
    EXPECT_FALSE(window->getCamera().dragging);
    EXPECT_EQ(window->getCamera().targetDistance, 1000);
    // While NAV debugging is on they drive the camera, and the drawer keeps
    // the pointer's position (the drawer's events need a planet).
    NavDebugDraw drawer(window->getWorldScene());
    window->setNavDebug(&drawer, nullptr);

    // The middle button drags: 40 pixels right turns the yaw by -10 degrees.
    window->dispatch(pointer(vorl::UIEvent::MouseButton, 100, 100, vorl::MouseMiddle << 8 | 1 << 16));
    window->dispatch(pointer(vorl::UIEvent::MouseMotion, 100, 100));
    window->dispatch(pointer(vorl::UIEvent::MouseButton, 100, 100, vorl::MouseMiddle << 8));
    window->dispatch(pointer(vorl::UIEvent::MouseMotion, 140, 100));
    window->dispatch(pointer(vorl::UIEvent::MouseButton, 140, 100, vorl::MouseMiddle << 8 | 1 << 16));
    window->dispatch(pointer(vorl::UIEvent::MouseMotion, 200, 100));  // no longer dragging
    EXPECT_NEAR(window->getCamera().yaw, -40 * OrbitCamera::kTurnPerPixel, 1e-5);
    EXPECT_FALSE(window->getCamera().dragging);
    EXPECT_EQ(drawer.pointerX, 200);
    EXPECT_EQ(drawer.pointerY, 100);
    // One wheel step in, two out.
    window->dispatch(pointer(vorl::UIEvent::MouseWheel, 0, 0, 120 * 256));
    EXPECT_FLOAT_EQ(window->getCamera().targetDistance, 980);
    window->dispatch(pointer(vorl::UIEvent::MouseWheel, 0, 0, -2 * 120 * 256));
    EXPECT_FLOAT_EQ(window->getCamera().targetDistance, 1000);
    window->dispatch(pointer(vorl::UIEvent::MouseWheel, 0, 0, -120 * 256));
    EXPECT_FLOAT_EQ(window->getCamera().targetDistance, 1020);

    // The update's step eases the distance by min(8·dt, 1) of the gap.
    window->step(0.05f);
    EXPECT_NEAR(window->getCamera().distance, 1000 + 20 * 0.4f, 1e-3);
    window->step(1.0f);
    EXPECT_FLOAT_EQ(window->getCamera().distance, 1020);
    EXPECT_NEAR(ky::length(window->getCamera().eye), 1020, 0.1);

    // A resize rebuilds the views for the new shape and resets the orbit.
    vorl::ren::SceneViewport* before = window->getWorldViewport();
    window->dispatch(vorl::UIEvent{{}, vorl::UIEvent::Resize, 200, 100});
    EXPECT_EQ(window->getWidth(), 200);
    EXPECT_EQ(window->getHeight(), 100);
    EXPECT_NE(window->getWorldViewport(), before);
    EXPECT_FLOAT_EQ(window->getCamera().projection(1, 1), 4.0f);
    EXPECT_EQ(window->getCamera().yaw, 0);
    EXPECT_EQ(window->getCamera().distance, 1000);
    EXPECT_EQ(window->getCamera().targetDistance, 1000);

    // The overlay's viewport joins the list when shown, over the text.
    window->toggleStatsOverlay();
    EXPECT_TRUE(window->getStatsOverlay()->isVisible());
    window->refresh("x");
    frame();
    window->toggleStatsOverlay();
    EXPECT_FALSE(window->getStatsOverlay()->isVisible());
    window->setNavDebug(nullptr, nullptr);
}

TEST_F(ServerWindowTest, FontFailuresLogTheirLineAndAskForTheExit)
{
    if (!rasterizer)
        GTEST_SKIP();
    const std::filesystem::path empty = std::filesystem::temp_directory_path() / "qv-server-window-nofonts";
    std::filesystem::create_directories(empty);
    {
        // No font files: the engine exists, "sansserif" does not.
        ServerLogCapture log;
        makeWindow(empty.string());
        window->setupWindow();
        ASSERT_TRUE(runUntil([&] { return exitRequests > 0; }));
        EXPECT_TRUE(log.contains("Failed to load fonts. Are they missing? Shutting down."));
        EXPECT_FALSE(window->viewsExist());
        EXPECT_EQ(window->getStatusFont(), nullptr);
        window->refresh("no sim\n\n");  // nothing to draw with, nothing drawn
        EXPECT_TRUE(window->getStatusCanvas()->items.empty());
    }
    {
        ServerLogCapture log;
        exitRequests = 0;
        makeWindow(empty.string());
        window->onFontEngineReady(nullptr);
        EXPECT_EQ(exitRequests, 1);
        EXPECT_TRUE(log.contains("creating font engine failed"));
        EXPECT_FALSE(window->viewsExist());
    }
    std::filesystem::remove_all(empty);
}

}  // namespace
