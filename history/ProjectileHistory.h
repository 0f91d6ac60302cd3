// ProjectileHistory: one projectile (entity type 4): spec id and firing army
// fixed at spawn; over time the unit's seven placement curves, ammunition
// events, visibility, build progress, mesh visibility, target and flight stage.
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
#include "trelproto/records/OrbitalParameters.h"
#include "trelproto/records/TargetMessage.h"
#include "trelproto/records/UnitEvents.h"

struct ProjectileHistoryStorage;

class ProjectileHistory final : public KindHistory<ProjectileHistory> {
public:
    static constexpr uint32_t kType = 4;
    static constexpr const char* kTypeName = "Projectile";
    using Storage = ProjectileHistoryStorage;

    ProjectileHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, const std::string& specid, uint32_t army);
    ProjectileHistory(HistoryWorld* world, trelproto::Reader& r);
    ProjectileHistory(HistoryWorld* world, const ProjectileHistoryStorage& s);

    ProjectileHistoryStorage storage() const;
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
    EventCurve<AmmoEvent> events;
    StepCurve<ky::BitVec> observabilityFlags;
    LinearCurve<float> builtFrac;
    StepCurve<bool> meshHidden;
    StepCurve<TargetMessage> target;
    StepCurve<ProjectileStage> stage;  // the simulation starts it at -1
};

extern template class KindHistory<ProjectileHistory>;
