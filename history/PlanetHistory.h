// PlanetHistory: one planet of the system (entity type 8): its configuration
// index fixed at spawn; over time its position, orientation, ground heights,
// orbit and planned transfer, celestial state, the armies' thrust, its planet
// weapon, and whether it is dead or about to respawn.
#pragma once

#include <cstdint>
#include <vector>

#include "history/KindHistory.h"
#include "history/LinearCurve.h"
#include "history/StepCurve.h"
#include "ky/Quat.h"
#include "ky/Vec.h"
#include "trelproto/records/OrbitalParameters.h"
#include "trelproto/records/PlanetWeaponInfo.h"

struct PlanetHistoryStorage;

class PlanetHistory final : public KindHistory<PlanetHistory> {
public:
    static constexpr uint32_t kType = 8;
    static constexpr const char* kTypeName = "Planet";
    using Storage = PlanetHistoryStorage;

    PlanetHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, uint32_t configIndex);
    PlanetHistory(HistoryWorld* world, trelproto::Reader& r);
    PlanetHistory(HistoryWorld* world, const PlanetHistoryStorage& s);

    PlanetHistoryStorage storage() const;
    static const auto& fieldTable();

    uint32_t configIndex = 0;
    LinearCurve<ky::Vec3<float>> pos;
    LinearCurve<ky::Quat<float>> orient;
    StepCurve<float> minGroundHeight;
    StepCurve<float> maxGroundHeight;
    StepCurve<OrbitalParameters> orbitalParameters;
    StepCurve<std::vector<OrbitalParameters>> celestialItinerary;  // legs of a planned transfer
    StepCurve<CelestialState> celestialState;
    StepCurve<std::vector<float>> armyThrustPower;
    StepCurve<int32_t> thrustControlArmy;
    StepCurve<PlanetWeaponInfo> weaponInfo;
    StepCurve<int32_t> targetPlanet;  // -1: none
    StepCurve<bool> collisionImminent;
    StepCurve<bool> dead;
    StepCurve<bool> selfGuided;
    LinearCurve<ky::Vec3<float>> velocity;
    StepCurve<bool> respawn;
};

extern template class KindHistory<PlanetHistory>;
