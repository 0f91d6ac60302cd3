// PlanetBuildTurns: when each of the planet builds of one solar system may
// start, so that start-up does not hold every build's peak at once. The
// builds are taken largest first (by a weight per build, such as its
// surfels; ties in the given order), and the next one starts as the
// schedule says:
//
//   PlanetBuildTurns turns(weights, PlanetBuildTurns::Schedule::InTurn);
//   // on build i's own thread:
//   if (!turns.waitTurn(i, stop)) return;    // dropped: start nothing
//   ... start the build, wait for it ...     turns.built(i);
//   ... make it navigable, let its CSG go ... turns.finished(i);
//
// Every build's thread calls built and finished once it has started, also
// when its build was refused or failed (finished alone is enough then), so
// the turns pass on. The turns decide only when builds start, never what
// they build: each planet's build and navigation depend on its own
// configuration alone.
//
// Threads: any; every call locks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <vector>

struct PlanetBP;

class PlanetBuildTurns {
public:
    enum class Schedule {
        // Every build at once.
        AtOnce,
        // The next once the one before is built: its navigation is made
        // beside the next build.
        WhenBuilt,
        // The next once the one before is navigable and has let its CSG go:
        // one build at a time beside what the made planets keep.
        InTurn,
        // In turn, and while the build whose turn it is makes its
        // navigation (a long stretch that leaves threads idle), the
        // smallest of two or more waiting builds runs beside it.
        SmallestBesideNavigation,
    };

    PlanetBuildTurns(std::vector<double> weights, Schedule schedule);

    // A configuration's weight among the builds of its system: the surfels
    // of its grid. An archetype without terrain builds no surface and may
    // carry no grid (no plate size): such a grid weighs nothing.
    static double weightOf(const PlanetBP& config);

    // The builds in the order their turns come, largest first.
    const std::vector<size_t>& order() const { return order_; }

    // Blocks until build `i` may start: true, or false once the turns are
    // stopped, when it must not start. Returns when `stop` asks, with
    // whether build `i` may start then (at once, for a stop asked before).
    bool waitTurn(size_t i, std::stop_token stop = {});
    // Build `i` is done (or failed).
    void built(size_t i);
    // Build `i` is navigable and has let go what navigation does not keep,
    // or it ended without (refused, failed, not made navigable here).
    void finished(size_t i);
    // No build starts from now on; waiting ones return false.
    void stop();

private:
    static constexpr size_t kNone = size_t(-1);

    // Lets the waiting build at `slot` of waiting_ start (lock held).
    size_t launch(size_t slot);

    Schedule schedule_;
    std::vector<size_t> order_;
    std::mutex lock_;
    std::condition_variable_any turn_;
    std::vector<size_t> waiting_;  // not yet let start, largest first
    std::vector<bool> mayStart_;
    size_t current_ = kNone;    // the build whose turn it is
    bool stopped_ = false;
};
