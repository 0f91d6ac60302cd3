// EconomyManager: the AI brain's view of its army's energy and metal. Once
// per AI tick, before the planet managers run, refresh takes the army's
// rates, capacity and stock at the current sim time and what every builder
// the AI controls would draw at once; the build logic then asks whether one
// more unit can be supported or a demand afforded. A failed test records how
// short the economy is (unmetDemand), which the build lists react to.
//
// Threads: the owning brain's tick only; nothing is locked and no two brains
// share a manager.
#pragma once

#include <vector>

#include "trelproto/records/ResourcesMessage.h"

class AIBrain;
class PlanetManager;
class EconomyManager;
class UnitSpec;

// One expected drain (negative) or gain (positive) of a builder's current
// build assignment, listed in its economy manager while it lives. Made by
// the builder's unit record; making one resets the manager's unmetDemand.
class PendingBuildDrain {
public:
    PendingBuildDrain(EconomyManager& economy, const ResourcesMessage& drain);
    ~PendingBuildDrain();
    PendingBuildDrain(const PendingBuildDrain&) = delete;
    PendingBuildDrain& operator=(const PendingBuildDrain&) = delete;

    const ResourcesMessage drain;

private:
    EconomyManager& economy;
};

class EconomyManager {
public:
    explicit EconomyManager(AIBrain* brain);
    ~EconomyManager();
    EconomyManager(const EconomyManager&) = delete;
    EconomyManager& operator=(const EconomyManager&) = delete;

    // The snapshot of this AI tick, in this order: production, demand,
    // demandWithQueued, storageCapacity, stored, potentialDrain.
    void refresh();

    // The first build arm of the spec's tools: its construction demand
    // scaled by the spec's mobility (0.9 structures, 0.85 air, 0.78 other
    // mobiles), or unscaled; (0, 0) without a build arm.
    static ResourcesMessage getScaledBuildArmDemand(const UnitSpec& spec);
    static ResourcesMessage getBuildArmDemand(const UnitSpec& spec);

    // Whether the economy keeps production-to-drain ratios of at least the
    // given ones with the spec's build arm and consumption added. A failure
    // raises unmetDemand by the shortfall (at least 1 per failed resource).
    bool canSupportUnit(const UnitSpec& spec, float energyRatio, float metalRatio);
    // Whether a demand rate is affordable now, or within `seconds` from the
    // stock down to the ratio's share of capacity.
    bool canAffordDemand(const ResourcesMessage& demand, float energyRatio, float metalRatio, float seconds);
    // Income over the drain if every builder worked at once; 0 without
    // either, 2 with income but no drain.
    float potentialEnergyEfficiency() const;
    float potentialMetalEfficiency() const;
    // What every controlled builder would draw at once (components <= 0):
    // the fabbers on planets, the factories of planets where they count
    // (factoriesCount), and the energy of the teleporters that can pair.
    ResourcesMessage calcPotentialEconomyDrain();
    // Whether the planet's factories count in the potential drain: while its
    // intel is incomplete (then latched complete once every position was
    // sensed), while other armies are recorded there, or while it can answer
    // another planet's land request with a live base and a teleporter.
    bool factoriesCount(PlanetManager& pm);
    // The scaled demand of fabbers with build work queued that are not yet
    // drawing from the economy.
    ResourcesMessage queuedFabberEconDrain() const;

    // The snapshot (per second, stock and capacity in units).
    ResourcesMessage production, demand, demandWithQueued, storageCapacity, stored, potentialDrain;
    // The largest shortfall recorded since the last new build assignment.
    ResourcesMessage unmetDemand;
    // Oldest first, so their sums add in one order on every run.
    const std::vector<const PendingBuildDrain*>& pendingBuildDrains() const { return pending; }

private:
    friend class PendingBuildDrain;
    ResourcesMessage pendingSum() const;

    AIBrain* const brain;
    std::vector<const PendingBuildDrain*> pending;
};
