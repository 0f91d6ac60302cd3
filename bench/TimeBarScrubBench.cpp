// The time bar's seek in a long stock replay (bench/StockReplay.h),
// from the player's input to the frame that shows the chosen time, beside
// the client's history viewer seeking the same replay alone. Goal: the
// whole seek within 100 ms.
//
// BM_TimeBarSeekToShownFrame: the built QV in a real window (Xvfb,
// 320x240, Mesa llvmpipe) watching the replay from its start page, served
// by the real local server. Each iteration drags the time bar's handle to
// another time (xdotool, one command: press, move, release) and waits for
// the page's line of the first presented frame that shows the view at that
// time ("time: frame at <t> | presented by <ms> | frame <n>": QV's wall
// clock when its present of that frame returned, which the next frame's
// time feed names). Manual time: from the release (xdotool's exit: it
// sends its events last, a millisecond before) to that stamp. The figure
// holds QV's wait for its next frame, the input's way to the page and the
// page's time binding (answered in the frame of the click), the view's
// seek and step, the frame and its present; the seek shows the time from
// the histories held at once, the records of the new range the server
// sends fill in after it (BM_HistoryViewerSeekAlone). The harness beside it:
// "xdotool_ms", xdotool's own run (its start, from spawn to exit), and
// "line_ms", the whole time from the spawn to the line's arrival in QV's
// output (the log's way back through the browser and QV too). The times
// are spread over the whole replay in a fixed order; the first seeks may
// ask the server for history the client does not hold yet.
//
// BM_HistoryViewerSeekAlone: the client's history viewer and its client
// viewpoint (recording stand-ins for the entities) holding every history of
// the same replay, each iteration a seek of the stream to the next time and
// the viewpoint's update to it (every entity brought to the new time): the
// client's own part of the seek, without the interface, the network or the
// drawing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StockReplay.h"
#include "client/tests/StreamFixture.h"
#include "client/viewpoint/ClientViewpoint.h"
#include "client/viewpoint/ObjectInfos.h"
#include "client/viewpoint/ViewpointStandIn.h"
#include "server/observer/ReplayHistories.h"
#include "vorl/profiler/Profiler.h"

namespace timebarbench {
inline std::string qvProgram() { return (stockreplay::buildTree() / "client" / "QV").string(); }
}  // namespace timebarbench
#include "client/tests/posix/QvRun.h"
#include "client/tests/posix/ServerProcess.h"
#include "client/tests/posix/XDisplay.h"

namespace timebarbench {

namespace fs = std::filesystem;
using xtest::XServer;

// The fractions of the replay the seeks go to, in turn.
constexpr std::array<double, 10> kFractions{0.5, 0.1, 0.9, 0.3, 0.7, 0.05, 0.95, 0.4, 0.6, 0.2};

// ---- The whole seek, in QV -----------------------------------------------

// The page's colours (start/start.css, game/hud.css).
constexpr XServer::Rgb kButton{52, 72, 110};
constexpr XServer::Rgb kButtonUnderPointer{80, 104, 150};
constexpr XServer::Rgb kTrack{40, 52, 80};
constexpr XServer::Rgb kTrackPlayed{60, 90, 140};
constexpr XServer::Rgb kHandle{240, 170, 60};

std::array<int, 4> boxOf(const XServer& x, const std::vector<XServer::Rgb>& colours, int rows)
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

class QvSession {
public:
    QvSession()
    {
        const std::string replay = stockreplay::fifteenMinutes();
        if (replay.empty()) {
            error = "no stock replay: the server program is missing or did not finish its game";
            return;
        }
        fs::create_directories(qvtest::userData(home));
        fs::copy_file(replay, qvtest::userData(home) + "/stock15.qvr.gz");
        const fs::path server = stockreplay::buildTree() / "server" / "server";
        home.write("local-server", "#!/bin/sh\nexec '" + server.string() + "' \"$@\" --gameover-timeout 3600\n");
        fs::permissions(home.path("local-server"), fs::perms::owner_all);
        x = std::make_unique<XServer>(home.path("screen"));
        if (!x->started || x->display.empty()) {
            error = "Xvfb did not start";
            return;
        }
        run = std::make_unique<qvtest::QvRun>(
            home,
            std::vector<std::string>{"-u", "SDL_VIDEODRIVER", "SDL_VIDEODRIVER=x11", "DISPLAY=" + x->display,
                                     qvProgram(), "--offline", "--no-audio", "--coherent-log-level", "info",
                                     "--local-server=" + home.path("local-server"),
                                     "--local-server-port=" + std::to_string(servertest::freePort())},
            "/usr/bin/env");
        if (!run->started || !run->waitFor("menu: Play against the AI | Watch a replay | Settings | Quit")) {
            error = "QV did not show its menu";
            return;
        }
        const xtest::ToolRun found =
            xtest::tool({"timeout", "120", "xdotool", "search", "--sync", "--name", "Quorvant"}, x->display);
        window = found.output.substr(0, found.output.find('\n'));
        std::vector<int> rows = buttonRows(4);
        if (rows.size() != 4) {
            error = "no menu on the screen";
            return;
        }
        click(40, rows[1]);
        rows = buttonRows(2);
        if (rows.size() != 2 || !run->waitFor("replays: Watch a replay | stock15.qvr.gz")) {
            error = "the replay is not listed";
            return;
        }
        click(40, rows[0]);
        if (!run->waitFor("playing: Watching the replay")) {
            error = "the replay was not served";
            return;
        }
        // The track, once the view knows the replay's end (its played part
        // shows).
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (boxOf(*x, {kTrackPlayed}, 20)[2] < 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        track = boxOf(*x, {kTrack, kTrackPlayed}, 20);
        const std::array<int, 4> handle = boxOf(*x, {kHandle}, 20);
        if (track[2] < track[0] + 60) {
            error = "no time bar on the screen";
            return;
        }
        if (handle[0] <= handle[2] && handle[0] < track[0])
            track[0] = (handle[0] + handle[2] + 1) / 2;
        if (handle[0] <= handle[2] && handle[2] > track[2])
            track[2] = (handle[0] + handle[2]) / 2;
        ReplayHistories histories;
        const std::string why = histories.read(replay);
        if (!why.empty()) {
            error = why;
            return;
        }
        endSeconds = float(histories.endOfTime()) / 1000.0f;
        x0 = track[2] - 1;
    }

    // One seek to `fraction` of the replay: seconds from the release to the
    // presented frame that shows it (negative when none came), xdotool's
    // run and the whole time to the line.
    struct Seek {
        double seconds = -1, xdotool = 0, line = 0;
    };
    Seek seek(double fraction)
    {
        const int width = track[2] - track[0] + 1, middle = (track[1] + track[3]) / 2;
        const int to = track[0] + int(fraction * width);
        const float wanted = float(to - track[0]) / float(width) * endSeconds;
        // The seeks are far apart: a line within 3% of the replay of the
        // time sought is the new hold's (the pixel's time is known to a few
        // seconds only: the page's end is the client's newest time).
        const float slack = endSeconds * 0.03f;
        Seek s;
        const auto start = std::chrono::steady_clock::now();
        const std::string y = std::to_string(middle);
        xtest::tool({"xdotool", "mousemove", "--window", window, std::to_string(x0), y, "mousedown", "1", "mousemove",
                     "--window", window, std::to_string((x0 + to) / 2), y, "mousemove", "--window", window,
                     std::to_string(to), y, "mouseup", "1"},
                    x->display);
        // The page's stamps are the wall clock's, in ms.
        const double released =
            std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
        s.xdotool = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        x0 = to;
        for (;;) {
            const std::string mark = " | frame " + std::to_string(next) + "\n";
            if (!run->waitFor(mark))
                return s;
            ++next;
            const size_t end = run->output.find(mark);
            const size_t at = run->output.rfind("time: frame at ", end);
            const size_t by = run->output.rfind(" | presented by ", end);
            if (at == std::string::npos || by == std::string::npos || by < at)
                continue;
            const float shown = std::strtof(run->output.c_str() + at + 15, nullptr);
            if (std::abs(shown - wanted) > slack)
                continue;
            s.line = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double presented = std::strtod(run->output.c_str() + by + 16, nullptr);
            s.seconds = std::max(0.0, presented - released) / 1000.0;
            return s;
        }
    }

    std::string lastOutput() const
    {
        const std::string& o = run->output;
        return o.substr(o.size() > 20000 ? o.size() - 20000 : 0);
    }

    std::string error;
    float endSeconds = 0;

private:
    void click(int px, int py)
    {
        xtest::tool({"xdotool", "mousemove", "--window", window, std::to_string(px), std::to_string(py), "mousemove",
                     "--window", window, std::to_string(px + 1), std::to_string(py), "click", "1"},
                    x->display);
    }
    std::vector<int> buttonRows(size_t count)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        std::vector<int> rows;
        while (std::chrono::steady_clock::now() < until) {
            int w = 0, h = 0;
            const std::vector<XServer::Rgb> screen = x->screen(w, h);
            rows.clear();
            bool in = false;
            for (int py = 40; w >= 320 && py < 180; ++py) {
                const XServer::Rgb& p = screen[size_t(py) * size_t(w) + 135];
                const bool button = p == kButton || p == kButtonUnderPointer;
                if (button && !in)
                    rows.push_back(py + 3);
                in = button;
            }
            if (rows.size() == count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return rows;
    }

    qvtest::Folder home;
    std::unique_ptr<XServer> x;
    std::unique_ptr<qvtest::QvRun> run;
    std::string window;
    std::array<int, 4> track{};
    int x0 = 0;
    int next = 1;  // the next "time: frame at" line's number
};

void BM_TimeBarSeekToShownFrame(benchmark::State& state)
{
    QvSession session;
    if (!session.error.empty()) {
        state.SkipWithError(session.error.c_str());
        return;
    }
    size_t i = 0;
    double worst = 0, xdotool = 0, line = 0;
    for (auto _ : state) {
        const QvSession::Seek s = session.seek(kFractions[i++ % kFractions.size()]);
        if (s.seconds < 0) {
            std::fprintf(stderr, "%s\n", session.lastOutput().c_str());
            state.SkipWithError("the view never showed the time sought (QV's last output above)");
            return;
        }
        worst = std::max(worst, s.seconds);
        xdotool += s.xdotool;
        line += s.line;
        state.SetIterationTime(s.seconds);
    }
    const double n = double(std::max<size_t>(i, 1));
    state.counters["worst_ms"] = worst * 1000;
    state.counters["xdotool_ms"] = xdotool / n * 1000;
    state.counters["line_ms"] = line / n * 1000;
    state.counters["replay_s"] = session.endSeconds;
}
BENCHMARK(BM_TimeBarSeekToShownFrame)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- The history viewer's seek alone ---------------------------------------

struct ViewerScene {
    streamtest::StreamFixture f;
    vorl::Profiler profiler;
    client::RecordingObjectFactory objects;
    client::QVObjectInfoFactory infos;
    std::unique_ptr<client::ClientViewpointImpl> viewpoint;
    float endSeconds = 0;
    float shown = 0;
    std::string error;

    ViewerScene()
    {
        const std::string path = stockreplay::fifteenMinutes();
        ReplayHistories replay;
        error = path.empty() ? "no stock replay: the server program is missing or did not finish its game"
                             : replay.read(path);
        if (!error.empty())
            return;
        viewpoint = std::make_unique<client::ClientViewpointImpl>(*f.viewer, profiler, objects, infos);
        const HistoryWorld& world = replay.world();
        for (uint64_t id = 0; id < world.tableSize(); ++id)
            if (const EntityHistory* h = world.history(uint32_t(id)))
                viewpoint->historyViewpoint().applyRecord(streamtest::spawnRecord(*h));
        endSeconds = float(replay.endOfTime()) / 1000.0f;
        show(endSeconds);  // makes every object
    }
    ~ViewerScene() { viewpoint.reset(); }
    void show(float t)
    {
        viewpoint->historyViewpoint().seek(t, 0);
        viewpoint->update(0, client::TimescopeTime::make(t, t - shown, true, 1000));
        shown = t;
    }
};

void BM_HistoryViewerSeekAlone(benchmark::State& state)
{
    ViewerScene scene;
    if (!scene.error.empty()) {
        state.SkipWithError(scene.error.c_str());
        return;
    }
    size_t i = 0;
    for (auto _ : state)
        scene.show(float(kFractions[i++ % kFractions.size()]) * scene.endSeconds);
    state.counters["objects"] = double(scene.objects.living().size());
    state.counters["replay_s"] = scene.endSeconds;
}
BENCHMARK(BM_HistoryViewerSeekAlone)->Unit(benchmark::kMillisecond);

}  // namespace timebarbench

BENCHMARK_MAIN();
