/*
 * Turns an ammunition's spec values into effects on entities and on the planet. Direct hits go
 * through applyWeaponDamage at once, while splash is either scaled by callers with distanceToBox
 * and splashFactor or handed to a DamageVolume that carries the spec's numbers and the filters
 * built here. The functions keep no state of their own; what changes is the entity, the owner's
 * economy, the new volume or decal, and the world's random generator.
 */
#include "sim/projectiles/WeaponDamage.h"

#include <algorithm>
#include <cmath>

#include "ky/Log.h"
#include "sim/armies/SimArmy.h"
#include "sim/components/Damageable.h"
#include "sim/entities/SimDynamicDecal.h"
#include "sim/features/SimFeature.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/Reclaimable.h"
#include "sim/world/SimEntity.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/DamageVolumeSpec.h"
#include "specs/FeatureSpec.h"
#include "specs/UnitSpec.h"

bool isFriendlyUnit(const SimArmy* owner, SimUnit* unit)
{
    // With no owner nobody counts as friendly, so a splash filter built without one spares no unit
    // as an ally.
    if (!owner || !unit || unit->isRetired() || !unit->army())
        return false;
    return owner == unit->army() || owner->isAlliedWith(unit->army()->index());
}

bool isNonHostileUnit(const SimArmy* owner, SimUnit* unit)
{
    if (!owner || !unit || unit->isRetired() || !unit->army())
        return false;
    // Wider than isFriendlyUnit: an army that is neither allied nor hostile passes here and fails
    // there.
    return owner == unit->army() || !owner->isHostileTo(unit->army()->index());
}

float applyWeaponDamage(SimWorld* world, SimArmy* owner, const AmmoSpec& spec, SimEntity* entity, float amount,
                        int32_t from, int32_t time, bool armor)
{
    if (!entity)
        return 0;
    SimUnit* unit = entity->asUnit();
    if (armor && unit && unit->spec()) {
        // An armour type missing from the map leaves the amount as it is. The scaling comes before
        // the branch on the damage target, so it also changes how much metal is taken: 100 at a
        // multiplier of 0.5 reclaims 50.
        auto it = spec.armor_damage_map.find(unit->spec()->armor_type);
        if (it != spec.armor_damage_map.end())
            amount *= it->second;
    }
    const int32_t armyIndex = owner ? int32_t(owner->index()) : -1;
    Damageable* damageable = entity->damageable();
    if (spec.damage_target == DamageTarget::Metal) {
        if (Reclaimable* r = entity->reclaimable()) {
            // Sampled before the reclaim below, as the base for the share of health lost. Without
            // a curve it is 0, and then the metal is still credited but health stays untouched.
            const float total = r->total.curve ? r->total.curve->sample(from) : 0.0f;
            const float m = r->reclaim(amount, from);
            if (m > 0) {
                if (owner)
                    owner->economy().addToStorage(ResourcesMessage{0, m});
                if (damageable && total > 0) {
                    const float maxHealth = damageable->maxHealth.curve->sample(from);
                    // Damage without an owner leaves the credit of an earlier attacker in place.
                    if (armyIndex != -1) {
                        damageable->lastDamageArmy = armyIndex;
                        damageable->lastDamageTime = time;
                    }
                    // Health falls in step with the metal taken, over the full span from maximum
                    // health down through the wreckage part. With maximum health 200, a wreckage
                    // fraction of 0.5, total metal 100 and 25 taken, the change is -(200 * 1.5) *
                    // 25 / 100 = -75.
                    damageable->adjustHealth(world, -(maxHealth * (damageable->wreckageHealthFrac + 1)) * m / total,
                                             time);
                }
            }
        }
    } else if (damageable) {
        // Reached only for damage that is not Metal: a Metal shot at something that cannot be
        // reclaimed does nothing.
        if (armyIndex != -1) {
            damageable->lastDamageArmy = armyIndex;
            damageable->lastDamageTime = time;
        }
        damageable->adjustHealth(world, -amount, time);
    }
    return amount;
}

float distanceToBox(const ky::Vec3<float>& point, const ky::OBB& box)
{
    ky::Vec3<float> p;
    vorl::closestPointOnObb(p, point, box);
    return ky::length(p - point);
}

float splashFactor(float d, float full, float radius)
{
    // Also keeps the division below from a zero width. In this case the distance is ignored, so
    // the caller must have decided that the entity is in range.
    if (full >= radius)
        return 1.0f;
    const float w = radius - full;
    // With full 2 and radius 10 the width is 8: distance 6 gives (8 - 4) / 8 = 0.5, distance 1
    // gives 9 / 8, clamped to 1, and distance 12 gives a negative value, clamped to 0.
    return std::clamp((w - (d - full)) / w, 0.0f, 1.0f);
}

ky::Ref<DamageVolume> makeAmmoDamageVolume(SimPlanet* planet, int32_t creditArmy, const AmmoSpec& spec,
                                           const ky::Vec3<float>& start, const ky::Vec3<float>& end,
                                           DamageVolume::UnitFilter unitFilter,
                                           DamageVolume::FeatureFilter featureFilter)
{
    // Callers must expect null, which means that no volume was made.
    if (!planet || !spec.damage_volume)
        return nullptr;
    const DamageVolumeSpec& v = *spec.damage_volume;
    ky::Ref<DamageVolume> volume(new DamageVolume(planet, creditArmy));
    volume->segmentStart = start;
    volume->segmentEnd = end;
    volume->radius = v.initial_radius;
    // A negative growth speed becomes 0, while the acceleration is passed on unchanged.
    volume->radiusVelocity = std::max(v.radius_velocity, 0.0f);
    volume->radiusAccel = v.radius_accel;
    if (v.delay > 0) {
        volume->delayRemaining = v.delay;
        volume->delayDamage = v.delay_damage;
    }
    std::unordered_map<int32_t, float> armor;
    for (const auto& [type, multiplier] : spec.armor_damage_map)
        armor[int32_t(type)] = multiplier;
    volume->setArmorDamageMap(armor);
    if (spec.damage > 0)
        volume->setUnitDamage(spec.damage, v.unit_remove_radius, spec.full_damage_splash_radius, spec.splash_radius,
                              std::move(unitFilter));
    // Burning shares the full-damage radius with the unit channel but has its own outer radius.
    if (spec.burn_damage > 0)
        volume->setBurnableDamage(spec.burn_damage, v.burnable_remove_radius, spec.full_damage_splash_radius,
                                  spec.burn_radius, std::move(featureFilter));
    return volume;
}

DamageVolume::UnitFilter splashUnitFilter(SimArmy* owner, const AmmoSpec& spec, uint32_t exceptId)
{
    const bool allies = spec.splash_damages_allies;
    // The flag is copied and the spec is not captured, so the filter does not depend on the spec's
    // lifetime.
    return [army = ky::Ref<SimArmy>(owner), allies, exceptId](SimUnit& unit) {
        if (unit.id() == exceptId)
            return false;
        return allies || !isFriendlyUnit(army.get(), &unit);
    };
}

bool isBurnableFeature(SimFeature& feature) { return feature.spec() && feature.spec()->burnable; }

bool isDamageableFeature(SimFeature& feature) { return feature.spec() && feature.spec()->damageable; }

void leaveDecal(SimWorld* world, SimPlanet* planet, SimArmy* army, const std::vector<std::string>& decals,
                const ky::Vec3<float>& position, const ky::Quat<float>& orientation)
{
    if (!world || !planet || decals.empty())
        return;
    // The check above also rules out a modulo by zero. A draw of 7 among 3 decals picks index 1.
    const uint32_t pick = world->random.next() % uint32_t(decals.size());
    SimDynamicDecal::create(world, planet, army, decals[pick], position, orientation);
}

ky::Quat<float> surfaceOrientation(const ky::Vec3<float>& point)
{
    // The tiny addend makes a point at the centre divide to a zero vector instead of 0 / 0; at
    // ordinary lengths it is lost in rounding.
    return ky::Quat<float>::fromTo({0, 0, 1}, point / (ky::length(point) + 1.1754944e-38f));
}
