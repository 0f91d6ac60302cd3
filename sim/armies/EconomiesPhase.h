// The tick's "economies" phase: the sharing map from the armies' diplomacy,
// then every economy settled together.
#pragma once

#include <cstdint>

#include "sim/armies/ArmyEconomy.h"

class SimWorld;

// For each army in list order, the economies of the other armies it is
// AlliedEco toward, in army order. One-sided: A sharing with B says nothing
// of B; plain Allied shares nothing.
ArmyEconomy::SharingMap buildSharingMap(const SimWorld& world);
void runEconomiesPhase(SimWorld& world, int32_t from, int32_t to);
