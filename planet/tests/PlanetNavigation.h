// A built planet made navigable, as its owner does after the build: the
// builder's navigation pass into a nav::NavGeom (land, water, sea floor), its
// collision geometry in a physics world that carries the planet's radii, and
// the navigation world built from them on the given workers (null: serial).
// The spec gives the ground movement types clearance radii, so the build
// lays its wall records too. No gtest here: the benchmarks use it as well.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuildTurns.h"
#include "planet/PlanetBuilder.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace planet_nav {

struct NavigablePlanet {
    nav::NavSpec spec;
    nav::NavGeom geom;
    std::unique_ptr<PhysicsWorld> physics;
    std::unique_ptr<nav::NavWorld> world;  // declared last: it goes first
};

inline void giveClearanceRadii(nav::NavSpec& spec)
{
    const float radii[8] = {2, 2, 6, 2, 6, 4, 6, 6};
    for (size_t m = 0; m < 8; ++m)
        spec.formation_move_type_data[m] = nav::FormationMoveTypeData{5, 2, radii[m]};
}

// The builder's navigation pass into the planet's geometry.
inline void handOver(PlanetBuilder& builder, NavigablePlanet& p, vorl::AsyncParallelForDriver* workers)
{
    builder.buildNavMesh(
        [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { p.geom.addLandGeometry(g, f); },
        [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { p.geom.addWaterGeometry(g, f); },
        [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { p.geom.addSeafloorGeometry(g, f); },
        -1.0f, workers);
}

// The geometry's collision geometry, in a physics world with the planet's radii.
inline void makePhysics(const PlanetBuilder& builder, NavigablePlanet& p, vorl::AsyncParallelForDriver* workers)
{
    p.geom.buildCollisionGeometry(workers);
    p.physics = std::make_unique<PhysicsWorld>(nullptr, 0.001f, nullptr);
    p.physics->planetRadius = builder.config->radius;
    p.physics->minGroundRadius = builder.minRadius;
    p.physics->maxGroundRadius = builder.maxRadius;
    p.physics->waterRadius = builder.waterRadius;
    p.physics->collisionGeometry = p.geom.collisionGeometry();
}

inline std::unique_ptr<NavigablePlanet> makeNavigable(PlanetBuilder& builder, vorl::AsyncParallelForDriver* workers)
{
    auto p = std::make_unique<NavigablePlanet>();
    giveClearanceRadii(p->spec);
    handOver(builder, *p, workers);
    makePhysics(builder, *p, workers);
    p->world = std::make_unique<nav::NavWorld>(nullptr, p->physics.get(), &p->geom, &p->spec, nullptr, workers);
    return p;
}

// Several planets made navigable side by side: one thread per planet waits
// for its build and makes it navigable, every navigation build sharing the
// given workers (the driver takes calls from several threads at once; a
// caller works only on its own job). A planet whose build failed gets no
// world (null). On the planet's thread, `built` runs once its build is done
// and `then` once its world exists (a digest, a release), so they touch only
// that planet or lock. What a planet's world holds depends on its own build
// alone, so the worlds are those the planets made in turn give.
using PlanetStep = std::function<void(size_t, PlanetBuilder&)>;
inline std::vector<std::unique_ptr<NavigablePlanet>> makeNavigableSideBySide(
    const std::vector<PlanetBuilder*>& builders, vorl::AsyncParallelForDriver* workers,
    const PlanetStep& built = {}, const PlanetStep& then = {})
{
    std::vector<std::unique_ptr<NavigablePlanet>> worlds(builders.size());
    std::vector<std::thread> threads;
    threads.reserve(builders.size());
    for (size_t i = 0; i < builders.size(); ++i)
        threads.emplace_back([&, i] {
            PlanetBuilder& b = *builders[i];
            b.doneEvent().wait();
            if (built)
                built(i, b);
            if (!b.succeeded())
                return;
            worlds[i] = makeNavigable(b, workers);
            if (then)
                then(i, b);
        });
    for (std::thread& t : threads)
        t.join();
    return worlds;
}

struct ScheduledPlanets {
    std::vector<std::unique_ptr<PlanetBuilder>> builders;  // in the given order; null where refused
    std::vector<std::unique_ptr<NavigablePlanet>> worlds;  // null where refused or failed
};

// The planets of `configs` built on `services` and made navigable on
// `workers`, each on a thread of its own, the builds started in the turns
// `schedule` gives (PlanetBuildTurns, as a server's sim starts them).
// `started` runs on the planet's thread as its build starts, `built` and
// `then` as for makeNavigableSideBySide, before the turn passes on (with a
// release in `then`, the next build starts beside only what a made planet
// keeps). What is built does not depend on the schedule: each planet's
// build and world depend on its own configuration alone.
inline ScheduledPlanets makeNavigableScheduled(const std::vector<std::shared_ptr<const PlanetBP>>& configs,
                                               const PlanetBuilder::Services& services,
                                               vorl::AsyncParallelForDriver* workers,
                                               PlanetBuildTurns::Schedule schedule, const PlanetStep& started = {},
                                               const PlanetStep& built = {}, const PlanetStep& then = {})
{
    ScheduledPlanets out;
    out.builders.resize(configs.size());
    out.worlds.resize(configs.size());
    std::vector<double> weights;
    for (const auto& config : configs)
        weights.push_back(PlanetBuildTurns::weightOf(*config));
    PlanetBuildTurns turns(std::move(weights), schedule);
    std::vector<std::thread> threads;
    threads.reserve(configs.size());
    for (size_t i = 0; i < configs.size(); ++i)
        threads.emplace_back([&, i] {
            if (!turns.waitTurn(i))
                return;
            out.builders[i] = PlanetBuilder::create(configs[i], services);
            if (out.builders[i]) {
                PlanetBuilder& b = *out.builders[i];
                if (started)
                    started(i, b);
                b.doneEvent().wait();
                if (built)
                    built(i, b);
                turns.built(i);
                if (b.succeeded()) {
                    out.worlds[i] = makeNavigable(b, workers);
                    if (then)
                        then(i, b);
                }
            }
            turns.finished(i);
        });
    for (std::thread& t : threads)
        t.join();
    return out;
}

}  // namespace planet_nav
