// client::ClientPlanet: the client mirror of one planet (history type code
// 8). It is in the world's planet list and planet map while it lives, and
// holds the spatial tree of the entities on it (ClientEntity's
// updateSpatialLeaf), keyed by its planet index (the state's config index).
//
// The planet's frame steps run from client::Client: its dynamic brushes at
// the displayed time, lighting and the timed entries.
//
// Threads: the thread that runs the client views.
#pragma once

#include <cstdint>
#include <vector>

#include "client/entities/ClientEntity.h"
#include "client/viewpoint/ObjectStates.h"

namespace client {

class ClientPlanet final : public ClientEntity {
public:
    ClientPlanet(ClientWorld& world, const PlanetState& state, const TimescopeTime& time);
    ~ClientPlanet() override;
    ClientPlanet* asPlanet() override { return this; }
    const PlanetState& planetState() const { return static_cast<const PlanetState&>(state); }
    int32_t planetIndex() const { return planetState().config_index; }

    // The frame's planet steps: dynamic brushes at the time (history units;
    // the terrain applies them with the planets' terrain), lighting, and the
    // timed entries, which each collect the absolute step and are dropped
    // once their total leaves [0, duration].
    void updateDynamicBrushes(int32_t timeUnits, bool forward);
    void updateLighting() {}
    // A new square shadow map of the size (texels per side; 0: none), made
    // by the planet's lighting environment once planets are drawn.
    void updateShadowMap(int32_t size) { shadowMapSize = size; }
    int32_t shadowMapSize = 0;  // the shadow option's size when made
    void advanceTimers(float absStep);
    struct TimedEntry {
        float elapsed = 0;
        float duration = 0;
    };
    std::vector<TimedEntry> timers;
    int32_t brushTime = 0;
    bool brushesForward = true;

    // The entities on the planet, by their category masks.
    EntityTree spatialTree;
};

}  // namespace client
