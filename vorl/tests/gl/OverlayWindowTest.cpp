// The statistics overlay and a canvas presence in a real window, over the
// renderer the game framework builds there (RasRen on the OpenGL rasterizer,
// from render's factory), as the windowed server sets them up. That renderer hands out no scenes,
// viewports or mesh factory yet, so nothing is drawn; both must still take
// their frames.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>

#include "cmake/TestPaths.h"
#include "EngineTestUtil.h"
#include "render/gl/GLRendererFactory.h"
#include "vorl/canvas/CanvasScenePresence.h"
#include "vorl/canvas/CanvasStreambuf.h"
#include "vorl/canvas/StatsOverlay.h"
#include "vorl/fonts/FontCache.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/WindowSettings.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/Scene.h"
#include "vorl/tests/FontTestUtil.h"

namespace vorl {
namespace {

const char kApp[] = "QV Overlay Window Test";

class OverlayGame : public Game {
public:
    // The renderer loads the stock effect lists at start-up: mount them as
    // the programs do.
    explicit OverlayGame(Platform& p) : Game(p), engine(fonts.engine()), cache(engine.get())
    {
        p.getFilesystem()->mount(qvtest::sourceDir() + "/render/media", "/", false);
    }

    void updateAndPresent(Profiler& profiler, float seconds) override
    {
        ren::Renderer* r = getRenderer();
        int32_t w = 0, h = 0;
        getPlatform().getWindowSize(w, h);
        if (!overlay) {
            overlay = std::make_unique<StatsOverlay>(r, StatsOverlay::Rect{}, cache.getFont({"sansserif", 22}));
            overlay->title = "server";
            overlay->provider = &profiler;
            overlay->setRect({0, 0, w, h});
            overlay->setVisible(true);
            presence.attach(canvas, r->createScene(), r->getMeshFactory());
        }
        canvas->clear();
        {
            CanvasStreambuf buf(canvas, cache.getFont({"sansserif", 24}), {1, 0, 0}, {0, 1, 0}, {1, 1, 1, 1},
                                {10, float(h) - 10, 0});
            std::ostream out(&buf);
            out << "frame " << frames << "\nwindow " << w << "x" << h << "\n";
        }
        presence.update();
        overlay->update();
        Game::updateAndPresent(profiler, seconds);
        if (++frames == 3)
            requestExit();
    }

    test::StockFonts fonts;
    std::unique_ptr<FontEngine> engine;
    FontCache cache;
    ky::Ref<Canvas> canvas{new Canvas};
    CanvasScenePresence presence;
    std::unique_ptr<StatsOverlay> overlay;
    int frames = 0;
};

TEST(OverlayWindowTest, OverlayAndCanvasTakeFramesUnderTheWindowsRenderer)
{
    enginetest::UserEnvironment env;
    const bool setDriver = !std::getenv("DISPLAY") && !std::getenv("SDL_VIDEODRIVER");
    if (setDriver)
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (setDriver)
            unsetenv("SDL_VIDEODRIVER");
        GTEST_SKIP() << "no display: " << SDL_GetError();
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // Small: llvmpipe draws on the processor.
    WindowSettings small;
    small.width = 320;
    small.height = 240;
    std::filesystem::create_directories(env.dataDir(kApp));
    small.write(env.dataDir(kApp) + "/window_settings.json");
    installGLRenderer();
    {
        SDLPlatform platform(kApp);
        OverlayGame game(platform);
        platform.runGame(game);
        EXPECT_EQ(game.frames, 3);
        ASSERT_TRUE(game.overlay);
        EXPECT_TRUE(game.overlay->isVisible());
        EXPECT_GT(game.overlay->getMaxWidth(), 0);
        EXPECT_EQ(game.canvas->items.size(), 2u);
    }
    installRendererFactory(nullptr);
    if (setDriver)
        unsetenv("SDL_VIDEODRIVER");
}

}  // namespace
}  // namespace vorl
