// BlipHistory: a radar blip (entity type 13): the army it shows and the army
// that observes it, fixed at spawn; over time its planet and position.
#pragma once

#include <cstdint>

#include "history/KindHistory.h"
#include "history/LinearCurve.h"
#include "history/StepCurve.h"
#include "ky/Vec.h"

struct BlipHistoryStorage;

class BlipHistory final : public KindHistory<BlipHistory> {
public:
    static constexpr uint32_t kType = 13;
    static constexpr const char* kTypeName = "Blip";
    using Storage = BlipHistoryStorage;

    BlipHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, uint32_t observableArmyId,
                uint32_t observerArmyId);
    BlipHistory(HistoryWorld* world, trelproto::Reader& r);
    BlipHistory(HistoryWorld* world, const BlipHistoryStorage& s);

    BlipHistoryStorage storage() const;
    static const auto& fieldTable();

    uint32_t observableArmyId = 0xFFFFFFFF;
    uint32_t observerArmyId = 0xFFFFFFFF;
    StepCurve<int32_t> planet;
    LinearCurve<ky::Vec3<float>> pos;
};

extern template class KindHistory<BlipHistory>;
