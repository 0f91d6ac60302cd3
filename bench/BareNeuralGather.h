// The anchor of the attack networks' statistics: a bare loop that reads the
// same fields of the same units as gatherUnitNeuralNetData (life,
// completion, types, health, value, speed, the weapons' damage rates and
// ranges, the two expression sets) into plain sums, without the layout.
#pragma once

#include <span>

#include "ai/PlanetUtilities.h"
#include "history/UnitHistory.h"
#include "nav/AgentSpec.h"
#include "sim/tools/SimBuildArm.h"
#include "sim/tools/SimWeapon.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"

inline float bareNeuralGather(SimWorld& world, std::span<const ky::Ref<SimUnit>> units)
{
    UnitTypeDB& types = world.sharedUnitTypes();
    const int32_t now = world.now();
    const UnitSpecSet& bots = types.evalExpressionCached("(Bot & Mobile) - Fabber - AirDefense - Construction - "
                                                         "Artillery - Heavy - SelfDestruct - Deconstruction - Titan");
    const UnitSpecSet& artillery = types.evalExpressionCached("(((Tank | Bot) & Mobile) & Artillery) - Titan");
    float counts = 0, health = 0, value = 0, speed = 0, dps = 0, range = 0, demand = 0;
    for (const ky::Ref<SimUnit>& u : units) {
        if (u->isDead() || !u->buildable() || !u->buildable()->isCompleteAt(now))
            continue;
        const UnitSpec& spec = *u->spec();
        counts += spec.unit_types.contains(UnitType::Structure) ? 1.0f : 2.0f;
        counts += float(bots.contains(&spec)) + float(artillery.contains(&spec));
        health += u->unitHistory().health.sample(float(now));
        value += spec.build_metal_cost + spec.production.metal;
        if (spec.navigation)
            speed += spec.navigation->move_speed;
        if (const SimBuildArm* arm = u->getBuildArm())
            demand += arm->spec()->construction_demand.metal;
        for (const auto& tool : u->tools())
            if (SimWeapon* w = tool->asWeapon())
                if (const AmmoSpec* ammo = w->ammoSpec()) {
                    dps += weaponDamageRate(*w->spec(), *ammo) * float(w->projectilesPerFire());
                    range += w->spec()->max_range;
                }
    }
    return counts + health + value + speed + dps + range + demand;
}
