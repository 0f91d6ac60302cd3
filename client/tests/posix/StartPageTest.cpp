// The start page in the built QV, in a real window on an X server of the
// test's own (Xvfb, 320x240, its screen kept in a file the test reads), as a
// player meets it: the menu shows; "Play against the AI" with a local server
// that refuses its options gives the error page with the server's last log
// line, and "Back" the menu again; with a real `server` (the stock rules on
// the test system) it says "Starting the local server…", then the in-game
// interface covers the window with the army's metal and energy; the
// server's end brings the menu back with the reason. A second game: the
// first camera shows the commander in the middle of the world, a click on
// its pixels selects it (the selection panel names it), a right click on
// the ground moves it (the server's command log has the move), the build
// bar's energy plant placed on the ground is built (the server's log has
// the order, the finished structure's alert shows), a click on open ground
// picks nothing, the "Commander" order selects it again, a right drag
// from the ground draws the path it is moved along (another move in the
// server's log), a drag with the energy plant lays a line of them (one
// build order, more than one built) and "Self-destruct" ends the game
// with "Defeat", its time and the replay's name; "Watch the replay"
// serves it, its "Main menu" returns; a file of
// the replay folder that is no replay gives the error page with the
// server's reason; a third game is left by "Leave game" (a second click:
// the first asks again), its server with it; and "Quit" ends the program.
// The pointer is moved and clicked by xdotool; what the page shows is read
// from the screen's pixels and from the page's own log lines of its DOM
// text.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cmake/TestPaths.h"
#include "QvRun.h"
#include "ServerProcess.h"
#include "XDisplay.h"

namespace {

namespace fs = std::filesystem;

// The X server and xdotool runs the window tests share.
using xtest::tool;
using xtest::ToolRun;
using xtest::XServer;

// The start page's colours (start.css) and the in-game interface's
// (game/hud.css).
constexpr XServer::Rgb kColumn{24, 34, 56};
constexpr XServer::Rgb kButton{52, 72, 110};
constexpr XServer::Rgb kButtonUnderPointer{80, 104, 150};
constexpr XServer::Rgb kHudBar{14, 22, 38};
constexpr XServer::Rgb kOrderButton{36, 92, 84};
constexpr XServer::Rgb kBuildButton{70, 60, 110};
constexpr XServer::Rgb kLive{40, 120, 60};
constexpr XServer::Rgb kNotLive{120, 40, 40};
constexpr XServer::Rgb kTrack{40, 52, 80};
constexpr XServer::Rgb kTrackPlayed{60, 90, 140};
constexpr XServer::Rgb kLeave{110, 70, 30};
constexpr XServer::Rgb kPause{70, 50, 110};
constexpr XServer::Rgb kSpeed{50, 80, 120};

// The box of the pixels of `colour` (or of `also`) in the screen's bottom
// `rows` rows (the time bar): left, top, right, bottom; right < left when
// none.
std::array<int, 4> boxOf(const XServer& x, const XServer::Rgb& colour, const XServer::Rgb* also = nullptr,
                         int rows = 20)
{
    int w = 0, h = 0;
    const std::vector<XServer::Rgb> screen = x.screen(w, h);
    std::array<int, 4> box{w, h, -1, -1};
    for (int y = std::max(0, h - rows); y < h; ++y)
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

// The buttons of `colour` on the screen, in reading order: the middle of
// each one's top edge, just inside it (a row of the colour under a row
// without is the top edge of a line of buttons, one run each).
std::vector<std::pair<int, int>> buttonTops(const std::vector<XServer::Rgb>& screen, int w, int h,
                                            const XServer::Rgb& colour)
{
    std::vector<std::pair<int, int>> tops;
    bool above = false;
    for (int y = 0; y < h; ++y) {
        std::vector<std::pair<int, int>> runs;
        for (int px = 0; px < w; ++px) {
            if (screen[size_t(y) * size_t(w) + size_t(px)] != colour)
                continue;
            if (runs.empty() || runs.back().second != px - 1)
                runs.push_back({px, px});
            else
                runs.back().second = px;
        }
        if (!runs.empty() && !above)
            for (const auto& [first, last] : runs)
                if (last - first >= 6)
                    tops.push_back({(first + last) / 2, y + 1});
        above = !runs.empty();
    }
    return tops;
}

// The in-game interface as the screen shows it: its top and time bars, its
// order buttons and its build bar's buttons, each in reading order.
struct Hud {
    bool bars = false;
    std::vector<std::pair<int, int>> orders;  // x, y
    std::vector<std::pair<int, int>> builds;
};
Hud hudOn(const XServer& x)
{
    int w = 0, h = 0;
    const std::vector<XServer::Rgb> screen = x.screen(w, h);
    Hud hud;
    if (w < 320 || h < 240)
        return hud;
    const auto at = [&](int px, int py) { return screen[size_t(py) * size_t(w) + size_t(px)]; };
    hud.bars = at(1, 1) == kHudBar && at(w - 2, 1) == kHudBar && at(1, h - 2) == kHudBar && at(w - 2, h - 2) == kHudBar;
    hud.orders = buttonTops(screen, w, h, kOrderButton);
    hud.builds = buttonTops(screen, w, h, kBuildButton);
    return hud;
}

// The units the world shows within `half` pixels of (`cx`, `cy`): each a
// compact patch (at most 40 pixels across, at least 20 pixels) of pixels
// far from the ground's colour (the box's median), as the middle of its
// box, nearest to (`cx`, `cy`) first. Lines drawn on the ground are long
// and thin, sky and sea wide, the ground's own shading near its median:
// none of them counts.
using Point = std::pair<int, int>;
std::vector<Point> unitsNear(const XServer& x, int cx, int cy, int half)
{
    int w = 0, h = 0;
    const std::vector<XServer::Rgb> screen = x.screen(w, h);
    const int left = std::max(0, cx - half), right = std::min(w - 1, cx + half);
    const int top = std::max(0, cy - half), bottom = std::min(h - 1, cy + half);
    if (screen.empty() || left >= right || top >= bottom)
        return {};
    const int bw = right - left + 1, bh = bottom - top + 1;
    const auto at = [&](int px, int py) -> const XServer::Rgb& { return screen[size_t(py) * size_t(w) + size_t(px)]; };
    XServer::Rgb median{};
    for (int c = 0; c < 3; ++c) {
        std::vector<int> values;
        for (int py = top; py <= bottom; ++py)
            for (int px = left; px <= right; ++px)
                values.push_back(at(px, py)[size_t(c)]);
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        median[size_t(c)] = values[values.size() / 2];
    }
    std::vector<char> odd(size_t(bw * bh), 0);
    for (int py = top; py <= bottom; ++py)
        for (int px = left; px <= right; ++px) {
            const XServer::Rgb& p = at(px, py);
            odd[size_t((py - top) * bw + px - left)] =
                std::abs(p[0] - median[0]) + std::abs(p[1] - median[1]) + std::abs(p[2] - median[2]) > 60;
        }
    std::vector<Point> units;
    std::vector<int> stack;
    for (int first = 0; first < bw * bh; ++first) {
        if (!odd[size_t(first)])
            continue;
        // One patch, 4-connected.
        int x0 = bw, y0 = bh, x1 = -1, y1 = -1;
        size_t count = 0;
        odd[size_t(first)] = 0;
        stack.assign(1, first);
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            ++count;
            const int px = i % bw, py = i / bw;
            x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
            for (const int n : {px > 0 ? i - 1 : -1, px + 1 < bw ? i + 1 : -1, py > 0 ? i - bw : -1,
                                py + 1 < bh ? i + bw : -1})
                if (n >= 0 && odd[size_t(n)]) {
                    odd[size_t(n)] = 0;
                    stack.push_back(n);
                }
        }
        if (count >= 20 && x1 - x0 <= 40 && y1 - y0 <= 40)
            units.push_back({left + (x0 + x1) / 2, top + (y0 + y1) / 2});
    }
    std::sort(units.begin(), units.end(), [&](const Point& a, const Point& b) {
        return std::hypot(a.first - cx, a.second - cy) < std::hypot(b.first - cx, b.second - cy);
    });
    return units;
}

double distance(const Point& a, const Point& b) { return std::hypot(a.first - b.first, a.second - b.second); }

// Whether the pixels within 8 of `p` are all near the colour of the ground
// around (`cx`, `cy`) (unitsNear's median and threshold): open ground to
// click on, no unit or shore in it.
bool openGround(const std::vector<XServer::Rgb>& screen, int w, int h, const Point& p, int cx, int cy, int half)
{
    if (screen.empty() || p.first < 8 || p.second < 8 || p.first + 8 >= w || p.second + 8 >= h)
        return false;
    const auto at = [&](int px, int py) -> const XServer::Rgb& { return screen[size_t(py) * size_t(w) + size_t(px)]; };
    XServer::Rgb median{};
    for (int c = 0; c < 3; ++c) {
        std::vector<int> values;
        for (int py = std::max(0, cy - half); py <= std::min(h - 1, cy + half); ++py)
            for (int px = std::max(0, cx - half); px <= std::min(w - 1, cx + half); ++px)
                values.push_back(at(px, py)[size_t(c)]);
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        median[size_t(c)] = values[values.size() / 2];
    }
    for (int py = p.second - 8; py <= p.second + 8; ++py)
        for (int px = p.first - 8; px <= p.first + 8; ++px) {
            const XServer::Rgb& q = at(px, py);
            if (std::abs(q[0] - median[0]) + std::abs(q[1] - median[1]) + std::abs(q[2] - median[2]) > 60)
                return false;
        }
    return true;
}

bool openGround(const XServer& x, const Point& p, int cx, int cy, int half)
{
    int w = 0, h = 0;
    const std::vector<XServer::Rgb> screen = x.screen(w, h);
    return openGround(screen, w, h, p, cx, cy, half);
}

// Whether every point of the polyline, 4 pixels apart, is open ground in
// one picture of the screen. A drawn command takes its word from whatever
// the pointer is over once it is far enough from the press, so a path
// that crosses a unit (the AI's, or a structure built meanwhile) may
// begin an attack rather than a move.
bool openPath(const XServer& x, const std::vector<Point>& points, int cx, int cy, int half)
{
    int w = 0, h = 0;
    const std::vector<XServer::Rgb> screen = x.screen(w, h);
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const Point& a = points[i];
        const Point& b = points[i + 1];
        const int steps = std::max(1, int(distance(a, b) / 4));
        for (int k = 0; k <= steps; ++k) {
            const Point q{a.first + (b.first - a.first) * k / steps, a.second + (b.second - a.second) * k / steps};
            if (!openGround(screen, w, h, q, cx, cy, half))
                return false;
        }
    }
    return true;
}

// How much bluer than red the pixels left of `p` (8 columns, 17 rows: the
// pointer's arrow draws to its right) are, summed: a placement ghost's pale
// blue tint under the pointer shows as a rise of it over the bare ground.
long blueLeftOf(const XServer& x, const Point& p)
{
    int w = 0, h = 0;
    const std::vector<XServer::Rgb> screen = x.screen(w, h);
    if (screen.empty() || p.first < 9 || p.second < 8 || p.second + 8 >= h || p.first >= w)
        return 0;
    long sum = 0;
    for (int py = p.second - 8; py <= p.second + 8; ++py)
        for (int px = p.first - 9; px < p.first - 1; ++px) {
            const XServer::Rgb& q = screen[size_t(py) * size_t(w) + size_t(px)];
            sum += q[2] - q[0];
        }
    return sum;
}

// The runs of button colour (or the colour of the one under the pointer)
// down the column's right edge: one per button.
struct Buttons {
    std::vector<std::pair<int, int>> rows;  // first and last row of each
    bool column = false;                    // the column's own colour is there
};
Buttons buttonsOn(const XServer& x)
{
    int w = 0, h = 0;
    const std::vector<XServer::Rgb> screen = x.screen(w, h);
    Buttons b;
    if (w < 320 || h < 240)
        return b;
    const int edge = 135;  // right of every label, left of the column's edge
    bool in = false;
    for (int y = 40; y < 180; ++y) {
        const XServer::Rgb& p = screen[size_t(y) * size_t(w) + size_t(edge)];
        const bool button = p == kButton || p == kButtonUnderPointer;
        b.column |= p == kColumn;
        if (button && !in)
            b.rows.push_back({y, y});
        if (button)
            b.rows.back().second = y;
        in = button;
    }
    return b;
}

// The stock rules, and beside the player's landing an energy plant of the
// AI army (15 units away, on the same sphere), given when the AI army's
// start is prepared, before its commander lands.
std::string rulesWithAnEnemyInSight()
{
    std::ifstream in(fs::path(qvtest::sourceDir()) / "server/media/server-script/main.js");
    const std::string stock((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return stock + R"(
// --- The test's addition -------------------------------------------------
(function () {
    var stockPrepare = sim.prepareStartLocation;
    var starts = [];
    sim.prepareStartLocation = function (planet, index, at, radius) {
        var answer = stockPrepare.apply(sim, arguments);
        starts.push(at);
        if (starts.length === 2) {
            var p = starts[0], r = Math.sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            var t = [p[1], -p[0]], tl = Math.sqrt(t[0] * t[0] + t[1] * t[1]) || 1;
            var q = [p[0] + 15 * t[0] / tl, p[1] + 15 * t[1] / tl, p[2]];
            var ql = Math.sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
            q = [q[0] * r / ql, q[1] * r / ql, q[2] * r / ql];
            sim.units.push({army: sim.armies[1], spec: '/qv/units/energy_plant/energy_plant.json',
                            planet: sim.planets[planet], position: q});
            console.log('TEST ' + sim.armies[1].name + ' has an energy plant by the player');
        }
        return answer;
    };
})();
)";
}

class StartPage : public ::testing::Test {
protected:
    // The screen's buttons once `count` show, or what showed last after two
    // minutes (a guard against a page that never draws, not a timing).
    Buttons waitForButtons(size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        Buttons b = buttonsOn(*x);
        while (!(b.column && b.rows.size() == count) && std::chrono::steady_clock::now() < end) {
            // The frames come from another process: the file is looked at
            // again a little later.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            b = buttonsOn(*x);
        }
        return b;
    }
    // A left click at the middle of a run of rows, as xdotool gives it to
    // the window.
    void click(const std::pair<int, int>& rows) { clickAt(40, (rows.first + rows.second) / 2); }
    void clickAt(int px, int py, const char* button = "1")
    {
        const std::string xs = std::to_string(px), xs1 = std::to_string(px + 1), y = std::to_string(py);
        const ToolRun r =
            tool({"xdotool", "mousemove", "--window", window, xs, y, "mousemove", "--window", window, xs1, y, "click",
                  button},
                 x->display);
        ASSERT_EQ(r.code, 0) << r.output;
    }
    // The box of `colour` in the time bar once there is one, or an empty
    // box after two minutes (a guard, not a timing).
    std::array<int, 4> waitForBox(const XServer::Rgb& colour)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        std::array<int, 4> box = boxOf(*x, colour);
        while (box[2] < box[0] && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            box = boxOf(*x, colour);
        }
        return box;
    }
    void clickBox(const std::array<int, 4>& box) { clickAt((box[0] + box[2]) / 2, (box[1] + box[3]) / 2); }
    // The pointer to a place, without a click.
    void moveTo(int px, int py)
    {
        const ToolRun r = tool({"xdotool", "mousemove", "--window", window, std::to_string(px), std::to_string(py)},
                               x->display);
        ASSERT_EQ(r.code, 0) << r.output;
    }
    // The units near a place (unitsNear) once there are at least `count`
    // and every patch has stayed within 2 pixels of where it was (the
    // frames' shading moves a box's edge by one) for a second of looks:
    // the camera has settled. One look is not enough: a sanitized build
    // draws a few frames a second, so two looks can see one frame, and a
    // camera turning about the commander keeps it still while the rest
    // moves. What showed last after two minutes (a guard, not a timing).
    std::vector<Point> waitForUnits(int cx, int cy, int half, size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        const auto same = [](const std::vector<Point>& a, const std::vector<Point>& b) {
            if (a.size() != b.size())
                return false;
            for (size_t i = 0; i < a.size(); ++i)
                if (distance(a[i], b[i]) > 2)
                    return false;
            return true;
        };
        std::vector<Point> now = unitsNear(*x, cx, cy, half);
        auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::vector<Point> look = unitsNear(*x, cx, cy, half);
            const auto at = std::chrono::steady_clock::now();
            if (look.size() < count || !same(look, now)) {
                now = std::move(look);
                since = at;
            } else if (at - since >= std::chrono::seconds(1)) {
                break;
            }
        }
        return now;
    }
    // The interface once its build bar shows buttons, or what showed last
    // after two minutes (a guard, not a timing).
    Hud waitForBuildBar()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        Hud h = hudOn(*x);
        while (h.builds.empty() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            h = hudOn(*x);
        }
        return h;
    }
    // A drag with the left button from one point to another.
    void drag(int fromX, int toX, int y)
    {
        const std::string ys = std::to_string(y);
        const ToolRun r = tool({"xdotool", "mousemove", "--window", window, std::to_string(fromX), ys, "mousedown", "1",
                                "mousemove", "--window", window, std::to_string((fromX + toX) / 2), ys, "mousemove",
                                "--window", window, std::to_string(toX), ys, "mouseup", "1"},
                               x->display);
        ASSERT_EQ(r.code, 0) << r.output;
    }
    // A drag with `button` through `points`, a frame's pause at each (the
    // holodeck's preview follows the pointer from frame to frame).
    void dragThrough(const std::vector<Point>& points, const char* button)
    {
        std::vector<std::string> args = {"xdotool"};
        for (size_t i = 0; i < points.size(); ++i) {
            for (const std::string& a : {std::string("mousemove"), std::string("--window"), window,
                                         std::to_string(points[i].first), std::to_string(points[i].second)})
                args.push_back(a);
            if (i == 0) {
                args.push_back("mousedown");
                args.push_back(button);
            }
            args.push_back("sleep");
            args.push_back("0.2");
        }
        args.push_back("mouseup");
        args.push_back(button);
        const ToolRun r = tool(args, x->display);
        ASSERT_EQ(r.code, 0) << r.output;
    }
    // Reads until `text` is written after what the output holds now (its
    // complete lines): a line that comes again.
    // Waits until `text` has been written `count` times after `mark`, a
    // size of the output taken before the action that writes it: a line
    // read together with the one awaited before it is not missed.
    static bool waitForSince(qvtest::QvRun& run, const std::string& text, size_t mark, int count = 1)
    {
        size_t from = std::min(mark, run.output.size());
        bool found = true;
        for (int i = 0; i < count && found; ++i) {
            const std::string kept = run.output.substr(0, from);
            run.output.erase(0, from);
            found = run.waitFor(text);
            const size_t at = run.output.find(text);
            run.output = kept + run.output;
            if (found)
                from = kept.size() + at + text.size();
        }
        return found;
    }
    static bool waitForNew(qvtest::QvRun& run, const std::string& text)
    {
        const size_t cut = run.output.rfind('\n') + 1;
        const std::string earlier = run.output.substr(0, cut);
        run.output.erase(0, cut);
        const bool found = run.waitFor(text);
        run.output = earlier + run.output;
        return found;
    }
    // The interface once its bars and `count` order buttons show, or what
    // showed last after two minutes (a guard, not a timing).
    Hud waitForHud(size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        Hud h = hudOn(*x);
        while (!(h.bars && h.orders.size() == count) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            h = hudOn(*x);
        }
        return h;
    }
    // The text after `prefix` on the line of the output that holds it.
    static std::string lineAfter(const std::string& output, const std::string& prefix)
    {
        const size_t at = output.find(prefix);
        if (at == std::string::npos)
            return {};
        const size_t from = at + prefix.size();
        return output.substr(from, output.find('\n', from) - from);
    }

    qvtest::Folder home;
    std::unique_ptr<XServer> x;
    std::string window;
};

TEST_F(StartPage, ThePlayerStartsAGameAgainstTheAISeesWhyItFailsAndGetsTheMenuBack)
{
    x = std::make_unique<XServer>(home.path("screen"));
    ASSERT_TRUE(x->started && !x->display.empty()) << "Xvfb did not start";
    // The local server: the real one, on the small test system, or, while
    // the file "fail" exists, with an option it refuses. Its id goes to a
    // file, for the test to end it. One seed, so that every run lands the
    // player on the same open grass, where the pixels tell units apart
    // (some landings are on pale sand, as pale as the AI's energy plant).
    const fs::path server = fs::path(qvtest::clientProgram()).parent_path() / "server";
    home.write("scripts/main.js", rulesWithAnEnemyInSight());
    home.write("local-server", "#!/bin/sh\necho $$ > '" + home.path("server.pid") + "'\nif [ -e '" + home.path("fail") +
                                   "' ]; then exec '" + server.string() + "' \"$@\" --script-time-limit=-5; fi\nexec '" +
                                   server.string() + "' \"$@\" --test-config --seed 1798726466 --gameover-timeout 1 --scripturl='" +
                                   home.path("scripts") + "'\n");
    fs::permissions(home.path("local-server"), fs::perms::owner_all);
    home.write("fail", "");
    // Through env(1): the run's own environment names SDL's offscreen
    // driver, which the window here must not use. In a sanitized build the
    // window's X, GLX and D-Bus libraries keep memory to the end, some of it
    // in modules unloaded by then that LeakSanitizer cannot name: this run
    // is not checked for leaks (the offscreen runs of the program are).
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck =
        "ASAN_OPTIONS=" + std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
    qvtest::QvRun run(home,
                      {"-u", "SDL_VIDEODRIVER", "SDL_VIDEODRIVER=x11", "DISPLAY=" + x->display, noLeakCheck,
                       qvtest::clientProgram(),
                       "--offline", "--no-audio", "--coherent-log-level", "info",
                       "--local-server=" + home.path("local-server"),
                       "--local-server-port=" + std::to_string(servertest::freePort())},
                      "/usr/bin/env");
    ASSERT_TRUE(run.started);
    const std::string menu = "menu: Play against the AI | Watch a replay | Settings | Quit";
    ASSERT_TRUE(run.waitFor("start page (1): " + menu)) << run.output;
    // (The bound is a guard against a window that never comes.)
    const ToolRun found = tool({"timeout", "120", "xdotool", "search", "--sync", "--name", "Quorvant"}, x->display);
    ASSERT_EQ(found.code, 0) << found.output;
    window = found.output.substr(0, found.output.find('\n'));
    // The window fills the screen: the page's column with its four buttons.
    Buttons buttons = waitForButtons(4);
    ASSERT_EQ(buttons.rows.size(), 4u) << run.output;

    // A server that cannot start: the error page, with "Back" alone.
    click(buttons.rows[0]);
    ASSERT_TRUE(run.waitFor("start page (2): starting: Starting the local server…")) << run.output;
    // The server's own last log line tells why (its help text for the
    // option, printed after it, does not).
    ASSERT_TRUE(run.waitFor("start page (3): error: The local server did not start | It stopped before the game could "
                            "be joined. Its last log line: ERROR -5 is not valid for option --script-time-limit=-5"))
        << run.output;
    buttons = waitForButtons(1);
    ASSERT_EQ(buttons.rows.size(), 1u) << run.output;
    click(buttons.rows[0]);
    ASSERT_TRUE(run.waitFor("start page (4): " + menu)) << run.output;

    // The real server: starting, then in the game, the player of army 0;
    // the menu's column is gone, the interface's bars and its five orders
    // cover the window, and the army's metal and energy come from the game
    // (the commander's storage and income: 400 metal +10, 3000 energy +400).
    fs::remove(home.path("fail"));
    buttons = waitForButtons(4);
    ASSERT_EQ(buttons.rows.size(), 4u) << run.output;
    click(buttons.rows[0]);
    ASSERT_TRUE(run.waitFor("start page (5): starting: Starting the local server…")) << run.output;
    ASSERT_TRUE(run.waitFor("start page (6): playing: Connected to the local server")) << run.output;
    EXPECT_TRUE(run.waitFor("Player player controls Player")) << run.output;
    EXPECT_TRUE(run.waitFor("hud (1): holodeck 0 over the window")) << run.output;
    Hud hud = waitForHud(5);
    EXPECT_TRUE(hud.bars) << run.output;
    EXPECT_EQ(hud.orders.size(), 5u) << run.output;
    EXPECT_FALSE(buttonsOn(*x).column);
    ASSERT_TRUE(run.waitFor("hud (1): economy: Metal 400 +10 | Energy 3000 +400")) << run.output;
    // The time bar: live ("Live" green); a drag back along the track (its
    // played part and the rest) holds the view in the past ("Live" red),
    // "Live" takes it on again.
    const std::array<int, 4> live = waitForBox(kLive);
    ASSERT_LE(live[0], live[2]) << run.output;
    const std::array<int, 4> track = boxOf(*x, kTrack, &kTrackPlayed);
    ASSERT_LT(track[0] + 20, track[2]) << run.output;
    drag(track[2] - 2, track[0] + 4, (track[1] + track[3]) / 2);
    ASSERT_TRUE(run.waitFor("hud (1): time: held at 0:00 of 0:")) << run.output;
    EXPECT_LE(waitForBox(kNotLive)[0], live[2]) << run.output;
    clickBox(live);
    ASSERT_TRUE(run.waitFor("hud (1): time: live")) << run.output;
    EXPECT_LE(waitForBox(kLive)[0], live[2]) << run.output;

    // The server ends: the menu again, saying why.
    const pid_t serverPid = pid_t(std::stol("0" + home.read("server.pid")));
    ASSERT_GT(serverPid, 0);
    kill(serverPid, SIGTERM);
    ASSERT_TRUE(run.waitFor("start page (7): menu: ")) << run.output;
    const size_t at = run.output.find("start page (7): menu: ");
    const std::string line = run.output.substr(at, run.output.find('\n', at) - at);
    EXPECT_TRUE(line.find("The connection to the server was lost. | Play against the AI") != std::string::npos ||
                line.find("The local server stopped. | Play against the AI") != std::string::npos)
        << line;

    // A second game. The first camera goes to the commander: it shows in
    // the middle of the world (the pointer is moved off the world, onto the
    // top bar, so that its cursor covers nothing), and beside it the AI
    // army's energy plant that the test's rules put in its sight. A click
    // on the commander's pixels selects it: the selection panel names it.
    buttons = waitForButtons(4);
    ASSERT_EQ(buttons.rows.size(), 4u) << run.output;
    click(buttons.rows[0]);
    ASSERT_TRUE(run.waitFor("start page (9): playing: Connected to the local server")) << run.output;
    hud = waitForHud(5);
    ASSERT_EQ(hud.orders.size(), 5u) << run.output;
    ASSERT_TRUE(run.waitFor("hud (2): economy: Metal 400 +10 | Energy 3000 +400")) << run.output;
    ASSERT_TRUE(run.waitFor("hud (2): camera: the commander on Proving Ground")) << run.output;
    moveTo(300, 3);
    // The commander's lit and shaded sides can be two patches before the
    // plant shows: look again until a patch stands apart from the first
    // (a guard of two minutes, not a timing).
    const auto apart = [](const std::vector<Point>& u) {
        return std::any_of(u.begin(), u.end(), [&](const Point& p) { return distance(p, u.front()) > 20; });
    };
    const auto look = [&] {
        std::vector<Point> seen = waitForUnits(160, 100, 70, 2);
        const auto looksEnd = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!seen.empty() && !apart(seen) && std::chrono::steady_clock::now() < looksEnd)
            seen = waitForUnits(160, 100, 70, 2);
        return seen;
    };
    // A sanitized build on a loaded machine can draw no frame for longer
    // than the second of looks while the picture is still changing: the
    // looks then agree on a picture the world has left. A click there that
    // picks nothing looks again and clicks again (three clicks at most).
    std::vector<Point> units;
    Point commander{-1, -1};
    std::string picked;
    for (int click = 0; click < 3 && picked != "Commander"; ++click) {
        units = look();
        ASSERT_GE(units.size(), 2u) << "the commander and the AI's energy plant\n" << run.output;
        commander = units[0];
        const size_t mark = run.output.size();
        clickAt(commander.first, commander.second);
        ASSERT_TRUE(waitForSince(run, "hud (2): picked: ", mark)) << run.output;
        picked = lineAfter(run.output.substr(mark), "hud (2): picked: ");
    }
    ASSERT_EQ(picked, "Commander") << run.output;
    // (Its ground point is the middle; the terrain's height moves it up.)
    EXPECT_LT(distance(commander, {160, 100}), 45) << commander.first << ", " << commander.second;
    // (A model's lit and shaded parts may show as two patches.)
    const auto other = std::find_if(units.begin(), units.end(), [&](const Point& u) { return distance(u, commander) > 20; });
    EXPECT_NE(other, units.end()) << "no unit beside the commander\n" << run.output;
    ASSERT_TRUE(run.waitFor("hud (2): selection: Commander ×1")) << run.output;
    // Open ground below it (the camera looks toward the horizon: above may
    // be sea or sky), clear of the units, the bars and the build bar, 40
    // to 120 pixels from the commander: three points 35 apart.
    std::vector<Point> ground;
    for (int gy = commander.second + 10; gy <= 150 && ground.size() < 3; gy += 6)
        for (int gx = 16; gx <= 304 && ground.size() < 3; gx += 6) {
            const Point g{gx, gy};
            const double d = distance(g, commander);
            if (d < 40 || d > 120 || !openGround(*x, g, 160, 100, 70))
                continue;
            if (std::any_of(units.begin(), units.end(), [&](const Point& u) { return distance(u, g) < 30; }) ||
                std::any_of(ground.begin(), ground.end(), [&](const Point& o) { return distance(o, g) < 35; }))
                continue;
            ground.push_back(g);
        }
    ASSERT_EQ(ground.size(), 3u) << "open ground below the commander";
    // A right click on the ground moves it: the holodeck gives the move
    // order and the server's command log has it.
    clickAt(ground[0].first, ground[0].second, "3");
    ASSERT_TRUE(run.waitFor("hud (2): order: move")) << run.output;
    ASSERT_TRUE(run.waitFor(": recvCmd move")) << run.output;
    // The build bar lists what the commander builds, in its build list's
    // order; the second (the first, the metal extractor, needs a metal
    // spot) placed on the ground is ordered and built: the server's log
    // has the build order, and the watch list's alert for the finished
    // structure comes from the game's history.
    hud = waitForBuildBar();
    ASSERT_GE(hud.builds.size(), 2u) << run.output;
    const long bareGround = blueLeftOf(*x, ground[2]);
    clickAt(hud.builds[1].first, hud.builds[1].second + 2);
    ASSERT_TRUE(run.waitFor("hud (2): build: Energy Plant")) << run.output;
    // While a structure is being placed its ghost follows the pointer.
    moveTo(ground[2].first, ground[2].second);
    long ghosted = bareGround;
    for (int look = 0; look < 200 && ghosted < bareGround + 400; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ghosted = blueLeftOf(*x, ground[2]);
    }
    EXPECT_GE(ghosted, bareGround + 400) << "no ghost under the pointer while placing";
    clickAt(ground[1].first, ground[1].second);
    ASSERT_TRUE(run.waitFor(": recvCmd build")) << run.output;
    ASSERT_TRUE(run.waitFor("hud (2): alert: Construction complete: Energy Plant")) << run.output;
    // A click on open ground picks nothing; the Commander order selects
    // the commander again, and its self-destruct ends the game: "Defeat",
    // the time, the replay written by the rules.
    clickAt(ground[2].first, ground[2].second);
    ASSERT_TRUE(run.waitFor("hud (2): picked: nothing")) << run.output;
    clickAt(hud.orders[0].first, hud.orders[0].second);
    ASSERT_TRUE(waitForNew(run, "hud (2): selection: Commander ×1")) << run.output;
    // A right drag from open ground draws a path: the holodeck gives the
    // move along it, and the server's command log has another move. The
    // pointer goes toward the window's middle, then down, so that the
    // path turns.
    // The path is one that crosses open ground only in the picture of the
    // moment: toward the middle first, else away from it, turning down or
    // up. (Own units on it would do no harm; when every way crosses
    // something, the first is taken.)
    const int middleward = ground[2].first < 160 ? 1 : -1;
    std::vector<std::vector<Point>> candidates;
    for (const int toward : {middleward, -middleward})
        for (const int down : {20, -20}) {
            const Point turn{ground[2].first + toward * 70, ground[2].second};
            candidates.push_back(
                {ground[2], {ground[2].first + toward * 35, ground[2].second}, turn, {turn.first, turn.second + down}});
        }
    std::vector<Point> path = candidates.front();
    for (const std::vector<Point>& candidate : candidates)
        if (openPath(*x, candidate, 160, 100, 70)) {
            path = candidate;
            break;
        }
    const int toward = path[1].first > path[0].first ? 1 : -1;
    const size_t beforePath = run.output.size();
    dragThrough(path, "3");
    ASSERT_TRUE(run.waitFor("hud (2): order: move along the drawn path")) << run.output;
    ASSERT_TRUE(waitForSince(run, ": recvCmd move", beforePath)) << run.output;
    // A left drag with the energy plant lays a line of them: one build
    // order, and more than one structure built from it. (Across most of
    // the window: at this camera 70 pixels lay one, 130 a line of two.)
    clickAt(hud.builds[1].first, hud.builds[1].second + 2);
    ASSERT_TRUE(waitForNew(run, "hud (2): build: Energy Plant")) << run.output;
    const Point lineEnd{std::clamp(ground[2].first + toward * 200, 16, 304), ground[2].second};
    const size_t beforeLine = run.output.size();
    dragThrough({ground[2], {(ground[2].first + lineEnd.first) / 2, ground[2].second}, lineEnd}, "1");
    ASSERT_TRUE(waitForSince(run, ": recvCmd build", beforeLine)) << run.output;
    ASSERT_TRUE(waitForSince(run, "hud (2): alert: Construction complete: Energy Plant", beforeLine, 2)) << run.output;
    clickAt(hud.orders[4].first, hud.orders[4].second);
    ASSERT_TRUE(run.waitFor("start page (10): game_over: ")) << run.output;
    const std::string over = lineAfter(run.output, "start page (10): game_over: ");
    // (The time is the game's: how long the steps above took.)
    // Each local game's replay is named by the time it was written (UTC),
    // so that the next game's does not take its place.
    std::smatch named;
    EXPECT_TRUE(std::regex_match(
        over, named,
        std::regex(R"(Defeat \| The game ended at \d+:\d\d\. Replay: (replay_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.qvr\.gz))")))
        << over;
    const std::string replayName = named.size() > 1 ? named[1].str() : std::string("replay.qvr.gz");
    EXPECT_TRUE(fs::exists(qvtest::userData(home) + "/" + replayName)) << run.output;
    // "Watch the replay" and "Main menu". The replay is served by the
    // local server: the interface without orders, the time bar with its
    // own "Main menu", which brings the menu back.
    buttons = waitForButtons(2);
    ASSERT_EQ(buttons.rows.size(), 2u) << run.output;
    EXPECT_FALSE(hudOn(*x).bars);
    click(buttons.rows[0]);
    ASSERT_TRUE(run.waitFor("start page (11): starting: Starting the local server for the replay…")) << run.output;
    ASSERT_TRUE(run.waitFor("start page (12): playing: Watching the replay")) << run.output;
    EXPECT_TRUE(run.waitFor("Serving the replay ")) << run.output;
    // A replay has no commander of the player's: its first camera goes to
    // the first planet.
    EXPECT_TRUE(run.waitFor("hud (3): camera: the first planet")) << run.output;
    const std::array<int, 4> leave = waitForBox(kLeave);
    ASSERT_LE(leave[0], leave[2]) << run.output;
    hud = hudOn(*x);
    EXPECT_TRUE(hud.bars);
    EXPECT_TRUE(hud.orders.empty()) << hud.orders.size();
    // Pause, play, then twice as fast.
    const std::array<int, 4> pause = waitForBox(kPause), speed = waitForBox(kSpeed);
    ASSERT_TRUE(pause[0] <= pause[2] && speed[0] <= speed[2]) << run.output;
    clickBox(pause);
    ASSERT_TRUE(run.waitFor("hud (3): time: paused at ")) << run.output;
    EXPECT_TRUE(std::regex_match(lineAfter(run.output, "hud (3): time: paused at "), std::regex(R"(\d+:\d\d)")))
        << run.output;
    clickBox(pause);
    ASSERT_TRUE(run.waitFor("hud (3): time: playing at ×1")) << run.output;
    clickBox(speed);
    ASSERT_TRUE(run.waitFor("hud (3): time: playing at ×2")) << run.output;
    clickBox(leave);
    ASSERT_TRUE(run.waitFor("start page (13): " + menu)) << run.output;

    // A file of the replay folder that is no replay: the server says why it
    // stops, and the error page shows it.
    home.write("data/Quorvant/broken.qvr.gz", "not a replay");
    buttons = waitForButtons(4);
    ASSERT_EQ(buttons.rows.size(), 4u) << run.output;
    click(buttons.rows[1]);
    ASSERT_TRUE(run.waitFor("start page (15): replays: Watch a replay | broken.qvr.gz | " + replayName)) << run.output;
    buttons = waitForButtons(3);
    ASSERT_EQ(buttons.rows.size(), 3u) << run.output;
    click(buttons.rows[0]);
    ASSERT_TRUE(run.waitFor("start page (16): starting: Starting the local server for the replay…")) << run.output;
    ASSERT_TRUE(run.waitFor("start page (17): error: The local server did not start | It stopped before the game could "
                            "be joined. Its last log line: ERROR No replay to serve: "))
        << run.output;
    EXPECT_NE(lineAfter(run.output, "start page (17): error: ").find("broken.qvr.gz could not be read"),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(fs::exists(qvtest::userData(home) + "/broken.qvr.gz"));
    buttons = waitForButtons(1);
    ASSERT_EQ(buttons.rows.size(), 1u) << run.output;
    click(buttons.rows[0]);
    ASSERT_TRUE(run.waitFor("start page (18): " + menu)) << run.output;

    // A third game, left: the first click on "Leave game" asks again and
    // the game goes on; the second ends the game and its server, and the
    // menu comes back.
    buttons = waitForButtons(4);
    ASSERT_EQ(buttons.rows.size(), 4u) << run.output;
    click(buttons.rows[0]);
    ASSERT_TRUE(run.waitFor("start page (20): playing: Connected to the local server")) << run.output;
    ASSERT_TRUE(run.waitFor("hud (4): economy: Metal 400 +10 | Energy 3000 +400")) << run.output;
    const pid_t thirdServer = pid_t(std::stol("0" + home.read("server.pid")));
    const std::array<int, 4> leaveGame = waitForBox(kLeave);
    ASSERT_LE(leaveGame[0], leaveGame[2]) << run.output;
    // (The two clicks go at once: the second must come within seconds of
    // the first, however slow the page is to log.)
    clickBox(leaveGame);
    clickBox(leaveGame);
    ASSERT_TRUE(run.waitFor("start page (21): " + menu)) << run.output;
    const size_t asked = run.output.find("hud (4): leave: click again to leave the game"),
                 left = run.output.find("hud (4): leave: the game is left");
    EXPECT_LT(asked, left) << run.output;
    EXPECT_LT(left, run.output.find("start page (21): ")) << run.output;
    // Its server goes (gone, or a child not yet reaped).
    auto serverRuns = [&] {
        std::ifstream stat("/proc/" + std::to_string(thirdServer) + "/stat");
        std::string pid, name, state;
        return thirdServer > 0 && (stat >> pid >> name >> state) && state != "Z";
    };
    for (int look = 0; look < 400 && serverRuns(); ++look)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(serverRuns()) << "the left game's server still runs";

    // "Quit" ends the program in order.
    buttons = waitForButtons(4);
    ASSERT_EQ(buttons.rows.size(), 4u) << run.output;
    click(buttons.rows[3]);
    EXPECT_EQ(run.finish(), 0) << run.output;
    EXPECT_NE(run.output.find("start page: quit"), std::string::npos) << run.output;
}

}  // namespace
