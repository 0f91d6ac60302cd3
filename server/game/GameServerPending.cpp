// Placeholders of the connection side, the script-facing operations and the
// commands, until their own files (ConnectionImpl, the login road, the
// commands, the sim API) define them: each does nothing, returns nothing, or
// returns null. Remove a definition here when its real one lands.
#include "server/game/GameServerImpl.h"
#include "ai/AIBrain.h"
#include "server/handles/SimHandle.h"
#include "sim/armies/SimArmy.h"

void GameServerImpl::getArmyInfo(SimArmy*, ArmyInfo&) {}


ky::Ref<PlanetHandle> GameServerImpl::defaultPlanet() { return {}; }
ky::Ref<PlanetHandle> GameServerImpl::planet(uint64_t) { return {}; }
ky::Ref<PlanetHandle> GameServerImpl::fetchPlanet(uint32_t) { return {}; }
ky::Ref<ArmyHandle> GameServerImpl::createArmy(ky::StringRange, uint32_t, uint32_t, ky::StringRange) { return {}; }
ky::Ref<ArmyHandle> GameServerImpl::fetchArmy(uint32_t) { return {}; }
ky::Ref<PlayerHandle> GameServerImpl::createPlayer(const ky::Ref<ArmyHandle>&, ky::StringRange) { return {}; }
ky::Ref<PlayerHandle> GameServerImpl::fetchPlayer(uint32_t) { return {}; }
ky::Ref<UnitHandle> GameServerImpl::createUnit(const ky::Ref<ArmyHandle>&, ky::StringRange, const ky::Ref<PlanetHandle>&,
                                               const ky::Vec3<float>&, const ky::Quat<float>&, bool)
{
    return {};
}
ky::Ref<UnitHandle> GameServerImpl::fetchUnit(uint32_t) { return {}; }
ky::Ref<AudioVisualEffectHandle> GameServerImpl::createAudioVisualEffect(ky::StringRange, int32_t, int32_t,
                                                                         const ky::Ref<PlanetHandle>&,
                                                                         const ky::Ref<ArmyHandle>&,
                                                                         const ky::Vec3<float>&,
                                                                         const ky::Quat<float>&)
{
    return {};
}
ky::Ref<AudioVisualEffectHandle> GameServerImpl::fetchAudioVisualEffect(uint32_t) { return {}; }
void GameServerImpl::finalizeArmyEconomy(const ky::Ref<ArmyHandle>&) {}
void GameServerImpl::setEconomyModifier(const ky::Ref<ArmyHandle>&, float) {}
void GameServerImpl::awardBountyToKiller(const ky::Ref<ArmyHandle>&, float) {}
void GameServerImpl::setAllianceState(const ky::Ref<ArmyHandle>&, const ky::Ref<ArmyHandle>&, DiplomaticState) {}
DiplomaticState GameServerImpl::getAllianceState(const ky::Ref<ArmyHandle>&, const ky::Ref<ArmyHandle>&)
{
    return DiplomaticState::Hostile;
}
void GameServerImpl::issueScriptMove(const UnitOrderMessage&) {}
void GameServerImpl::issueScriptPatrol(const UnitOrderMessage&) {}
void GameServerImpl::issueScriptSelfDestruct(const SelfDestructMessage&) {}

namespace {

// Names the brain's army until the handles' own AI handle exists; holds no
// reference to the brain, which lives and dies on "SimThread".
class PendingAIHandle final : public AIHandle {
public:
    explicit PendingAIHandle(uint32_t armyId) : armyId(armyId) {}
    uint32_t id() override { return armyId; }

private:
    uint32_t armyId;
};

}  // namespace

ky::Ref<AIHandle> GameServerImpl::makeAIHandle(const ky::Ref<AIBrain>& brain) { return new PendingAIHandle(brain->army()->id()); }
