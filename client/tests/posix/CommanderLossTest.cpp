// The end of a game the player loses, in the built QV in a real window (Xvfb,
// 320x240) against the real `server` on the test system: the "Commander"
// order selects the player's commander and "Self-destruct" kills it; the
// in-game interface still shows when the watch list's "Unit lost:
// Commander" alert comes, and only then does the game-over page say
// "Defeat". The replay the rules wrote runs on past the commander's death,
// so that a view of it shows the loss too.
// The pointer is moved and clicked by xdotool; the order buttons are found
// in the screen's pixels, what the page shows in its own log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QvRun.h"
#include "ServerProcess.h"
#include "XDisplay.h"
#include "history/EntityHistory.h"
#include "history/UnitHistory.h"
#include "server/observer/ReplayHistories.h"

// A namespace of its own: the test programs compile in unity batches.
namespace commanderloss {

namespace fs = std::filesystem;
using xtest::XServer;

// The start page's buttons (start.css) and the interface's order buttons
// (game/hud.css).
constexpr XServer::Rgb kButton{52, 72, 110};
constexpr XServer::Rgb kButtonUnderPointer{80, 104, 150};
constexpr XServer::Rgb kOrderButton{36, 92, 84};

// The start page's buttons: the first row of each, down the column's right
// edge.
std::vector<int> menuRows(const XServer& x)
{
    int w = 0, h = 0;
    const std::vector<XServer::Rgb> screen = x.screen(w, h);
    std::vector<int> rows;
    bool in = false;
    for (int y = 40; w >= 320 && y < 180; ++y) {
        const XServer::Rgb& p = screen[size_t(y) * size_t(w) + 135];
        const bool button = p == kButton || p == kButtonUnderPointer;
        if (button && !in)
            rows.push_back(y);
        in = button;
    }
    return rows;
}

// The order buttons, in reading order: a point just inside each one's top
// edge (a run of the colour under a row without it).
std::vector<std::pair<int, int>> orderButtons(const XServer& x)
{
    int w = 0, h = 0;
    const std::vector<XServer::Rgb> screen = x.screen(w, h);
    std::vector<std::pair<int, int>> tops;
    bool above = false;
    for (int y = 0; y < h; ++y) {
        std::vector<std::pair<int, int>> runs;
        for (int px = 0; px < w; ++px) {
            if (screen[size_t(y) * size_t(w) + size_t(px)] != kOrderButton)
                continue;
            if (runs.empty() || runs.back().second != px - 1)
                runs.push_back({px, px});
            else
                runs.back().second = px;
        }
        if (!runs.empty() && !above)
            for (const auto& [first, last] : runs)
                if (last - first >= 6)
                    tops.push_back({(first + last) / 2, y + 2});
        above = !runs.empty();
    }
    return tops;
}

class CommanderLoss : public ::testing::Test {
protected:
    void clickAt(int px, int py)
    {
        const std::string xs = std::to_string(px), xs1 = std::to_string(px + 1), y = std::to_string(py);
        const xtest::ToolRun r = xtest::tool(
            {"xdotool", "mousemove", "--window", window, xs, y, "mousemove", "--window", window, xs1, y, "click", "1"},
            x->display);
        ASSERT_EQ(r.code, 0) << r.output;
    }
    // What `look` finds once `enough` accepts it, or its last look after
    // two minutes (a guard against a page that never draws, not a timing).
    template <typename T, typename Look, typename Enough>
    T waitFor(Look look, Enough enough)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        T found = look();
        while (!enough(found) && std::chrono::steady_clock::now() < end) {
            // The frames come from another process: the file is looked at
            // again a little later.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            found = look();
        }
        return found;
    }

    qvtest::Folder home;
    std::unique_ptr<XServer> x;
    std::string window;
};

TEST_F(CommanderLoss, TheInterfaceShowsTheCommandersLossBeforeTheDefeatPage)
{
    x = std::make_unique<XServer>(home.path("screen"));
    ASSERT_TRUE(x->started && !x->display.empty()) << "Xvfb did not start";
    const fs::path server = fs::path(QV_CLIENT_PROGRAM).parent_path() / "server";
    home.write("local-server", "#!/bin/sh\nexec '" + server.string() + "' \"$@\" --test-config --gameover-timeout 30\n");
    fs::permissions(home.path("local-server"), fs::perms::owner_all);
    // Through env(1): the run's own environment names SDL's offscreen
    // driver, which the window here must not use; the window's X and GLX
    // libraries keep memory to the end (StartPageTest.cpp).
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck =
        "ASAN_OPTIONS=" + std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
    qvtest::QvRun run(home,
                      {"-u", "SDL_VIDEODRIVER", "SDL_VIDEODRIVER=x11", "DISPLAY=" + x->display, noLeakCheck,
                       QV_CLIENT_PROGRAM, "--offline", "--no-audio", "--coherent-log-level", "info",
                       "--local-server=" + home.path("local-server"),
                       "--local-server-port=" + std::to_string(servertest::freePort())},
                      "/usr/bin/env");
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.waitFor("start page (1): menu: Play against the AI")) << run.output;
    const xtest::ToolRun found =
        xtest::tool({"timeout", "120", "xdotool", "search", "--sync", "--name", "Quorvant"}, x->display);
    ASSERT_EQ(found.code, 0) << found.output;
    window = found.output.substr(0, found.output.find('\n'));
    const std::vector<int> menu =
        waitFor<std::vector<int>>([&] { return menuRows(*x); }, [](const std::vector<int>& r) { return r.size() == 4; });
    ASSERT_EQ(menu.size(), 4u) << run.output;
    clickAt(40, menu[0] + 3);
    ASSERT_TRUE(run.waitFor("start page (3): playing: Connected to the local server")) << run.output;
    const std::vector<std::pair<int, int>> orders = waitFor<std::vector<std::pair<int, int>>>(
        [&] { return orderButtons(*x); }, [](const std::vector<std::pair<int, int>>& o) { return o.size() == 5; });
    ASSERT_EQ(orders.size(), 5u) << run.output;
    ASSERT_TRUE(run.waitFor("hud (1): commander in view")) << run.output;

    // "Commander", then "Self-destruct".
    clickAt(orders[0].first, orders[0].second);
    ASSERT_TRUE(run.waitFor("hud (1): selection: Commander ×1")) << run.output;
    clickAt(orders[4].first, orders[4].second);
    ASSERT_TRUE(run.waitFor("start page (4): game_over: Defeat | ")) << run.output;
    // The interface was still up (it logs only while it is) when the alert
    // came, and the game-over page came after it.
    const size_t lost = run.output.find("hud (1): alert: Unit lost: Commander");
    const size_t over = run.output.find("start page (4): game_over: ");
    EXPECT_NE(lost, std::string::npos) << run.output;
    EXPECT_LT(lost, over) << run.output;

    // The replay runs on past the death: a view of it reaches the time its
    // watch list shows the loss at (0.1 s of game time later). One of the
    // two commanders has no health left half a second before the end.
    ReplayHistories replay;
    ASSERT_EQ(replay.read(qvtest::userData(home) + "/replay.qvr.gz"), "");
    const HistoryWorld& world = replay.world();
    const int32_t end = replay.endOfTime();
    std::vector<std::pair<float, float>> commanders;  // health at the start, half a second before the end
    for (uint32_t id = 0; id < world.tableSize(); ++id)
        if (const EntityHistory* h = world.history(id);
            h && h->type() == UnitHistory::kType &&
            static_cast<const UnitHistory*>(h)->specid == "/qv/units/commander/commander.json") {
            const auto& unit = static_cast<const UnitHistory&>(*h);
            commanders.push_back({unit.health.sample(h->spawnTime()), unit.health.sample(end - 500)});
        }
    ASSERT_EQ(commanders.size(), 2u);
    std::sort(commanders.begin(), commanders.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_GT(commanders[0].first, 0) << "the end at " << end << " ms";
    EXPECT_LE(commanders[0].second, 0) << "the end at " << end << " ms";
    EXPECT_GT(commanders[1].second, 0) << "the end at " << end << " ms";
}

}  // namespace commanderloss
