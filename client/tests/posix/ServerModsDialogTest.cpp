// The server's mods offered to the player, in the built QV in a real window
// (Xvfb, 320x240): the local server serves a replay that carries a small
// mod ("Banner", com.test.banner) and, as it takes each client, offers it
// the mods it mounted; with the setting "server_mods" at its default
// ("ask") the start page shows the dialog over the game, naming the mod,
// and the player's click answers the client: "Accept" mounts it (the
// client tells the server it has the mod data), "Refuse" declines it
// (nothing is mounted). Each way the dialog then goes.
// The pointer is moved by xdotool; the dialog is found in the screen's
// pixels, what it says in the page's own log lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmake/TestPaths.h"
#include "QvRun.h"
#include "ServerProcess.h"
#include "XDisplay.h"
#include "net/GzipWriteMsgPipe.h"
#include "net/IStreamMsgPipe.h"
#include "net/TrelProtoPipe.h"
#include "trelproto/records/ReplayHeader.h"
#include "vorl/fs/GZipCompressor.h"

// A namespace of its own, not an anonymous one: the test programs compile
// in unity batches, where another test's helpers of the same names sit.
namespace servermodsdialog {

namespace fs = std::filesystem;
using qvtest::QvRun;
using xtest::XServer;

// The page's colours (start/start.css, game/hud.css).
constexpr XServer::Rgb kButton{52, 72, 110};
constexpr XServer::Rgb kButtonUnderPointer{80, 104, 150};
constexpr XServer::Rgb kDialog{44, 30, 60};
constexpr XServer::Rgb kAccept{40, 110, 60};
constexpr XServer::Rgb kRefuse{120, 40, 40};
constexpr XServer::Rgb kLeave{110, 70, 30};

// The box (left, top, right, bottom) of the pixels of `colour` over the
// whole screen; right < left when none.
std::array<int, 4> boxOf(const XServer& x, const XServer::Rgb& colour)
{
    int w = 0, h = 0;
    const std::vector<XServer::Rgb> screen = x.screen(w, h);
    std::array<int, 4> box{w, h, -1, -1};
    for (int y = 0; y < h; ++y)
        for (int px = 0; px < w; ++px)
            if (screen[size_t(y) * size_t(w) + size_t(px)] == colour) {
                box[0] = std::min(box[0], px);
                box[1] = std::min(box[1], y);
                box[2] = std::max(box[2], px);
                box[3] = std::max(box[3], y);
            }
    return box;
}
bool shows(const std::array<int, 4>& box) { return box[0] <= box[2]; }

// The replay at `from` again at `to`, with a one-package mod bundle in its
// header (the rest of the file as it was); empty, or what went wrong.
std::string withBannerMod(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    const std::vector<uint8_t> packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> bytes;
    if (vorl::gunzipBuffer(packed, bytes, size_t(1) << 30) == 0 || bytes.size() < 4 ||
        std::memcmp(bytes.data(), "QVR0", 4) != 0)
        return from + " is no replay";
    std::istringstream stream(std::string(bytes.begin() + 4, bytes.end()));
    ReplayHeader header;
    {
        netutil::IStreamMsgPipe frames(stream);
        netutil::TrelProtoPipe reader(frames);
        if (!reader.recv(header))
            return "no replay header in " + from;
    }
    const std::streamoff rest = stream.tellg();
    if (rest <= 0)
        return "no records after the header in " + from;
    auto file = [](const std::string& path, const std::string& text) {
        ModFileDataEntry e;
        e.fileName = path;
        e.fileBytes.assign(text.begin(), text.end());
        e.fileSize = uint32_t(text.size());
        return e;
    };
    ModFileDataPackage package;
    package.entries.push_back(file("/modinfo.json", R"({"identifier": "com.test.banner", "context": "server",
        "display_name": "Banner", "author": "tests", "version": "1"})"));
    package.entries.push_back(file("/ui/mods/banner/banner.js", "var banner = 'from the server';\n"));
    header.modBundle.packages = {package};

    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    std::unique_ptr<vorl::GZipCompressor> gz = vorl::GZipCompressor::create(
        [&out](const uint8_t* b, size_t n) { out.write(reinterpret_cast<const char*>(b), std::streamsize(n)); });
    bool ok = gz->write("QVR0", 4);
    {
        // A pipe of its own: its schema table starts as the original
        // writer's did, so the records after the header read as before.
        netutil::GzipWriteMsgPipe frames(gz);
        netutil::TrelProtoPipe pipe(frames);
        ok = ok && pipe.send(header);
    }
    const std::string all = stream.str();
    ok = ok && gz->write(all.data() + rest, all.size() - size_t(rest));
    ok = gz->finish() && ok;
    gz.reset();
    out.close();
    return ok && out ? "" : "cannot write " + to;
}

class ServerModsDialog : public ::testing::Test {
protected:
    void clickAt(int px, int py)
    {
        const std::string xs = std::to_string(px), xs1 = std::to_string(px + 1), y = std::to_string(py);
        const xtest::ToolRun r = xtest::tool(
            {"xdotool", "mousemove", "--window", window, xs, y, "mousemove", "--window", window, xs1, y, "click", "1"},
            x->display);
        ASSERT_EQ(r.code, 0) << r.output;
    }
    void clickBox(const std::array<int, 4>& box) { clickAt((box[0] + box[2]) / 2, (box[1] + box[3]) / 2); }
    // The box of `colour` once it shows (`show`) or once it is gone, or as
    // it is after two minutes (a guard against a page that never draws,
    // not a timing).
    std::array<int, 4> waitForBox(const XServer::Rgb& colour, bool show = true)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        std::array<int, 4> box = boxOf(*x, colour);
        while (shows(box) != show && std::chrono::steady_clock::now() < end) {
            // The frames come from another process: the file is looked at
            // again a little later.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            box = boxOf(*x, colour);
        }
        return box;
    }
    // The start page's `count` buttons down its column: a row inside each.
    std::vector<int> buttonRows(size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        std::vector<int> rows;
        while (std::chrono::steady_clock::now() < end) {
            int w = 0, h = 0;
            const std::vector<XServer::Rgb> screen = x->screen(w, h);
            rows.clear();
            bool in = false;
            for (int y = 40; w >= 320 && y < 180; ++y) {
                const XServer::Rgb& p = screen[size_t(y) * size_t(w) + 135];
                const bool button = p == kButton || p == kButtonUnderPointer;
                if (button && !in)
                    rows.push_back(y + 3);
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
    std::string window;
};

TEST_F(ServerModsDialog, TheOfferedModsAreNamedAndThePlayersAnswerMountsOrDeclinesThem)
{
    // A short AI game's replay, then the same with the mod.
    const fs::path server = fs::path(qvtest::clientProgram()).parent_path() / "server";
    {
        servertest::ServerProcess game(server,
                                       {"--headless", "--no-waiting", "--no-players", "--test-config", "--seed", "3",
                                        "--time-limit", "5", "--gameover-timeout", "0", "--port",
                                        std::to_string(servertest::freePort()), "--output-dir", home.path("made")},
                                       home.path());
        ASSERT_TRUE(game.started);
        ASSERT_TRUE(game.waitFor("Replay written to ")) << game.text();
        ASSERT_TRUE(game.waitFor("exiting")) << game.text();
    }
    fs::create_directories(qvtest::userData(home));
    ASSERT_EQ(withBannerMod(home.path("made/replay.qvr.gz"), qvtest::userData(home) + "/modded.qvr.gz"), "");

    // The local server: the stock rules (they offer the server's mods to
    // each client that comes), and a line for the client's answer.
    std::ifstream stock(fs::path(qvtest::clientProgram()).parent_path().parent_path() / "media/server-script/main.js");
    std::stringstream rules;
    rules << stock.rdbuf();
    ASSERT_NE(rules.str().find("Server script main started"), std::string::npos);
    home.write("scripts/main.js", rules.str() + R"(
(function () {
    var stockConnect = server.onConnect;
    server.onConnect = function (client, reconnected) {
        stockConnect(client, reconnected);
        var stockMessage = client.onMessage;
        client.onMessage = function (message) {
            if (message && message.message_type === 'mod_data_received')
                console.log('TEST mod data received by ' + client.name);
            stockMessage(message);
        };
    };
})();
)");
    home.write("local-server", "#!/bin/sh\nexec '" + server.string() + "' \"$@\" --test-config --gameover-timeout 1 " +
                                   "'--scripturl=" + home.path("scripts") + "'\n");
    fs::permissions(home.path("local-server"), fs::perms::owner_all);

    x = std::make_unique<XServer>(home.path("screen"));
    ASSERT_TRUE(x->started && !x->display.empty()) << "Xvfb did not start";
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

    struct Case {
        bool accept;
        const char* pageLine;    // the page's, after the click
        const char* clientLine;  // what the client (or its server) then says
    };
    const Case cases[] = {
        {false, "server mods (1): refused", "The player declined the server's mods"},
        {true, "server mods (2): accepted", "TEST mod data received by player"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pageLine);
        // "Watch a replay", its one file: the server serves it, and offers
        // its mod as the client joins.
        const std::vector<int> menu = buttonRows(4);
        ASSERT_EQ(menu.size(), 4u) << run.output;
        clickAt(40, menu[1]);
        ASSERT_TRUE(run.waitFor("replays: Watch a replay | modded.qvr.gz")) << run.output;
        const std::vector<int> replays = buttonRows(2);
        ASSERT_EQ(replays.size(), 2u) << run.output;
        clickAt(40, replays[0]);
        ASSERT_TRUE(run.waitFor("GameServerImpl::mountMods: Successfully mounted mod bundle, 1 packages"))
            << run.output;
        const std::string offer = std::string("server mods (") + (c.accept ? "2" : "1") +
                                  "): offered: Banner 1 by tests | Accept | Refuse";
        ASSERT_TRUE(run.waitFor(offer)) << run.output;
        // The dialog over the game, its two answers on it.
        const std::array<int, 4> dialog = waitForBox(kDialog);
        ASSERT_TRUE(shows(dialog)) << run.output;
        const std::array<int, 4> accept = waitForBox(kAccept), refuse = waitForBox(kRefuse);
        ASSERT_TRUE(shows(accept) && shows(refuse)) << run.output;
        EXPECT_TRUE(accept[0] >= dialog[0] && accept[2] <= dialog[2] && refuse[1] > accept[3]);
        clickBox(c.accept ? accept : refuse);
        ASSERT_TRUE(run.waitFor(c.pageLine)) << run.output;
        EXPECT_TRUE(run.waitFor(c.clientLine)) << run.output;
        EXPECT_FALSE(shows(waitForBox(kDialog, false))) << run.output;
        // Back to the menu for the next way.
        const std::array<int, 4> leave = waitForBox(kLeave);
        ASSERT_TRUE(shows(leave)) << run.output;
        clickBox(leave);
    }
    EXPECT_EQ(run.output.find("TEST mod data received by player"),
              run.output.rfind("TEST mod data received by player"))
        << "the refused mods were never mounted";
}

}  // namespace servermodsdialog
