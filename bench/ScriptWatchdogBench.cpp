// What the script watchdog costs the stock game: the program's sim seconds
// per wall second with the watchdog at its default (a 10 s limit a call)
// beside the same game with --script-time-limit=0 (no watchdog thread, no
// clock kept at each call). Goal: within 1.05x.
//
// The game is the default one of DefaultGameBench: build/server/server
// --headless --no-waiting --no-players --test-config, the stock rules on the
// stock content, one small planet and two AI armies. Each side's span is a
// game to 600 sim seconds less one to 60, so start and exit cancel; the two
// sides alternate within each iteration, each first in turn, so both meet
// the machine's load of the same moment. The time is the watchdog's span;
// "ratio" is the watchdog's total over the other's.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ServerProgramRun.h"

namespace {

constexpr int kFromSeconds = 60;
constexpr int kToSeconds = 600;
constexpr double kSpanSeconds = kToSeconds - kFromSeconds;

// The program's wall seconds for the 180 sim seconds, negative on failure.
double span(const std::vector<std::string>& extra)
{
    const double shortGame = bench::playGame(kFromSeconds, extra);
    const double longGame = bench::playGame(kToSeconds, extra);
    return shortGame < 0 || longGame <= shortGame ? -1 : longGame - shortGame;
}

void BM_StockGameWithAndWithoutTheWatchdog(benchmark::State& state)
{
    if (!std::filesystem::exists(bench::serverProgram())) {
        state.SkipWithError("no server program beside the bench (ninja server)");
        return;
    }
    double watched = 0, unwatched = 0;
    bool withFirst = true;
    for (auto _ : state) {
        // Each goes first in turn: neither side always meets a cold cache.
        double with = -1, without = -1;
        if (withFirst) {
            with = span({});
            without = span({"--script-time-limit=0"});
        } else {
            without = span({"--script-time-limit=0"});
            with = span({});
        }
        withFirst = !withFirst;
        if (with < 0 || without < 0) {
            state.SkipWithError("a game did not play to its end");
            return;
        }
        state.SetIterationTime(with);
        watched += with;
        unwatched += without;
    }
    state.counters["ratio"] = watched / unwatched;
    state.counters["sim_s_per_wall_s"] = benchmark::Counter(kSpanSeconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["sim_s_per_wall_s_without"] =
        kSpanSeconds * double(state.iterations()) / (unwatched > 0 ? unwatched : 1);
}

}  // namespace

BENCHMARK(BM_StockGameWithAndWithoutTheWatchdog)->Iterations(8)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
