#include "sim/components/DamageablesPhase.h"

#include "sim/components/Damageable.h"
#include "sim/world/SimWorld.h"

bool hasPendingDamage(const SimWorld& world) { return !world.damageables.empty(); }

void runDamageablesPhase(SimWorld& world, int32_t from, int32_t to)
{
    ky::DListItem<Damageable>* head = &world.damageables;
    for (ky::DListItem<Damageable>* it = head->prevItem(); it != head;) {
        // The walk follows one link at a time, and each pass reads lines
        // scattered over its entity, queue, curves and history: the next
        // three elements' lines are asked for ahead, a step further each
        // round, so that they arrive while this one integrates. The links
        // are read before the pass, from the list as it stands; a hook that
        // changes the list only makes a hint useless.
        ky::DListItem<Damageable>* n1 = it->prevItem();
        if (n1 != head) {
            n1->item()->prefetchKeys();
            ky::DListItem<Damageable>* n2 = n1->prevItem();
            if (n2 != head) {
                n2->item()->prefetchIndirect();
                if (ky::DListItem<Damageable>* n3 = n2->prevItem(); n3 != head) {
                    const char* p = reinterpret_cast<const char*>(n3->item());
                    __builtin_prefetch(p);
                    __builtin_prefetch(p + 64);
                    __builtin_prefetch(p + sizeof(Damageable) - 1);
                }
            }
        }
        it = it->item()->applyHealthChanges(from, to);
    }
}
