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
#include <functional>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "client/entities/ClientArmy.h"
#include "client/entities/ClientAudioVisualEffect.h"
#include "client/entities/ClientBeam.h"
#include "client/entities/ClientBlip.h"
#include "client/entities/ClientDynamicBrush.h"
#include "client/entities/ClientDynamicDecal.h"
#include "client/entities/ClientFeature.h"
#include "client/entities/ClientOrder.h"
#include "client/entities/ClientPing.h"
#include "client/entities/ClientEntity.h"
#include "client/entities/ClientProjectile.h"
#include "client/entities/EntityViewer.h"
#include "client/effects/ParticleSystemSet.h"
#include "client/effects/RenderWorld.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/units/ClientUnit.h"
#include "client/units/UnitQueryRecords.h"
#include "client/viewpoint/ObjectStates.h"
#include "client/viewpoint/ViewpointObject.h"
#include "client/world/RenderDomain.h"
#include "ky/CriticalSection.h"
#include "ky/Json.h"
#include "ky/Ref.h"
#include "ky/Symbol.h"
#include "vorl/canvas/Canvas.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Texture.h"

namespace ky {
class TaskQueue;
struct Frustum;
}
namespace vorl {
class AsyncParallelForDriver;
class AudioWrapper;
class ParticleSystemDirect;
template <class T> class ParticleSystemDirectGroup;
class SpecLib;
struct ParticleSystemSpec;
namespace ParticleDirect {
struct ScreenIcon;
struct StatusIcon;
}  // namespace ParticleDirect
namespace ren {
class ParticleSystem;
class Renderer;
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

class CircleOverlay;
class ClientAttachable;
class ClientIconAtlas;
class ClientUnit;
class WorldAudioDriver;

// What a world draws with once it is shown (ClientWorld::setupScene); a
// world made without it (headless tests, a game without a renderer) keeps
// its registries and queries and draws nothing.
struct WorldScene {
    vorl::ren::Renderer* renderer = nullptr;  // outlives the world
    vorl::SpecLib* specLib = nullptr;         // the sun and belt specs; its texture pool feeds the particle worlds
    ClientIconAtlas* unitIcons = nullptr;     // the strategic icons' atlas (may be null)
    ClientIconAtlas* specialIcons = nullptr;  // command and status icons (may be null)
    bool noSun = false;                       // --no-sun
};

// A transfer a worker queues for the main thread's frame: the source makes
// its result for the count and the target takes it (appendPending,
// drainPending).
struct PendingTransfer {
    void* source = nullptr;
    void* target = nullptr;
    uint32_t count = 0;
    void (*deliver)(void* source, void* target, uint32_t count) = nullptr;
};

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
    // The army entity id an interface's army list gives for an army index:
    // its entry when the world holds an army of that id, else the world's
    // army of the index (a page's list may name the armies by index, as the
    // start page's does), else the entry (-1 past the list's end).
    int32_t listedArmyId(const std::vector<int32_t>& list, int32_t armyIndex) const;

    std::vector<ClientEntity*> updateList;            // the frame list, in update order
    // The projectiles' icons and bars, ready at their places in the frame
    // list (leaveUpdateList tells it of each move).
    ProjectileRecords projectileRecords;
    std::vector<ClientEntity*> unitList;              // units, each at its unitListIndex
    UnitQueryRecords unitRecords;                     // units, each at its queryIndex (client/units)
    std::vector<ClientPlanet*> planets;               // slots by planet index; empty until made, or once deleted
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
    // under sharedLock. Null until setupScene makes them (icons over the
    // strategic-icon layer's renderer, bars over the info-bar layer's) or
    // makeDirectSystems puts both over one renderer.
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

    // The canvas that the circle overlays hang their canvases under, a
    // child of the main scene's canvas once the scene is set up, and the
    // ring texture their materials draw (null: the circles draw their
    // effect's colour alone), from the texture pool when a circle first
    // asks for it unless set before.
    ky::Ref<vorl::Canvas> overlayCanvas{new vorl::Canvas};
    ky::Ref<vorl::Texture> circleTexture;
    bool circleTextureAsked = false;
    vorl::Texture* getCircleTexture();
    // The world's own 2D canvas, a child of every holodeck's overlay canvas
    // (window pixels of the holodeck's viewport); entities draw screen-space
    // marks on it.
    ky::Ref<vorl::Canvas> canvas{new vorl::Canvas};
    // Screen-space items anchored to world points: each holodeck's camera
    // step scales and moves the canvas to its point's pixel (one world unit
    // there to d pixels), and hides it while the point is not in front of
    // the camera. The canvases belong to their owners, which add them under
    // `canvas`. Missing caller: the entities' floating labels.
    struct Floater {
        ky::Vec3<float> position{0, 0, 0};
        ky::Ref<vorl::Canvas> canvas;
    };
    std::vector<Floater> floaters;

    // Moves the last entry of the update list into the entity's slot and
    // shortens the list; nothing for an entity that is not on it (-1).
    void leaveUpdateList(ClientEntity& entity);
    // The same for the unit list (unitListIndex).
    void leaveUnitList(ClientEntity& entity);
    // Every entity's updateObservability, in ascending id order, between
    // two INFO lines (the count, then the units visible, hidden and with a
    // mesh). setPlayerArmy runs it when the player's army changes.
    void updateObservability();
    // The player's army by entity id (-1: spectator); the same id again
    // does nothing. The index follows the army entity when there is one.
    void setPlayerArmy(int32_t armyId);
    int32_t getPlayerArmyId() const { return playerArmyId; }
    int32_t getPlayerArmyIndex() const { return playerArmyIndex; }
    // Appends every army in ascending army index; indices whose entity is
    // missing or no army are skipped.
    void getArmies(std::vector<ClientArmy*>& out) const;

    // Spatial layer masks of the trees (set by the entities): bit 0 alive,
    // bit 1 selectable, bit 2 in space, bit 3 on a planet; kFeatureBit adds
    // every planet's feature tree (its leaves with any mask).
    static constexpr uint32_t kFeatureBit = 0x10;
    // Each entity of the world's tree and every planet's entity tree whose
    // mask shares a bit with `mask`, then (with kFeatureBit) the planets'
    // features. The trees count as enumerating meanwhile: the callback must
    // not move, add or remove leaves.
    void forEachEntity(uint32_t mask, const std::function<void(ClientEntity*)>& visit) const;
    // The same over the entities whose box meets the frustum, given in
    // `planet`'s frame (null: world coordinates) and re-expressed in every
    // other planet's frame and in the world's.
    void queryFrustum(const ClientPlanet* planet, const ky::Frustum& frustum, uint32_t mask,
                      const std::function<void(ClientEntity*)>& visit) const;

    // The interned layer names entities pick render-domain aspects and
    // range-ring layers by, in this order: four overlay layers, the sixteen
    // order kinds' names, then the render layers and four alert layers.
    enum Layer : size_t {
        LayerFow = 0, LayerRadar, LayerTool, LayerToolOrbitalCoverage,
        LayerOrderKinds = 4,  // + OrderKind value (0 to 15)
        LayerCelestial = 20, LayerAR, LayerAROrbital,
        LayerStrategicIcons, LayerBlipIcons, LayerFeatureIcons, LayerUiParticles, LayerInfoBarIcons,
        LayerInfoBarIconsStructure, LayerInfoBarIconsOrbital, LayerInfoBarIconsCommander,
        LayerActive, LayerAlerted, LayerThreatened, LayerInactive,
        kLayerCount
    };
    const ky::Ref<ky::Symbol>& layerName(size_t layer) const { return layerNames[layer]; }
    // The special atlas's icons the world's views draw, in this order.
    static constexpr size_t kIconCount = 13;
    static constexpr const char* kIconNames[kIconCount] = {
        "icons_command_move",         "icons_command_move_special", "icons_command_patrol",
        "icons_command_attack",       "icons_command_attack_move",  "icons_command_repair",
        "icons_command_reclaim",      "icons_command_assist",       "icons_command_unload",
        "icons_command_attack_special", "selection",                "hover_target",
        "unit_health_bar_parts"};
    // Each name's index in the special atlas; 0 where it has none.
    uint64_t iconIndex(size_t icon) const { return iconIndices[icon]; }

    // The world's scene: its render domain, the sun, the system's circle
    // overlay, the particle system set, and the two direct particle systems
    // of the entities in space on the "AR_strategic_icons" and
    // "AR_info_bar_icons" layers, then the icon materials. Once, before the
    // first entity; a scene without a renderer does nothing.
    void setupScene(const WorldScene& scene);
    // Null until setupScene.
    RenderDomain* getRenderDomain() const { return renderDomain.get(); }
    // Where an entity on the planet runs its effects, in the planet's frame:
    // the particle world of the planet's main aspect; in space (or on a
    // planet the world does not know) the world's main aspect's. Null until
    // setupScene.
    vorl::ParticleWorld* effectParticleWorld(int32_t planetId) const
    {
        if (ClientPlanet* planet = findPlanet(planetId))
            if (RenderDomain::Aspect* aspect = planet->getDefaultAspect())
                return &aspect->getParticleWorld();
        return renderDomain ? &renderDomain->getAspect().getParticleWorld() : nullptr;
    }
    // Where an entity on the planet shows its models, in the same aspect as
    // its effects: that aspect's render world and lighting environment (both
    // made on first use). Null until setupScene.
    RenderDomain::Aspect* effectAspect(int32_t planetId) const
    {
        if (ClientPlanet* planet = findPlanet(planetId))
            if (RenderDomain::Aspect* aspect = planet->getDefaultAspect())
                return aspect;
        return renderDomain ? &renderDomain->getAspect() : nullptr;
    }
    vorl::RenderWorld* effectRenderWorld(int32_t planetId) const
    {
        RenderDomain::Aspect* aspect = effectAspect(planetId);
        return aspect ? &aspect->getRenderWorld() : nullptr;
    }
    vorl::ren::LightingEnvironment* effectLighting(int32_t planetId) const
    {
        RenderDomain::Aspect* aspect = effectAspect(planetId);
        return aspect ? &aspect->getLightingEnvironment() : nullptr;
    }
    // Each aspect of the world's domain with a null planet, then each
    // aspect of every planet's domain (those made so far) with its planet.
    void forEachRenderAspect(
        const std::function<void(ClientPlanet*, RenderDomain&, RenderDomain::Aspect&)>& visit) const;
    // The frame's scene steps on the world's aspects (main thread, before
    // the renderer draws): the belt turned to the displayed time, canvases
    // shown again and render worlds updated. The particle and animation
    // worlds run in client::Client's commit step, with the camera the view
    // is seen through this frame as their viewer.
    void updateScene(float displayedSeconds);

    // Icon materials follow the atlases' textures: a new texture gives the
    // strategic (or status) icons a new material and group. Two reference
    // comparisons when nothing changed. Every frame (client::Client) and
    // once in setupScene.
    void refreshIconMaterials();

    // The sun: radius 5000 world units at the origin.
    static constexpr float kSunRadius = 5000;
    float sunRadius = kSunRadius;
    vorl::RenderComponent* getSunComponent() const { return sunComponent.get(); }
    const vorl::Material& getSunMaterial() const { return sunMaterial; }
    vorl::ParticleSystem* getSunEffect() const { return sunEffect.get(); }
    CircleOverlay* getSystemCircle() const { return systemCircle.get(); }

    // The asteroid belt, started once (asteroidBeltStarted) by the first
    // asteroid planet finished; turned by the displayed time about z.
    static constexpr const char* kAsteroidBeltSpec = "/qv/effects/specs/asteroid_belt.pfx";
    static constexpr float kBeltRotationRate = 0.0017335666f;  // radians per displayed second
    void startAsteroidBelt();
    void turnAsteroidBelt(float displayedSeconds);
    const vorl::ParticleSystemSpec* getBeltSpec() const { return beltSpec; }
    vorl::ParticleSystem* getCurrentBelt() const { return currentBelt.get(); }

    // Entity code on any thread queues transfers; client::Client's update
    // delivers them once a frame, in order. The list is swapped out under
    // `pendingLock`, so a delivery that queues another runs next frame.
    void appendPending(const PendingTransfer& transfer);
    void drainPending();
    size_t pendingCount();

    // Lights that cast shadows of their own beside the planets' suns: the
    // units' headlights under the "trel" headlights option whose spec names
    // a shadow resolution (client/units). A listed light holds a shadow map
    // of that many texels a side from its environment, which the lighting
    // pass draws as it draws the sun's; a resolution outside 1..8192 is
    // listed with no map (logged once). Any thread, under the world's lock.
    struct ShadowCastingLight {
        vorl::ren::LightingEnvironment* environment = nullptr;
        ky::Ref<vorl::ren::LightInstance> light;
        int32_t resolution = 0;
        ky::Ref<vorl::ren::ShadowMap> map;  // null outside 1..8192
    };
    void addShadowCastingLight(vorl::ren::LightingEnvironment& environment, vorl::ren::LightInstance& light,
                               int32_t resolution);
    void removeShadowCastingLight(vorl::ren::LightInstance& light);
    std::vector<ShadowCastingLight> shadowCastingLights();

private:
    ky::Ref<ky::Symbol> layerNames[kLayerCount];
    uint64_t iconIndices[kIconCount] = {};
    int32_t playerArmyId = -1;
    int32_t playerArmyIndex = -1;
    WorldScene scene;
    std::unique_ptr<RenderDomain> renderDomain;
    ky::Ref<vorl::Texture> unitIconTexture, specialIconTexture;
    ky::Ref<vorl::ParticleSystemDirectGroup<vorl::ParticleDirect::ScreenIcon>> strategicIconGroup;
    ky::Ref<vorl::ParticleSystemDirectGroup<vorl::ParticleDirect::StatusIcon>> statusIconGroup;
    vorl::RenderComponentSpec sunSpec;
    std::unique_ptr<vorl::RenderComponent> sunComponent;
    vorl::Material sunMaterial;
    std::unique_ptr<vorl::ParticleSystemSet> particleSystems;
    vorl::ParticleSystemHandle sunEffect;
    const vorl::ParticleSystemSpec* beltSpec = nullptr;  // the library's
    vorl::ParticleSystemHandle currentBelt;
    std::unique_ptr<CircleOverlay> systemCircle;
    ky::CriticalSection pendingLock;
    std::vector<PendingTransfer> pending;  // under pendingLock
    ky::CriticalSection shadowLightLock;
    std::vector<ShadowCastingLight> shadowLights;  // under shadowLightLock
    bool badShadowResolutionLogged = false;        // under shadowLightLock
};

}  // namespace client
