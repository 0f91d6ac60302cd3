// DynamicBrushHistory: a terrain brush the simulation applies to a planet at
// a given time (entity type 9). Everything is fixed at spawn; only the retire
// time changes, so it has no curves.
#pragma once

#include <cstdint>
#include <string>

#include "history/KindHistory.h"
#include "ky/Mat4.h"
#include "trelproto/records/PlanetEnums.h"

struct DynamicBrushHistoryStorage;

class DynamicBrushHistory final : public KindHistory<DynamicBrushHistory> {
public:
    static constexpr uint32_t kType = 9;
    static constexpr const char* kTypeName = "DynamicBrush";
    using Storage = DynamicBrushHistoryStorage;

    DynamicBrushHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, uint32_t activationTime,
                        uint32_t planet, const std::string& specid, trelproto::BrushProjection projection, trelproto::BrushOp operation,
                        const ky::Mat4& transform, float voxelInvalidateRadius);
    DynamicBrushHistory(HistoryWorld* world, trelproto::Reader& r);
    DynamicBrushHistory(HistoryWorld* world, const DynamicBrushHistoryStorage& s);

    DynamicBrushHistoryStorage storage() const;
    static const auto& fieldTable();

    uint32_t activationTime = 0;  // sim milliseconds
    uint32_t planet = 0xFFFFFFFF;
    std::string specid;           // brush spec path
    trelproto::BrushProjection projection = trelproto::BrushProjection::None;
    trelproto::BrushOp operation = trelproto::BrushOp::Add;
    ky::Mat4 transform;           // 16 floats in stored order
    float voxelInvalidateRadius = 0;
};

extern template class KindHistory<DynamicBrushHistory>;
