// Structure queries on a planet's physics world: the per-object steps that
// find standing structures among the bodies of the object tree, and the
// queries that run them (overlap with a box, with and without the caller's
// filter; the first structure in an axis-aligned box; the first structure
// within a radius of a point; whether a sphere touches a structure).
//
// A body counts as a structure when its structure flag is set: bodies whose
// physics type is Structure have it from birth, and every navigation
// structure sets it on its body, including one whose physics type says
// mobile. Every query here tests that flag, never the physics type, so
// that all of them see the same obstacles.
//
// Each query counts itself on the object tree while it runs, so that the
// tree refuses changes meanwhile; a filter must not change the tree. Runs on
// the thread that owns the planet.
#pragma once

#include <functional>
#include <vector>

#include "ky/AABB.h"
#include "ky/Vec.h"
#include "vorl/geometry/OBB.h"

class DynamicObj;
class PhysicsWorld;

namespace nav {

// The steps; each returns whether the query goes on.
// Appends a structure whose box overlaps `box`.
bool structureOverlapStep(DynamicObj* obj, const ky::OBB& box, std::vector<DynamicObj*>& out);
// Stores a structure whose box comes strictly closer to `point` than
// `radius` in `found` and stops.
bool structureNearStep(DynamicObj* obj, const ky::Vec3<float>& point, float radius, DynamicObj*& found);

// Every structure whose box overlaps `box`, in the tree's query order; the
// filter is called with each listed body's owner entity after the body is
// appended, and a false answer ends the query. `out` is emptied first.
// True when `out` is not empty.
bool findStructuresOverlappingObb(PhysicsWorld& world, std::vector<DynamicObj*>& out, const ky::OBB& box,
                                  const std::function<bool(void* entity)>& filter);
// The same without a filter: the standing structures a placement footprint
// overlaps.
bool findOverlappingStructures(PhysicsWorld& world, std::vector<DynamicObj*>& out, const ky::OBB& footprint);
// The first structure (in query order) whose tree box meets `box`, or null.
DynamicObj* findStructureInBox(PhysicsWorld& world, const ky::AABB& box);
// The first structure whose box comes strictly closer to `point` than
// `radius`: a box surface exactly at the radius does not count.
DynamicObj* findStructureNear(PhysicsWorld& world, const ky::Vec3<float>& point, float radius);
// Whether some structure's box meets the sphere (the strict sphere-box test).
bool sphereTouchesStructure(PhysicsWorld& world, const ky::Vec3<float>& point, float radius);

}  // namespace nav
