// A code-made sphere planet with its real navigation world and physics world,
// for the placement checks and the surface samplers: the navigation tests'
// cube-sphere (land, optional sea floor and water shell) fed into a
// nav::NavGeom, the physics world with its radii and collision geometry, and
// a nav::NavWorld built from them. Structures stand as real structure bodies
// whose owner is an Owner record, or as navigation structures whose stamps
// wall off the voxels under them for land and amphibious movers.
#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "nav/CostStampSpec.h"
#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/StructureSpec.h"
#include "nav/path/DirtyVoxels.h"
#include "nav/path/NavStructure.h"
#include "nav/tests/NavTestSphere.h"
#include "physics/PhysicsSpec.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"

namespace planet_fixture {

using V3 = ky::Vec3<float>;

// The owner entity of a test structure: the sim's predicate accepts dead
// owners (wreckage) and rejects the others.
struct Owner {
    bool dead = false;
};

inline bool acceptsWreckage(void* owner) { return owner && static_cast<Owner*>(owner)->dead; }

class SphereNavWorld {
public:
    explicit SphereNavWorld(const nav_sphere::SphereOptions& options) : sphere(options)
    {
        sphere.feed(geom);
        physics = sphere.physicsWorld(geom);
        world = std::make_unique<nav::NavWorld>(nullptr, physics.get(), &geom, &spec, nullptr, nullptr);
        body.type = PT_Structure;
        stamp.shape = uint8_t(nav::CostStampShape::Box);
        stamp.cost = 6;
        stamp.type_data = {{0, uint8_t(nav::CostStampType::Structure)}, {1, uint8_t(nav::CostStampType::Wall)}};
        structureSpec.cost_stamp = &stamp;
    }

    // The ground straight below (or above) `towards`, for land-small.
    V3 ground(const V3& towards) const
    {
        V3 p = towards.normalized() * (sphere.maxGroundRadius() + 10);
        EXPECT_TRUE(nav::snapPosToGround(*world, p, 0, 4)) << "no ground towards " << towards.x << " " << towards.y
                                                             << " " << towards.z;
        return p;
    }

    // A structure body of full size `size` standing on the ground at `p`.
    DynamicObj* stand(const V3& p, Owner* owner, const V3& size = {16, 16, 8})
    {
        DynamicObj* d = physics->createDynamicObj(body, nextId++, p, {}, owner, false, true);
        d->setExtents(size);
        return d;
    }
    // The same as a navigation structure, its stamp applied to the voxels.
    DynamicObj* raise(const V3& p, Owner* owner, const V3& size = {16, 16, 8})
    {
        DynamicObj* d = stand(p, owner, size);
        nav::addStructure(*world, std::make_unique<nav::NavStructure>(world->state->pathGraph.get(), d, size * 0.5f,
                                                                      1, nullptr, &structureSpec));
        nav::cleanDirtyVoxels(*world);
        return d;
    }

    // A box of half extents (h, h, z) resting on the ground at `p`, up along
    // the radius.
    static ky::OBB boxOn(const V3& p, float h = 2, float z = 1)
    {
        ky::OBB b;
        V3 up = p.normalized();
        V3 side = ky::cross(up, std::fabs(up.x) < 0.9f ? V3{1, 0, 0} : V3{0, 1, 0}).normalized();
        b.axes[0] = side;
        b.axes[1] = ky::cross(up, side);
        b.axes[2] = up;
        b.center = p + up * z;
        b.halfExtents = {h, h, z};
        return b;
    }

    // The specs outlive the bodies and structures made from them.
    nav::CostStampSpec stamp;
    nav::StructureSpec structureSpec;
    PhysicsSpec body;
    nav_sphere::NavTestSphere sphere;
    nav::NavGeom geom;
    nav::NavSpec spec;
    std::unique_ptr<PhysicsWorld> physics;
    std::unique_ptr<nav::NavWorld> world;
    uint32_t nextId = 1;
};

}  // namespace planet_fixture
