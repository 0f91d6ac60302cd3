// FactoryObjectBindingHistory: two entities bound in a numbered slot (entity
// type 12), all fixed at spawn; no curves.
#pragma once

#include <cstdint>

#include "history/KindHistory.h"

struct FactoryObjectBindingHistoryStorage;

class FactoryObjectBindingHistory final : public KindHistory<FactoryObjectBindingHistory> {
public:
    static constexpr uint32_t kType = 12;
    static constexpr const char* kTypeName = "FactoryObjectBinding";
    using Storage = FactoryObjectBindingHistoryStorage;

    FactoryObjectBindingHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, uint32_t entityA,
                                uint32_t entityB, uint8_t slot);
    // A header whose slot byte is missing throws net::MessageShort.
    FactoryObjectBindingHistory(HistoryWorld* world, trelproto::Reader& r);
    FactoryObjectBindingHistory(HistoryWorld* world, const FactoryObjectBindingHistoryStorage& s);

    FactoryObjectBindingHistoryStorage storage() const;
    static const auto& fieldTable();

    uint32_t entityA = 0xFFFFFFFF;
    uint32_t entityB = 0xFFFFFFFF;
    uint8_t slot = 0;
};

extern template class KindHistory<FactoryObjectBindingHistory>;
