// client::ClientWorld: the scene of one game view's client world
// (client::Client, which holds the world by value). The world keeps every
// client entity by id, the update (frame) list the per-frame steps walk, the
// unit list, the spatial tree of the entities in space, the planets, their
// builders and the army map; each entity is made by client::Client's
// factory from the state record its viewpoint info samples, and keeps that
// record for its life. The entity base, armies and planets live in
// client/entities/; the kinds below keep only their state so far.
//
// What an entity draws, its animation and the planets' drawing come with
// the client entities and the renderer's scene (each later step marks its
// place).
//
// Update list: kinds join it while they have per-frame work (the stand-in
// kinds below from their construction; armies never). One that has nothing more to do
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
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "client/entities/ClientArmy.h"
#include "client/entities/ClientBeam.h"
#include "client/entities/ClientBlip.h"
#include "client/entities/ClientFeature.h"
#include "client/entities/ClientOrder.h"
#include "client/entities/ClientPing.h"
#include "client/entities/ClientEntity.h"
#include "client/entities/ClientProjectile.h"
#include "client/entities/EntityViewer.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/units/ClientUnit.h"
#include "client/viewpoint/ObjectStates.h"
#include "client/viewpoint/ViewpointObject.h"
#include "ky/CriticalSection.h"
#include "ky/Json.h"
#include "ky/Ref.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/render/Texture.h"

namespace ky {
class TaskQueue;
}
namespace vorl {
class AsyncParallelForDriver;
class AudioWrapper;
class ParticleSystemDirect;
class SpecLib;
namespace ren {
class ParticleSystem;
}
}  // namespace vorl

class PageAtlas;
class PlanetBuilder;
struct PlanetBP;

namespace client {

// One planet of the game configuration as the client game builds it: the
// decoded description, its virtual-texture layout and the builder that
// lays the planet's brushes out in it. Shared by the client game and every
// client world made over it, so a builder outlives the planets that borrow
// it. A description that could not be decoded, or that the builder
// refused, leaves the later members null.
struct ConfiguredPlanet {
    ConfiguredPlanet();
    // The builder first: it borrows the layout.
    ~ConfiguredPlanet();
    ConfiguredPlanet(const ConfiguredPlanet&) = delete;
    ConfiguredPlanet& operator=(const ConfiguredPlanet&) = delete;
    std::shared_ptr<PlanetBP> blueprint;
    std::unique_ptr<PageAtlas> atlas;
    std::unique_ptr<PlanetBuilder> builder;
};

class ClientAttachable;
class ClientUnit;
class WorldAudioDriver;

class ClientWorld {
public:
    // With an audio back end the world has a world audio driver over it.
    ClientWorld(vorl::AsyncParallelForDriver* driver, vorl::AudioWrapper* audio);
    ~ClientWorld();
    ClientWorld(const ClientWorld&) = delete;
    ClientWorld& operator=(const ClientWorld&) = delete;

    // The entity filed under the id, or null; the three kinds' lookups are
    // null also for an entity of another kind.
    ClientEntity* findEntity(int32_t id) const;
    ClientUnit* findUnit(int32_t id) const;
    ClientArmy* findArmy(int32_t id) const;
    ClientPlanet* findPlanet(int32_t id) const;
    // The live planet whose planet index (config index) this is, or null.
    ClientPlanet* planetByIndex(int32_t planetIndex) const;
    // The army index's entity id, or -1.
    int32_t armyEntityId(int32_t armyIndex) const;
    // The index of the army entity with the id (what unit, projectile and
    // beam histories record as their army), or -1.
    int32_t armyIndexOf(int32_t armyEntityId) const;

    std::vector<ClientEntity*> updateList;            // the frame list, in update order
    std::vector<ClientEntity*> unitList;              // units, each at its unitListIndex
    std::vector<ClientPlanet*> planets;               // in creation order; a deleted planet leaves a null
    std::unordered_map<int32_t, ClientPlanet*> planetMap;  // entity id -> planet
    std::unordered_map<int32_t, int32_t> armyMap;     // army index -> army entity id
    std::unordered_map<int32_t, ClientEntity*> entities;  // entity id -> entity
    vorl::AsyncParallelForDriver* const driver;       // the game's; null runs every step on this thread
    ky::CriticalSection sharedLock;
    // The entities in space (those on a planet are in the planet's tree).
    EntityTree spatialTree;
    EntityViewer viewer;
    // The direct particle systems of the entities in space: status bars
    // (80-byte records) and strategic icons (64-byte records); staged into
    // under sharedLock. Null until makeDirectSystems. Missing caller: the
    // client view makes them over its scene's renderer particle system once
    // views have scenes.
    std::unique_ptr<vorl::ParticleSystemDirect> statusDirect;
    std::unique_ptr<vorl::ParticleSystemDirect> iconDirect;
    // Also the renderer that planets made afterwards make theirs over.
    void makeDirectSystems(ky::Ref<vorl::ren::ParticleSystem> renderer);
    ky::Ref<vorl::ren::ParticleSystem> directRenderer;
    // The planet builders by planet index (not owned: configuredPlanets or
    // the caller keeps them alive while the world lives); a planet takes
    // its index's entry when made.
    std::vector<PlanetBuilder*> planetBuilders;
    // What the planets finish their terrain with: the main-thread task
    // queue their stages come back on, the background pool ("BGTaskQueue")
    // the long stage runs on, and the spec library of the nav spec. Without
    // the queues a planet keeps waiting for its build. The client game
    // hands its own to each new world (useConfiguredPlanets).
    ky::TaskQueue* mainQueue = nullptr;
    ky::TaskQueue* backgroundQueue = nullptr;
    vorl::SpecLib* specLib = nullptr;
    // The game's configured planets, kept for the world's life, then
    // planetBuilders from them (null where a planet has no builder) and the
    // queues and library above. Before the world's first planet is made.
    void useConfiguredPlanets(std::vector<std::shared_ptr<ConfiguredPlanet>> configured, ky::TaskQueue* main,
                              ky::TaskQueue* background, vorl::SpecLib* library);
    std::vector<std::shared_ptr<ConfiguredPlanet>> configuredPlanets;
    // The asteroid belt effect starts once, with the first asteroid planet
    // finished; the effect itself comes with the world's system effects.
    bool asteroidBeltStarted = false;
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
    // The same for the unit list (unitListIndex).
    void leaveUnitList(ClientEntity& entity);
    // Every entity's updateObservability, in ascending id order. Missing
    // caller: the client view, when the viewer's army or vision set changes.
    void updateObservability();
};

// The kinds whose client objects keep only their state so far; their
// drawing comes with the client entities.
template <class State, int32_t Code, bool HasArmy> class ClientStateEntity final : public ClientEntity {
public:
    ClientStateEntity(ClientWorld& world, const State& state) : ClientEntity(world, state, Code)
    {
        setInFrameList(true);
    }
    const State& kindState() const { return static_cast<const State&>(state); }
    ClientDynamicDecal* asDynamicDecal() override { return kind<ClientDynamicDecal>(); }
    int32_t armyIndex() const override
    {
        if constexpr (HasArmy)
            return world.armyIndexOf(kindState().army);
        else
            return -1;
    }

private:
    // This entity as the kind K when it is one, else null.
    template <class K> K* kind()
    {
        if constexpr (std::is_same_v<K, ClientStateEntity>)
            return this;
        else
            return nullptr;
    }
};
using ClientDynamicBrush = ClientStateEntity<DynamicBrushState, 9, false>;
using ClientAudioVisualEffect = ClientStateEntity<AudioVisualEffectState, 10, false>;

}  // namespace client
