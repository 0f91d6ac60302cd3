// SimProjectile: the per-tick collision test along the path the body
// travelled, the responses, the detonation and the damage.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "history/ProjectileHistory.h"
#include "ky/AABB.h"
#include "ky/Log.h"
#include "ky/Saturate.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/armies/SimArmy.h"
#include "sim/components/FireManager.h"
#include "sim/entities/SimAudioVisualEffect.h"
#include "sim/features/SimFeature.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/ProjectileMotion.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/projectiles/WeaponDamage.h"
#include "sim/tools/SimTool.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/FeatureSpec.h"
#include "specs/PlanetWeaponSpec.h"
#include "specs/UnitSpec.h"
#include "vorl/geometry/GeometricTests.h"
#include "vorl/geometry/OBB.h"

namespace {

// Start value of best in collide. It stays infinite when no test finds a hit, so the responses can
// use isfinite to tell a hit from a miss.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kFeatureHitRadius = 2.0f;  // the capsule around the path that finds burnable features
constexpr int32_t kImpactEffectLifeMs = 20000;

// The time of a hit at fraction f of the tick: never earlier than from + 1.
int32_t hitTime(int32_t from, int32_t to, float f)
{
    // With from 1000, to 1100 and f 0.25 this gives 1025; the cast drops the fraction of a
    // millisecond.
    const int32_t t = from + int32_t(f * float(to - from));
    // A fraction of 0 would land on from itself, so 1000 becomes 1001 and the hit falls strictly
    // after the start of the tick. If to equals from, the result lies one past to.
    return std::max(t, from + 1);
}

ky::Vec3<float> closestOnSegment(const ky::Vec3<float>& p, const ky::Vec3<float>& a, const ky::Vec3<float>& b)
{
    // Projects p onto the line through a and b, then clamps to the ends. With a at 0, b at 10 and
    // p at 12 along the same axis, u is 120 / 100 = 1.2, clamped to 1, and the result is b.
    const ky::Vec3<float> ab = b - a;
    const float len2 = ky::dot(ab, ab);
    // A segment of no length would divide by zero below. The negated test also sends a NaN length
    // here.
    if (!(len2 > 0))
        return a;
    const float u = std::clamp(ky::dot(p - a, ab) / len2, 0.0f, 1.0f);
    return a + ab * u;
}

ky::AABB segmentBounds(const ky::Vec3<float>& a, const ky::Vec3<float>& b, float pad)
{
    // Minimum and maximum are taken per axis, so the ends may come in either order. With a equal
    // to b the result is a cube of half side pad, which is how splash asks for the surroundings of
    // one point.
    ky::AABB box;
    box.min = {std::min(a.x, b.x) - pad, std::min(a.y, b.y) - pad, std::min(a.z, b.z) - pad};
    box.max = {std::max(a.x, b.x) + pad, std::max(a.y, b.y) + pad, std::max(a.z, b.z) + pad};
    return box;
}

// What a projectile hits of a feature: a box at its position, a quarter of
// its spec box on each side, turned as the feature stands.
ky::OBB featureBox(SimFeature& feature)
{
    ky::OBB box;
    box.center = feature.position();
    // A placement_size of 8 along an axis gives a half extent of 2, so the box is 4 wide there.
    // Without a spec the box shrinks to a single point at the position.
    box.halfExtents = feature.spec() ? feature.spec()->placement_size * 0.25f : ky::Vec3<float>{};
    const ky::Quat<float>& q = feature.orientation();
    box.axes[0] = ky::Quat<float>::rotate(q, ky::Vec3<float>{1, 0, 0});
    box.axes[1] = ky::Quat<float>::rotate(q, ky::Vec3<float>{0, 1, 0});
    box.axes[2] = ky::Quat<float>::rotate(q, ky::Vec3<float>{0, 0, 1});
    return box;
}

// A retire time of -1 means that no end is set. Any other value counts as removed, even one that
// still lies ahead.
bool isRemovedFeature(SimFeature& feature) { return feature.history()->retireTime() != -1; }

}  // namespace

// Works in two halves. The first switch follows the spec's collision check and fills best,
// hitPoint, hitUnit, hitOther or aimReached; the second turns those into an impact or a removal.
// The path is the straight line between the recorded positions at from and to, and best is a
// distance from p0, not a time.
void SimProjectile::collide(int32_t from, int32_t to)
{
    ProjectileHistory& h = projectileHistory();
    const ky::Vec3<float> p0 = h.pos.sample(from);
    const ky::Vec3<float> p1 = h.pos.sample(to);
    const ky::Vec3<float> path = p1 - p0;
    const float L = ky::length(path);
    // A body that did not move gets a zero direction. The ray and mesh tests below need a
    // direction and a length to divide by, so they are skipped when L is 0, while the
    // closest-point tests still work.
    const ky::Vec3<float> dir = L > 0 ? path / L : ky::Vec3<float>{};
    const CollisionGeometry* geometry =
        planet_ && planet_->physics() ? planet_->physics()->collisionGeometry.get() : nullptr;

    // Splash into water: an event only.
    if (geometry && L > 0) {
        // The distance along the path divided by L gives the fraction of the tick, capped at 1 so
        // that rounding cannot push the event beyond the tick. The projectile flies on: the checks
        // below run as if there were no water.
        const SegmentHitResult water = geometry->segmentHitTest({p0, p1}, WL_WaterSurface, false, false);
        if (water.mesh)
            h.events.appendEvent(history(), kEventsMask, hitTime(from, to, std::min(water.distance / L, 1.0f)),
                                 AmmoEvent::Splashed);
    }

    float best = kInf;
    ky::Vec3<float> hitPoint = p1;
    SimUnit* hitUnit = nullptr;
    SimEntity* hitOther = nullptr;
    bool aimReached = false;

    switch (spec_->collision_check) {
    case CollisionCheck::Ground: {
        const ky::Vec3<float> c = closestOnSegment(aimPoint_, p0, p1);
        // Squared distances are compared, so 9 stands for a pass within 3 of the aim point, and
        // the 0.0001 is slack for rounding. Testing the whole path rather than its end catches a
        // fast body that flies past the point within one tick.
        aimReached = ky::lengthSquared(c - aimPoint_) - 0.0001f <= 9.0f;
        break;
    }
    case CollisionCheck::Target: {
        const TargetType kind = target_.data.kind();
        // A spot or invalid target that names no planet leaves nothing to test against, so best
        // stays infinite and the projectile flies on.
        if ((kind == TargetType::Invalid || kind == TargetType::Spot) && target_.planetId == kNoEntity)
            break;
        if (kind == TargetType::Entity && target_.data.entityId() != kNoEntity) {
            SimEntity* e = world()->getEntity(target_.data.entityId());
            SimProjectile* other = e ? e->asProjectile() : nullptr;
            if (!other)
                break;  // only projectiles are chased by this test
            // While the other projectile is live, this branch decides alone: its break leaves the
            // switch whether or not the paths came close, and the spot test below is not reached.
            if (!other->isDetonated() && !other->isShutDown()) {
                const ky::Vec3<float> q0 = other->getPosition(from);
                const ky::Vec3<float> q1 = other->getPosition(to);
                ky::Vec3<float> c1, c2;
                float s = 0, t = 0;
                // Both paths are compared as whole segments, without regard to when each body was
                // where. Two paths that cross at different moments of the same tick therefore
                // still count. The limit of 36 is a squared distance, so within 6 is a hit.
                const float d2 = vorl::closestPointsOfSegments(p0, p1, q0, q1, &c1, &c2, &s, &t);
                if (d2 <= 36.0f) {
                    hitOther = other;
                    hitPoint = c1;
                    best = ky::length(c1 - p0);
                }
                break;
            }
            // The chased projectile has already ended. Its place at the end of the tick becomes a
            // spot target, the change is written to the history, and control goes on to the spot
            // test in the same tick.
            targetLost_ = true;
            makeSpotTarget(other->planet() ? other->planet()->id() : kNoEntity, other->getPosition(to));
            h.target.appendStep(history(), kTargetMask, to, target_);
        }
        if (target_.data.kind() == TargetType::Spot) {
            ky::Vec3<float> c;
            float d2;
            if (targetLost_ && planet_) {
                // For a lost target the goal is the line from the planet's centre through the
                // spot, up to 400 above the radius. The projectile then ends when it passes over
                // or under the spot, not just when it meets it. The tiny addend keeps the division
                // finite for a spot at the centre.
                const ky::Vec3<float> top = target_.position / (ky::length(target_.position) + 1.1754944e-38f) *
                                            (planet_->getRadius() + 400.0f);
                ky::Vec3<float> c2;
                float s = 0, t = 0;
                d2 = vorl::closestPointsOfSegments(p0, p1, ky::Vec3<float>{}, top, &c, &c2, &s, &t);
            } else {
                c = closestOnSegment(target_.position, p0, p1);
                d2 = ky::lengthSquared(c - target_.position);
            }
            // Within 3 of the goal. The point c lies on this projectile's own path, so its
            // distance from p0 can serve as best and be turned into a time.
            if (d2 <= 9.0f) {
                hitPoint = c;
                best = ky::length(c - p0);
            }
        }
        break;
    }
    case CollisionCheck::Enemies: {
        PhysicsWorld* physics = planet_ ? planet_->physics() : nullptr;
        if (physics && L > 0) {
            std::vector<DynamicObj*> candidates;
            // The box only gathers candidates and is not padded; the ray test against each body's
            // oriented box decides.
            physics->queryBox(candidates, segmentBounds(p0, p1, 0.0f));
            for (DynamicObj* body : candidates) {
                SimEntity* owner = static_cast<SimEntity*>(body->owner());
                SimUnit* unit = owner ? owner->asUnit() : nullptr;
                if (!unit || isNonHostileUnit(army_.get(), unit))
                    continue;
                // The masks must agree both ways: each side has to list the other's type. If the
                // projectile accepts the body but the body does not accept the projectile, it is
                // passed through. Without a physics spec no filter applies.
                if (physicsSpec_ && ((body->spec().type & physicsSpec_->collideWithTypes) == 0 ||
                                     (physicsSpec_->type & body->collideWithTypes) == 0))
                    continue;
                float enter = 0;
                if (!vorl::rayIntersectsObb(p0, dir, body->getObb(), &enter))
                    continue;
                // An entry behind the start of the path is counted as a hit at p0, with distance
                // 0.
                enter = std::max(enter, 0.0f);
                if (enter <= L && enter <= best) {
                    // best carries over into the feature walk below, so a feature beyond the
                    // nearest unit cannot replace it.
                    best = enter;
                    hitUnit = unit;
                    hitPoint = p0 + dir * enter;
                }
            }
        }
        if (planet_ && L > 0) {
            // Tree order is insertion order; the nearest entry wins, the
            // earlier of equals, at every thread count.
            planet_->featureTree.queryCapsule(
                ky::Capsule{p0, p1, kFeatureHitRadius},
                [&](SimFeature* f) {
                    // Features without a spec, features that do not burn and features that already
                    // have a retire time do not stop the projectile.
                    if (!f->spec() || !f->spec()->burnable || isRemovedFeature(*f))
                        return true;
                    float enter = 0;
                    if (!vorl::rayIntersectsObb(p0, dir, featureBox(*f), &enter))
                        return true;
                    enter = std::max(enter, 0.0f);
                    if (enter <= L && enter <= best) {
                        best = enter;
                        hitOther = f;
                        // One of the two pointers at most stays set. The Impact response passes
                        // hitUnit on, so a unit found earlier must be forgotten once a feature
                        // takes its place.
                        hitUnit = nullptr;
                        hitPoint = p0 + dir * enter;
                    }
                    return true;
                },
                ~0u);
        }
        // The aim point counts only when nothing was struck and no entity is being followed. A
        // projectile that follows an entity is not ended by merely passing within 2 of its aim
        // point.
        if (!hitUnit && !hitOther && !(target_.data.kind() == TargetType::Entity && target_.data.entityId() != kNoEntity)) {
            const ky::Vec3<float> c = closestOnSegment(aimPoint_, p0, p1);
            aimReached = ky::lengthSquared(c - aimPoint_) - 0.0001f <= 4.0f;
        }
        break;
    }
    default:
        KY_LOG(Error) << "SimProjectile::execute - Unknown collision check: [" << int32_t(spec_->collision_check)
                      << "]";
        return;
    }

    // Turns the distance into a time: with from 1000, to 1100, L 20 and best 5 the fraction is
    // 0.25 and the hit is at 1025. With no hit, or no movement, the fraction is 0 and the result
    // is from + 1.
    const int32_t tHit = hitTime(from, to, L > 0 && std::isfinite(best) ? best / L : 0.0f);
    switch (spec_->collision_response) {
    case CollisionResponse::Impact:
        if (aimReached) {
            // Reaching the aim point ends the projectile at the end of its path and of the tick,
            // not at the nearest point that was measured.
            onImpact(nullptr, p1, from, to);
        } else if (hitUnit || hitOther) {
            // For a feature hitUnit is null, so onImpact gives it no direct damage; what it
            // suffers comes from the splash, the fire or the damage volume at hitPoint.
            onImpact(hitUnit, hitPoint, from, tHit);
        } else if (mDynamicObj && mDynamicObj->heightAboveGround <= 0) {
            // The body is at or below the ground. The end of the path is the fallback; if the mesh
            // test finds the crossing, its point and fraction replace it, so the impact sits on
            // the surface and not beneath it.
            ky::Vec3<float> point = p1;
            float f = 1.0f;
            if (geometry && L > 0) {
                const SegmentHitResult ground = geometry->segmentHitTest({p0, p1}, -1, false, false);
                if (ground.mesh) {
                    point = ground.point;
                    f = std::clamp(ground.distance / L, 0.0f, 1.0f);
                }
            }
            onImpact(nullptr, point, from, hitTime(from, to, f));
        }
        break;
    case CollisionResponse::Destroy:
        // A finite best without hitOther means that a spot was reached or a unit was touched. Then
        // this projectile alone is removed.
        if (hitOther || std::isfinite(best)) {
            h.events.appendEvent(history(), kEventsMask, tHit, AmmoEvent::Died);
            // Cuts the recorded path short so that it ends in hitPoint at tHit instead of running
            // on to the end of the tick.
            h.pos.reshape(history(), kPosMask, from, tHit, hitPoint);
            removeFromGame(tHit, -1);
            if (SimProjectile* other = hitOther ? hitOther->asProjectile() : nullptr) {
                ProjectileHistory& oh = other->projectileHistory();
                oh.events.appendEvent(other->history(), kEventsMask, tHit, AmmoEvent::Collided);
                const ky::Vec3<float> q0 = other->getPosition(from);
                const ky::Vec3<float> q1 = other->getPosition(to);
                // The closest points are worked out again because the first test kept only the
                // point on this path. The other projectile's track has to end at c2, its own
                // nearest point, and both share the time tHit.
                ky::Vec3<float> c1, c2;
                float s = 0, t = 0;
                vorl::closestPointsOfSegments(p0, p1, q0, q1, &c1, &c2, &s, &t);
                oh.pos.reshape(other->history(), kPosMask, from, tHit, c2);
                other->removeFromGame(tHit, -1);
            } else if (hitOther) {
                if (Damageable* d = hitOther->damageable()) {
                    // The army is credited before the entity is removed, while its damage record
                    // is still being updated.
                    if (army_) {
                        d->lastDamageArmy = int32_t(army_->index());
                        d->lastDamageTime = tHit;
                    }
                    d->adjustHealth(world(), -0.0f, tHit);
                }
                hitOther->removeFromGame(tHit, -1);
            }
        }
        break;
    default:
        KY_LOG(Error) << "SimProjectile::execute - Unknown collision response: ["
                      << int32_t(spec_->collision_response) << "]";
        break;
    }
}

// Carries out the whole detonation at time t. Damage, effects and spawning come first, as they
// read the planet, the army and the body; closing the history and shutting down come last. The
// argument from is the start of the tick, used for the damage calls, the spawn and the recorded
// path.
void SimProjectile::onImpact(SimEntity* hit, const ky::Vec3<float>& point, int32_t from, int32_t t)
{
    // A projectile detonates once. A stage with die_here can call this from plan, and a later
    // collision must not repeat the damage and the spawn.
    if (detonated_ || shutDown_)
        return;
    if (hit) {
        applyDamage(hit, spec_->damage, from, t);
    } else if (planet_) {
        leaveDecal(world(), planet_.get(), army_.get(), spec_->impact_decals, point, ky::Quat<float>{});
    }
    if (motion_)
        motion_->onImpact(t);

    if (spec_->damage_volume) {
        // A damage volume replaces both the splash and the fire below. It runs from the point to
        // itself, or up to orbitalTop when the splash reaches into orbit. The unit struck directly
        // is handed to the filter by its id.
        if (planet_) {
            const ky::Vec3<float> end = spec_->splash_damage_orbital ? orbitalTop(point) : point;
            makeAmmoDamageVolume(planet_.get(), army_ ? int32_t(army_->index()) : -1, *spec_, point, end,
                                 splashUnitFilter(army_.get(), *spec_, hit ? hit->id() : kNoEntity),
                                 isDamageableFeature);
        }
    } else {
        // The entity hit is passed along so that splash can leave it out; it has already taken the
        // direct damage above.
        if (spec_->splash_radius > 0)
            splash(hit, point, from, t);
        if (FireManager* fires = planet_ ? planet_->fireManager() : nullptr)
            fires->ignite(t, point, spec_->burn_radius, spec_->burn_damage, 1.0f);
    }
    // Times ahead saturate: a hit in the last moments of sim time must not
    // note changes in the past.
    if (!spec_->sim_impact_effect.empty())
        SimAudioVisualEffect::create(world(), spec_->sim_impact_effect, t, ky::addMsSaturated(t, kImpactEffectLifeMs),
                                     planet_.get(), army_.get(), point, surfaceOrientation(point));
    if (isNuclear())
        for (const ky::Ref<SimArmy>& a : world()->armies)
            a->addProjectileImpact(this, planet_.get(), point);
    if (!spec_->spawn_unit_on_death.empty()) {
        if (!mDynamicObj) {
            // The spawn takes the body's velocity, orientation and layer: without one nothing is spawned.
        } else if (planet_ && army_) {
            // The spawn runs later from the update queue, after this function has shut the
            // projectile down, so everything it needs from the body is copied now.
            pendingSpawn_ = PendingSpawn{point,
                                         spec_->spawn_unit_on_death_with_velocity,
                                         from,
                                         mDynamicObj->velocity,
                                         mDynamicObj->orient,
                                         mDynamicObj->worldLayer};
            postPendingSpawn();
        }
    }

    // The delay counts from the start of the tick, not from the hit time t.
    if (spec_->planet_impact_spec && planet_)
        planet_->queueImpact(ImpactData{ImpactData::kHappened, nullptr, point,
                                        addSecondsSaturated(from, spec_->planet_impact_spec->delay_time)});

    ProjectileHistory& h = projectileHistory();
    // The projectile stays in the history for 100 ms after the hit: one at 5000 retires at 5100.
    // Near the end of sim time the sum saturates, and gone may then equal t.
    const int32_t gone = ky::addMsSaturated(t, 100);
    h.events.appendEvent(history(), kEventsMask, t, AmmoEvent::Died);
    history()->setRetireTime(gone);
    h.pos.reshape(history(), kPosMask, from, t, point);
    // Lets the track coast through those 100 ms; the factor 0.1 is the same span in seconds, so a
    // velocity of 30 adds 3. When gone has saturated down to t there is no span to fill, and no
    // segment is added.
    if (spec_->spawn_unit_on_death_with_velocity && mDynamicObj && gone > t)
        h.pos.appendSegment(history(), kPosMask, t, point, gone, point + mDynamicObj->velocity * 0.1f);
    history()->markChanged();
    // A mutation noted from the end of time to the end of time would cover nothing, so it is left
    // out.
    if (gone < kHistoryEndOfTime)
        history()->noteMutation(gone, kHistoryEndOfTime, kRetireTimeMask);
    shutdown(t);
    detonated_ = true;
}

void SimProjectile::postPendingSpawn()
{
    // The task holds the projectile (and so its planet and army) by counted
    // reference: it may run after the projectile retired.
    ky::Ref<SimProjectile> self(this);
    world()->updateQueue->enqueue([self] { self->runPendingSpawn(); });
}

void SimProjectile::runPendingSpawn()
{
    // The first run takes the stored spawn, so a task that runs after it finds nothing and no
    // second unit appears.
    if (!pendingSpawn_)
        return;
    // Copied before the reset, which destroys the stored value.
    const PendingSpawn s = *pendingSpawn_;
    pendingSpawn_.reset();
    spawnUnitOnDeath(s.point, s.withVelocity, s.from, s.velocity, s.orientation, s.layer);
}

void SimProjectile::spawnUnitOnDeath(const ky::Vec3<float>& point, bool withVelocity, int32_t from,
                                     const ky::Vec3<float>& velocity, const ky::Quat<float>& orientation, int32_t layer)
{
    SimWorld* w = world();
    if (!w || !planet_ || !army_ || !w->services || !w->services->specLib)
        return;  // the sim went away before the task ran
    const int32_t now = w->now();
    ky::Vec3<float> position = point;
    // By default the unit stands upright: its local z axis is turned to point away from the
    // planet's centre.
    ky::Quat<float> q = ky::Quat<float>::fromTo({0, 0, 1}, point / (ky::length(point) + 1.1754944e-38f));
    if (withVelocity) {
        // Makes up for the time since the tick of the impact began. Times are in milliseconds,
        // hence the 0.001: a velocity of 20 and a gap of 250 ms move the unit by 5. It also keeps
        // the projectile's orientation instead of standing upright.
        position += velocity * (float(now - from) * 0.001f);
        q = orientation;
    }
    const UnitSpec* unitSpec = loadUnitSpec(*w->services->specLib, spec_->spawn_unit_on_death, "SimProjectile::onImpact");
    if (!unitSpec)
        return;  // the spec library logged why
    ky::Ref<SimUnit> unit = SimUnit::create(w, army_.get(), unitSpec, now, planet_.get(), position, q, layer, true);
    if (withVelocity && unit && unit->dynamicObj()) {
        unit->dynamicObj()->velocity = velocity;
        unit->dynamicObj()->prevVelocity = velocity;
        unit->dynamicObj()->hasVelocity = true;
    }
}

void SimProjectile::splash(SimEntity* hit, const ky::Vec3<float>& point, int32_t from, int32_t t)
{
    PhysicsWorld* physics = planet_ ? planet_->physics() : nullptr;
    if (!physics)
        return;
    // Two radii govern the splash: R bounds its reach, and F is the inner part where features are
    // hit and which splashFactor takes into account for units.
    const float R = spec_->splash_radius;
    const float F = spec_->full_damage_splash_radius;
    const ky::Vec3<float> top = orbitalTop(point);
    std::vector<DynamicObj*> candidates;
    // An orbital splash covers a column from the point to 400 above the planet's radius, widened
    // by R, where the usual one covers the surroundings of the point.
    if (spec_->splash_damage_orbital)
        physics->queryBox(candidates, segmentBounds(point, top, R));
    else
        physics->queryBox(candidates, segmentBounds(point, point, R));
    // Id order, so that the damage queue is the same at every thread count.
    std::sort(candidates.begin(), candidates.end(),
              [](const DynamicObj* a, const DynamicObj* b) { return a->id < b->id; });
    for (DynamicObj* body : candidates) {
        SimEntity* owner = static_cast<SimEntity*>(body->owner());
        SimUnit* unit = owner ? owner->asUnit() : nullptr;
        // Leaves out bodies that are no unit, units on another planet, and the unit struck
        // directly, which would otherwise be damaged twice.
        if (!unit || unit->planet() != planet_.get() || (hit && unit->id() == hit->id()))
            continue;
        if (!spec_->splash_damages_allies && isFriendlyUnit(army_.get(), unit))
            continue;
        const ky::OBB box = body->getObb();
        // In the orbital case the distance is measured from the height on the column nearest to
        // the unit, so a unit high above the impact is judged by how far it is to the side.
        const ky::Vec3<float> ref = spec_->splash_damage_orbital ? closestOnSegment(box.center, point, top) : point;
        const float d = distanceToBox(ref, box);
        // The query used an axis-aligned box whose corners lie farther out than R, so candidates
        // from there have to be dropped. Distance is taken to the unit's box, so a large unit is
        // hit as soon as its edge is in reach.
        if (d > R)
            continue;
        applyDamage(unit, splashFactor(d, F, R) * spec_->splash_damage, from, t);
    }

    // Features take the full splash inside the full-damage radius only.
    std::vector<SimFeature*> features;
    const auto gather = [&](SimFeature* f) {
        if (f->spec() && f->spec()->damageable)
            features.push_back(f);
        return true;
    };
    if (spec_->splash_damage_orbital)
        planet_->featureTree.queryCapsule(ky::Capsule{point, top, R}, gather, ~0u);
    else
        planet_->featureTree.querySphere(ky::Sphere{point, R}, gather, ~0u);
    // Damage is applied after the walk: a feature may leave the tree when it is hit.
    for (SimFeature* f : features) {
        const ky::Vec3<float> ref = spec_->splash_damage_orbital ? closestOnSegment(f->position(), point, top) : point;
        if (distanceToBox(ref, featureBox(*f)) <= F)
            applyDamage(f, spec_->splash_damage, from, t);
    }
}

ky::Vec3<float> SimProjectile::orbitalTop(const ky::Vec3<float>& point) const
{
    // A point at (0, 0, 500) on a planet of radius 500 gives (0, 0, 900). A point at the centre
    // has no direction and gives the zero vector.
    const float radius = planet_ ? planet_->getRadius() : 0.0f;
    return point / (ky::length(point) + 1.1754944e-38f) * (radius + 400.0f);
}

void SimProjectile::applyDamage(SimEntity* entity, float amount, int32_t from, int32_t time)
{
    // Direct and splash damage both pass through here. The log reports the amount that
    // applyWeaponDamage returned, which need not be the amount asked for.
    const float applied = applyWeaponDamage(world(), army_.get(), *spec_, entity, amount, from, time, true);
    if (world()->EnableWeaponDamageLogging) {
        if (SimUnit* unit = entity ? entity->asUnit() : nullptr)
            KY_LOG(Info) << "Projectile: " << spec_->id << " hits " << (unit->spec() ? unit->spec()->id : "")
                         << " directly for " << applied << " damage";
        else if (SimFeature* feature = entity ? entity->asFeature() : nullptr)
            KY_LOG(Info) << "Projectile: " << spec_->id << " hits " << feature->specPath() << " directly for "
                         << applied << " damage";
    }
}
