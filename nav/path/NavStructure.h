// nav::NavStructure: a structure unit (a building) as an obstacle of its
// planet's navigation world. Construction fixes the unit's body in place
// (structure flag, never pushed, collides with mobiles and projectiles
// only), adds the unit's collision mesh to the planet's collision geometry,
// where ray tests and the voxel classification see it, and stamps the
// structure spec's cost stamp over the body's box. Destruction takes the
// mesh and the stamp back; the body keeps its fixed settings and is freed
// by its owner.
//
// The stamp reaches voxel costs at the next dirty-voxel pass, the mesh the
// ray tests at once (the geometry's tree is rebuilt before the next query).
//
// Threads: built, destroyed and queried on the thread that runs the
// planet's simulation step.
#pragma once

#include <cstdint>
#include <memory>

#include "ky/AABB.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "nav/CostStampSet.h"
#include "physics/collision/CollisionMesh.h"
#include "vorl/geometry/OBB.h"

class DynamicObj;

namespace nav {

class NavWorld;
class PathGraph;
struct StructureSpec;

class NavStructure {
public:
    // `halfExtents` is half the unit spec's size. `meshTemplate` (the
    // collision mesh chosen from the unit's spec) and `spec` (its
    // "structure") may be null: that step is skipped. A body whose physics
    // type is not Structure is logged and fixed in place all the same.
    NavStructure(PathGraph* pathGraph, DynamicObj* object, const ky::Vec3<float>& halfExtents, int32_t entityId,
                 const CollisionMesh* meshTemplate, const StructureSpec* spec);
    ~NavStructure();
    NavStructure(const NavStructure&) = delete;
    NavStructure& operator=(const NavStructure&) = delete;

    DynamicObj* object;  // not owned
    ky::OBB box;         // centre at the body's position, the given half extents, the body's rotation
    ky::AABB bounds;     // of the box
    ky::Ref<CollisionMesh> mesh;              // in the planet's collision geometry; null without one
    std::unique_ptr<CostStampSet> costStamp;  // null without a stamp, or when it covered no voxel
    int32_t entityId;
    PathGraph* pathGraph;  // not owned; gives the world and the physics world
};

// The world's registry of standing structures, which owns them: the unit
// hands its structure over and keeps the returned pointer; destroyStructure
// removes, destroys and frees it (false, and nothing happens, for a
// structure the world does not hold); the world's destruction destroys every
// structure still registered, before its path graph.
NavStructure* addStructure(NavWorld& world, std::unique_ptr<NavStructure> structure);
bool destroyStructure(NavWorld& world, NavStructure* structure);
void destroyAllStructures(NavWorld& world);

}  // namespace nav
