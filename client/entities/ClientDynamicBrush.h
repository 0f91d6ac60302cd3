// client::ClientDynamicBrush: the client mirror of a terrain brush (a crater
// and the like; history type code 9), fixed at spawn. It hands its brush to
// its planet once (ClientPlanet::addDynamicBrush), which shows the terrain
// with it from its activation time on. A brush whose planet is not in the
// world yet waits in the frame list and is handed over the frame its planet
// comes. Destroying the brush leaves the brush on the planet: the terrain
// at any time of the game is the same whichever entities the viewpoint
// still holds.
//
// Threads: the thread that runs the client views.
#pragma once

#include "client/entities/ClientEntity.h"
#include "client/viewpoint/ObjectStates.h"

namespace client {

class ClientDynamicBrush final : public ClientEntity {
public:
    ClientDynamicBrush(ClientWorld& world, const DynamicBrushState& state);

    const DynamicBrushState& kindState() const { return static_cast<const DynamicBrushState&>(state); }
    std::string_view name() const override { return "ClientDynamicBrush"; }
    void frameUpdate(float time, float step, bool ownArmy, bool selected) override;
    // Whether the brush is with its planet.
    bool handedOver() const { return applied; }

private:
    // Hands the brush over when its planet is in the world.
    bool apply();
    bool applied = false;
};

}  // namespace client
