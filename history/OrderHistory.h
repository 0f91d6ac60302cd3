// OrderHistory: one order given to units (entity type 5): kind, planet and
// flags fixed at spawn; over time the units that carry it, its target, its
// area targets and the spec id it names.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "history/KindHistory.h"
#include "history/StepCurve.h"
#include "trelproto/records/OrderKind.h"
#include "trelproto/records/TargetMessage.h"

struct OrderHistoryStorage;

class OrderHistory final : public KindHistory<OrderHistory> {
public:
    static constexpr uint32_t kType = 5;
    static constexpr const char* kTypeName = "Order";
    using Storage = OrderHistoryStorage;

    OrderHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, OrderKind kind, uint32_t planet,
                 uint32_t orderFlags);
    OrderHistory(HistoryWorld* world, trelproto::Reader& r);
    OrderHistory(HistoryWorld* world, const OrderHistoryStorage& s);

    OrderHistoryStorage storage() const;
    static const auto& fieldTable();

    OrderKind kind = OrderKind::Move;
    StepCurve<std::set<uint32_t>> units;  // ids of the units carrying the order
    StepCurve<TargetMessage> target;
    StepCurve<std::vector<TargetMessage>> areaTargets;
    StepCurve<std::string> specid;  // empty for orders without one
    uint32_t planet = 0xFFFFFFFF;   // the target's planet when the order was made
    uint32_t orderFlags = 0;
};

extern template class KindHistory<OrderHistory>;
