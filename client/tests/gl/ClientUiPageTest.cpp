// The client game draws its main page over the window: the real game on the
// real platform (SDL's offscreen window over Mesa, 320x240), the build's
// media, the real browser. The page reads the version through the game's
// binding, and its banner shows in the window's pixels.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "client/game/ClientGame.h"
#include "client/ui/UIViewSurface.h"
#include "ky/CommandLineOption.h"
#include "render/gl/GLRendererFactory.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/Renderer.h"
#include "vorl/tests/FsTestUtil.h"

namespace {

TEST(ClientUiPage, TheMainPageShowsTheVersionOverTheFrame)
{
    vorl::test::TempDir home;
    home.write("data/Quorvant/window_settings.json",
               "{\"fullscreen\":false,\"maximized\":false,\"display\":0,\"size\":{\"width\":320,\"height\":240}}\n");
    setenv("XDG_DATA_HOME", home.path("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.path("config").c_str(), 1);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", home.path("audio.raw").c_str(), 1);
    static const char* const argv[] = {"client_tests", "--offline"};
    std::ostringstream errors;
    ASSERT_TRUE(ky::parseCommandLine(2, argv, errors)) << errors.str();
    vorl::installGLRenderer();
    auto platform = std::make_unique<vorl::SDLPlatform>("Quorvant");
    vorl::GameFactorySingleton* factory = vorl::GameFactorySingleton::instance();
    ASSERT_NE(factory, nullptr);
    std::unique_ptr<client::ClientGame> game(static_cast<client::ClientGame*>(factory->createGame(*platform)));
    game->createRenderer();
    game->setup();
    auto frame = [&] {
        platform->dispatchEvents();
        game->updateAndPresent(platform->getProfiler(), 1.0f / 120.0f);
        platform->getProfiler().endFrame();
    };
    // Frames until `done`, or a minute (a guard against a hang, not a timing).
    auto runUntil = [&](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            frame();
        }
        return true;
    };
    ASSERT_TRUE(runUntil([&] { return game->isReady(); }));
    game->onReady();
    client::UIViewSurface* page = game->getMainPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(runUntil([&] { return page->getView() && page->getLoadCount() > 0; }));

    // The page asked the game for its set-up and shows its version.
    std::string shown;
    bool answered = false;
    ASSERT_TRUE(runUntil([&] {
        if (!answered)
            page->getView()->evaluate("document.body.dataset.ready === 'true' && "
                                      "document.getElementById('version').textContent",
                                      [&](const ky::Json* v) {
                                          answered = true;
                                          shown = v ? v->toString() : "";
                                      });
        if (answered && shown == "false")
            answered = false;  // not yet: ask again
        return answered && !shown.empty() && shown != "false";
    }));
    EXPECT_EQ(shown, game->getVersion().empty() ? "unknown" : game->getVersion());

    // The banner over the bottom quarter, the window's own black above it
    // (the page is transparent there). The capture reads one frame behind.
    game->getRenderer()->setFrameCapture(true, 320, 240);
    std::vector<uint8_t> capture(320 * 240 * 4);
    const int32_t drawn = page->getFrameCount();
    ASSERT_TRUE(runUntil([&] { return page->getFrameCount() >= drawn; }));
    for (int i = 0; i < 3; ++i)
        frame();
    game->getRenderer()->readFrameCapture(capture.data());
    auto at = [&](int x, int y) {
        const uint8_t* p = &capture[(size_t(y) * 320 + size_t(x)) * 4];
        return std::vector<int>{p[2], p[1], p[0]};
    };
    // rgba(16, 24, 40, 0.85) over black, away from the text.
    const std::vector<int> banner = at(4, 236);
    EXPECT_NEAR(banner[0], 14, 2);
    EXPECT_NEAR(banner[1], 20, 2);
    EXPECT_NEAR(banner[2], 34, 2);
    EXPECT_EQ(at(160, 40), (std::vector<int>{0, 0, 0}));
    // Somewhere in the title's row the text is lighter than the banner.
    int lightest = 0;
    for (int x = 100; x < 220; ++x)
        for (int y = 182; y < 206; ++y)
            lightest = std::max(lightest, at(x, y)[0]);
    EXPECT_GT(lightest, 120);

    game.reset();
    platform.reset();
}

}  // namespace
