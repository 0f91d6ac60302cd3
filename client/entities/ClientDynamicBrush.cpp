/*
 * Hands a terrain brush to its planet exactly once, trying at construction and then on each frame
 * update until the planet is found; the applied flag stops a second handover.
 */
#include "client/entities/ClientDynamicBrush.h"

#include "client/game/ClientWorld.h"

namespace client {

ClientDynamicBrush::ClientDynamicBrush(ClientWorld& world, const DynamicBrushState& state)
    : ClientEntity(world, state, 9)
{
    if (!apply())
        setInFrameList(true);  // until its planet comes
}

bool ClientDynamicBrush::apply()
{
    const DynamicBrushState& s = kindState();
    ClientPlanet* planet = world.findPlanet(s.planet);
    if (!planet)
        return false;
    planet->addDynamicBrush(id(), s.activation_time, s.specid, int32_t(s.projection), int32_t(s.operation),
                            s.transform);
    applied = true;
    return true;
}

void ClientDynamicBrush::frameUpdate(float time, float step, bool own, bool isSelected)
{
    ClientEntity::frameUpdate(time, step, own, isSelected);
    // Leaving goes through the flag, so the entity does not take itself off the list inside its
    // own update.
    if (!applied && apply())
        leaveUpdateList = true;
}

}  // namespace client
