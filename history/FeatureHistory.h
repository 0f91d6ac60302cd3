// FeatureHistory: one feature (entity type 2): spec id, planet, position and
// orientation fixed at spawn; reclaim values, health, visibility and feature
// flags over time.
#pragma once

#include <cstdint>
#include <string>

#include "history/KindHistory.h"
#include "history/LinearCurve.h"
#include "history/StepCurve.h"
#include "ky/BitVec.h"
#include "ky/Quat.h"
#include "ky/Vec.h"

struct FeatureHistoryStorage;

class FeatureHistory final : public KindHistory<FeatureHistory> {
public:
    static constexpr uint32_t kType = 2;
    static constexpr const char* kTypeName = "Feature";
    using Storage = FeatureHistoryStorage;

    FeatureHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, const std::string& specid, uint32_t planet,
                   const ky::Vec3<float>& pos, const ky::Quat<float>& orient);
    FeatureHistory(HistoryWorld* world, trelproto::Reader& r);
    FeatureHistory(HistoryWorld* world, const FeatureHistoryStorage& s);

    FeatureHistoryStorage storage() const;
    static const auto& fieldTable();

    std::string specid;
    uint32_t planet = 0xFFFFFFFF;
    ky::Vec3<float> pos;
    ky::Quat<float> orient;
    LinearCurve<float> currentReclaimValue;
    LinearCurve<float> totalReclaimValue;
    LinearCurve<float> health;
    LinearCurve<float> maxHealth;
    StepCurve<ky::BitVec> observabilityFlags;  // one 4-bit code per observing army
    StepCurve<uint32_t> featureFlags;
};

extern template class KindHistory<FeatureHistory>;
