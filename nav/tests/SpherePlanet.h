// The test sphere made navigable: a tilted sphere half under water (land,
// shallow and deep water, sea floor), its geometry, physics world and
// navigation world, built on the given workers (null: serial).
#pragma once

#include <memory>

#include "NavTestSphere.h"
#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "physics/world/PhysicsWorld.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace nav_fixture {

struct SpherePlanet {
    explicit SpherePlanet(vorl::AsyncParallelForDriver* driver = nullptr)
        : sphere({.radius = 100, .tilt = 14, .cells = 24, .waterRadius = 100}) {
        sphere.feed(geom);
        physics = sphere.physicsWorld(geom);
        world = std::make_unique<nav::NavWorld>(nullptr, physics.get(), &geom, &spec, nullptr, driver);
    }
    nav_sphere::NavTestSphere sphere;
    nav::NavGeom geom;
    nav::NavSpec spec;
    std::unique_ptr<PhysicsWorld> physics;
    std::unique_ptr<nav::NavWorld> world;
};

}  // namespace nav_fixture
