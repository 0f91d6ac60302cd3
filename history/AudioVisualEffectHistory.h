// AudioVisualEffectHistory: one effect (entity type 10): spec id, army and
// planet fixed at spawn; over time its position, orientation, effect events
// and the armies that may observe it.
#pragma once

#include <cstdint>
#include <string>

#include "history/EventCurve.h"
#include "history/KindHistory.h"
#include "history/LinearCurve.h"
#include "history/StepCurve.h"
#include "ky/BitVec.h"
#include "ky/Quat.h"
#include "ky/Vec.h"
#include "trelproto/records/SnapshotEnums.h"

struct AudioVisualEffectHistoryStorage;

class AudioVisualEffectHistory final : public KindHistory<AudioVisualEffectHistory> {
public:
    static constexpr uint32_t kType = 10;
    static constexpr const char* kTypeName = "AudioVisualEffect";
    using Storage = AudioVisualEffectHistoryStorage;

    AudioVisualEffectHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, const std::string& specid,
                             uint32_t army, uint32_t planet);
    AudioVisualEffectHistory(HistoryWorld* world, trelproto::Reader& r);
    AudioVisualEffectHistory(HistoryWorld* world, const AudioVisualEffectHistoryStorage& s);

    AudioVisualEffectHistoryStorage storage() const;
    static const auto& fieldTable();

    std::string specid;
    uint32_t army = 0xFFFFFFFF;
    uint32_t planet = 0xFFFFFFFF;
    LinearCurve<ky::Vec3<float>> pos;
    LinearCurve<ky::Quat<float>> orient;
    EventCurve<AudioVisualEffectEvent> events;
    StepCurve<ky::BitVec> observabilityFlags;
};

extern template class KindHistory<AudioVisualEffectHistory>;
