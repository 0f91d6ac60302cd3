// The window on a real display: SDL's offscreen driver (EGL on Mesa) or the X
// server of xvfb-run. OpenGL context, resize events, settings saved at exit.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <fstream>

#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "render/gl/GLRasterizer.h"
#include "render/gl/GLRendererFactory.h"
#include "vorl/platform/Game.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/platform/sdl/SDLWindowWrapper.h"
#include "vorl/platform/WindowSettings.h"
#include "vorl/profiler/Profiler.h"
#include "EngineTestUtil.h"

namespace vorl {
namespace {

using enginetest::LogCapture;
using enginetest::UserEnvironment;

const char kApp[] = "QV Window Test";

// Uses the X server when xvfb-run gave one, else the offscreen driver; the
// window's rasterizer is render's OpenGL one, as in the programs.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY") && !std::getenv("SDL_VIDEODRIVER")) {
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            setDriver = true;
        }
        // Probe once: a machine with neither display skips.
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            GTEST_SKIP() << "no display: " << SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // Small windows: llvmpipe draws on the processor.
        WindowSettings small;
        small.width = 320;
        small.height = 240;
        std::filesystem::create_directories(env.dataDir(kApp));
        small.write(env.dataDir(kApp) + "/window_settings.json");
        installGLRenderer();
    }
    void TearDown() override
    {
        installRendererFactory(nullptr);
        if (setDriver)
            unsetenv("SDL_VIDEODRIVER");
    }
    UserEnvironment env;
    bool setDriver = false;
};

class ResizeGame : public Game {
public:
    explicit ResizeGame(Platform& p) : Game(p) {}
    ren::Renderer* makeRenderer() override { return new ren::NullRenderer; }
    void dispatch(UIEvent& e) override
    {
        if (e.type == UIEvent::Resize)
            resizes.push_back({e.a, e.b});
    }
    void setup() override { requestExit(); }
    std::vector<std::pair<int32_t, int32_t>> resizes;
};

SDL_Event sizeChanged(SDL_Window* window, int32_t w, int32_t h)
{
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    e.window.windowID = SDL_GetWindowID(window);
    e.window.data1 = w;
    e.window.data2 = h;
    return e;
}

TEST_F(WindowTest, OpensAnOpenGL32ContextAndLogsTheConfiguration)
{
    LogCapture log;
    SDLPlatform platform(kApp);
    SDLWindowWrapper& window = platform.getWindow();
    ASSERT_GE(window.chosenConfig(), 1);
    const SDLWindowWrapper::GLConfig& c = SDLWindowWrapper::kGLConfigs[window.chosenConfig() - 1];
    EXPECT_TRUE(c.major > 3 || (c.major == 3 && c.minor >= 2)) << c.major << "." << c.minor;
    std::string line = "Successfully created context with configuration " + std::to_string(window.chosenConfig()) +
                       "/11: v" + std::to_string(c.major) + "." + std::to_string(c.minor) + " (" +
                       SDLWindowWrapper::profileName(c.profile) + ")";
    EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_TRUE(log.contains("initial size 320x240"));
    EXPECT_FALSE(static_cast<ras::GLRasterizer&>(window.getRasterizer()).vendorString().empty());
    int32_t w = 0, h = 0;
    platform.getWindowSize(w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    // No icon is mounted: logged, and the window keeps its default.
    EXPECT_TRUE(log.contains("Unable to load window icon /icon_sdl.png"));
    window.present();
}

// A fatal error on a driver with no screen shows no box: SDL's fallback box
// forks this threaded process, and the child hung on a lock held at the fork.
TEST_F(WindowTest, ARunWithNoScreenShowsNoMessageBox)
{
    EXPECT_FALSE(SDLPlatform::canShowMessageBox());  // no video started yet
    SDLPlatform platform(kApp);
    platform.getWindow();
    const std::string driver = SDL_GetCurrentVideoDriver();
    if (driver != "offscreen")
        GTEST_SKIP() << "a screen is there: " << driver;
    EXPECT_FALSE(SDLPlatform::canShowMessageBox());
}

TEST_F(WindowTest, AFrameDrawnThroughTheRasterizerIsPresentedToTheWindow)
{
    SDLPlatform platform(kApp);
    SDLWindowWrapper& window = platform.getWindow();
    auto& rasterizer = static_cast<ras::GLRasterizer&>(window.getRasterizer());
    EXPECT_EQ(rasterizer.getVendor(), ras::Rasterizer::VendorOther);  // "Mesa/X.org"
    ASSERT_TRUE(rasterizer.getBackBuffer());
    EXPECT_EQ(rasterizer.getBackBuffer()->getWidth(), 320);
    rasterizer.bindBackBuffer();
    const float colour[4] = {1, 0, 1, 1};
    rasterizer.clear(ras::ClearColor | ras::ClearDepth, colour, 1, 0);
    rasterizer.getPresenter().present();
    ras::GLEntryPoints& gl = rasterizer.entryPoints();
    uint8_t px[4] = {};
    gl.glFinish();
    gl.glReadPixels(160, 120, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(px[2], 255);
    window.present();
}

TEST_F(WindowTest, SizeChangesResizeTheRasterizerOnceAndAreSavedAtExit)
{
    {
        SDLPlatform platform(kApp);
        ResizeGame game(platform);
        platform.runGame(game);  // binds the game
        SDL_Window* sdl = platform.getWindow().sdlWindow();
        platform.handleEvent(sizeChanged(sdl, 300, 200));
        platform.handleEvent(sizeChanged(sdl, 300, 200));  // the size it already has
        ASSERT_EQ(game.resizes.size(), 1u);
        EXPECT_EQ(game.resizes[0], (std::pair<int32_t, int32_t>{300, 200}));
        int32_t w = 0, h = 0;
        platform.getWindowSize(w, h);
        EXPECT_EQ(w, 300);
        EXPECT_EQ(h, 200);
        EXPECT_TRUE(platform.isWindowed());
    }
    WindowSettings saved;
    ASSERT_TRUE(saved.read(env.dataDir(kApp) + "/window_settings.json"));
    EXPECT_FALSE(saved.fullscreen);
    EXPECT_FALSE(saved.maximized);
    EXPECT_EQ(saved.width, 300);
    EXPECT_EQ(saved.height, 200);
}

// A program that installed no renderer factory (a headless server) has no
// rasterizer to make: the window refuses before it starts SDL's video, with
// the text the platform's fatal-error box shows.
TEST_F(WindowTest, WithoutAnInstalledRendererNoWindowOpens)
{
    installRendererFactory(nullptr);
    Profiler profiler;
    ky::ThreadSafeTaskQueue queue;
    try {
        SDLWindowWrapper window(kApp, profiler, queue, WindowSettings());
        ADD_FAILURE() << "a window opened without a renderer factory";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No renderer is installed in this program");
    }
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

TEST_F(WindowTest, DisabledSettingsIgnoreTheFileAndAreNeverWritten)
{
    std::string path = env.dataDir(kApp) + "/window_settings.json";
    std::ofstream(path) << R"({"size":{"width":300,"height":220}})";
    {
        SDLPlatform platform(kApp);
        platform.setWindowSettingsDisabled(true);
        platform.setWindowed(false);  // only a wish, and disabled settings drop it
        platform.getWindow();
        EXPECT_TRUE(platform.isWindowed());
        EXPECT_EQ(platform.getWindowSettings().width, -1);
    }
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, R"({"size":{"width":300,"height":220}})");
}

}  // namespace
}  // namespace vorl
