#include "sim/components/DamageablesPhase.h"

#include "sim/components/Damageable.h"
#include "sim/world/SimWorld.h"

bool hasPendingDamage(const SimWorld& world) { return !world.damageables.empty(); }

void runDamageablesPhase(SimWorld& world, int32_t from, int32_t to)
{
    ky::DListItem<Damageable>* head = &world.damageables;
    for (ky::DListItem<Damageable>* it = head->prevItem(); it != head;)
        it = it->item()->applyHealthChanges(from, to);
}
