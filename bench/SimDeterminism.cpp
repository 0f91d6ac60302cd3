// The determinism check as a program: plays a named busy world from one seed
// and one order stream along each chosen tick path and prints one storage
// hash per path (every history's storage record hashed after the last
// tick), and with --save-at the hashes of the game saved at that tick,
// rebuilt from the save and played on to the same end.
//
//   bench_SimDeterminism --world spread --units 10000 --ticks 30
//   bench_SimDeterminism --world one --units 109 --ticks 10 --save-at 5
//
// Worlds (sim/tests/BusyWorld.h): "spread" takes as many planets as one unit
// to a ground point needs (three for 10,000 units), "one" keeps every unit
// on one planet (several to a point beyond some 4,000), "three" spreads them
// over three planets. "battle" is "one" with gunners that kill each other
// (BusyWorldOptions::lethal), "battle3" the same on three planets.
//
// Paths (--paths, comma-separated): "serial" (Sim::update), "nocarry" (the
// serial tick without the navigation carry between planets), "nodriver"
// (Sim::updateParallel without a parallel-for driver) and a thread count
// N >= 2 (updateParallel with a driver, the sim thread included).
//
// What must agree: in a world of one planet every path; in worlds of several
// planets every path but "serial", which carries unspent navigation budget
// from planet to planet and so plays another game. With a save, the rebuilt
// world must equal the saved one and play on to the hash of the game that
// never stopped. The exit status is 1 when one of these fails.
//
// With a save, a line under a path names where the rebuilt sim first holds
// something else beyond its histories than the saved one did (the list, the
// entity and the field), before either plays on.
//
// --dump DIR writes each path's timeline (the history world's text) into
// DIR/<path>.txt, and with a save the rebuilt game's into
// DIR/<path>.rebuilt.txt, to find the first difference with diff.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/tests/DeterminismCheck.h"
#include "history/EntityHistoryFactory.h"
#include "history/HistoryWorld.h"

namespace {

struct Args {
    std::string world = "spread";
    int64_t units = 1000;
    int ticks = 30;
    int warmUp = 0;
    int saveAt = -1;
    int64_t radius = 300;
    std::vector<determinism::Path> paths;
    std::string dump;
};

bool parsePath(const std::string& word, determinism::Path& p)
{
    if (word == "serial")
        p = {determinism::TickPath::Serial, 1, true};
    else if (word == "nocarry")
        p = {determinism::TickPath::Serial, 1, false};
    else if (word == "nodriver")
        p = {determinism::TickPath::ParallelNoDriver, 1, true};
    else {
        char* end = nullptr;
        const long n = std::strtol(word.c_str(), &end, 10);
        if (word.empty() || *end != '\0' || n < 2 || n > 64)
            return false;
        p = {determinism::TickPath::Parallel, int(n), true};
    }
    return true;
}

bool parseCount(const char* text, int64_t lo, int64_t hi, int64_t& out)
{
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (*text == '\0' || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

int usage(const char* why)
{
    std::fprintf(stderr,
                 "bench_SimDeterminism: %s\n"
                 "usage: bench_SimDeterminism [--world spread|one|three|battle|battle3] [--units N] [--ticks N]\n"
                 "       [--warm-up N] [--radius R] [--save-at N] [--paths serial,nocarry,nodriver,2,4,8] [--dump DIR]\n",
                 why);
    return 2;
}

std::string hex(uint64_t v)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    Args a;
    std::string paths = "serial,nocarry,nodriver,2,4,8";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage(("missing value after " + arg).c_str());
        const char* value = argv[++i];
        int64_t n = 0;
        if (arg == "--world") {
            a.world = value;
            if (a.world != "spread" && a.world != "one" && a.world != "three" && a.world != "battle" &&
                a.world != "battle3")
                return usage("unknown world");
        } else if (arg == "--units") {
            if (!parseCount(value, 0, 100000, n))
                return usage("--units takes 0 to 100000");
            a.units = n;
        } else if (arg == "--ticks") {
            if (!parseCount(value, 1, 100000, n))
                return usage("--ticks takes 1 to 100000");
            a.ticks = int(n);
        } else if (arg == "--warm-up") {
            if (!parseCount(value, 0, 100000, n))
                return usage("--warm-up takes 0 to 100000");
            a.warmUp = int(n);
        } else if (arg == "--save-at") {
            if (!parseCount(value, 1, 100000, n))
                return usage("--save-at takes 1 to 100000");
            a.saveAt = int(n);
        } else if (arg == "--radius") {
            if (!parseCount(value, 100, 1000, n))
                return usage("--radius takes 100 to 1000");
            a.radius = n;
        } else if (arg == "--paths") {
            paths = value;
        } else if (arg == "--dump") {
            a.dump = value;
        } else {
            return usage(("unknown option " + arg).c_str());
        }
    }
    std::stringstream words(paths);
    for (std::string word; std::getline(words, word, ',');) {
        determinism::Path p;
        if (!parsePath(word, p))
            return usage(("unknown path " + word).c_str());
        a.paths.push_back(p);
    }
    if (a.paths.empty())
        return usage("no paths");
    if (a.saveAt >= a.ticks)
        return usage("--save-at must be below --ticks");

    busyworld::BusyWorldOptions world;
    world.units = a.units;
    world.planets = a.world == "one" || a.world == "battle" ? 1 : a.world == "three" || a.world == "battle3" ? 3 : 0;
    world.lethal = a.world == "battle" || a.world == "battle3";
    world.warmUpTicks = a.warmUp;
    world.radius = float(a.radius);
    const int planets = world.planetCount();
    std::printf("world %s: %lld units asked, %d planet%s of radius %lld, %d ticks (+%d warm-up)", a.world.c_str(),
                static_cast<long long>(a.units), planets, planets == 1 ? "" : "s", static_cast<long long>(a.radius),
                a.ticks, a.warmUp);
    if (a.saveAt > 0)
        std::printf(", saved after %d and rebuilt", a.saveAt);
    std::printf("\n\n%-22s %-16s", "path", "hash");
    if (a.saveAt > 0)
        std::printf(" %-16s %-16s %-8s %-8s", "rebuilt+resumed", "first diff id", "rebuilt", "resumed");
    std::printf(" %8s\n", "seconds");

    bool ok = true;
    uint64_t reference = 0;       // the first path that must agree
    bool haveReference = false;
    std::vector<uint64_t> referenceHistories;
    for (const determinism::Path& p : a.paths) {
        const auto start = std::chrono::steady_clock::now();
        std::function<void(SimHarness&, bool)> dump;
        if (!a.dump.empty())
            dump = [&](SimHarness& h, bool resumed) {
                std::string name = p.name();
                for (char& c : name)
                    if (c == ' ' || c == ',')
                        c = '_';
                std::ofstream out(a.dump + "/" + name + (resumed ? ".rebuilt.txt" : ".txt"));
                out << h.dump();
            };
        const determinism::Run run = determinism::play(world, p, a.ticks, a.saveAt, dump);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-22s %-16s", p.name().c_str(), hex(run.hash).c_str());
        if (a.saveAt > 0) {
            const bool rebuiltSame = run.loaded && run.rebuiltHash == run.savedHash;
            const bool resumedSame = run.resumedHash == run.hash;
            ok = ok && rebuiltSame && resumedSame;
            const int64_t diff = determinism::firstDifference(run.histories, run.resumedHistories);
            std::printf(" %-16s %-16s %-8s %-8s", hex(run.resumedHash).c_str(),
                        diff < 0 ? "-" : std::to_string(diff).c_str(), rebuiltSame ? "same" : "DIFFERS",
                        resumedSame ? "same" : "DIFFERS");
        }
        // The serial tick with its carry plays another game when there are
        // several planets; every other path must give the reference hash.
        const bool mustAgree = planets == 1 || p.tick != determinism::TickPath::Serial || !p.navigationCarry;
        std::string verdict;
        if (mustAgree) {
            if (!haveReference) {
                reference = run.hash;
                referenceHistories = run.histories;
                haveReference = true;
            } else if (run.hash != reference) {
                ok = false;
                verdict = "  DIFFERS from the first, history " +
                          std::to_string(determinism::firstDifference(referenceHistories, run.histories));
            }
        } else if (haveReference && run.hash != reference) {
            verdict = "  (navigation carry)";
        }
        std::printf(" %8.1f%s\n", seconds, verdict.c_str());
        if (a.saveAt > 0) {
            const std::string d = determinism::firstResumeDifference(run.savedResume, run.rebuiltResume);
            if (!d.empty())
                std::printf("  the rebuilt sim's state beyond its histories first differs in %s\n", d.c_str());
            const std::string next = determinism::firstResumeDifference(run.savedNextResume, run.rebuiltNextResume);
            if (!next.empty())
                std::printf("  one tick later, in %s\n", next.c_str());
        }
        std::fflush(stdout);
    }
    std::printf("\n%s\n", ok ? "agree" : "DIFFER");
    return ok ? 0 : 1;
}
