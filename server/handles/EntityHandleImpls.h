// The handles of armies, players, units, audio-visual effects and AI brains:
// each holds one entity (an AIBrain for the AI handle) and reads its state
// on "SimThread" while the caller waits. Ids, the army index and a unit's
// types are fixed at the entity's birth and read directly.
//
// Threads: as every handle (SimHandleImpl.h). The entity accessors are for
// "SimThread" (the server's tasks), where the entity is null once detached.
#pragma once

#include <cstdint>

#include "ky/Ref.h"
#include "server/handles/SimHandle.h"
#include "server/handles/SimHandleImpl.h"
#include "specs/UnitType.h"

class AIBrain;
class SimArmy;
class SimAudioVisualEffect;
class SimPlayer;
class SimUnit;

class ArmyHandleImpl final : public SimHandleBase<ArmyHandle> {
public:
    // On "SimThread" with the server's mutex held.
    ArmyHandleImpl(GameServerImpl* server, SimArmy* army);
    ~ArmyHandleImpl() override;

    uint32_t getId() override { return id; }
    uint32_t getIndex() override { return index; }
    bool isDefeated() override;
    void setDefeated() override;
    void getInfo(ArmyInfo& info) override;
    void getStats(ArmyStats& stats) override;

    SimArmy* army() const { return army_.get(); }

    // On "SimThread": appends the defeat now and tells every other AI army.
    static void markDefeated(SimArmy& army);

private:
    ky::Ref<ky::Counted> takeEntity() override;

    const uint32_t id;
    const uint32_t index;
    ky::Ref<SimArmy> army_;
};

class PlayerHandleImpl final : public SimHandleBase<PlayerHandle> {
public:
    PlayerHandleImpl(GameServerImpl* server, SimPlayer* player);
    ~PlayerHandleImpl() override;

    uint32_t getId() override { return id; }
    void getInfo(PlayerInfo& info) override;

    SimPlayer* player() const { return player_.get(); }

private:
    ky::Ref<ky::Counted> takeEntity() override;

    const uint32_t id;
    ky::Ref<SimPlayer> player_;
};

class UnitHandleImpl final : public SimHandleBase<UnitHandle> {
public:
    UnitHandleImpl(GameServerImpl* server, SimUnit* unit);
    ~UnitHandleImpl() override;

    uint32_t getId() override { return id; }
    bool isDead() override;
    bool isUnitType(ky::StringRange typeName) override;
    void getInfo(UnitInfo& info) override;

    SimUnit* unit() const { return unit_.get(); }

private:
    ky::Ref<ky::Counted> takeEntity() override;

    const uint32_t id;
    const UnitTypeSet types;  // the spec's, copied at birth
    ky::Ref<SimUnit> unit_;
};

class AudioVisualEffectHandleImpl final : public SimHandleBase<AudioVisualEffectHandle> {
public:
    AudioVisualEffectHandleImpl(GameServerImpl* server, SimAudioVisualEffect* effect);
    ~AudioVisualEffectHandleImpl() override;

    uint32_t getId() override { return id; }
    void getInfo(EffectInfo& info) override;

    SimAudioVisualEffect* effect() const { return effect_.get(); }

private:
    ky::Ref<ky::Counted> takeEntity() override;

    const uint32_t id;
    ky::Ref<SimAudioVisualEffect> effect_;
};

class AIHandleImpl final : public SimHandleBase<AIHandle> {
public:
    // With the server's mutex held, on any thread (the brain's army is fixed).
    AIHandleImpl(GameServerImpl* server, AIBrain* brain);
    ~AIHandleImpl() override;

    uint32_t getArmyId() override { return armyId; }
    void chooseStartLocation(AIStartLocation& out, const std::vector<AIStartLocation>& candidates) override;

    AIBrain* brain() const { return brain_.get(); }

private:
    ky::Ref<ky::Counted> takeEntity() override;

    const uint32_t armyId;
    ky::Ref<AIBrain> brain_;
};
