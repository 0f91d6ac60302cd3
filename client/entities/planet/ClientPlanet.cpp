#include "client/entities/planet/ClientPlanet.h"

#include <algorithm>

#include "client/game/ClientGame.h"
#include "client/game/ClientWorld.h"

namespace client {

ClientPlanet::ClientPlanet(ClientWorld& world, const PlanetState& state, const TimescopeTime&)
    : ClientEntity(world, state, 8)
{
    shadowMapSize = renderOptions().shadowMapSize;
    world.planets.push_back(this);
    world.planetMap[state.id] = this;
    setInFrameList(true);
}

ClientPlanet::~ClientPlanet()
{
    std::replace(world.planets.begin(), world.planets.end(), this, static_cast<ClientPlanet*>(nullptr));
    auto it = world.planetMap.find(state.id);
    if (it != world.planetMap.end() && it->second == this)
        world.planetMap.erase(it);
    // The entities still on the planet forget their leaves with the tree:
    // kept, they would later be removed from another planet's tree of the
    // same index.
    std::vector<ClientEntity*> onPlanet;
    spatialTree.forEach(~0u, [&](ClientEntity* e) {
        onPlanet.push_back(e);
        return true;
    });
    for (ClientEntity* e : onPlanet)
        if (e->spatialLeaf() && e->treePlanetIndex() == planetIndex())
            e->forgetSpatialLeaf();
    spatialTree.clear();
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
