// The default game under --no-waiting, beside the AI harness ticking the
// same world. Goal: the program's sim seconds per wall second within 1.2x
// of the harness's.
//
// The program: build/server/server --headless --no-waiting --no-players
// --test-config, the stock game rules on the stock content: one small earth
// planet (radius 250, seed 4), two AI armies with the stock personalities,
// commanders placed by the rules, the simulated clock, one sim thread. Its
// span is the difference between a game to 240 sim seconds and one to 60
// (start, planet build and exit cancel), so it counts the sim, the AI, the
// history copies and the script's second-by-second checks of those 180 s.
//
// The anchor: AIHarness, one thread, on the same planet and stock content
// with the same two personalities and commanders at the planet's start
// locations, ticked from 60 s to 240 s (ticks 600 to 2,400) after 60 s
// untimed. The worlds are alike, not equal: the seeds and the start
// locations the rules choose differ.
//
// The program is the one of the bench's own build tree (bench/.. holds
// server/server; its media/ holds the copy of server/media/ the program
// mounts), and the harness reads the same stock files below the source tree.
// The program's output is discarded.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ServerProgramRun.h"
#include "ai/testing/AIHarness.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "physics/WorldLayer.h"
#include "server/tests/StockGame.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"


namespace {

constexpr int kFromSeconds = 60;
constexpr int kToSeconds = 240;
constexpr double kSpanSeconds = kToSeconds - kFromSeconds;

using bench::playGame;
using bench::serverProgram;

void BM_DefaultGameProgram(benchmark::State& state)
{
    if (!std::filesystem::exists(serverProgram())) {
        state.SkipWithError("no server program beside the bench (ninja server)");
        return;
    }
    for (auto _ : state) {
        const double shortGame = playGame(kFromSeconds);
        const double longGame = playGame(kToSeconds);
        if (shortGame < 0 || longGame < 0 || longGame <= shortGame) {
            state.SkipWithError("the server did not play the game to its end");
            return;
        }
        state.SetIterationTime(longGame - shortGame);
    }
    state.counters["sim_s_per_wall_s"] = benchmark::Counter(kSpanSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

AIHarnessOptions stockGame()
{
    AIHarnessOptions o;
    o.sim.seed = 11;
    o.sim.threads = 1;
    o.sim.armies = 0;
    o.sim.files = stockgame::files();
    o.sim.planets.push_back(stockgame::planet());
    const ky::Json personalities = ky::Json::parse(stockgame::readFile("ai/personalities.json")).get("personalities");
    for (const char* name : {"Warden", "Raider"})
        o.personalities.push_back(personalities.get(name));
    o.beforeBrains = [](SimHarness& h) {
        SimPlanet* planet = h.world().planets.at(0).get();
        float zoneRadius = 40;
        const std::vector<ky::Vec3<float>> zones =
            planet->generateMetalSpotsAndStartLocations(2, 1, 120, zoneRadius, false);
        const UnitSpec* commander = loadUnitSpec(h.content().specLib(), stockgame::kCommander, "default game bench");
        if (!commander || zones.size() != 2)
            return;
        for (size_t a = 0; a < 2; ++a) {
            const ky::Quat<float> upright = ky::Quat<float>::fromTo({0, 0, 1}, ky::normalize(zones[a]));
            SimUnit::create(&h.world(), h.world().armies[a].get(), commander, h.world().now(), planet, zones[a],
                            upright, WL_LandHorizontal, true);
        }
    };
    return o;
}

// The harness's wall seconds for the span, or a negative number when the
// stock game did not start.
double harnessSpan()
{
    ky::logThreshold = 2;  // errors only, as the program's output is dropped
    auto h = std::make_unique<AIHarness>(stockGame());
    if (h->sim().world().armies.size() != 2 || h->sim().world().armies[0]->units.empty())
        return -1;
    h->tick(kFromSeconds * 10);
    const auto start = std::chrono::steady_clock::now();
    h->tick(int(kSpanSeconds) * 10);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_StockGameHarness(benchmark::State& state)
{
    for (auto _ : state) {
        const double span = harnessSpan();
        if (span < 0) {
            state.SkipWithError("the stock game did not start");
            return;
        }
        state.SetIterationTime(span);
    }
    state.counters["sim_s_per_wall_s"] = benchmark::Counter(kSpanSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

// Both in each iteration, so that both meet the machine's load of the same
// moment: the time is the program's span, "ratio" the program's total over
// the harness's.
void BM_DefaultGameBesideHarness(benchmark::State& state)
{
    if (!std::filesystem::exists(serverProgram())) {
        state.SkipWithError("no server program beside the bench (ninja server)");
        return;
    }
    double programTotal = 0, harnessTotal = 0;
    for (auto _ : state) {
        const double shortGame = playGame(kFromSeconds);
        const double longGame = playGame(kToSeconds);
        const double harness = harnessSpan();
        if (shortGame < 0 || longGame <= shortGame || harness <= 0) {
            state.SkipWithError("a game did not play to its end");
            return;
        }
        state.SetIterationTime(longGame - shortGame);
        programTotal += longGame - shortGame;
        harnessTotal += harness;
    }
    state.counters["ratio"] = programTotal / harnessTotal;
    state.counters["sim_s_per_wall_s"] = benchmark::Counter(kSpanSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// Each iteration is the span of 180 sim seconds: sim seconds per wall second
// is 180 over the time.
BENCHMARK(BM_DefaultGameProgram)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_StockGameHarness)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DefaultGameBesideHarness)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
