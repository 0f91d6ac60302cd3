/*
 * Steps the planets' brushes, navigation and physics, either serially or as one navigation and one
 * physics task per planet. Both ways split a navigation budget by planet weight, but only the
 * serial one carries state from tick to tick, in the world's serialNavigationCarry. In the task
 * form, the constructor swaps each navigation world's queue for a holding one, the steps collect
 * their side effects per planet, and finish puts the queues back and releases those effects in
 * planet order. The tasks point into the PlanetTasks object, so they must all have returned before
 * finish runs.
 */
#include "sim/planets/PlanetTicks.h"

#include <vector>

#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/NavBudget.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

constexpr float kStepSeconds = 0.1f;
constexpr const char* kVoxelsUsed = "voxels used";
constexpr const char* kBordersUsed = "borders used";

std::vector<int32_t> navWeights(const SimWorld& world)
{
    // A planet's weight is the number of search spaces its navigation world
    // is updating; a planet without a world weighs nothing.
    std::vector<int32_t> weights(world.planets.size(), 0);
    for (size_t p = 0; p < world.planets.size(); ++p)
        if (const nav::NavWorld* nav = world.planets[p]->navWorld(); nav && nav->state)
            weights[p] = nav->state->searchSpaces.activeCount;
    return weights;
}

NavBudget navBudget(const SimWorld& world, const std::vector<int32_t>& weights)
{
    // The first planet's settings; the defaults when it has no spec.
    nav::NavSpec defaults;
    const nav::NavSpec* spec = &defaults;
    // One planet's settings size the budget for the whole world, so the budget settings of later
    // planets have no effect.
    if (!world.planets.empty() && world.planets.front()->navSpec())
        spec = world.planets.front()->navSpec();
    return NavBudget::forPlanets(weights, spec->voxel_world_integration_budget,
                                 spec->voxel_world_flood_runner_budget);
}

void countUsage(SimWorld& world, const NavUsage& used)
{
    vorl::Profiler* profiler = world.services->profiler;
    profiler->addCounter(kVoxelsUsed, used.voxelsUsed);
    profiler->addCounter(kBordersUsed, used.bordersUsed);
}

}  // namespace

void updatePlanetDynamicBrushes(SimWorld& world, int32_t from)
{
    for (const auto& planet : world.planets)
        planet->updateDynamicBrushes(from);
}

void tickPlanetNavigation(SimWorld& world)
{
    if (world.planets.empty())
        return;
    std::vector<int32_t> weights = navWeights(world);
    NavBudget budget = navBudget(world, weights);
    // The planet's allowance is passed by reference, so that tick can write back what it left
    // unspent.
    NavUsage used = runSerialNavTicks(weights, budget, [&world](size_t p, int32_t& voxels, int32_t& borders) {
        if (nav::NavWorld* nav = world.planets[p]->navWorld())
            nav->tick(kStepSeconds, voxels, borders);
    }, world.serialNavigationCarry);
    countUsage(world, used);
}

void tickPlanetPhysics(SimWorld& world, int32_t from, int32_t to)
{
    for (const auto& planet : world.planets)
        if (PhysicsWorld* physics = planet->physics())
            physics->tick(from, to, kStepSeconds);
}

namespace {

// The held changes of the planet whose step this thread is running.
thread_local std::vector<std::pair<SimUnit*, DynamicObjState>>* tHeldStateChanges = nullptr;

// Points the thread's held changes at a planet's for the rest of the scope,
// and back where they were after it: a thread that waits inside one
// planet's step may run part of another's.
class HoldChanges {
public:
    explicit HoldChanges(std::vector<std::pair<SimUnit*, DynamicObjState>>* changes) : before_(tHeldStateChanges)
    {
        tHeldStateChanges = changes;
    }
    // Restoring the earlier pointer, not null, matters when steps nest: if a thread waiting in
    // planet A's step runs part of B's, A's later changes must land in A's list again.
    ~HoldChanges() { tHeldStateChanges = before_; }
    HoldChanges(const HoldChanges&) = delete;
    HoldChanges& operator=(const HoldChanges&) = delete;

private:
    std::vector<std::pair<SimUnit*, DynamicObjState>>* before_;
};

}  // namespace

PlanetTasks::PlanetTasks(SimWorld& world, int32_t from, int32_t to)
{
    if (world.planets.empty())
        return;
    std::vector<int32_t> weights = navWeights(world);
    NavBudget budget = navBudget(world, weights);
    // Sized once before the loop, because the tasks keep pointers to the elements and a later
    // growth would leave them dangling.
    planets_.resize(world.planets.size());
    const vorl::AsyncParallelForDriver* driver = world.services->parallelFor;
    // The extra one is the sim thread, which works beside the driver's threads.
    const size_t threads = driver ? size_t(driver->threadCount()) + 1 : 1;
    size_t allBodies = 0;
    // The total has to be complete before the loop below, since each planet's share is measured
    // against it.
    for (const auto& planet : world.planets)
        if (const PhysicsWorld* physics = planet->physics())
            allBodies += physics->bodyCount();
    for (size_t p = 0; p < world.planets.size(); ++p) {
        SimPlanet* planet = world.planets[p].get();
        NavShare share = navShare(weights[p], budget);
        const PhysicsWorld* bodies = planet->physics();
        const bool alone = stepsAlone(bodies ? bodies->bodyCount() : 0, allBodies, threads);
        Planet* held = &planets_[p];
        held->held = std::make_unique<Held>();
        if (nav::NavWorld* nav = planet->navWorld()) {
            held->nav = nav;
            held->queue = nav->taskQueue;
            nav->taskQueue = held->held.get();
        }
        navigation.push_back([planet, share, held, alone] {
            HoldChanges hold(&held->held->stateChanges);
            if (nav::NavWorld* nav = planet->navWorld()) {
                int32_t voxels = share.voxels;
                int32_t borders = share.borders;
                nav->tick(kStepSeconds, voxels, borders, alone);
                // The tick leaves the unspent rest in its arguments: a share of 100 voxels with 30
                // left counts as 70 used.
                held->used.voxelsUsed = share.voxels - voxels;
                held->used.bordersUsed = share.borders - borders;
            }
        });
        physics.push_back([&world, planet, from, to, held, alone] {
            HoldChanges hold(&held->held->stateChanges);
            if (PhysicsWorld* physics = planet->physics())
                physics->tick(from, to, kStepSeconds, alone);
            // Reads what the navigation step stored without a lock, which is one reason the
            // planet's physics step must wait for it.
            countUsage(world, held->used);
        });
    }
}

PlanetTasks::~PlanetTasks() { finish(); }

bool PlanetTasks::stepsAlone(size_t bodies, size_t allBodies, size_t threads)
{
    // The product avoids a rounding division: with 4 threads and 1000 bodies in all, a planet of
    // 250 steps alone (1000 <= 1000) and one of 251 does not (1004). With a single thread the
    // answer is false for any count.
    return threads > 1 && bodies * threads <= allBodies;
}

void PlanetTasks::finish()
{
    for (Planet& p : planets_) {
        // The original queue goes back before anything is passed on, so posts made from here on
        // reach it directly.
        if (p.nav)
            p.nav->taskQueue = p.queue;
        // Within one planet, state changes are applied first and its queued posts follow.
        for (const auto& [unit, state] : p.held->stateChanges)
            unit->onBodyStateChanged(state);
        for (ky::Task& post : p.held->posts)
            if (p.queue)
                p.queue->enqueue(std::move(post));
    }
    // Emptying the list is what makes a second call, such as the destructor's after an explicit
    // finish, do nothing.
    planets_.clear();
}

bool PlanetTasks::holdBodyStateChange(SimUnit& unit, DynamicObjState state)
{
    // The pointer is set per thread, and only while a HoldChanges is in scope there.
    if (!tHeldStateChanges)
        return false;
    tHeldStateChanges->emplace_back(&unit, state);
    return true;
}
