// BurningEntity: the burn state of one burnable entity (a tree, say), owned
// by that entity and registered with its planet's FireManager: how much
// ignition it still resists, how long it burns once lit, and the two bits of
// its flag curve that show clients it burns or has burnt out.
//
// Threads: the sim thread (the planet's tick and its damage volumes).
#pragma once

#include <cstdint>
#include <functional>

#include "ky/Vec.h"
#include "sim/world/StatusFlag.h"
#include "vorl/geometry/SwizzleTree.h"

class FireManager;
class ReconRecord;
class SimEntity;
struct BurnableSpec;

class BurningEntity {
public:
    using Callback = std::function<void(int32_t time)>;
    using FlagBit = StatusFlagOf<uint32_t>;
    // The entity's own recon record, null when it has none yet.
    using RecordOf = std::function<ReconRecord*()>;

    // Joins `manager`: burning when the burning bit is set now, gone when the
    // burnt bit is, else unlit with the spec's resistance. The burn time is
    // the spec's duration plus up to 4 s drawn from the world's generator.
    BurningEntity(SimEntity* entity, const BurnableSpec& spec, FireManager* manager, const ky::Vec3<float>& position,
                  FlagBit burningFlag, FlagBit burntFlag, Callback onIgnite, Callback onBurntOut, RecordOf record);
    // Leaves the manager without writing any history (owners call
    // FireManager::remove first when the entity is destroyed).
    ~BurningEntity();
    BurningEntity(const BurningEntity&) = delete;
    BurningEntity& operator=(const BurningEntity&) = delete;

    // Burns it out now: queues health damage enough to destroy it in the next
    // damageables phase, shows it burnt and calls onBurntOut. An entity with
    // no health to lose is removed from the game instead.
    void finishBurn(int32_t time);

    SimEntity* entity() const { return entity_; }
    const BurnableSpec& spec() const { return *spec_; }
    FireManager* manager() const { return manager_; }
    const ky::Vec3<float>& position() const { return position_; }
    bool isBurning(int32_t time) const { return burningFlag.isSet(time); }
    bool isBurnt(int32_t time) const { return burntFlag.isSet(time); }

    float resistanceRemaining = 0;  // ignition damage still needed; 0 once burning or burnt
    float burnTimeRemaining = 0;    // seconds

private:
    friend class FireManager;

    SimEntity* entity_;
    const BurnableSpec* spec_;  // the spec library's
    FireManager* manager_;      // null once the manager let it go
    ky::Vec3<float> position_;
    FlagBit burningFlag;
    FlagBit burntFlag;
    Callback onIgnite;
    Callback onBurntOut;
    RecordOf record;
    ky::SwizzleTree<BurningEntity>::Node* leaf = nullptr;
};
