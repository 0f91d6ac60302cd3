// The tick's recon phase: the armies' vision sharing from their diplomacy,
// then the world's ReconDatabase evaluates every record.
#pragma once

#include <cstdint>

#include "sim/units/ReconDatabase.h"

class SimWorld;

// Per army, in army list order, the other army indices it is Allied or
// AlliedEco toward (from the alliance matrix).
ReconVisionSharing buildReconVisionSharing(const SimWorld& world);
void runReconPhase(SimWorld& world, int32_t from, int32_t to);
