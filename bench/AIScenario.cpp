// The AI scenario as a program: two AI armies on one small planet play 15 sim
// minutes from one seed at each thread count given (or until an army has no
// commander left), and the program prints the outcome (a defeated army, or a
// draw at the limit), the brains and their economies, the armies' statistics
// (units built, lost and killed, commands, bases, platoons by task and
// network decisions by action), each army's peak of live units, the sim
// tick's mean and slowest time, and the AI step's wall time (the mean and
// the slowest step) as a share of the 100 ms sim tick against the goals
// (mean at most 5%, no step above 20%). The games at every thread count
// must agree; the exit status is 1 when they do not.
//
//   bench_AIScenario                      (1 and 8 threads, 9000 ticks)
//   bench_AIScenario --threads 1,4 --ticks 600 --armies 4
//   bench_AIScenario --planets 2          (an empty planet across the system)
//   bench_AIScenario --large --threads 2  (an r 400 planet, ~500 units an army)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ai/tests/AIScenario.h"

namespace {

struct Result {
    std::string outcome;
    std::string summary;
    std::string stats;
    std::string dump;
    double aiMsPerStep = 0;
    double aiMaxMs = 0;  // the slowest step, wall time around it
    int aiMaxTick = 0;
    double simMsPerTick = 0;
    double simMaxMs = 0;
    std::vector<int64_t> peakUnits;  // live units, by army
};

int64_t liveUnits(SimArmy& army)
{
    int64_t n = 0;
    for (ky::DListItem<SimUnit>* u = army.units.nextItem(); u != &army.units; u = u->nextItem())
        n += u->item()->isDead() ? 0 : 1;
    return n;
}

// Each army's units on the planets other than the first: "army 0 2, army 1 3".
std::string elsewhere(AIHarness& h)
{
    std::ostringstream out;
    for (const ky::Ref<SimArmy>& army : h.sim().world().armies) {
        int64_t n = 0;
        for (ky::DListItem<SimUnit>* u = army->units.nextItem(); u != &army->units; u = u->nextItem()) {
            const SimUnit* unit = u->item();
            n += !unit->isDead() && unit->planet() && unit->planet() != h.sim().world().planets[0].get() ? 1 : 0;
        }
        out << (out.tellp() > 0 ? ", " : "") << army->armyHistory().name << " " << n;
    }
    return out.str();
}

std::string armyStats(AIHarness& h)
{
    std::ostringstream out;
    for (const ky::Ref<SimArmy>& army : h.sim().world().armies) {
        const SimArmy::Census c = army->census();
        out << "  " << army->armyHistory().name << ": units created " << army->unitsCreated << ", lost "
            << army->unitsLost << ", mobile " << c.mobile << ", fabbers " << c.fabber << ", factories "
            << c.factory << ", metal " << c.metal << "\n";
    }
    return out.str();
}

Result play(int threads, int armies, int ticks, const aiscenario::Variant& variant)
{
    AIHarness h(aiscenario::options(threads, 7, armies, variant));
    Result r;
    r.peakUnits.assign(h.sim().world().armies.size(), 0);
    double simSeconds = 0, maxAiSeconds = 0, maxSimSeconds = 0;
    int maxTick = 0;
    int played = 0;
    for (int t = 0; t < ticks; ++t, ++played) {
        if (t % 10 == 0 && aiscenario::outcome(h) != "draw")
            break;
        const auto start = std::chrono::steady_clock::now();
        h.sim().tick();
        const auto aiStart = std::chrono::steady_clock::now();
        const double sim = std::chrono::duration<double>(aiStart - start).count();
        simSeconds += sim;
        maxSimSeconds = std::max(maxSimSeconds, sim);
        h.aiStep();
        const double step = std::chrono::duration<double>(std::chrono::steady_clock::now() - aiStart).count();
        if (step > maxAiSeconds) {
            maxAiSeconds = step;
            maxTick = t;
        }
        if (t % 10 == 0) {
            for (size_t a = 0; a < r.peakUnits.size(); ++a)
                r.peakUnits[a] = std::max(r.peakUnits[a], liveUnits(*h.sim().world().armies[a]));
        }
    }
    r.outcome = aiscenario::outcome(h) + " after " + std::to_string(played) + " ticks";
    r.summary = aiscenario::summary(h);
    r.stats = armyStats(h) + aiscenario::statistics(h);
    if (variant.planets > 1)
        r.stats += "  units beyond the first planet: " + elsewhere(h) + "\n";
    r.dump = h.sim().dump();
    r.aiMsPerStep = h.aiSteps() ? h.aiSeconds() * 1000.0 / double(h.aiSteps()) : 0;
    r.aiMaxMs = maxAiSeconds * 1000.0;
    r.aiMaxTick = maxTick;
    r.simMsPerTick = played ? simSeconds * 1000.0 / played : 0;
    r.simMaxMs = maxSimSeconds * 1000.0;
    return r;
}

std::vector<int> parseThreads(const char* text)
{
    std::vector<int> out;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        const int n = std::atoi(part.c_str());
        if (n < 1) {
            std::fprintf(stderr, "bad thread count: %s\n", part.c_str());
            std::exit(2);
        }
        out.push_back(n);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> threads{1, 8};
    int ticks = aiscenario::kFullGameTicks;
    int armies = 2;
    aiscenario::Variant variant;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            threads = parseThreads(argv[++i]);
        else if (!std::strcmp(argv[i], "--ticks") && i + 1 < argc)
            ticks = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--armies") && i + 1 < argc)
            armies = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--planets") && i + 1 < argc)
            variant.planets = std::clamp(std::atoi(argv[++i]), 1, 2);
        else if (!std::strcmp(argv[i], "--large"))
            variant.large = true;
        else {
            std::fprintf(stderr, "usage: %s [--threads 1,8] [--ticks N] [--armies N] [--planets 1|2] [--large]\n",
                         argv[0]);
            return 2;
        }
    }
    std::printf("AI scenario: %d AI armies, %s%s, %d ticks (%.1f sim minutes)\n", armies,
                variant.planets > 1 ? "two planets" : "one planet", variant.large ? " of r 400" : "", ticks,
                ticks / 600.0);
    bool agree = true;
    Result first;
    for (size_t i = 0; i < threads.size(); ++i) {
        Result r = play(threads[i], armies, ticks, variant);
        // Shares of the 100 ms a tick stands for.
        const double share = r.aiMsPerStep / 100.0 * 100.0, slowest = r.aiMaxMs / 100.0 * 100.0;
        std::printf("\n%d thread%s: sim tick mean %.3f ms, slowest %.3f ms; AI step mean %.4f ms = %.3f%% of the "
                    "100 ms tick (goal at most 5%%: %s), slowest step %.3f ms = %.3f%% after tick %d (goal none "
                    "above 20%%: %s)\n",
                    threads[i], threads[i] == 1 ? "" : "s", r.simMsPerTick, r.simMaxMs, r.aiMsPerStep, share,
                    share <= 5.0 ? "met" : "missed", r.aiMaxMs, slowest, r.aiMaxTick,
                    slowest <= 20.0 ? "met" : "missed");
        std::printf("peak live units:");
        for (size_t a = 0; a < r.peakUnits.size(); ++a)
            std::printf("%s army %zu %lld", a ? "," : "", a, (long long)r.peakUnits[a]);
        std::printf("\n");
        std::printf("outcome: %s\n%s%s  timeline hash %016llx\n", r.outcome.c_str(), r.summary.c_str(), r.stats.c_str(),
                    (unsigned long long)std::hash<std::string>{}(r.dump));
        if (i == 0) {
            first = std::move(r);
        } else if (r.outcome != first.outcome || r.summary != first.summary || r.stats != first.stats ||
                   r.dump != first.dump) {
            std::printf("  DIFFERS from %d thread%s\n", threads[0], threads[0] == 1 ? "" : "s");
            agree = false;
        } else {
            std::printf("  same game as %d thread%s\n", threads[0], threads[0] == 1 ? "" : "s");
        }
    }
    return agree ? 0 : 1;
}
