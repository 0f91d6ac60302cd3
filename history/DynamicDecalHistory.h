// DynamicDecalHistory: one mark placed on a planet during the game (entity
// type 7): spec id, planet, position, orientation and army fixed at spawn;
// only its visibility changes.
#pragma once

#include <cstdint>
#include <string>

#include "history/KindHistory.h"
#include "history/StepCurve.h"
#include "ky/BitVec.h"
#include "ky/Quat.h"
#include "ky/Vec.h"

struct DynamicDecalHistoryStorage;

class DynamicDecalHistory final : public KindHistory<DynamicDecalHistory> {
public:
    static constexpr uint32_t kType = 7;
    static constexpr const char* kTypeName = "DynamicDecal";
    using Storage = DynamicDecalHistoryStorage;

    DynamicDecalHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, const std::string& specid,
                        uint32_t planet, const ky::Vec3<float>& position, const ky::Quat<float>& orient, uint32_t army);
    DynamicDecalHistory(HistoryWorld* world, trelproto::Reader& r);
    DynamicDecalHistory(HistoryWorld* world, const DynamicDecalHistoryStorage& s);

    DynamicDecalHistoryStorage storage() const;
    static const auto& fieldTable();

    std::string specid;
    uint32_t planet = 0xFFFFFFFF;
    ky::Vec3<float> position;
    ky::Quat<float> orient;
    uint32_t army = 0xFFFFFFFF;  // 0xFFFFFFFF: the decal has no army
    StepCurve<ky::BitVec> observabilityFlags;
};

extern template class KindHistory<DynamicDecalHistory>;
