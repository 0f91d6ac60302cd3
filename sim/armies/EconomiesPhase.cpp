/*
 * Derives from the armies' current diplomacy, anew on each run, which economies pass excess to
 * which, then hands that map and the world's economy list to one joint settlement.
 */
#include "sim/armies/EconomiesPhase.h"

#include "sim/armies/SimArmy.h"
#include "sim/world/ArmyRelations.h"
#include "sim/world/SimWorld.h"

ArmyEconomy::SharingMap buildSharingMap(const SimWorld& world)
{
    std::vector<ArmyRelations> relations;
    relations.reserve(world.armies.size());
    for (const ky::Ref<SimArmy>& a : world.armies)
        relations.push_back({int32_t(a->index()), &a->diplomacy});
    std::vector<std::vector<int32_t>> lists = buildSharingLists(relations);
    ArmyEconomy::SharingMap map;
    for (size_t i = 0; i < lists.size(); ++i) {
        // Indexing creates the entry, so an army that shares with nobody still maps to an empty
        // list.
        std::vector<ArmyEconomy*>& out = map[&world.armies[i]->economy()];
        for (int32_t j : lists[i])
            out.push_back(&world.armies[size_t(j)]->economy());
    }
    return map;
}

void runEconomiesPhase(SimWorld& world, int32_t from, int32_t to)
{
    ArmyEconomy::updateEconomies(from, to, world.economies, buildSharingMap(world));
}
