// The dynamic-brush, navigation and physics phases over the world's
// planets, in planet-list order. A planet without a navigation world (its nav spec did not load) is
// skipped by the navigation step and takes no share of its budgets; its
// physics world still steps.
//
// A planet's weight is the number of search spaces its navigation world is
// updating; the navigation world keeps no such count yet, so every planet
// weighs 0 and the world steps with empty budgets.
//
// Threads: the serial phases on the sim thread; each step of PlanetTasks
// touches only its own planet's navigation and physics worlds and the
// profiler's counters, on one thread or, when the planet does not step
// alone, spread over the parallel-for driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ky/TaskQueue.h"
#include "sim/world/NavBudget.h"

class SimUnit;
class SimWorld;
enum class DynamicObjState : uint8_t;
namespace nav { class NavWorld; }

// The "dynamic brushes" phase: every planet's brush step at the tick's start.
void updatePlanetDynamicBrushes(SimWorld& world, int32_t from);
// The serial "navigation" phase: budgets split by weight, with the carry.
void tickPlanetNavigation(SimWorld& world);
// The serial "physics" phase: every planet's physics world from `from` to `to`.
void tickPlanetPhysics(SimWorld& world, int32_t from, int32_t to);
// The multithreaded tick's per-planet steps, in planet-list order: each
// planet's navigation step ticks its navigation world with its own share
// (no carry); its physics step ticks its physics world and must not start
// before the planet's navigation step has returned. A planet touches
// nothing of another's, so the planets' steps may run in any order and on
// any threads.
//
// What a planet's steps hand the rest of the sim is held apart per planet
// and handed on in planet-list order once every step has run (finish, or
// the destructor): its navigation's posts to the sim's update queue (an
// agent that arrived, one that came into range) and its bodies' state
// changes (a unit whose body came to rest or woke, which drops or requests
// the unit's execute tick). Planets ticking on several threads would
// otherwise interleave these as the threads happened to run: the execute
// list, and the next tick's update queue, would take them in that order.
class PlanetTasks {
public:
    PlanetTasks(SimWorld& world, int32_t from, int32_t to);
    ~PlanetTasks();
    PlanetTasks(const PlanetTasks&) = delete;
    PlanetTasks& operator=(const PlanetTasks&) = delete;

    // One of each per planet. A physics step adds its planet's navigation
    // usage to the counters once its world has ticked.
    std::vector<ky::Task> navigation;
    std::vector<ky::Task> physics;
    // After the last step: gives every navigation world its queue back and
    // passes on what each planet held, planet by planet. Once only; later
    // calls do nothing.
    void finish();

    // Whether a planet of `bodies` of the planets' `allBodies` steps on the
    // thread that runs it alone (NavWorld::tick and PhysicsWorld::tick with
    // `alone`), the tick having `threads` (the sim thread and the driver's):
    // when it holds no more than a thread's share, the other planets keep
    // the other threads busy, and a step spread over threads that are not
    // free pays the split's extra work (the physics post-update in two
    // walks, the agents' turns in two) for nothing. A planet holding more
    // (the only one, or one far busier than the rest) spreads its steps
    // over the driver. Either way a step's results are its serial step's.
    static bool stepsAlone(size_t bodies, size_t allBodies, size_t threads);

    // On a thread running a planet's step: holds the unit's body state change for
    // finish and returns true. Elsewhere (the serial tick, the sim's own
    // calls, finish itself) returns false: the caller applies it at once.
    static bool holdBodyStateChange(SimUnit& unit, DynamicObjState state);

private:
    struct Held final : ky::TaskQueue {
        void enqueue(ky::Task task) override
        {
            std::lock_guard<std::mutex> hold(mutex);
            posts.push_back(std::move(task));
        }
        std::mutex mutex;
        std::vector<ky::Task> posts;
        std::vector<std::pair<SimUnit*, DynamicObjState>> stateChanges;  // in the order the planet made them
    };
    struct Planet {
        nav::NavWorld* nav = nullptr;
        ky::TaskQueue* queue = nullptr;  // the one the navigation world had
        std::unique_ptr<Held> held;
        NavUsage used;  // the navigation step's, for its physics step
    };
    std::vector<Planet> planets_;
};
