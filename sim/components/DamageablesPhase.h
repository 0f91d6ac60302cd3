// The tick's "damageables" phase: every Damageable with queued health changes
// integrates them for the tick, oldest link first.
#pragma once

#include <cstdint>

class SimWorld;

// Whether any component has queued work; the phase (and its profiler scope)
// runs only then.
bool hasPendingDamage(const SimWorld& world);
// Walks the world's damageable list from the oldest link to the newest.
// Components linked during the pass go to the front and are reached in the
// same pass.
void runDamageablesPhase(SimWorld& world, int32_t from, int32_t to);
