#include "sim/orders/OrderSupport.h"

#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/ReconRecord.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"

uint32_t unitPlanetId(const SimUnit* unit) { return unit->planet() ? unit->planet()->id() : 0xFFFFFFFFu; }

uint32_t observabilityCode(SimEntity* entity, uint32_t armyIndex)
{
    // Units and projectiles carry their records; features are looked up in
    // the recon database once it finds records by entity.
    const ReconRecord* record = nullptr;
    if (SimUnit* u = entity->asUnit())
        record = u->reconRecord();
    else if (SimProjectile* p = entity->asProjectile())
        record = p->recon();
    return record ? record->flags().get(int32_t(armyIndex)) : 0;
}

bool isGhostFor(SimEntity* target, SimUnit* observer)
{
    if (!target->asUnit() || !observer->army())
        return false;
    const uint32_t level = observabilityCode(target, observer->army()->index()) & 7u;
    return level >= 1 && level <= 3;
}
