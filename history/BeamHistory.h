// BeamHistory: one beam fired by a weapon (entity type 6): spec id, army and
// planet fixed at spawn; over time its ammunition events, its two end points
// and its visibility.
#pragma once

#include <cstdint>
#include <string>

#include "history/EventCurve.h"
#include "history/KindHistory.h"
#include "history/LinearCurve.h"
#include "history/StepCurve.h"
#include "ky/BitVec.h"
#include "ky/Vec.h"
#include "trelproto/records/UnitEvents.h"

struct BeamHistoryStorage;

class BeamHistory final : public KindHistory<BeamHistory> {
public:
    static constexpr uint32_t kType = 6;
    static constexpr const char* kTypeName = "Beam";
    using Storage = BeamHistoryStorage;

    BeamHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, const std::string& specid, uint32_t army,
                uint32_t planet);
    BeamHistory(HistoryWorld* world, trelproto::Reader& r);
    BeamHistory(HistoryWorld* world, const BeamHistoryStorage& s);

    BeamHistoryStorage storage() const;
    static const auto& fieldTable();

    std::string specid;
    uint32_t army = 0xFFFFFFFF;
    uint32_t planet = 0xFFFFFFFF;
    EventCurve<AmmoEvent> events;
    LinearCurve<ky::Vec3<float>> origin;
    LinearCurve<ky::Vec3<float>> termination;
    StepCurve<ky::BitVec> observabilityFlags;
};

extern template class KindHistory<BeamHistory>;
