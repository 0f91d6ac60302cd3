/*
 * Spreads splash damage outward from a point or segment, one update per tick. Each update first
 * counts down the delay, then applies damage at the current radius, and only then grows that
 * radius for the next tick. Units are queried afresh on each pass, with hitUnits keeping damage
 * from landing twice; features are gathered once and struck off as the radius reaches them. Unit
 * damage is queued through adjustHealth, while removal, burning out and ignition are called
 * directly on the target.
 */
#include "sim/components/DamageVolume.h"

#include <algorithm>
#include <cmath>

#include "ky/Log.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/components/BurningEntity.h"
#include "sim/components/FireManager.h"
#include "sim/features/SimFeature.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "specs/FeatureSpec.h"
#include "specs/UnitSpec.h"
#include "vorl/geometry/GeometricTests.h"
#include "vorl/geometry/OBB.h"

namespace {

// The point of the box nearest to p, clamped along each of its axes.
ky::Vec3<float> closestPointOnObb(const ky::OBB& box, const ky::Vec3<float>& p)
{
    const ky::Vec3<float> d = p - box.center;
    ky::Vec3<float> q = box.center;
    const float half[3] = {box.halfExtents.x, box.halfExtents.y, box.halfExtents.z};
    for (int i = 0; i < 3; ++i) {
        float t = ky::dot(d, box.axes[i]);
        // A point inside the box keeps its projection, so it is its own nearest point; 5 along an
        // axis of half extent 2 becomes 2.
        t = std::clamp(t, -half[i], half[i]);
        q = q + box.axes[i] * t;
    }
    return q;
}

}  // namespace

DamageVolume::DamageVolume(SimPlanet* planet, int32_t creditArmy) : creditArmy(creditArmy), planet_(planet)
{
    // Without a planet the volume joins no list and applyDamage does nothing.
    if (planet_)
        planet_->pendingDamageVolumes.emplace_back(this);
}

void DamageVolume::setUnitDamage(float damage, float removeRadius, float fullDamageRadius, float maxRadius,
                                 UnitFilter filter)
{
    // The radii are raised from the inside out, so the order matters: 6, 4 and 5 become 6, 6 and
    // 6.
    unit.damage = std::max(damage, 0.0f);
    unit.removeRadius = std::max(removeRadius, 0.0f);
    unit.middleRadius = std::max(fullDamageRadius, unit.removeRadius);
    unit.maxRadius = std::max(maxRadius, unit.middleRadius);
    unitFilter = std::move(filter);
    unit.active = unit.maxRadius > 0;
}

// The filter is consulted only when the candidates are gathered on the first burning pass; one set
// later changes nothing.
void DamageVolume::setBurnableDamage(float damage, float removeRadius, float burnOutRadius, float maxRadius,
                                     FeatureFilter filter)
{
    burnable.damage = std::max(damage, 0.0f);
    burnable.removeRadius = std::max(removeRadius, 0.0f);
    burnable.middleRadius = std::max(burnOutRadius, burnable.removeRadius);
    burnable.maxRadius = std::max(maxRadius, burnable.middleRadius);
    featureFilter = std::move(filter);
    burnable.active = burnable.maxRadius > 0;
}

void DamageVolume::update(int32_t from, int32_t to)
{
    const float dt = float(to - from) * 0.001f;
    delayRemaining = std::max(delayRemaining - dt, 0.0f);
    if (delayRemaining > 0) {
        if (!delayDamage)
            applyDamage(to);
        return;
    }
    // Damage comes before growth, so the starting radius and the full radius each get a pass. From
    // 0 at 10 per second with a maximum of 2 and 0.1 s ticks, the passes use 0, 1 and 2, and the
    // third ends the volume.
    applyDamage(to);
    if (radius >= unit.maxRadius && radius >= burnable.maxRadius) {
        done = true;
        return;
    }
    done = false;
    // Velocity is updated before the radius, so a volume starting at velocity 0 with positive
    // acceleration grows on its first tick.
    radiusVelocity += radiusAccel * dt;
    if (radiusVelocity <= 0) {
        KY_LOG(Warn) << "DamageVolume:update - Damage volume's radius has stopped expanding at [" << radius
                     << "] before reaching max radius. Initial radius, velocity and/or accelleration must be "
                        "increased.UnitMaxRadius: ["
                     << unit.maxRadius << "] BurnableMaxRadius: [" << burnable.maxRadius << "] RadiusAccel: ["
                     << radiusAccel << "]";
        done = true;
        return;
    }
    // The cap lands exactly on the larger maximum, which lets the next update's >= test finish the
    // volume.
    radius = std::min(radius + radiusVelocity * dt, std::max(unit.maxRadius, burnable.maxRadius));
}

void DamageVolume::applyDamage(int32_t to)
{
    if (!planet_)
        return;
    if (unit.active)
        damageUnits(to);
    if (burnable.active)
        burnFeatures(to);
}

// Gives the damage before distance falloff, which damageUnits applies itself: 100 with a
// multiplier of 0.5 gives 50.
float DamageVolume::unitDamageFor(const SimUnit& target) const
{
    float damage = unit.damage;
    if (!armorDamageMap.empty() && target.spec()) {
        auto it = armorDamageMap.find(int32_t(target.spec()->armor_type));
        if (it != armorDamageMap.end())
            damage *= it->second;
    }
    return damage;
}

void DamageVolume::damageUnits(int32_t to)
{
    PhysicsWorld* physics = planet_->physics();
    if (!physics)
        return;
    // Removal frees bodies, which the tree refuses while it is walked:
    // gather first, in query order, then act.
    std::vector<ky::Ref<SimUnit>> found;
    auto gather = [&](DynamicObj* obj) {
        SimEntity* owner = static_cast<SimEntity*>(obj->owner());
        SimUnit* u = owner ? owner->asUnit() : nullptr;
        if (u && !hitUnits.count(u->id()))
            found.emplace_back(u);
        return true;
    };
    const bool capsule = !(segmentStart == segmentEnd);
    if (capsule)
        physics->tree().queryCapsule(ky::Capsule{segmentStart, segmentEnd, radius}, gather, ~0u);
    else
        physics->tree().querySphere(ky::Sphere{segmentStart, radius}, gather, ~0u);

    for (const ky::Ref<SimUnit>& u : found) {
        // Checked again because a unit owning several bodies can be gathered more than once in a
        // single query.
        if (hitUnits.count(u->id()) || u->isDestroyed())
            continue;
        // A refused unit is not put in hitUnits, so the filter is asked again on later passes.
        if (unitFilter && !unitFilter(*u))
            continue;
        DynamicObj* body = u->dynamicObj();
        ky::OBB box;
        if (body) {
            box = body->getObb();
        } else {
            ky::AABB b = u->bounds();
            box.center = (b.min + b.max) * 0.5f;
            box.halfExtents = (b.max - b.min) * 0.5f;
        }
        ky::Vec3<float> from = segmentStart;
        if (capsule)
            vorl::closestPointOnSegment(from, box.center, segmentStart, segmentEnd);
        // Distance runs to the box's surface and is 0 inside it, so large units are hit by their
        // edge, not their centre.
        const float d = ky::length(closestPointOnObb(box, from) - from);
        auto credit = [&] {
            if (creditArmy != -1) {
                u->lastDamageArmy = creditArmy;
                u->lastDamageTime = to;
            }
        };
        if (unit.removeRadius > 0 && d <= unit.removeRadius) {
            credit();
            u->adjustHealth(u->world(), -0.0f, to);
            u->removeFromGame(to, -1);
        } else if (unit.middleRadius > 0 && d <= unit.middleRadius) {
            credit();
            u->adjustHealth(u->world(), -unitDamageFor(*u), to);
            hitUnits.insert(u->id());
        } else if (d <= unit.maxRadius) {
            credit();
            const float span = unit.maxRadius - unit.middleRadius;
            // With a middle radius of 4 and a maximum of 10, a unit at 7 takes 1 - 3/6, half the
            // damage.
            const float share = span > 0 ? 1.0f - (d - unit.middleRadius) / span : 1.0f;
            u->adjustHealth(u->world(), -unitDamageFor(*u) * share, to);
            hitUnits.insert(u->id());
        }
    }
}

void DamageVolume::burnFeatures(int32_t to)
{
    // The query uses the full maximum radius, not the current one, so later passes only compare
    // distances against this list.
    if (!candidatesGathered) {
        candidatesGathered = true;
        planet_->featureTree.queryCapsule(
            ky::Capsule{segmentStart, segmentEnd, burnable.maxRadius},
            [&](SimFeature* f) {
                if (!featureFilter || featureFilter(*f))
                    candidateFeatures.emplace_back(f);
                return true;
            },
            ~0u);
    }
    // Removal takes features out of the tree; the list is the volume's own.
    size_t kept = 0;
    for (size_t i = 0; i < candidateFeatures.size(); ++i) {
        ky::Ref<SimFeature> f = candidateFeatures[i];
        const float d = ky::length(f->position() - segmentStart);
        bool leaves = true;
        // Not reached yet, so it stays listed for a later, wider pass.
        if (d > radius) {
            leaves = false;
        } else if (burnable.removeRadius > 0 && d <= burnable.removeRadius) {
            f->removeFromGame(to, -1);
        } else if (burnable.middleRadius > 0 && d <= burnable.middleRadius) {
            if (BurningEntity* b = f->burningEntity())
                b->finishBurn(to);
        } else if (d <= burnable.maxRadius) {
            // A feature with no burn state or no manager is still struck off, without being lit.
            if (BurningEntity* b = f->burningEntity(); b && b->manager())
                b->manager()->ignite(to, *b, kIgniteAmount);
        } else {
            leaves = false;
        }
        // kept never passes i, so compacting in place overwrites no entry still to be read.
        if (!leaves)
            candidateFeatures[kept++] = std::move(f);
    }
    candidateFeatures.resize(kept);
    // This only stops further burning passes; burnable.maxRadius still counts in update's test for
    // the end of growth.
    if (candidateFeatures.empty())
        burnable.active = false;
}
