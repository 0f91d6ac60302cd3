#include "client/game/ClientWorld.h"

#include "client/audio/WorldAudioDriver.h"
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

int32_t ClientWorld::armyEntityId(int32_t armyIndex) const
{
    auto it = armyMap.find(armyIndex);
    return it == armyMap.end() ? -1 : it->second;
}

int32_t ClientWorld::armyIndexOf(int32_t armyEntityId) const
{
    ClientEntity* e = findEntity(armyEntityId);
    return e && e->typeCode() == 0 ? static_cast<ClientArmy*>(e)->armyIndex() : -1;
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

ClientEntity::ClientEntity(ClientWorld& world, const ViewpointObjectState& state, int32_t typeCode)
    : world(world), state(state), type(typeCode)
{
    world.entities[state.id] = this;
    updateIndex = int64_t(world.updateList.size());
    world.updateList.push_back(this);
}

ClientEntity::~ClientEntity()
{
    world.leaveUpdateList(*this);
    auto it = world.entities.find(state.id);
    if (it != world.entities.end() && it->second == this)
        world.entities.erase(it);
}

void ClientEntity::frameUpdate(float time, float, bool own, bool isSelected)
{
    lastTime = time;
    ownArmy = own;
    selected = isSelected;
}

// ---- Armies ----------------------------------------------------------------------

float ClientArmy::computeEfficiency(float production, float demand, float current)
{
    // !(current > 0) is false for a NaN: a NaN store counts as energy held.
    if (demand > 0 && !(current > 0 || std::isnan(current))) {
        const float ratio = production / demand;
        return std::isnan(ratio) ? 0.0f : std::clamp(ratio, 0.0f, 1.0f);
    }
    return 1.0f;
}

ClientArmy::ClientArmy(ClientWorld& world, const ArmyState& state) : ClientEntity(world, state, 0)
{
    world.armyMap[state.index] = state.id;  // a newer army of the index replaces the older
    efficiency = computeEfficiency(state.total_production.energy, state.total_demand.energy,
                                   state.current_resources.energy);
}

void ClientArmy::stateChanged(uint64_t, const TimescopeTime&)
{
    const ArmyState& s = armyState();
    efficiency = computeEfficiency(s.total_production.energy, s.total_demand.energy, s.current_resources.energy);
}

// ---- Units and planets -----------------------------------------------------------

ClientUnit::ClientUnit(ClientWorld& world, const UnitState& state, const TimescopeTime&, const void* unitContext)
    : ClientEntity(world, state, 3), unitContext(unitContext)
{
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

ClientPlanet::ClientPlanet(ClientWorld& world, const PlanetState& state, const TimescopeTime&)
    : ClientEntity(world, state, 8)
{
    shadowMapSize = renderOptions().shadowMapSize;
    world.planets.push_back(this);
    world.planetMap[state.id] = this;
}

ClientPlanet::~ClientPlanet()
{
    std::replace(world.planets.begin(), world.planets.end(), this, static_cast<ClientPlanet*>(nullptr));
    auto it = world.planetMap.find(state.id);
    if (it != world.planetMap.end() && it->second == this)
        world.planetMap.erase(it);
}

void ClientPlanet::updateDynamicBrushes(int32_t timeUnits, bool forward)
{
    // The terrain applies and reverts the planet's brushes up to this time
    // once planets have terrain; the time they were brought to is kept.
    brushTime = timeUnits;
    brushesForward = forward;
}

void ClientPlanet::advanceTimers(float absStep)
{
    std::erase_if(timers, [absStep](TimedEntry& t) {
        t.elapsed += absStep;
        return !(t.elapsed >= 0 && t.elapsed <= t.duration);
    });
}

}  // namespace client
