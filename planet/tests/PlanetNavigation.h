// A built planet made navigable, as its owner does after the build: the
// builder's navigation pass into a nav::NavGeom (land, water, sea floor), its
// collision geometry in a physics world that carries the planet's radii, and
// the navigation world built from them on the given workers (null: serial).
// The spec gives the ground movement types clearance radii, so the build
// lays its wall records too. No gtest here: the benchmarks use it as well.
#pragma once

#include <memory>

#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "physics/world/PhysicsWorld.h"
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

inline std::unique_ptr<NavigablePlanet> makeNavigable(PlanetBuilder& builder, vorl::AsyncParallelForDriver* workers)
{
    auto p = std::make_unique<NavigablePlanet>();
    giveClearanceRadii(p->spec);
    builder.buildNavMesh(
        [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { p->geom.addLandGeometry(g, f); },
        [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { p->geom.addWaterGeometry(g, f); },
        [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { p->geom.addSeafloorGeometry(g, f); },
        -1.0f);
    p->geom.buildCollisionGeometry();
    p->physics = std::make_unique<PhysicsWorld>(nullptr, 0.001f, nullptr);
    p->physics->planetRadius = builder.config->radius;
    p->physics->minGroundRadius = builder.minRadius;
    p->physics->maxGroundRadius = builder.maxRadius;
    p->physics->waterRadius = builder.waterRadius;
    p->physics->collisionGeometry = p->geom.collisionGeometry();
    p->world = std::make_unique<nav::NavWorld>(nullptr, p->physics.get(), &p->geom, &p->spec, nullptr, workers);
    return p;
}

}  // namespace planet_nav
