// The time bar against the histories it shows, in the built QV in a real
// window (Xvfb, 320x240) as a player meets it: a replay of a short AI game
// (the real `server` on the test system, headless on the simulated clock)
// is watched from the start page; a drag of the time bar's handle back to
// 0:30 holds the view there, and the units the view then shows (every
// army's, on the planet, through the page's worldview calls) are the ones
// the replay's own histories have at that time, where they have them; a
// drag to the bar's end shows the replay's last state again.
// The pointer is moved by xdotool; the track is found in the screen's
// pixels, what the view holds in the page's own log lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmake/TestPaths.h"
#include "QvRun.h"
#include "ServerProcess.h"
#include "XDisplay.h"
#include "history/EntityHistory.h"
#include "history/UnitHistory.h"
#include "server/observer/ReplayHistories.h"

// A namespace of its own, not an anonymous one: the test programs compile
// in unity batches, where another test's helpers of the same names sit.
namespace timebarscrub {

namespace fs = std::filesystem;
using qvtest::QvRun;
using xtest::XServer;

constexpr int kGameSeconds = 45;  // the replay's length (the rules' --time-limit)

// The page's colours (start/start.css, game/hud.css): the start page's
// buttons, the time bar's track (its played part, its handle), the
// replay's "Main menu" and the bars' background.
constexpr XServer::Rgb kButton{52, 72, 110};
constexpr XServer::Rgb kButtonUnderPointer{80, 104, 150};
constexpr XServer::Rgb kColumn{24, 34, 56};
constexpr XServer::Rgb kTrack{40, 52, 80};
constexpr XServer::Rgb kTrackPlayed{60, 90, 140};
constexpr XServer::Rgb kHandle{240, 170, 60};
constexpr XServer::Rgb kLeave{110, 70, 30};
constexpr XServer::Rgb kHudBar{14, 22, 38};

// The box (left, top, right, bottom) of the pixels of any of `colours` in
// the screen's bottom `rows` rows; right < left when none.
std::array<int, 4> boxOf(const XServer& x, const std::vector<XServer::Rgb>& colours, int rows = 20)
{
    int w = 0, h = 0;
    const std::vector<XServer::Rgb> screen = x.screen(w, h);
    std::array<int, 4> box{w, h, -1, -1};
    for (int y = std::max(0, h - rows); y < h; ++y)
        for (int px = 0; px < w; ++px)
            if (std::find(colours.begin(), colours.end(), screen[size_t(y) * size_t(w) + size_t(px)]) != colours.end()) {
                box[0] = std::min(box[0], px);
                box[1] = std::min(box[1], y);
                box[2] = std::max(box[2], px);
                box[3] = std::max(box[3], y);
            }
    return box;
}

// The first and last row of each button down the start page's column.
std::vector<std::pair<int, int>> buttonRows(const XServer& x, bool& column)
{
    int w = 0, h = 0;
    const std::vector<XServer::Rgb> screen = x.screen(w, h);
    std::vector<std::pair<int, int>> rows;
    column = false;
    if (w < 320 || h < 240)
        return rows;
    bool in = false;
    for (int y = 40; y < 180; ++y) {
        const XServer::Rgb& p = screen[size_t(y) * 320 + 135];
        const bool button = p == kButton || p == kButtonUnderPointer;
        column |= p == kColumn;
        if (button && !in)
            rows.push_back({y, y});
        if (button)
            rows.back().second = y;
        in = button;
    }
    return rows;
}

// One "time: showing" line of the page: the view's time and the units it
// shows, by id.
struct Shown {
    int32_t ms = -1;
    std::map<uint32_t, std::array<double, 3>> units;
};
Shown parseShown(const std::string& line)
{
    Shown s;
    std::istringstream in(line);
    double seconds = -1;
    std::string bar;
    in >> seconds >> bar;
    if (!in || bar != "|")
        return s;
    s.ms = int32_t(std::lround(seconds * 1000));
    std::string rest;
    std::getline(in, rest);
    std::istringstream items(rest);
    for (std::string item; std::getline(items, item, ';');) {
        std::istringstream one(item);
        std::string armyAndId;
        std::array<double, 3> pos{};
        if (!(one >> armyAndId >> pos[0] >> pos[1] >> pos[2]))
            continue;
        s.units[uint32_t(std::stoul(armyAndId.substr(armyAndId.find(':') + 1)))] = pos;
    }
    return s;
}

// Where the replay's histories put `shown`'s units at its time: empty when
// they agree (each within 0.05 of its history, the units alive there on
// the same planet all shown), else what differs.
std::string differenceFromHistories(const ReplayHistories& replay, const Shown& shown)
{
    std::ostringstream out;
    const HistoryWorld& world = replay.world();
    std::set<uint32_t> planets;
    for (const auto& [id, pos] : shown.units) {
        const EntityHistory* h = world.history(id);
        if (!h || h->type() != UnitHistory::kType) {
            out << "unit " << id << " has no history; ";
            continue;
        }
        const auto& unit = static_cast<const UnitHistory&>(*h);
        const ky::Vec3<float> p = unit.pos.sample(shown.ms);
        planets.insert(unit.planet.sample(shown.ms));
        if (std::abs(p.x - pos[0]) > 0.05 || std::abs(p.y - pos[1]) > 0.05 || std::abs(p.z - pos[2]) > 0.05)
            out << "unit " << id << " shown at " << pos[0] << " " << pos[1] << " " << pos[2] << ", its history has "
                << p.x << " " << p.y << " " << p.z << "; ";
    }
    for (uint32_t id = 0; world.history(id) || id < 64; ++id) {
        const EntityHistory* h = world.history(id);
        if (!h || h->type() != UnitHistory::kType || shown.units.count(id))
            continue;
        const auto& unit = static_cast<const UnitHistory&>(*h);
        const bool alive = h->spawnTime() <= shown.ms && (h->retireTime() < 0 || shown.ms < h->retireTime());
        if (alive && planets.count(unit.planet.sample(shown.ms)))
            out << "unit " << id << " (" << unit.specid << ") is not shown; ";
    }
    return out.str();
}

class TimeBarScrub : public ::testing::Test {
protected:
    void clickAt(int px, int py)
    {
        const std::string xs = std::to_string(px), xs1 = std::to_string(px + 1), y = std::to_string(py);
        const xtest::ToolRun r = xtest::tool(
            {"xdotool", "mousemove", "--window", window, xs, y, "mousemove", "--window", window, xs1, y, "click", "1"},
            x->display);
        ASSERT_EQ(r.code, 0) << r.output;
    }
    void drag(int fromX, int toX, int y)
    {
        const std::string ys = std::to_string(y);
        const xtest::ToolRun r = xtest::tool(
            {"xdotool", "mousemove", "--window", window, std::to_string(fromX), ys, "mousedown", "1", "mousemove",
             "--window", window, std::to_string((fromX + toX) / 2), ys, "mousemove", "--window", window,
             std::to_string(toX), ys, "mouseup", "1"},
            x->display);
        ASSERT_EQ(r.code, 0) << r.output;
    }
    // The start page's buttons once `count` show (a two-minute guard
    // against a page that never draws, not a timing).
    std::vector<std::pair<int, int>> waitForButtons(size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        bool column = false;
        std::vector<std::pair<int, int>> rows = buttonRows(*x, column);
        while (!(column && rows.size() == count) && std::chrono::steady_clock::now() < end) {
            // The frames come from another process: the file is looked at
            // again a little later.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            rows = buttonRows(*x, column);
        }
        return rows;
    }
    std::array<int, 4> waitForBox(const std::vector<XServer::Rgb>& colours)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        std::array<int, 4> box = boxOf(*x, colours);
        while (box[2] < box[0] && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            box = boxOf(*x, colours);
        }
        return box;
    }
    // The page's "time: showing" lines from the `next`th on, until one of a
    // time in [fromMs, toMs] agrees with the replay's histories (the view's copy of a time it had
    // not held comes in over the next frames), or the last one shown when
    // the output ends first; what differed last goes to `difference`.
    Shown waitForAgreement(QvRun& run, const ReplayHistories& replay, int32_t fromMs, int32_t toMs,
                           std::string& difference)
    {
        Shown last;
        difference = "no unit positions shown";
        for (;;) {
            const std::string mark = " | line " + std::to_string(next);
            if (!run.waitFor(mark + "\n"))
                return last;
            ++next;
            const size_t end = run.output.find(mark + "\n");
            const size_t at = run.output.rfind("time: showing ", end) + std::string("time: showing ").size();
            last = parseShown(run.output.substr(at, end - at));
            // A line of the time before the drag, shown while the seek was
            // on its way, is not the hold's.
            if (last.ms < fromMs || last.ms > toMs)
                continue;
            difference = last.units.empty() ? "no units shown" : differenceFromHistories(replay, last);
            if (difference.empty())
                return last;
        }
    }

    qvtest::Folder home;
    std::unique_ptr<XServer> x;
    std::string window;
    int next = 1;  // the next "time: showing" line's number
};

TEST_F(TimeBarScrub, ADragBackTo030ShowsTheUnitsWhereTheReplaysHistoriesPutThemAndTheEndReturns)
{
    // The replay: the stock rules' AI game on the test system, to its time
    // limit, written into the player's replay folder.
    const fs::path server = fs::path(qvtest::clientProgram()).parent_path() / "server";
    {
        servertest::ServerProcess game(server,
                                       {"--headless", "--no-waiting", "--no-players", "--test-config", "--seed", "3",
                                        "--time-limit", std::to_string(kGameSeconds), "--gameover-timeout", "0",
                                        "--port", std::to_string(servertest::freePort()), "--output-dir",
                                        qvtest::userData(home)},
                                       home.path());
        ASSERT_TRUE(game.started);
        ASSERT_TRUE(game.waitFor("Replay written to ")) << game.text();
        ASSERT_TRUE(game.waitFor("exiting")) << game.text();
    }
    const std::string replayFile = qvtest::userData(home) + "/replay.qvr.gz";
    ReplayHistories replay;
    ASSERT_EQ(replay.read(replayFile), "");
    ASSERT_GE(replay.endOfTime(), kGameSeconds * 1000);

    x = std::make_unique<XServer>(home.path("screen"));
    ASSERT_TRUE(x->started && !x->display.empty()) << "Xvfb did not start";
    home.write("local-server", "#!/bin/sh\nexec '" + server.string() + "' \"$@\" --test-config --gameover-timeout 1\n");
    fs::permissions(home.path("local-server"), fs::perms::owner_all);
    // The window's X, GLX and D-Bus libraries keep memory to the end in a
    // sanitized build (see StartPageTest): no leak check for this run.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck =
        "ASAN_OPTIONS=" + std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
    QvRun run(home,
              {"-u", "SDL_VIDEODRIVER", "SDL_VIDEODRIVER=x11", "DISPLAY=" + x->display, noLeakCheck, qvtest::clientProgram(),
               "--offline", "--no-audio", "--coherent-log-level", "info", "--local-server=" + home.path("local-server"),
               "--local-server-port=" + std::to_string(servertest::freePort())},
              "/usr/bin/env");
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.waitFor("menu: Play against the AI | Watch a replay | Settings | Quit")) << run.output;
    const xtest::ToolRun found =
        xtest::tool({"timeout", "120", "xdotool", "search", "--sync", "--name", "Quorvant"}, x->display);
    ASSERT_EQ(found.code, 0) << found.output;
    window = found.output.substr(0, found.output.find('\n'));

    // "Watch a replay", then the one replay of the folder.
    std::vector<std::pair<int, int>> buttons = waitForButtons(4);
    ASSERT_EQ(buttons.size(), 4u) << run.output;
    clickAt(40, (buttons[1].first + buttons[1].second) / 2);
    ASSERT_TRUE(run.waitFor("replays: Watch a replay | replay.qvr.gz")) << run.output;
    buttons = waitForButtons(2);
    ASSERT_EQ(buttons.size(), 2u) << run.output;
    clickAt(40, (buttons[0].first + buttons[0].second) / 2);
    ASSERT_TRUE(run.waitFor("playing: Watching the replay")) << run.output;
    ASSERT_LE(waitForBox({kLeave})[0], waitForBox({kLeave})[2]) << run.output;
    // The track shows a played part once the view knows the replay's end
    // (before, a drag has no time to go to).
    ASSERT_LE(waitForBox({kTrackPlayed})[0], waitForBox({kTrackPlayed})[2]) << run.output;
    // The track's ends: its own colours, or, where the handle stands over
    // an end (its middle is the time it shows), the handle's middle.
    std::array<int, 4> track = boxOf(*x, {kTrack, kTrackPlayed});
    const std::array<int, 4> handle = boxOf(*x, {kHandle});
    ASSERT_LT(track[0] + 60, track[2]) << run.output;
    if (handle[0] <= handle[2] && handle[0] < track[0])
        track[0] = (handle[0] + handle[2] + 1) / 2;
    if (handle[0] <= handle[2] && handle[2] > track[2])
        track[2] = (handle[0] + handle[2]) / 2;
    const int width = track[2] - track[0] + 1, middle = (track[1] + track[3]) / 2;
    // The interface is drawn over the tone-mapped world in the colours the
    // page gives: the top bar's dark blue, the handle's bright orange.
    {
        int w = 0, h = 0;
        const std::vector<XServer::Rgb> screen = x->screen(w, h);
        ASSERT_EQ(w, 320);
        EXPECT_EQ(screen[size_t(w) * 2 + size_t(w / 2)], kHudBar);
        EXPECT_LE(handle[0], handle[2]);
    }

    // Back to 0:30 (a little into that second: the track's edge pixels are
    // blended with the bar, so its ends are known to a pixel, a third of a
    // second here).
    const int at030 = track[0] + int(std::lround(30.3 * width / kGameSeconds));
    drag(track[2] - 1, at030, middle);
    ASSERT_TRUE(run.waitFor("time: held at 0:30 of 0:" + std::to_string(kGameSeconds))) << run.output;
    std::string difference;
    const Shown past = waitForAgreement(run, replay, 30000, 30999, difference);
    EXPECT_EQ(difference, "") << run.output;
    EXPECT_GE(past.ms, 30000);
    EXPECT_LT(past.ms, 31000);

    // To the end again (past the track's end: the bar takes it as the end):
    // the replay's last state.
    drag(at030, track[2] + 4, middle);
    ASSERT_TRUE(run.waitFor("time: held at 0:" + std::to_string(kGameSeconds) + " of 0:" +
                            std::to_string(kGameSeconds)))
        << run.output;
    const Shown last = waitForAgreement(run, replay, replay.endOfTime() - 999, replay.endOfTime(), difference);
    EXPECT_EQ(difference, "") << run.output;
    EXPECT_GE(last.ms, kGameSeconds * 1000);
    // The two times show the game apart: a unit more, or one moved.
    bool apart = past.units.size() != last.units.size();
    for (const auto& [id, pos] : past.units)
        if (const auto it = last.units.find(id); it != last.units.end())
            apart |= std::abs(it->second[0] - pos[0]) + std::abs(it->second[1] - pos[1]) +
                         std::abs(it->second[2] - pos[2]) > 1;
    EXPECT_TRUE(apart) << run.output;
}

}  // namespace timebarscrub
