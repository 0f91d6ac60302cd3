// The stock game as a benchmark: the server program plays the stock system
// (two AI armies, --no-waiting, the simulated clock) for 15 sim minutes on
// the cores this process may use (taskset -c 0,1 for the 2 cores of the
// goal), with the sim on every one of them (--mt-enabled --max-threads
// <cores>: the server counts the machine's threads, not the process's), and
// before it the same game with the sim on one thread (no --mt-enabled). It
// reports sim seconds per wall second, the speed-up over the median of the
// one-thread row ("vs 1 thread") and the program's peak resident memory,
// then what the game was: its result and, per army, the units built and
// lost by kind, the kinds that fought, the planets its units stood on, and
// whether a planet was moved.
//
//   taskset -c 0,1 bench_StockGameBench                    (the benchmark, seed 1)
//   bench_StockGameBench --summary <replay.qvr.gz>         (what a game of ./run was)
//   bench_StockGameBench --same <replay> <other replay>    (equal histories? exit 1 when not)
//
// A kind "fought" when a unit of it aimed a weapon at an enemy or was lost.
// A unit of an army stood on a planet when its "planet" curve names it: a
// planet other than the one its commander landed on is an invasion (by
// lander, teleporter or cannon). A planet moved when its history planned a
// transfer (a non-empty "celestial_itinerary") or aimed at another planet.
//
// The program is the one of the bench's own build tree (bench/.. holds
// server/server). Its output goes to its output folder, a temporary one.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AllowedCores.h"
#include "history/ArmyHistory.h"
#include "history/EntityHistory.h"
#include "history/HistoryWorld.h"
#include "history/PlanetHistory.h"
#include "history/UnitHistory.h"
#include "ky/Json.h"
#include "server/observer/ReplayHistories.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kSimSeconds = 15 * 60;

fs::path serverProgram()
{
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "server" / "server";
}

struct Game {
    double wallSeconds = -1;
    long peakKilobytes = 0;
    std::string replay;
    std::string output;  // the server's standard output and error
};

// A loopback port free a moment ago (the server takes no port 0); 0 when
// none could be had.
uint16_t freeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// One stock game of `seconds` sim seconds in a fresh output folder, the
// sim on `threads` threads (1: the serial sim).
Game playStockGame(uint32_t seed, int seconds, int threads)
{
    Game g;
    const fs::path out = fs::temp_directory_path() / ("qv-stock-bench-" + std::to_string(getpid()));
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out);
    const std::string program = serverProgram().string();
    std::vector<std::string> args = {program,        "--headless",         "--no-waiting",
                                     "--no-players", "--time-limit",       std::to_string(seconds),
                                     "--seed",       std::to_string(seed), "--gameover-timeout",
                                     "0",            "--port",             std::to_string(freeLoopbackPort()),
                                     "--output-dir", out.string()};
    if (threads > 1)
        for (std::string a : {std::string("--mt-enabled"), std::string("--max-threads"), std::to_string(threads)})
            args.push_back(std::move(a));
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = (out / "server.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return g;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return g;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    g.output = text.str();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        g.wallSeconds = wall;
        g.peakKilobytes = usage.ru_maxrss;
        g.replay = (out / "replay.qvr.gz").string();
    }
    return g;
}

std::string kindOf(const std::string& specid)
{
    const size_t slash = specid.rfind('/');
    const size_t dot = specid.rfind('.');
    return specid.substr(slash + 1, dot == std::string::npos ? std::string::npos : dot - slash - 1);
}

template <class Fn> void forEachHistory(const HistoryWorld& w, Fn fn)
{
    for (uint64_t id = 0; id < w.tableSize(); ++id)
        if (const EntityHistory* h = w.history(uint32_t(id)))
            fn(*h);
}

// What the replay's game was, as text lines.
std::string summary(const HistoryWorld& w)
{
    const int32_t end = w.endOfTime;
    std::map<uint32_t, const ArmyHistory*> armies;  // by entity id
    std::map<uint32_t, std::string> planetNames;
    std::vector<std::string> moved;
    forEachHistory(w, [&](const EntityHistory& h) {
        if (auto* a = dynamic_cast<const ArmyHistory*>(&h))
            armies[a->id()] = a;
        if (auto* p = dynamic_cast<const PlanetHistory*>(&h)) {
            planetNames[p->id()] = "planet " + std::to_string(p->configIndex);
            bool transfer = false, aimed = false;
            for (const auto& k : p->celestialItinerary)
                transfer = transfer || !k.value.empty();
            for (const auto& k : p->targetPlanet)
                aimed = aimed || k.value != -1;
            if (transfer || aimed)
                moved.push_back(planetNames[p->id()]);
        }
    });
    struct Kind {
        int built = 0, lost = 0;
        bool fought = false;
    };
    struct Army {
        std::map<std::string, Kind> kinds;
        std::map<uint32_t, int> unitsOnPlanet;  // planet id -> units that stood there
        uint32_t home = 0xFFFFFFFFu;
    };
    std::map<uint32_t, Army> byArmy;
    std::map<uint32_t, uint32_t> armyOfUnit;
    forEachHistory(w, [&](const EntityHistory& h) {
        if (auto* u = dynamic_cast<const UnitHistory*>(&h))
            armyOfUnit[u->id()] = u->army;
    });
    forEachHistory(w, [&](const EntityHistory& h) {
        auto* u = dynamic_cast<const UnitHistory*>(&h);
        if (!u)
            return;
        Army& a = byArmy[u->army];
        Kind& k = a.kinds[kindOf(u->specid)];
        const bool built = !u->builtFrac.empty() && u->builtFrac.back().value >= 1.0f;
        bool died = false;
        for (const auto& e : u->events)
            died = died || e.value == UnitEvent::Died;
        if (built)
            ++k.built;
        if (built && died) {
            ++k.lost;
            k.fought = true;
        }
        for (const auto& slot : u->weaponTarget)
            for (const auto& t : slot)
                if (auto it = armyOfUnit.find(t.value); it != armyOfUnit.end() && it->second != u->army)
                    k.fought = true;
        std::set<uint32_t> planets;
        for (const auto& p : u->planet)
            if (p.value != 0xFFFFFFFFu)
                planets.insert(p.value);
        for (uint32_t p : planets)
            ++a.unitsOnPlanet[p];
        if (u->specid.find("commander") != std::string::npos && !u->planet.empty())
            a.home = u->planet.front().value;
    });

    std::ostringstream out;
    out << "game of " << end / 60000 << ":" << (end / 1000 % 60 < 10 ? "0" : "") << end / 1000 % 60 << "\n";
    for (const auto& [id, army] : armies) {
        const ArmyHistory& h = *army;
        auto last = [&](const StepCurve<uint32_t>& c) { return c.empty() ? 0u : c.sample(end); };
        const bool defeated = !h.defeated.empty() && h.defeated.sample(end);
        out << h.name << (defeated ? " (defeated)" : "") << ": built " << last(h.unitsCreated) << ", lost "
            << last(h.unitsLost) << ", destroyed " << last(h.enemyUnitsDestroyed) << "\n";
        Army& a = byArmy[id];
        out << "  kinds:";
        std::string fought;
        for (const auto& [name, k] : a.kinds) {
            out << " " << name << " " << k.built << "/" << k.lost;
            if (k.fought)
                fought += (fought.empty() ? "" : ", ") + name;
        }
        out << "\n  fought: " << (fought.empty() ? "none" : fought) << "\n  planets:";
        for (const auto& [planet, n] : a.unitsOnPlanet)
            out << " " << (planetNames.count(planet) ? planetNames[planet] : std::to_string(planet)) << " " << n
                << (planet == a.home ? " (home)" : " (invaded)");
        out << "\n";
    }
    out << "planets moved: ";
    for (size_t i = 0; i < moved.size(); ++i)
        out << (i ? ", " : "") << moved[i];
    out << (moved.empty() ? "none" : "") << "\n";
    return out.str();
}

// Where the two first part: the earliest time any history differs and the
// entities (with their kind and spec) that differ then, or empty when they agree.
std::string firstDifference(const HistoryWorld& a, const HistoryWorld& b)
{
    const uint64_t n = std::max(a.tableSize(), b.tableSize());
    auto describe = [](const EntityHistory& h) {
        if (auto* u = dynamic_cast<const UnitHistory*>(&h))
            return "unit " + std::to_string(h.id()) + " (" + u->specid + ")";
        return "entity " + std::to_string(h.id()) + " (type " + std::to_string(h.type()) + ")";
    };
    // Compared over the span both played: the game that ran on has more after it.
    const int32_t common = std::min(a.endOfTime, b.endOfTime);
    std::string structural;
    int32_t earliest = -1;
    std::vector<std::string> at;
    for (uint64_t id = 0; id < n; ++id) {
        const EntityHistory* x = id < a.tableSize() ? a.history(uint32_t(id)) : nullptr;
        const EntityHistory* y = id < b.tableSize() ? b.history(uint32_t(id)) : nullptr;
        if (!x && !y)
            continue;
        if (!x || !y || x->type() != y->type()) {
            // Born after the shorter game ended: the longer has it alone.
            if ((!x || !y) && (x ? x : y)->spawnTime() > common)
                continue;
            if (structural.empty())
                structural = describe(x ? *x : *y) + " exists in one only";
            continue;
        }
        EntityHistory::ByteArray hx, hy;
        x->writeHeader(hx);
        y->writeHeader(hy);
        if (hx != hy) {
            if (structural.empty())
                structural = describe(*x) + " differs in its header";
            continue;
        }
        int32_t t = x->earliestDifference(*y, x->allFieldsMask(), 0, common);
        // A retire time of -1 is none.
        const uint32_t rx = uint32_t(x->retireTime()), ry = uint32_t(y->retireTime());
        if (t < 0 && rx != ry && std::min(rx, ry) <= uint32_t(common))
            t = int32_t(std::min(rx, ry));
        // A history that differs from its first key on reads as differing
        // before it: it differs from its spawn. (A straight segment that
        // ends in a differing key differs from its start.)
        if (t >= 0)
            t = std::max(t, x->spawnTime());
        if (t < 0 || (earliest >= 0 && t > earliest))
            continue;
        if (t != earliest)
            at.clear();
        earliest = t;
        if (at.size() < 8)
            at.push_back(describe(*x));
    }
    const std::string ends =
        "the ends are " + std::to_string(a.endOfTime) + " and " + std::to_string(b.endOfTime) + " ms";
    if (earliest >= 0) {
        std::string text = "histories differ from " + std::to_string(earliest) + " ms:";
        for (const std::string& e : at)
            text += " " + e + ";";
        return text + " " + ends + (structural.empty() ? "" : "; " + structural);
    }
    if (!structural.empty())
        return structural + "; " + ends;
    return a.endOfTime == b.endOfTime ? std::string() : "the ends of time differ: " + ends;
}

// The one-thread row's sim seconds per wall second, one per repetition, for
// the row after it: that row is compared with their median, not with
// whichever repetition ran last (one slow game on a busy machine would
// otherwise read as a speed-up of every game after it).
std::vector<double> gOneThreadRates;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

void BM_StockGame15Minutes(benchmark::State& state)
{
    // 0: every core the process may use.
    const int threads = state.range(0) == 0 ? bench::allowedCores() : int(state.range(0));
    if (!fs::exists(serverProgram())) {
        state.SkipWithError("no server program beside the bench (ninja server)");
        return;
    }
    std::string report;
    long peak = 0;
    for (auto _ : state) {
        const Game g = playStockGame(1, kSimSeconds, threads);
        if (g.wallSeconds < 0) {
            state.SkipWithError("the server did not play the game to its end");
            return;
        }
        state.SetIterationTime(g.wallSeconds);
        peak = std::max(peak, g.peakKilobytes);
        ReplayHistories replay;
        const std::string error = replay.read(g.replay);
        report = error.empty() ? summary(replay.world()) : "the replay could not be read: " + error;
        // The sim time played: the game may end before the limit.
        const double played = error.empty() ? replay.endOfTime() / 1000.0 : double(kSimSeconds);
        const double rate = played / g.wallSeconds;
        state.counters["sim_s_per_wall_s"] = benchmark::Counter(rate);
        if (threads == 1)
            gOneThreadRates.push_back(rate);
        else if (!gOneThreadRates.empty())
            state.counters["vs 1 thread"] = benchmark::Counter(rate / median(gOneThreadRates));
    }
    state.counters["threads"] = benchmark::Counter(threads);
    state.counters["peak_MiB"] = benchmark::Counter(double(peak) / 1024.0);
    std::printf("%s", report.c_str());
}
BENCHMARK(BM_StockGame15Minutes)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--summary") == 0) {
        ReplayHistories replay;
        const std::string error = replay.read(argv[2]);
        if (!error.empty()) {
            std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
            return 1;
        }
        std::printf("%s", summary(replay.world()).c_str());
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--same") == 0) {
        ReplayHistories a, b;
        for (auto [r, path] : {std::pair{&a, argv[2]}, std::pair{&b, argv[3]}}) {
            const std::string error = r->read(path);
            if (!error.empty()) {
                std::fprintf(stderr, "%s: %s\n", path, error.c_str());
                return 1;
            }
        }
        const std::string difference = firstDifference(a.world(), b.world());
        std::printf("%s\n", difference.empty() ? "the same histories" : difference.c_str());
        return difference.empty() ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
