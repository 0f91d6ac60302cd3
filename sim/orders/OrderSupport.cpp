#include "sim/orders/OrderSupport.h"

#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"

uint32_t unitPlanetId(const SimUnit* unit) { return unit->planet() ? unit->planet()->id() : 0xFFFFFFFFu; }

uint32_t observabilityCode(SimEntity*, uint32_t)
{
    // Units reach their recon records through the recon database once they
    // register them; until then nothing is observed.
    return 0;
}

bool isGhostFor(SimEntity* target, SimUnit* observer)
{
    if (!target->asUnit() || !observer->army())
        return false;
    const uint32_t level = observabilityCode(target, observer->army()->index()) & 7u;
    return level >= 1 && level <= 3;
}
