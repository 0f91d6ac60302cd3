// client::ClientWorld and client::ClientEntity: the scene of one game view's
// client world (client::Client, which holds the world by value). The world
// keeps every client entity by id, the update list the per-frame steps walk,
// the planets and the army map; each entity is made by client::Client's
// factory from the state record its viewpoint info samples, and keeps that
// record for its life.
//
// This is the part of the client scene that the world's frame steps and the
// game's bindings use: what an entity draws, its icons, particles, animation
// and the planets' terrain come with the client entities and the renderer's
// scene (each later step marks its place).
//
// Update list: an entity joins it when made. One that has nothing more to do
// per frame raises its leave flag in its post-update (on a parallel-for
// worker); client::Client takes it out after the parallel step, by moving
// the list's last entry into its slot, so the list never has holes and every
// entity's stored index stays its slot. An entity that is deleted leaves the
// list the same way at once (deletion happens in the stream step, never
// during the parallel step).
//
// Threads: the thread that runs the client views, except the entities'
// postUpdate (parallel-for workers; see client::Client).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "client/viewpoint/ObjectStates.h"
#include "client/viewpoint/ViewpointObject.h"
#include "ky/CriticalSection.h"
#include "ky/Json.h"
#include "ky/Ref.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/render/Texture.h"

namespace vorl {
class AsyncParallelForDriver;
class AudioWrapper;
}  // namespace vorl

namespace client {

class ClientEntity;
class ClientPlanet;
class ClientUnit;
class WorldAudioDriver;

class ClientWorld {
public:
    // With an audio back end the world has a world audio driver over it.
    ClientWorld(vorl::AsyncParallelForDriver* driver, vorl::AudioWrapper* audio);
    ~ClientWorld();
    ClientWorld(const ClientWorld&) = delete;
    ClientWorld& operator=(const ClientWorld&) = delete;

    // The entity filed under the id, or null.
    ClientEntity* findEntity(int32_t id) const;
    ClientUnit* findUnit(int32_t id) const;
    // The army index's entity id, or -1.
    int32_t armyEntityId(int32_t armyIndex) const;
    // The index of the army entity with the id (what unit, projectile and
    // beam histories record as their army), or -1.
    int32_t armyIndexOf(int32_t armyEntityId) const;

    std::vector<ClientEntity*> updateList;            // entities in update order
    std::vector<ClientPlanet*> planets;               // in creation order; a deleted planet leaves a null
    std::unordered_map<int32_t, ClientPlanet*> planetMap;  // entity id -> planet
    std::unordered_map<int32_t, int32_t> armyMap;     // army index -> army entity id
    std::unordered_map<int32_t, ClientEntity*> entities;  // entity id -> entity
    vorl::AsyncParallelForDriver* const driver;       // the game's; null runs every step on this thread
    ky::CriticalSection sharedLock;
    // The world's positioned sounds (null without a back end); made and
    // destroyed with the world. The view's step updates it with the active
    // holodeck's camera (ClientView::audioListener).
    std::unique_ptr<WorldAudioDriver> audioDriver;

    // The canvas of the world's main scene that the circle overlays hang
    // their canvases under, and the ring texture their materials draw
    // (null: the circles draw their effect's colour alone). Missing caller:
    // the holodecks' rendering presents this canvas in the main scene and
    // hands the texture over from the texture pool (CircleOverlay::kTexture).
    ky::Ref<vorl::Canvas> overlayCanvas{new vorl::Canvas};
    ky::Ref<vorl::Texture> circleTexture;

    // Moves the last entry of the update list into the entity's slot and
    // shortens the list; nothing for an entity that is not on it (-1).
    void leaveUpdateList(ClientEntity& entity);
};

class ClientEntity : public ViewpointObject {
public:
    // Files the entity under its state's id and puts it on the update list.
    ClientEntity(ClientWorld& world, const ViewpointObjectState& state, int32_t typeCode);
    ~ClientEntity() override;
    ClientEntity(const ClientEntity&) = delete;
    ClientEntity& operator=(const ClientEntity&) = delete;

    int32_t id() const { return state.id; }
    int32_t typeCode() const { return type; }
    virtual ClientUnit* asUnit() { return nullptr; }
    // The army the entity belongs to, -1 for none.
    virtual int32_t armyIndex() const { return -1; }

    // The frame steps (client::Client). frameUpdate: the displayed time and
    // step in seconds, whether it is one of the player's units and whether
    // it is selected. postUpdate runs on a parallel-for worker: it touches
    // the entity alone and may raise leaveUpdateList.
    virtual void frameUpdate(float time, float step, bool ownArmy, bool selected);
    virtual void postUpdate() {}

    // Its slot in the world's update list, -1 when not on it.
    int64_t updateIndex = -1;
    // Raised in postUpdate by an entity with nothing more to do per frame.
    bool leaveUpdateList = false;
    // What the last frameUpdate was given (read by the world's views).
    float lastTime = 0;
    bool ownArmy = false, selected = false;

protected:
    ClientWorld& world;
    const ViewpointObjectState& state;
    const int32_t type;
};

class ClientArmy final : public ClientEntity {
public:
    ClientArmy(ClientWorld& world, const ArmyState& state);
    void stateChanged(uint64_t changeMask, const TimescopeTime& time) override;
    const ArmyState& armyState() const { return static_cast<const ArmyState&>(state); }
    int32_t armyIndex() const override { return armyState().index; }
    float energyEfficiency() const { return efficiency; }

    // Production / demand clamped to [0, 1] while energy is demanded and
    // none is stored; 1 otherwise (a NaN stored energy counts as stored).
    static float computeEfficiency(float production, float demand, float current);

private:
    float efficiency = 1.0f;
};

class ClientUnit final : public ClientEntity {
public:
    ClientUnit(ClientWorld& world, const UnitState& state, const TimescopeTime& time, const void* unitContext);
    ClientUnit* asUnit() override { return this; }
    const UnitState& unitState() const { return static_cast<const UnitState&>(state); }
    int32_t armyIndex() const override { return world.armyIndexOf(unitState().army); }
    int32_t planetId() const { return unitState().planet; }
    // What the interface reads of the unit's state: "id", "spec", "pos"
    // ([x, y, z]), "health", "max_health" and "built_frac". The client
    // units' own state description takes its place when they land.
    ky::Json stateJson() const;

private:
    const void* unitContext;  // the client's unit context, handed on unchanged
};

class ClientPlanet final : public ClientEntity {
public:
    ClientPlanet(ClientWorld& world, const PlanetState& state, const TimescopeTime& time);
    ~ClientPlanet() override;
    const PlanetState& planetState() const { return static_cast<const PlanetState&>(state); }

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
};

// The kinds whose client objects keep only their state so far; their
// drawing comes with the client entities. Of these only projectiles and
// beams report the army of their state (as units do, by the army entity's
// index).
template <class State, int32_t Code, bool HasArmy = false> class ClientStateEntity final : public ClientEntity {
public:
    ClientStateEntity(ClientWorld& world, const State& state) : ClientEntity(world, state, Code) {}
    const State& kindState() const { return static_cast<const State&>(state); }
    int32_t armyIndex() const override
    {
        if constexpr (HasArmy)
            return world.armyIndexOf(kindState().army);
        else
            return -1;
    }
};
using ClientFeature = ClientStateEntity<FeatureState, 2>;
using ClientProjectile = ClientStateEntity<ProjectileState, 4, true>;
using ClientOrder = ClientStateEntity<OrderState, 5>;
using ClientBeam = ClientStateEntity<BeamState, 6, true>;
using ClientDynamicDecal = ClientStateEntity<DynamicDecalState, 7>;
using ClientDynamicBrush = ClientStateEntity<DynamicBrushState, 9>;
using ClientAudioVisualEffect = ClientStateEntity<AudioVisualEffectState, 10>;
using ClientPing = ClientStateEntity<PingState, 11>;
using ClientBlip = ClientStateEntity<BlipState, 13>;

}  // namespace client
