// AttackDestination and AirSupportRequest: what attacking platoons tell
// each other through their planet's strategic manager. A destination is a
// platoon's claim on the spot it heads for, so that others see the spot as
// covered; a request is a platoon's call for air support, which air
// platoons answer (StrategicManager::findAirSupportRequest).
//
// Life: the task that made a record holds it; the manager's lists hold no
// reference and the destructor unlinks, so the lists only ever see live
// records. The platoon pointer is borrowed: the holder clears it when it
// lets go (releaseAirSupport, a released claim), and a record without a
// platoon is never covered by, nor served.
//
// A request held by its maker alone (use count 1) is unserved; an air
// platoon that serves it holds the second reference.
//
// Threads: the owning brain's AI step. No locks.
#pragma once

#include <cstdint>

#include "ai/strategy/NeuralNetInputs.h"
#include "ky/Counted.h"
#include "ky/DListItem.h"
#include "ky/Vec.h"

class IntelPosition;
class Platoon;

class AttackDestination : public ky::Counted, public ky::DListItem<AttackDestination> {
public:
    AttackDestination() = default;
    ~AttackDestination() override { unlink(); }

    Platoon* platoon = nullptr;               // borrowed; null once its holder let go
    IntelPosition* intelPosition = nullptr;   // borrowed: positions live as long as the intel manager
    ky::Vec3<float> target{};
    int32_t layerMask = 0;  // WorldLayer bits the platoon attacks
    uint32_t moveType = 0;  // compared as one byte
};

class AirSupportRequest : public ky::Counted, public ky::DListItem<AirSupportRequest> {
public:
    AirSupportRequest() = default;
    ~AirSupportRequest() override { unlink(); }

    Platoon* platoon = nullptr;  // the requester, borrowed; null once it withdrew
};

// The network search's candidate statistics: a neighbour's statistics blended
// into the position's own, entry by entry in index order (counts and sums
// gain a quarter of the neighbour's, means are re-weighted, extremes kept).
void blendNeighbourStats(NeuralUnitStats& current, const NeuralUnitStats& neighbour);
// Whether a neighbour's statistics count some unit.
bool neighbourHasStats(const NeuralUnitStats& stats);
