// UnitHistory: one unit (entity type 3): spec id and army fixed at spawn;
// over time its placement, orbit, health and build progress, stances, queues,
// events, links, teleport state, visibility and the target and aim of the
// tools in its four weapon slots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "history/EventCurve.h"
#include "history/KindHistory.h"
#include "history/LinearCurve.h"
#include "history/StepCurve.h"
#include "ky/BitVec.h"
#include "ky/Quat.h"
#include "ky/Vec.h"
#include "trelproto/records/BuildOrderMessage.h"
#include "trelproto/records/OrbitalParameters.h"
#include "trelproto/records/Stances.h"
#include "trelproto/records/TeleportableParameters.h"
#include "trelproto/records/UnitEvents.h"

struct UnitHistoryStorage;

class UnitHistory final : public KindHistory<UnitHistory> {
public:
    static constexpr uint32_t kType = 3;
    static constexpr const char* kTypeName = "Unit";
    using Storage = UnitHistoryStorage;
    // A tool's slot is its record index; only slots 0 to 3 are recorded.
    static constexpr int kWeaponSlots = 4;
    // Mask bits of slot 0's curves; slot i shifts them left by i. Taken from
    // the field table, which is checked at compile time to keep each group's
    // four slots in a row.
    static const uint64_t kWeaponTargetBit;
    static const uint64_t kWeaponYawBit;
    static const uint64_t kWeaponPitchBit;

    UnitHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, const std::string& specid, uint32_t army);
    UnitHistory(HistoryWorld* world, trelproto::Reader& r);
    UnitHistory(HistoryWorld* world, const UnitHistoryStorage& s);

    UnitHistoryStorage storage() const;
    static const auto& fieldTable();

    std::string specid;
    uint32_t army = 0xFFFFFFFF;
    StepCurve<uint32_t> planet;
    StepCurve<OrbitalParameters> orbitalParameters;
    StepCurve<std::vector<OrbitalParameters>> celestialItinerary;
    StepCurve<uint32_t> attachParent;
    StepCurve<std::string> attachBone;
    LinearCurve<ky::Vec3<float>> pos;
    LinearCurve<ky::Quat<float>> orient;
    LinearCurve<float> currentReclaimValue;
    LinearCurve<float> totalReclaimValue;
    LinearCurve<float> health;
    LinearCurve<float> maxHealth;
    LinearCurve<float> builtFrac;
    StepCurve<MovementStance> movementStance;
    StepCurve<BuildStance> buildStance;
    StepCurve<bool> enable;
    StepCurve<std::vector<uint32_t>> orderQueue;  // order entity ids, front first
    StepCurve<std::vector<BuildOrderMessage>> buildQueue;
    EventCurve<UnitEvent> events;
    StepCurve<uint32_t> buildTarget;  // 0xFFFFFFFF when the target is not an entity
    StepCurve<ky::BitVec> observabilityFlags;  // one 4-bit code per observing army
    StepCurve<uint32_t> weaponTarget[kWeaponSlots];
    StepCurve<WeaponStance> weaponStance;
    LinearCurve<float> weaponYaw[kWeaponSlots];    // radians
    LinearCurve<float> weaponPitch[kWeaponSlots];  // radians
    LinearCurve<float> weaponCurrentAmmo;
    StepCurve<EnergyStance> energyStance;
    StepCurve<uint32_t> linkedEntity;
    StepCurve<TeleportableParameters> teleportableParameters;
    StepCurve<uint32_t> subgroupIndex;
    StepCurve<bool> meshHidden;
};

extern template class KindHistory<UnitHistory>;
