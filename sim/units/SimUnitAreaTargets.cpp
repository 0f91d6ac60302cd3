/*
 * An area target is turned into one shape, a broad query gathers the candidates near it, and an
 * exact test drops those outside. Units and then features feed the same running best, so a feature
 * competes with the best unit found before it. The shape has to be built first, since both queries
 * and the exact test read it.
 */
#include "sim/units/SimUnitAreaTargets.h"

#include <cmath>
#include <vector>

#include "ky/Log.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/components/Targetable.h"
#include "sim/features/SimFeature.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/FeatureSpec.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/geometry/Sphere.h"

namespace {

float lengthOf(const ky::Vec3<float>& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Expects a unit quaternion, so that the turned axes keep length 1. The sign of a half extent is
// dropped: (-5, 3, 2) gives the same box as (5, 3, 2).
ky::OBB orientedBox(const ky::Vec3<float>& centre, const ky::Quat<float>& q, const ky::Vec3<float>& half)
{
    ky::OBB b;
    b.center = centre;
    b.halfExtents = ky::Vec3<float>{std::fabs(half.x), std::fabs(half.y), std::fabs(half.z)};
    b.axes[0] = ky::Quat<float>::rotate(q, ky::Vec3<float>{1, 0, 0});
    b.axes[1] = ky::Quat<float>::rotate(q, ky::Vec3<float>{0, 1, 0});
    b.axes[2] = ky::Quat<float>::rotate(q, ky::Vec3<float>{0, 0, 1});
    return b;
}

}  // namespace

bool makeAreaShape(const TargetMessage& area, AreaShape& out)
{
    TargetPayload payload = area.data;
    const ky::Vec3<float> c = area.position;
    AreaShape s;
    s.kind = payload.kind();
    s.centre = c;
    if (s.kind == TargetType::Sphere) {
        s.radius = payload.radius();
        const ky::Vec3<float> r{s.radius, s.radius, s.radius};
        s.bounds = ky::AABB{c - r, c + r};
    } else if (s.kind == TargetType::Rect) {
        const ky::Vec3<float> b = payload.bounds();
        s.box = orientedBox(c, area.orientation, b);
        // Distance from the centre to a corner, so the feature query's sphere encloses the whole
        // Rect: half extents (3, 4, 0) give 5.
        s.radius = lengthOf(b);
        s.bounds = s.box.bounds();
    } else {
        return false;
    }
    out = s;
    return true;
}

bool areaContains(const AreaShape& area, const ky::OBB& box)
{
    if (area.kind == TargetType::Sphere) {
        ky::Vec3<float> p;
        vorl::closestPointOnObb(p, area.centre, box);
        const ky::Vec3<float> d = p - area.centre;
        // Squares are compared to spare the root. A radius of 0 contains nothing, as 0 < 0 is
        // false.
        return d.x * d.x + d.y * d.y + d.z * d.z < area.radius * area.radius;
    }
    return area.kind == TargetType::Rect && area.box.overlaps(box);
}

ky::OBB featureTestBox(const ky::Vec3<float>& position, const ky::Quat<float>& orientation, const ky::AABB& bounds)
{
    // The first 0.5 turns size into half extents, the second keeps the inner half: bounds from -4
    // to 4 give 2.
    return orientedBox(position, orientation, (bounds.max - bounds.min) * 0.5f * 0.5f);
}

TargetMessage pickNextTarget(SimUnit* unit, const TargetMessage& area, bool includeFeatures, const AreaFilter& filter,
                             const AreaChooser& chooser, bool anyPlanet)
{
    AreaShape shape;
    if (!makeAreaShape(area, shape)) {
        KY_LOG(Error) << "Invalid target type used as an area target in pickNextTarget";
        return TargetMessage{};
    }
    SimEntity* best = nullptr;
    // Should the chooser return null, the next accepted entity becomes the best unasked.
    auto offer = [&](SimEntity* e) { best = best ? chooser(e, best) : e; };

    SimPlanet* planet = unit->world()->getPlanet(area.planetId);
    if (planet && planet->physics() && (anyPlanet || planet == unit->planet())) {
        std::vector<DynamicObj*> bodies;
        planet->physics()->queryBox(bodies, shape.bounds);
        for (DynamicObj* body : bodies) {
            // Every body's owner is the sim entity that made it.
            SimEntity* owner = static_cast<SimEntity*>(body->owner());
            SimUnit* u = owner ? owner->asUnit() : nullptr;
            // The filter runs before the exact test, so it also sees units inside the bounding box
            // but outside the area.
            if (!u || !filter(u) || !u->dynamicObj())
                continue;
            if (areaContains(shape, u->dynamicObj()->getObb()))
                offer(u);
        }
    }
    // Features are swept on the unit's own planet, whichever planet the area
    // names, with their inner half. The tree may not change under the query,
    // so the candidates are gathered first.
    if (includeFeatures && unit->planet()) {
        std::vector<SimFeature*> features;
        unit->planet()->featureTree.querySphere(
            ky::Sphere{shape.centre, shape.radius}, [&](SimFeature* f) { return features.push_back(f), true; }, ~0u);
        for (SimFeature* f : features) {
            if (!filter(f))
                continue;
            const FeatureSpec* spec = f->spec();
            ky::AABB bounds{ky::Vec3<float>{}, ky::Vec3<float>{}};  // a point without a model
            // Inverted bounds count as no model. Let through, they would become a real box,
            // because orientedBox drops the sign: min 2 and max -2 would give a half extent of 1.
            if (spec && spec->geometry && !(spec->geometry->bounds.min.x > spec->geometry->bounds.max.x))
                bounds = spec->geometry->bounds;
            if (areaContains(shape, featureTestBox(f->position(), f->orientation(), bounds)))
                offer(f);
        }
    }

    if (!best)
        return TargetMessage{};
    // A winner without a Targetable gives the same empty target as no winner.
    Targetable* t = best->targetable();
    return t ? t->getTarget() : TargetMessage{};
}
