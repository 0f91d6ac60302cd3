#include "client/game/ClientWorld.h"

#include "client/audio/WorldAudioDriver.h"
#include "client/entities/ClientAttachable.h"
#include "client/entities/ParticleSystemDirect.h"
#include "client/game/ClientGame.h"

#include <algorithm>
#include <cmath>

namespace client {

ClientWorld::ClientWorld(vorl::AsyncParallelForDriver* driver, vorl::AudioWrapper* audio) : driver(driver)
{
    if (!audio)
        return;
    audioDriver = std::make_unique<WorldAudioDriver>(
        *audio, [this](int32_t id, ky::Quat<float>& orient, ky::Vec3<float>& position) {
            auto it = planetMap.find(id);
            if (it == planetMap.end())
                return false;
            orient = it->second->planetState().orient;
            position = it->second->planetState().pos;
            return true;
        });
}

// The sounds stop before the entities that own them go (the viewpoint
// deletes those first, in client::Client's destructor).
ClientWorld::~ClientWorld() = default;

void ClientWorld::makeDirectSystems(ky::Ref<vorl::ren::ParticleSystem> renderer)
{
    directRenderer = renderer;
    statusDirect = std::make_unique<vorl::ParticleSystemDirect>(renderer);
    iconDirect = std::make_unique<vorl::ParticleSystemDirect>(renderer);
    statusDirect->setCollectionFlag();
    iconDirect->setCollectionFlag();
}

ClientEntity* ClientWorld::findEntity(int32_t id) const
{
    auto it = entities.find(id);
    return it == entities.end() ? nullptr : it->second;
}

ClientUnit* ClientWorld::findUnit(int32_t id) const
{
    ClientEntity* e = findEntity(id);
    return e ? e->asUnit() : nullptr;
}

void ClientWorld::updateObservability()
{
    std::vector<std::pair<int32_t, ClientEntity*>> byId(entities.begin(), entities.end());
    std::sort(byId.begin(), byId.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [id, entity] : byId)
        entity->updateObservability();
}

ClientArmy* ClientWorld::findArmy(int32_t id) const
{
    ClientEntity* e = findEntity(id);
    return e ? e->asArmy() : nullptr;
}

ClientPlanet* ClientWorld::findPlanet(int32_t id) const
{
    ClientEntity* e = findEntity(id);
    return e ? e->asPlanet() : nullptr;
}

ClientPlanet* ClientWorld::planetByIndex(int32_t planetIndex) const
{
    for (ClientPlanet* planet : planets)
        if (planet && planet->planetIndex() == planetIndex)
            return planet;
    return nullptr;
}

int32_t ClientWorld::armyEntityId(int32_t armyIndex) const
{
    auto it = armyMap.find(armyIndex);
    return it == armyMap.end() ? -1 : it->second;
}

int32_t ClientWorld::armyIndexOf(int32_t armyEntityId) const
{
    ClientArmy* army = findArmy(armyEntityId);
    return army ? army->armyIndex() : -1;
}

void ClientWorld::leaveUpdateList(ClientEntity& entity)
{
    const int64_t index = entity.updateIndex;
    if (index < 0 || index >= int64_t(updateList.size()) || updateList[size_t(index)] != &entity)
        return;
    ClientEntity* last = updateList.back();
    updateList[size_t(index)] = last;
    last->updateIndex = index;
    updateList.pop_back();
    entity.updateIndex = -1;
}

void ClientWorld::leaveUnitList(ClientEntity& entity)
{
    const int64_t index = entity.unitListIndex;
    if (index < 0 || index >= int64_t(unitList.size()) || unitList[size_t(index)] != &entity)
        return;
    ClientEntity* last = unitList.back();
    unitList[size_t(index)] = last;
    last->unitListIndex = index;
    unitList.pop_back();
    entity.unitListIndex = -1;
}

// ---- Units and planets -----------------------------------------------------------

ClientUnit::ClientUnit(ClientWorld& world, const UnitState& state, const TimescopeTime&, const void* unitContext)
    : ClientEntity(world, state, 3), unitContext(unitContext)
{
    setInFrameList(true);
}

// Nothing keeps hanging from a dying unit: its children recompute their
// transforms without it.
ClientUnit::~ClientUnit()
{
    if (attachable)
        attachable->detachAll();
}

ky::Json ClientUnit::stateJson() const
{
    const UnitState& u = unitState();
    ky::Json json = ky::Json::makeObject();
    json.set("id", ky::Json(u.id));
    json.set("spec", ky::Json(u.specid));
    ky::Json pos = ky::Json::makeArray();
    for (float v : {u.pos.x, u.pos.y, u.pos.z})
        pos.push_back(ky::Json(double(v)));
    json.set("pos", pos);
    json.set("health", ky::Json(double(u.health)));
    json.set("max_health", ky::Json(double(u.max_health)));
    json.set("built_frac", ky::Json(double(u.built_frac)));
    return json;
}

}  // namespace client
