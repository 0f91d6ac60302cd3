#include "sim/projectiles/WeaponDamage.h"

#include <algorithm>
#include <cmath>

#include "ky/Log.h"
#include "sim/armies/SimArmy.h"
#include "sim/components/Damageable.h"
#include "sim/units/SimUnit.h"
#include "sim/world/Reclaimable.h"
#include "sim/world/SimEntity.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/UnitSpec.h"

bool isFriendlyUnit(const SimArmy* owner, SimUnit* unit)
{
    if (!owner || !unit || unit->isRetired() || !unit->army())
        return false;
    return owner == unit->army() || owner->isAlliedWith(unit->army()->index());
}

bool isNonHostileUnit(const SimArmy* owner, SimUnit* unit)
{
    if (!owner || !unit || unit->isRetired() || !unit->army())
        return false;
    return owner == unit->army() || !owner->isHostileTo(unit->army()->index());
}

float applyWeaponDamage(SimWorld* world, SimArmy* owner, const AmmoSpec& spec, SimEntity* entity, float amount,
                        int32_t from, int32_t time, bool armor)
{
    if (!entity)
        return 0;
    SimUnit* unit = entity->asUnit();
    if (armor && unit && unit->spec()) {
        auto it = spec.armor_damage_map.find(unit->spec()->armor_type);
        if (it != spec.armor_damage_map.end())
            amount *= it->second;
    }
    const int32_t armyIndex = owner ? int32_t(owner->index()) : -1;
    Damageable* damageable = entity->damageable();
    if (spec.damage_target == DamageTarget::Metal) {
        if (Reclaimable* r = entity->reclaimable()) {
            const float total = r->total.curve ? r->total.curve->sample(float(from)) : 0.0f;
            const float m = r->reclaim(amount, from);
            if (m > 0) {
                if (owner)
                    owner->economy().addToStorage(ResourcesMessage{0, m});
                if (damageable && total > 0) {
                    const float maxHealth = damageable->maxHealth.curve->sample(float(from));
                    if (armyIndex != -1) {
                        damageable->lastDamageArmy = armyIndex;
                        damageable->lastDamageTime = time;
                    }
                    damageable->adjustHealth(world, -(maxHealth * (damageable->wreckageHealthFrac + 1)) * m / total,
                                             time);
                }
            }
        }
    } else if (damageable) {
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
    if (full >= radius)
        return 1.0f;
    const float w = radius - full;
    return std::clamp((w - (d - full)) / w, 0.0f, 1.0f);
}
