// ArmyHistory: one army (entity type 0): its name, index, colours and tag,
// and over time its economy, running statistics, diplomacy toward every army,
// defeat, economy handicap and bounty army.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "history/KindHistory.h"
#include "history/LinearCurve.h"
#include "history/StepCurve.h"
#include "trelproto/records/ResourcesMessage.h"
#include "trelproto/records/SnapshotEnums.h"

struct ArmyHistoryStorage;

class ArmyHistory final : public KindHistory<ArmyHistory> {
public:
    static constexpr uint32_t kType = 0;
    static constexpr const char* kTypeName = "Army";
    using Storage = ArmyHistoryStorage;

    ArmyHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, const std::string& name, uint32_t index,
                uint32_t primaryColor, uint32_t secondaryColor, const std::string& tag);
    ArmyHistory(HistoryWorld* world, trelproto::Reader& r);
    // Throws net::MessageMalformed for a damaged record; nothing is registered then.
    ArmyHistory(HistoryWorld* world, const ArmyHistoryStorage& s);

    // The record saveStorage sends.
    ArmyHistoryStorage storage() const;
    static const auto& fieldTable();

    std::string name;
    uint32_t index = 0;           // position in every army's `allies` values
    uint32_t primaryColor = 0;    // packed r, g, b, a; red in the low byte
    uint32_t secondaryColor = 0;
    StepCurve<ResourcesMessage> totalProduction;
    StepCurve<ResourcesMessage> totalDemand;
    StepCurve<ResourcesMessage> netProduction;
    StepCurve<ResourcesMessage> cumulativeDemand;
    StepCurve<ResourcesMessage> cumulativeProduction;
    StepCurve<float> cumulativeBuildEfficency;
    LinearCurve<ResourcesMessage> currentResources;
    StepCurve<ResourcesMessage> totalStorage;
    StepCurve<ResourcesMessage> sharedResources;
    StepCurve<uint32_t> unitCount;
    StepCurve<uint32_t> unitsCreated;
    StepCurve<uint32_t> unitsLost;
    StepCurve<uint32_t> metalLost;
    StepCurve<uint32_t> enemyUnitsDestroyed;
    StepCurve<uint32_t> enemyCommandersDestroyed;
    StepCurve<uint32_t> enemyMetalDestroyed;
    StepCurve<uint32_t> commandsGiven;
    StepCurve<uint32_t> totalArmyMetal;
    StepCurve<uint32_t> mobileArmyCount;
    StepCurve<uint32_t> fabberArmyCount;
    StepCurve<uint32_t> factoryArmyCount;
    StepCurve<uint32_t> totalCombatUnitsInCombat;
    StepCurve<bool> defeated;
    // Entry i: this army's state toward the army whose index is i.
    StepCurve<std::vector<DiplomaticState>> allies;
    std::string tag;
    StepCurve<float> econHandicap;
    StepCurve<uint32_t> bountyArmy;
};

extern template class KindHistory<ArmyHistory>;
