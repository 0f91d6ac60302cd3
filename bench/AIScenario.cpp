// The AI scenario as a program: two AI armies on one small planet play 15 sim
// minutes from one seed at each thread count given (or until an army has no
// commander left), and the program prints the outcome (a defeated army, or a
// draw at the limit), the brains and their economies, the armies' statistics
// (units built, lost and killed, commands, bases, platoons by task and
// network decisions by action) and
// the AI step's wall time (the mean and the slowest step) as a share of the
// 100 ms sim tick. The games at
// every thread count must agree; the exit status is 1 when they do not.
//
//   bench_AIScenario                      (1 and 8 threads, 9000 ticks)
//   bench_AIScenario --threads 1,4 --ticks 600 --armies 4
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
};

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

Result play(int threads, int armies, int ticks)
{
    AIHarness h(aiscenario::options(threads, 7, armies));
    double simSeconds = 0, maxAiSeconds = 0;
    int maxTick = 0;
    int played = 0;
    for (int t = 0; t < ticks; ++t, ++played) {
        if (t % 10 == 0 && aiscenario::outcome(h) != "draw")
            break;
        const auto start = std::chrono::steady_clock::now();
        h.sim().tick();
        const auto aiStart = std::chrono::steady_clock::now();
        simSeconds += std::chrono::duration<double>(aiStart - start).count();
        h.aiStep();
        const double step = std::chrono::duration<double>(std::chrono::steady_clock::now() - aiStart).count();
        if (step > maxAiSeconds) {
            maxAiSeconds = step;
            maxTick = t;
        }
    }
    Result r;
    r.outcome = aiscenario::outcome(h) + " after " + std::to_string(played) + " ticks";
    r.summary = aiscenario::summary(h);
    r.stats = armyStats(h) + aiscenario::statistics(h);
    r.dump = h.sim().dump();
    r.aiMsPerStep = h.aiSteps() ? h.aiSeconds() * 1000.0 / double(h.aiSteps()) : 0;
    r.aiMaxMs = maxAiSeconds * 1000.0;
    r.aiMaxTick = maxTick;
    r.simMsPerTick = played ? simSeconds * 1000.0 / played : 0;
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
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            threads = parseThreads(argv[++i]);
        else if (!std::strcmp(argv[i], "--ticks") && i + 1 < argc)
            ticks = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--armies") && i + 1 < argc)
            armies = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--threads 1,8] [--ticks N] [--armies N]\n", argv[0]);
            return 2;
        }
    }
    std::printf("AI scenario: %d AI armies, one planet, %d ticks (%.1f sim minutes)\n", armies, ticks,
                ticks / 600.0);
    bool agree = true;
    Result first;
    for (size_t i = 0; i < threads.size(); ++i) {
        Result r = play(threads[i], armies, ticks);
        const double share = r.aiMsPerStep / 100.0;  // of the 100 ms a tick stands for
        std::printf("\n%d thread%s: sim tick %.3f ms, AI step %.4f ms = %.4f%% of the 100 ms tick (goal 5%%), "
                    "slowest step %.3f ms = %.3f%% (goal 20%%) after tick %d\n",
                    threads[i], threads[i] == 1 ? "" : "s", r.simMsPerTick, r.aiMsPerStep, share * 100.0, r.aiMaxMs,
                    r.aiMaxMs / 100.0 * 100.0, r.aiMaxTick);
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
