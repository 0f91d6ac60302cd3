// Area target picking: the next entity inside a Sphere or Rect area that an
// area task (attack, reclaim, repair, load) still has work for. The sweep
// keeps no state: the task's filter says whether an entity may be picked and
// its chooser which of two acceptable entities comes first; the chooser is
// never asked about the first accepted entity.
//
// Units are found through the area planet's tree of physics bodies (the
// planet's one tree of units, see SimPlanet.h) with the area's bounding box,
// then tested exactly against each unit's oriented box.
//
// Threads: the sim thread (task plans); the trees are only read.
#pragma once

#include <functional>

#include "ky/AABB.h"
#include "ky/Quat.h"
#include "ky/Vec.h"
#include "trelproto/records/TargetMessage.h"
#include "vorl/geometry/OBB.h"

class SimEntity;
class SimUnit;

// The shape of an area target, derived once per sweep.
struct AreaShape {
    TargetType kind = TargetType::Invalid;  // Sphere or Rect
    ky::Vec3<float> centre{};
    float radius = 0;  // the sphere's radius; a Rect's bounding-sphere radius
    ky::OBB box;       // Rect only
    ky::AABB bounds;   // encloses the area
};

// False (shape untouched) when the area is neither a Sphere nor a Rect.
bool makeAreaShape(const TargetMessage& area, AreaShape& out);

// Sphere: the box's point nearest the centre lies strictly within the radius.
// Rect: the two oriented boxes overlap.
bool areaContains(const AreaShape& area, const ky::OBB& box);

// The box a feature is tested with: centred on the feature, turned by its
// orientation, with half extents of a quarter of its bounds' size on each axis
// (the feature's inner half).
ky::OBB featureTestBox(const ky::Vec3<float>& position, const ky::Quat<float>& orientation, const ky::AABB& bounds);

using AreaFilter = std::function<bool(SimEntity* entity)>;
using AreaChooser = std::function<SimEntity*(SimEntity* candidate, SimEntity* best)>;

// The chosen entity's own target, or the empty target (planet -1, Spot) when
// nothing in the area qualifies or the area is not a Sphere or Rect (logged).
// Units are swept on the area's planet only when it is the unit's planet or
// `anyPlanet` is set; with `includeFeatures` the features of the unit's own
// planet are swept after them.
TargetMessage pickNextTarget(SimUnit* unit, const TargetMessage& area, bool includeFeatures, const AreaFilter& filter,
                             const AreaChooser& chooser, bool anyPlanet);
