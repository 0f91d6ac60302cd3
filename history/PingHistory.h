// PingHistory: a map ping (entity type 11): spec id, army, planet, position and
// the armies that may see it, all fixed at spawn; no curves.
#pragma once

#include <cstdint>
#include <string>

#include "history/KindHistory.h"
#include "ky/BitVec.h"
#include "ky/Vec.h"

struct PingHistoryStorage;

class PingHistory final : public KindHistory<PingHistory> {
public:
    static constexpr uint32_t kType = 11;
    static constexpr const char* kTypeName = "Ping";
    using Storage = PingHistoryStorage;

    PingHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, const std::string& specid, uint32_t army,
                uint32_t planet, const ky::Vec3<float>& pos, const ky::BitVec& observabilityFlags);
    PingHistory(HistoryWorld* world, trelproto::Reader& r);
    PingHistory(HistoryWorld* world, const PingHistoryStorage& s);

    PingHistoryStorage storage() const;
    static const auto& fieldTable();

    std::string specid;
    uint32_t army = 0xFFFFFFFF;
    uint32_t planet = 0xFFFFFFFF;
    ky::Vec3<float> pos;
    ky::BitVec observabilityFlags;
};

extern template class KindHistory<PingHistory>;
