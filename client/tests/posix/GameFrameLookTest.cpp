// The stock look of a real game frame: the built QV in a real window (Xvfb,
// 320x240, Mesa llvmpipe) in a game against the AI on the test system, the
// start page's stock graphics (the renderer's HDR stage: exposure, bloom,
// tone map, from the stock post shaders) and the in-game interface over the
// world. Two frames: the first camera's, at the commander on the ground,
// and the planet from further out against the black around it. In both the
// lit world is neither blown out nor sunk in black and the interface's bars
// keep their exact colours; around the planet space stays black.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "QvRun.h"
#include "ServerProcess.h"
#include "XDisplay.h"

// A namespace of its own: the test programs compile in unity batches.
namespace gameframelook {

namespace fs = std::filesystem;
using xtest::XServer;

constexpr XServer::Rgb kButton{52, 72, 110};
constexpr XServer::Rgb kButtonUnderPointer{80, 104, 150};
constexpr XServer::Rgb kHudBar{14, 22, 38};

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
Look lookAt(const XServer& x)
{
    Look look;
    int w = 0, h = 0;
    look.screen = x.screen(w, h);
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
// The world once the camera has come to rest and the exposure has adapted:
// two looks a second apart whose medians differ by less than 2 of 255 (the
// frames come from another process: the screen is looked at every 100 ms),
// or the last look, unsettled, after two minutes (a guard, not a timing).
Look settledLook(const XServer& x)
{
    std::vector<double> medians;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Look look = lookAt(x);
        if (look.screen.empty())
            continue;
        std::vector<double> all;
        for (size_t i = 30 * 320; i < 200 * 320; ++i)
            all.push_back(luma(look.screen[i]));
        std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
        medians.push_back(all[all.size() / 2]);
        if (medians.size() > 20 && std::abs(medians.back() - medians[medians.size() - 11]) < 2) {
            look.settled = true;
            return look;
        }
    }
    return lookAt(x);
}

TEST(GameFrameLook, TheGroundReadsTheSkyIsDarkAndTheInterfaceKeepsItsColours)
{
    qvtest::Folder home;
    XServer x(home.path("screen"));
    ASSERT_TRUE(x.started && !x.display.empty()) << "Xvfb did not start";
    const fs::path server = fs::path(QV_CLIENT_PROGRAM).parent_path() / "server";
    home.write("local-server", "#!/bin/sh\nexec '" + server.string() + "' \"$@\" --test-config --gameover-timeout 1\n");
    fs::permissions(home.path("local-server"), fs::perms::owner_all);
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck =
        "ASAN_OPTIONS=" + std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
    qvtest::QvRun run(home,
                      {"-u", "SDL_VIDEODRIVER", "SDL_VIDEODRIVER=x11", "DISPLAY=" + x.display, noLeakCheck,
                       QV_CLIENT_PROGRAM, "--offline", "--no-audio", "--coherent-log-level", "info",
                       "--local-server=" + home.path("local-server"),
                       "--local-server-port=" + std::to_string(servertest::freePort())},
                      "/usr/bin/env");
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.waitFor("start page (1): menu: Play against the AI")) << run.output;
    const xtest::ToolRun found =
        xtest::tool({"timeout", "120", "xdotool", "search", "--sync", "--name", "Quorvant"}, x.display);
    ASSERT_EQ(found.code, 0) << found.output;
    const std::string window = found.output.substr(0, found.output.find('\n'));
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::vector<int> menu = menuRows(x);
    while (menu.size() != 4 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        menu = menuRows(x);
    }
    ASSERT_EQ(menu.size(), 4u) << run.output;
    const std::string row = std::to_string(menu[0] + 3);
    ASSERT_EQ(xtest::tool({"xdotool", "mousemove", "--window", window, "40", row, "mousemove", "--window", window,
                           "41", row, "click", "1"},
                          x.display)
                  .code,
              0);
    ASSERT_TRUE(run.waitFor("hud (1): camera: the commander on ")) << run.output;
    // The pointer off the world (on the top bar), its cursor over nothing.
    ASSERT_EQ(xtest::tool({"xdotool", "mousemove", "--window", window, "300", "3"}, x.display).code, 0);

    // The frame at the commander on the ground, then the planet from
    // further out against the black around it (the mouse wheel).
    Look ground = settledLook(x);
    ASSERT_TRUE(ground.settled) << run.output;
    // Out a few notches at a time until black space shows around the
    // planet: how far one notch goes depends on the frame rate (the
    // zoom's impulse is spent per frame), so a fixed count of notches
    // lands in orbit on a loaded machine and past the planet, in the
    // system's view, on a quiet one.
    Look planet;
    for (int step = 0; step < 16; ++step) {
        ASSERT_EQ(xtest::tool({"xdotool", "mousemove", "--window", window, "160", "120", "click", "--repeat", "4",
                               "--delay", "30", "5", "mousemove", "--window", window, "300", "3"},
                              x.display)
                      .code,
                  0);
        planet = settledLook(x);
        ASSERT_TRUE(planet.settled) << run.output;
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

}  // namespace gameframelook
