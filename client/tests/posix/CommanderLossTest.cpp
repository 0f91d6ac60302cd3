// A game in the built QV in a real window (Xvfb, 320x240, Mesa llvmpipe)
// against the real `server` on the test system, one QV for the suite.
// The stock look of a real game frame: the start page's stock graphics
// (the renderer's HDR stage: exposure, bloom, tone map, from the stock post
// shaders) and the in-game interface over the world, in two frames: the
// first camera's, at the commander on the ground, and the planet from
// further out against the black around it. In both the lit world is
// neither blown out nor sunk in black and the interface's bars keep their
// exact colours; around the planet space stays black.
// A game the player loses (the game of the look, played on): the
// "Commander" order selects the player's commander and "Self-destruct"
// kills it; the in-game interface still shows when the watch list's "Unit
// lost: Commander" alert comes, and only then does the game-over page say
// "Defeat". The replay the rules wrote runs on past the commander's death,
// so that a view of it shows the loss too.
// A game the player wins: the test's rules land the AI army's commander in
// reach of the player's army (its commander and a battery of sentries) and
// the AI plays no move (the server's --no-ai); the player's army kills it,
// the game-over page says "Victory" with the replay's name, and "Watch the
// replay" serves that replay from its start, the time bar over the whole
// game.
// The pointer is moved and clicked by xdotool; the buttons are found in the
// screen's pixels, what the page shows in its own log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cmake/TestPaths.h"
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
// and time bar (game/hud.css).
constexpr XServer::Rgb kButton{52, 72, 110};
constexpr XServer::Rgb kButtonUnderPointer{80, 104, 150};
constexpr XServer::Rgb kOrderButton{36, 92, 84};
constexpr XServer::Rgb kTrack{40, 52, 80};
constexpr XServer::Rgb kTrackPlayed{60, 90, 140};
constexpr XServer::Rgb kLeave{110, 70, 30};
constexpr XServer::Rgb kHudBar{14, 22, 38};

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

// The box of the pixels of `colour` (or of `also`) in the screen's bottom
// 20 rows (the time bar): left, top, right, bottom; right < left when none.
std::array<int, 4> barBox(const XServer& x, const XServer::Rgb& colour, const XServer::Rgb* also = nullptr)
{
    int w = 0, h = 0;
    const std::vector<XServer::Rgb> screen = x.screen(w, h);
    std::array<int, 4> box{w, h, -1, -1};
    for (int y = std::max(0, h - 20); y < h; ++y)
        for (int px = 0; px < w; ++px)
            if (const XServer::Rgb& p = screen[size_t(y) * size_t(w) + size_t(px)];
                p == colour || (also && p == *also)) {
                box[0] = std::min(box[0], px);
                box[1] = std::min(box[1], y);
                box[2] = std::max(box[2], px);
                box[3] = std::max(box[3], y);
            }
    return box;
}

// 0-255 luminance of a pixel.
double luma(const XServer::Rgb& p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }

// The world between the bars (rows 30 to 199): its lit pixels' luminance
// (above 8, sorted), the share of black ones (at most 8) and of white ones
// (at least 245) among them all.
struct Look {
    bool settled = false;
    std::vector<XServer::Rgb> screen;
    std::vector<double> lit;
    double darkShare = 0, whiteShare = 0;
    double litPercentile(double p) const { return lit.empty() ? -1 : lit[size_t(p * double(lit.size() - 1))]; }
    std::string summary() const
    {
        char text[160];
        std::snprintf(text, sizeof text, "lit pixels %zu: 5%% %.0f, median %.0f, 95%% %.0f; black %.3f, white %.3f",
                      lit.size(), litPercentile(0.05), litPercentile(0.5), litPercentile(0.95), darkShare, whiteShare);
        return text;
    }
};
// The look of one screen of 320x240 (of another size: no lit pixels).
Look lookOf(std::vector<XServer::Rgb> screen, int w, int h)
{
    Look look;
    look.screen = std::move(screen);
    if (w != 320 || h != 240)
        return look;
    size_t dark = 0, white = 0, all = 0;
    for (int py = 30; py < 200; ++py)
        for (int px = 0; px < w; ++px) {
            const double l = luma(look.screen[size_t(py) * size_t(w) + size_t(px)]);
            ++all;
            dark += l <= 8;
            white += l >= 245;
            if (l > 8)
                look.lit.push_back(l);
        }
    std::sort(look.lit.begin(), look.lit.end());
    look.darkShare = double(dark) / double(all);
    look.whiteShare = double(white) / double(all);
    return look;
}
Look lookAt(const XServer& x)
{
    int w = 0, h = 0;
    std::vector<XServer::Rgb> screen = x.screen(w, h);
    return lookOf(std::move(screen), w, h);
}
// The world once the camera has come to rest and the exposure has adapted:
// two looks a second apart whose medians differ by less than 2 of 255 (the
// frames come from another process: the screen is looked at every 100 ms),
// or the last look, unsettled, after two minutes (a guard, not a timing).
// Only the median is taken of each screen until then: the window's
// program draws on while the test looks, on the same cores.
Look settledLook(const XServer& x)
{
    std::vector<double> medians;
    std::vector<double> all;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int w = 0, h = 0;
        std::vector<XServer::Rgb> screen = x.screen(w, h);
        if (w != 320 || h != 240)
            continue;
        all.clear();
        for (size_t i = 30 * 320; i < 200 * 320; ++i)
            all.push_back(luma(screen[i]));
        std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
        medians.push_back(all[all.size() / 2]);
        if (medians.size() > 20 && std::abs(medians.back() - medians[medians.size() - 11]) < 2) {
            Look look = lookOf(std::move(screen), w, h);
            look.settled = true;
            return look;
        }
    }
    return lookAt(x);
}

// The stock rules, and for the game the player wins (while the file
// `victory` is in the home): the AI army's commander lands 20 units from
// the player's, inside both commanders' blaster range, and four sentries
// of the player's stand 8 units around the player's commander (the sentry
// reaches 80). The sim runs four times as fast: the
// commander's 16,000 health take the army about a minute of game time.
// The stock rules are the build tree's copy, the one its server runs.
std::string rulesOfTheWin()
{
    std::ifstream in(fs::path(qvtest::clientProgram()).parent_path().parent_path() / "media/server-script/main.js");
    const std::string stock((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return stock + R"(
// --- The test's addition -------------------------------------------------
(function () {
    var stockPrepare = sim.prepareStartLocation;
    var first = null;
    function onSphere(p, r) {
        var l = Math.sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) || 1;
        return [p[0] * r / l, p[1] * r / l, p[2] * r / l];
    }
    sim.prepareStartLocation = function (planet, index, at, radius) {
        if (first === null) {
            first = [at[0], at[1], at[2]];
            return stockPrepare.apply(sim, arguments);
        }
        // The AI army lands inside the player's prepared zone, on its level
        // ground (a zone of its own would dig a dip the shots of the
        // player's army hit instead): `at` is changed in place, the rules
        // land the commander where it says once this returns.
        var p = first, r = Math.sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        var t = [p[1], -p[0], 0], tl = Math.sqrt(t[0] * t[0] + t[1] * t[1]) || 1;
        t = [t[0] / tl, t[1] / tl, 0];
        var s = [(p[1] * t[2] - p[2] * t[1]) / r, (p[2] * t[0] - p[0] * t[2]) / r, (p[0] * t[1] - p[1] * t[0]) / r];
        var q = onSphere([p[0] + 20 * t[0], p[1] + 20 * t[1], p[2] + 20 * t[2]], r);
        at[0] = q[0];
        at[1] = q[1];
        at[2] = q[2];
        var around = [[0, 8], [0, -8], [-8, 0], [-6, 6]];
        for (var i = 0; i < around.length; ++i) {
            var a = around[i][0], b = around[i][1];
            sim.units.push({army: sim.armies[0], spec: '/qv/units/sentry/sentry.json', planet: sim.planets[planet],
                            position: onSphere([p[0] + a * t[0] + b * s[0], p[1] + a * t[1] + b * s[1],
                                                p[2] + a * t[2] + b * s[2]], r)});
        }
        sim.speed = 4;
        console.log('TEST the AI commander lands by the player, four sentries beside the player');
        return undefined;
    };
})();
)";
}

class CommanderLoss : public ::testing::Test {
protected:
    // Xvfb, QV with its window, once for the suite: each test starts from
    // the page the last one left (the menu, or a game-over page).
    static void SetUpTestSuite()
    {
        home = new qvtest::Folder;
        x = new XServer(home->path("screen"));
        if (!x->started || x->display.empty())
            return;
        const fs::path server = fs::path(qvtest::clientProgram()).parent_path() / "server";
        home->write("scripts/main.js", rulesOfTheWin());
        // One seed for the win, whose landing is on open grass.
        home->write("local-server", "#!/bin/sh\nif [ -e '" + home->path("victory") + "' ]; then exec '" +
                                        server.string() + "' \"$@\" --test-config --no-ai --seed 1798726466 "
                                        "--gameover-timeout 30 --scripturl='" + home->path("scripts") + "'; fi\nexec '" +
                                        server.string() + "' \"$@\" --test-config --gameover-timeout 30\n");
        fs::permissions(home->path("local-server"), fs::perms::owner_all);
        // Through env(1): the run's own environment names SDL's offscreen
        // driver, which the window here must not use; the window's X and GLX
        // libraries keep memory to the end (StartPageTest.cpp).
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string noLeakCheck =
            "ASAN_OPTIONS=" + std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
        run = new qvtest::QvRun(*home,
                                {"-u", "SDL_VIDEODRIVER", "SDL_VIDEODRIVER=x11", "DISPLAY=" + x->display, noLeakCheck,
                                 qvtest::clientProgram(), "--offline", "--no-audio", "--coherent-log-level", "info",
                                 "--local-server=" + home->path("local-server"),
                                 "--local-server-port=" + std::to_string(servertest::freePort())},
                                "/usr/bin/env");
        if (!run->started || !run->waitFor("start page (1): menu: Play against the AI"))
            return;
        const xtest::ToolRun found =
            xtest::tool({"timeout", "120", "xdotool", "search", "--sync", "--name", "Quorvant"}, x->display);
        if (found.code == 0)
            window = found.output.substr(0, found.output.find('\n'));
    }
    static void TearDownTestSuite()
    {
        delete run;
        delete x;
        delete home;
        run = nullptr;
        x = nullptr;
        home = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(x->started && !x->display.empty()) << "Xvfb did not start";
        ASSERT_TRUE(run && run->started);
        ASSERT_FALSE(window.empty()) << run->output;
    }

    // The start page's line numbers and the interface's game numbers go on
    // over the suite: "start page (<the next line after `k` more>): ".
    static int last(const std::string& prefix)
    {
        int n = 0;
        for (size_t at = run->output.find(prefix); at != std::string::npos; at = run->output.find(prefix, at + 1))
            n = std::max(n, std::atoi(run->output.c_str() + at + prefix.size()));
        return n;
    }
    static std::string page(int n) { return "start page (" + std::to_string(n) + "): "; }
    static std::string hud(int n) { return "hud (" + std::to_string(n) + "): "; }
    // The text after `prefix` on the line of the output that holds it.
    static std::string lineAfter(const std::string& prefix)
    {
        const size_t at = run->output.find(prefix);
        if (at == std::string::npos)
            return {};
        const size_t from = at + prefix.size();
        return run->output.substr(from, run->output.find('\n', from) - from);
    }

    void clickAt(int px, int py)
    {
        const std::string xs = std::to_string(px), xs1 = std::to_string(px + 1), y = std::to_string(py);
        const xtest::ToolRun r = xtest::tool(
            {"xdotool", "mousemove", "--window", window, xs, y, "mousemove", "--window", window, xs1, y, "click", "1"},
            x->display);
        ASSERT_EQ(r.code, 0) << r.output;
    }
    void clickBox(const std::array<int, 4>& box) { clickAt((box[0] + box[2]) / 2, (box[1] + box[3]) / 2); }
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
    std::vector<int> waitForMenu(size_t count)
    {
        return waitFor<std::vector<int>>([&] { return menuRows(*x); },
                                         [count](const std::vector<int>& r) { return r.size() == count; });
    }
    // The menu's rows once two looks 0.2 s apart agree: a page that has
    // just come up may still be laying out, and a click on a row read then
    // lands on another (on a loaded machine "Play against the AI" opened
    // "Watch a replay").
    std::vector<int> waitForSteadyMenu(size_t count)
    {
        std::vector<int> rows = waitForMenu(count);
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::vector<int> again = waitForMenu(count);
            if (again == rows)
                break;
            rows = std::move(again);
        }
        return rows;
    }
    std::array<int, 4> waitForBox(const XServer::Rgb& colour, const XServer::Rgb* also = nullptr)
    {
        return waitFor<std::array<int, 4>>([&] { return barBox(*x, colour, also); },
                                           [](const std::array<int, 4>& b) { return b[0] <= b[2]; });
    }

    // From the menu (a game-over page's "Main menu" first), "Play against
    // the AI" into a game whose interface shows its five orders; the
    // interface's game number.
    int playAgainstTheAI(std::vector<std::pair<int, int>>& orders)
    {
        int shown = last("start page (");
        if (lineAfter(page(shown)).rfind("menu: ", 0) != 0) {
            const std::vector<int> over = waitForMenu(2);
            EXPECT_EQ(over.size(), 2u) << run->output;
            if (over.size() != 2)
                return -1;
            clickAt(40, over[1] + 3);
            EXPECT_TRUE(run->waitFor(page(++shown) + "menu: Play against the AI")) << run->output;
        }
        const std::vector<int> menu = waitForSteadyMenu(4);
        EXPECT_EQ(menu.size(), 4u) << run->output;
        if (menu.size() != 4)
            return -1;
        const int game = last("hud (") + 1;
        clickAt(40, menu[0] + 3);
        EXPECT_TRUE(run->waitFor(page(shown + 2) + "playing: Connected to the local server")) << run->output;
        orders = waitFor<std::vector<std::pair<int, int>>>(
            [&] { return orderButtons(*x); }, [](const std::vector<std::pair<int, int>>& o) { return o.size() == 5; });
        EXPECT_EQ(orders.size(), 5u) << run->output;
        EXPECT_TRUE(run->waitFor(hud(game) + "commander in view")) << run->output;
        return orders.size() == 5 ? game : -1;
    }

    // The game against the AI that the look left running, taken over once,
    // else a new one: the interface's game number.
    int theLooksGameOrANewOne(std::vector<std::pair<int, int>>& orders)
    {
        const int game = looksGame;
        looksGame = -1;
        if (game > 0 && lineAfter(page(last("start page ("))).rfind("playing: ", 0) == 0) {
            orders = looksOrders;
            return game;
        }
        return playAgainstTheAI(orders);
    }
    // The pointer on the top bar, off the world: its cursor covers nothing.
    void pointerOffTheWorld()
    {
        ASSERT_EQ(xtest::tool({"xdotool", "mousemove", "--window", window, "300", "3"}, x->display).code, 0);
    }

    // The commanders of the replay a game-over page named ("… Replay:
    // <file>", each local game's replay named by its time): their health at
    // their start and half a second before the replay's end, the one with
    // less left then first.
    static std::vector<std::pair<float, float>> commandersOfTheReplay(const std::string& gameOver, int32_t& end)
    {
        const size_t named = gameOver.rfind("Replay: ");
        EXPECT_NE(named, std::string::npos) << gameOver;
        const std::string file = named == std::string::npos ? std::string() : gameOver.substr(named + 8);
        ReplayHistories replay;
        EXPECT_EQ(replay.read(qvtest::userData(*home) + "/" + file), "");
        const HistoryWorld& world = replay.world();
        end = replay.endOfTime();
        std::vector<std::pair<float, float>> commanders;
        for (uint32_t id = 0; id < world.tableSize(); ++id)
            if (const EntityHistory* h = world.history(id);
                h && h->type() == UnitHistory::kType &&
                static_cast<const UnitHistory*>(h)->specid == "/qv/units/commander/commander.json") {
                const auto& unit = static_cast<const UnitHistory&>(*h);
                commanders.push_back({unit.health.sample(h->spawnTime()), unit.health.sample(end - 500)});
            }
        std::sort(commanders.begin(), commanders.end(),
                  [](const auto& a, const auto& b) { return a.second < b.second; });
        return commanders;
    }

    static inline qvtest::Folder* home = nullptr;
    static inline XServer* x = nullptr;
    static inline qvtest::QvRun* run = nullptr;
    static inline std::string window;
    // The look's game, while no other test has taken it over, and its
    // order buttons.
    static inline int looksGame = -1;
    static inline std::vector<std::pair<int, int>> looksOrders;
};

TEST_F(CommanderLoss, TheGroundReadsTheSkyIsDarkAndTheInterfaceKeepsItsColours)
{
    fs::remove(home->path("victory"));
    std::vector<std::pair<int, int>> orders;
    const int game = playAgainstTheAI(orders);
    ASSERT_GT(game, 0) << run->output;
    // The next test plays this game on to the commander's loss.
    looksGame = game;
    looksOrders = orders;
    ASSERT_TRUE(run->waitFor(hud(game) + "camera: the commander on ")) << run->output;
    pointerOffTheWorld();

    // The frame at the commander on the ground, then the planet from
    // further out against the black around it (the mouse wheel).
    Look ground = settledLook(*x);
    ASSERT_TRUE(ground.settled) << run->output;
    // Out a few notches at a time until black space shows around the
    // planet: how far one notch goes depends on the frame rate (the
    // zoom's impulse is spent per frame), so a fixed count of notches
    // lands in orbit on a loaded machine and past the planet, in the
    // system's view, on a quiet one.
    Look planet;
    for (int step = 0; step < 16; ++step) {
        ASSERT_EQ(xtest::tool({"xdotool", "mousemove", "--window", window, "160", "120", "click", "--repeat", "4",
                               "--delay", "30", "5", "mousemove", "--window", window, "300", "3"},
                              x->display)
                      .code,
                  0);
        planet = settledLook(*x);
        ASSERT_TRUE(planet.settled) << run->output;
        if (planet.darkShare > 0.2)
            break;
    }
    for (const Look* look : {&ground, &planet}) {
        SCOPED_TRACE(look == &ground ? "on the ground" : "the planet from further out");
        // The interface's bars keep their colours exactly.
        const auto at = [&](int px, int py) { return look->screen[size_t(py) * 320 + size_t(px)]; };
        EXPECT_EQ(at(1, 1), kHudBar);
        EXPECT_EQ(at(318, 1), kHudBar);
        EXPECT_EQ(at(1, 238), kHudBar);
        EXPECT_EQ(at(318, 238), kHudBar);
        // The lit world is neither blown out nor sunk: its median in the
        // middle tones, its brightest twentieth below near-white, hardly a
        // pixel at white.
        ASSERT_GT(look->lit.size(), 1000u);
        EXPECT_GT(look->litPercentile(0.5), 50) << look->summary();
        EXPECT_LT(look->litPercentile(0.5), 180) << look->summary();
        EXPECT_LT(look->litPercentile(0.95), 215) << look->summary();
        EXPECT_LT(look->whiteShare, 0.01) << look->summary();
    }
    // Around the planet space stays black: no haze of bloom or exposure
    // lifts it.
    EXPECT_GT(planet.darkShare, 0.05) << planet.summary();
}

TEST_F(CommanderLoss, TheInterfaceShowsTheCommandersLossBeforeTheDefeatPage)
{
    fs::remove(home->path("victory"));
    // The look's game, its camera out in orbit: the orders are the
    // interface's, wherever the camera is.
    std::vector<std::pair<int, int>> orders;
    const int game = theLooksGameOrANewOne(orders);
    ASSERT_GT(game, 0) << run->output;
    const int over = last("start page (") + 1;

    // "Commander", then "Self-destruct".
    clickAt(orders[0].first, orders[0].second);
    ASSERT_TRUE(run->waitFor(hud(game) + "selection: Commander ×1")) << run->output;
    clickAt(orders[4].first, orders[4].second);
    ASSERT_TRUE(run->waitFor(page(over) + "game_over: Defeat | ")) << run->output;
    // The interface was still up (it logs only while it is) when the alert
    // came, and the game-over page came after it.
    const size_t lost = run->output.find(hud(game) + "alert: Unit lost: Commander");
    const size_t shown = run->output.find(page(over) + "game_over: ");
    EXPECT_NE(lost, std::string::npos) << run->output;
    EXPECT_LT(lost, shown) << run->output;

    // The replay runs on past the death: a view of it reaches the time its
    // watch list shows the loss at (0.1 s of game time later). One of the
    // two commanders has no health left half a second before the end.
    int32_t end = 0;
    const std::vector<std::pair<float, float>> commanders =
        commandersOfTheReplay(lineAfter(page(over) + "game_over: "), end);
    ASSERT_EQ(commanders.size(), 2u);
    EXPECT_GT(commanders[0].first, 0) << "the end at " << end << " ms";
    EXPECT_LE(commanders[0].second, 0) << "the end at " << end << " ms";
    EXPECT_GT(commanders[1].second, 0) << "the end at " << end << " ms";
}

TEST_F(CommanderLoss, ThePlayersArmyKillsTheAIsCommanderAndTheVictoryPageServesItsReplay)
{
    home->write("victory", "");
    std::vector<std::pair<int, int>> orders;
    const int game = playAgainstTheAI(orders);
    ASSERT_GT(game, 0) << run->output;
    ASSERT_TRUE(run->waitFor("TEST the AI commander lands by the player")) << run->output;
    const int over = last("start page (") + 1;
    ASSERT_TRUE(run->waitFor("Raider is defeated at ")) << run->output;
    ASSERT_TRUE(run->waitFor(page(over) + "game_over: ")) << run->output;
    const std::string result = lineAfter(page(over) + "game_over: ");
    std::smatch ended;
    ASSERT_TRUE(std::regex_match(result, ended,
                                 std::regex(R"(Victory \| The game ended at (\d+):(\d\d)\. Replay: replay_[-_0-9]+\.qvr\.gz)")))
        << result;
    // The player's army lost no commander; the AI's commander has no
    // health left in the replay, the player's has.
    EXPECT_EQ(run->output.find(hud(game) + "alert: Unit lost: Commander"), std::string::npos) << run->output;
    int32_t end = 0;
    const std::vector<std::pair<float, float>> commanders = commandersOfTheReplay(result, end);
    ASSERT_EQ(commanders.size(), 2u);
    EXPECT_LE(commanders[0].second, 0) << "the end at " << end << " ms";
    EXPECT_GT(commanders[1].second, 0) << "the end at " << end << " ms";
    const int endedAt = std::stoi(ended[1]) * 60 + std::stoi(ended[2]);
    EXPECT_GE(end / 1000, endedAt);

    // "Watch the replay": the local server serves that replay; the time bar
    // spans the whole game (a drag to its end holds the view at the
    // replay's end, past the decided time), and "Main menu" returns.
    const std::vector<int> buttons = waitForMenu(2);
    ASSERT_EQ(buttons.size(), 2u) << run->output;
    clickAt(40, buttons[0] + 3);
    ASSERT_TRUE(run->waitFor(page(over + 1) + "starting: Starting the local server for the replay…")) << run->output;
    ASSERT_TRUE(run->waitFor(page(over + 2) + "playing: Watching the replay")) << run->output;
    ASSERT_TRUE(run->waitFor("Serving the replay ")) << run->output;
    ASSERT_TRUE(run->waitFor(hud(game + 1) + "camera: the first planet")) << run->output;
    // It plays from its start (a served replay's view opens at its end).
    ASSERT_TRUE(run->waitFor(hud(game + 1) + "time: the replay from its start, 0:00 of ")) << run->output;
    const std::string whole = lineAfter(hud(game + 1) + "time: the replay from its start, 0:00 of ");
    EXPECT_EQ(whole, std::to_string(end / 60000) + ":" + (end / 1000 % 60 < 10 ? "0" : "") +
                         std::to_string(end / 1000 % 60))
        << whole;
    // A replay has no player (its viewer is given no army): the metal and
    // energy bar shows every army's figures, by name, the player's army
    // first; its landed commander holds 400 metal and 3000 energy.
    EXPECT_TRUE(run->waitFor(hud(game + 1) + "economy: Player Metal 400 +10 | Energy 3000 +400; Raider Metal "))
        << run->output;
    const std::array<int, 4> track = waitForBox(kTrack, &kTrackPlayed);
    ASSERT_LT(track[0] + 20, track[2]) << run->output;
    const std::string y = std::to_string((track[1] + track[3]) / 2);
    const xtest::ToolRun dragged =
        xtest::tool({"xdotool", "mousemove", "--window", window, std::to_string(track[0] + 4), y, "mousedown", "1",
                     "mousemove", "--window", window, std::to_string((track[0] + track[2]) / 2), y, "mousemove",
                     "--window", window, std::to_string(track[2] + 4), y, "mouseup", "1"},
                    x->display);
    ASSERT_EQ(dragged.code, 0) << dragged.output;
    ASSERT_TRUE(run->waitFor(hud(game + 1) + "time: held at ")) << run->output;
    const std::string held = lineAfter(hud(game + 1) + "time: held at ");
    std::smatch at;
    ASSERT_TRUE(std::regex_match(held, at, std::regex(R"((\d+):(\d\d) of (\d+):(\d\d))"))) << held;
    const int heldAt = std::stoi(at[1]) * 60 + std::stoi(at[2]), of = std::stoi(at[3]) * 60 + std::stoi(at[4]);
    EXPECT_EQ(of, end / 1000) << held;
    EXPECT_EQ(heldAt, of) << held;
    EXPECT_GE(of, endedAt) << held;
    const std::array<int, 4> leave = waitForBox(kLeave);
    ASSERT_LE(leave[0], leave[2]) << run->output;
    clickBox(leave);
    ASSERT_TRUE(run->waitFor(page(over + 3) + "menu: Play against the AI")) << run->output;
}

}  // namespace commanderloss
