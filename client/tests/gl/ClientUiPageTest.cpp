// The client game draws its interface over the window: the real game on the
// real platform (SDL's offscreen window over Mesa, 320x240), the build's
// media, the real browser. The main page (the root panel) reads the version
// through the game's binding and opens the menu panel; both show in the
// window's pixels, and the pointer over the menu turns the cursor to the
// interface's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "client/game/ClientGame.h"
#include "client/ui/ClientCursor.h"
#include "client/ui/UIBridge.h"
#include "ky/CommandLineOption.h"
#include "render/gl/GLRendererFactory.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/Renderer.h"
#include "vorl/tests/FsTestUtil.h"

namespace {

TEST(ClientUiPage, TheMainPageAndItsMenuShowOverTheFrameAndTheCursorFollowsThePointer)
{
    vorl::test::TempDir home;
    home.write("data/Quorvant/window_settings.json",
               "{\"fullscreen\":false,\"maximized\":false,\"display\":0,\"size\":{\"width\":320,\"height\":240}}\n");
    setenv("XDG_DATA_HOME", home.path("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.path("config").c_str(), 1);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", home.path("audio.raw").c_str(), 1);
    static const char* const argv[] = {"client_tests", "--offline", "--forwardlogs"};
    std::ostringstream errors;
    ASSERT_TRUE(ky::parseCommandLine(3, argv, errors)) << errors.str();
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
    // The script's value in a panel's page, once it answers it with
    // something other than false.
    auto pageValue = [&](uint64_t panel, const std::string& script) {
        std::string shown;
        bool asked = false, answered = false;
        runUntil([&] {
            const client::UIBridge::Panel* p = game->getUIBridge()->getPanel(panel);
            if (!p || !p->view)
                return false;
            if (!asked) {
                asked = true;
                p->view->evaluate(script, [&](const ky::Json* v) {
                    answered = true;
                    shown = v ? v->toString() : "";
                });
            }
            if (answered && (shown.empty() || shown == "false"))
                asked = answered = false;  // not yet: ask again
            return answered && !shown.empty() && shown != "false";
        });
        return shown;
    };
    ASSERT_TRUE(runUntil([&] { return game->isReady(); }));
    game->onReady();
    client::UIBridge* bridge = game->getUIBridge();
    ASSERT_NE(bridge, nullptr);

    // The page asked the game for its set-up and shows its version; the
    // menu panel it opened is panel 1, a child of the root.
    EXPECT_EQ(pageValue(0, "document.body.dataset.ready === 'true' && document.getElementById('version').textContent"),
              game->getVersion().empty() ? "unknown" : game->getVersion());
    EXPECT_EQ(pageValue(0, "document.body.dataset.menu || false"), "1");
    EXPECT_EQ(pageValue(0, "document.getElementById('title').textContent"), "QUORVANT");  // from the locale's strings
    ASSERT_NE(bridge->getPanel(1), nullptr);
    EXPECT_EQ(bridge->getPanel(1)->parentId, 0u);
    EXPECT_EQ(pageValue(1, "document.getElementById('label').textContent"), "Menu");

    // The banner over the bottom quarter, the menu's box in the top right
    // (0.75 to 0.95 of the width, 0.05 to 0.25 of the height), the window's
    // own black elsewhere (the page is transparent there). The capture
    // reads one frame behind.
    game->getRenderer()->setFrameCapture(true, 320, 240);
    std::vector<uint8_t> capture(320 * 240 * 4);
    auto at = [&](int x, int y) {
        const uint8_t* p = &capture[(size_t(y) * 320 + size_t(x)) * 4];
        return std::vector<int>{p[2], p[1], p[0]};
    };
    const std::vector<int> menuBlue{52, 72, 110};  // the start page's button colour
    ASSERT_TRUE(runUntil([&] {
        game->getRenderer()->readFrameCapture(capture.data());
        return at(245, 16) == menuBlue;
    })) << "the menu never showed; at its place: " << at(245, 16)[0] << "," << at(245, 16)[1] << "," << at(245, 16)[2];
    for (int i = 0; i < 3; ++i)
        frame();
    game->getRenderer()->readFrameCapture(capture.data());
    // rgba(16, 24, 40, 0.85) over black, away from the text.
    const std::vector<int> banner = at(4, 236);
    EXPECT_NEAR(banner[0], 14, 2);
    EXPECT_NEAR(banner[1], 20, 2);
    EXPECT_NEAR(banner[2], 34, 2);
    EXPECT_EQ(at(160, 40), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(at(300, 40), menuBlue);
    EXPECT_EQ(at(236, 40), (std::vector<int>{0, 0, 0}));  // left of the menu
    EXPECT_EQ(at(300, 64), (std::vector<int>{0, 0, 0}));  // below it
    // Somewhere in the title's row the text is lighter than the banner.
    int lightest = 0;
    for (int x = 100; x < 220; ++x)
        for (int y = 182; y < 206; ++y)
            lightest = std::max(lightest, at(x, y)[0]);
    EXPECT_GT(lightest, 120);

    // The client view's command cursor, then the pointer over the menu: the
    // second move finds the first one's answer and the interface's cursor
    // comes back. Over the root page alone (it takes no pointer input) the
    // cursor is left to the game.
    client::ClientCursor* cursor = game->getCursor();
    ASSERT_NE(cursor, nullptr);
    const client::ClientCursor::Name* move = cursor->intern("icons_command_move");
    // As the platform's dispatch hands the game a pointer move.
    auto movePointer = [&](int x, int y) {
        vorl::UIEvent e;
        e.type = vorl::UIEvent::MouseMotion;
        e.a = vorl::packMousePosition(x, y);
        game->dispatch(e);
        frame();
    };
    cursor->setCursor(move);
    movePointer(160, 120);
    movePointer(161, 120);
    EXPECT_EQ(cursor->currentName(), move);
    EXPECT_FALSE(bridge->isMouseOverInterface());
    ASSERT_TRUE(runUntil([&] {
        movePointer(290, 30);
        return bridge->isMouseOverInterface();
    }));
    EXPECT_EQ(cursor->currentName(), cursor->defaultName());
    EXPECT_EQ(cursor->currentImage().width, 32);

    // A press and release over the menu are the interface's (the game does
    // not see them) and reach its page; over the root page, which takes no
    // pointer input, they are the game's.
    auto button = [&](int x, int y, bool released) {
        vorl::UIEvent e;
        e.type = vorl::UIEvent::MouseButton;
        e.a = vorl::packMousePosition(x, y);
        e.b = (vorl::MouseLeft << 8) | (released ? 1 << 16 : 0);
        return bridge->handleInputEvent(e);
    };
    EXPECT_TRUE(button(290, 30, false));
    EXPECT_TRUE(button(290, 30, true));
    EXPECT_EQ(pageValue(1, "document.body.dataset.clicks === '1' && document.body.dataset.clicks"), "1");
    movePointer(160, 120);
    ASSERT_TRUE(runUntil([&] {
        movePointer(160, 121);
        return !bridge->isMouseOverInterface();
    }));
    EXPECT_FALSE(button(160, 121, false));
    EXPECT_FALSE(button(160, 121, true));

    game.reset();
    platform.reset();
}

}  // namespace
