// client::ClientPlanet: the client mirror of one planet (history type code
// 8), the object through which every other client entity reaches its
// planet: its terrain's builder, physics and navigation worlds once
// finished, the spatial trees of the entities on it (the entity tree of
// ClientEntity::updateSpatialLeaf, the feature tree, the preview tree), the
// direct particle systems its entities stage icons into, its circle overlay
// and its transforms.
//
// The planet is in the world's planet list and planet map while it lives,
// found by its planet index (the state's config index), and takes the
// builder of that index from the world's builder table (null: a planet with
// no terrain builder, as in a world made without one).
//
// Threads: the thread that runs the client views; its entities take `lock`
// on the post-update workers while they stage into its direct systems.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/effects/ParticleEmitter.h"
#include "client/effects/ParticleSystemSet.h"
#include "client/entities/ClientEntity.h"
#include "client/entities/ParticleSystemDirect.h"
#include "client/entities/planet/AbstractPlanet.h"
#include "client/view/CameraShake.h"
#include "client/viewpoint/ObjectStates.h"
#include "client/world/RenderDomain.h"
#include "ky/Color.h"
#include "ky/CriticalSection.h"
#include "ky/Event.h"
#include "ky/ScopedCallback.h"
#include "planet/StructurePlacement.h"
#include "vorl/geometry/OBB.h"

class DynamicObj;
class NavDebugDraw;
class PlanetBuilder;
struct FeatureSpec;

namespace nav {
class NavGeom;
class NavWorld;
}  // namespace nav
class PhysicsWorld;
namespace vorl {
class BatchedMeshHolder;
class BeamParticleGroup;
class ParticleSystemDirect;
class ParticleSystemSet;
class RenderComponent;
struct RenderComponentSpec;
class Texture;
namespace ren {
class FogInstance;
class LightInstance;
}  // namespace ren
}  // namespace vorl

namespace client {

class BuildingPreview;
class ClientFeature;

class CircleOverlay;
class RingOverlay;
class WorldAudioHandle;
class ClientIconAtlas;

// A 4x4 double matrix laid out as ky::Mat4 (column-major, column vectors).
using DMat4 = std::array<double, 16>;

class ClientPlanet final : public ClientEntity, public AbstractPlanet, public vorl::ParticlePhysicsInterface {
public:
    // Change-mask bits of the planet state.
    static constexpr uint64_t kItineraryBit = 1u << 5;
    static constexpr uint64_t kUiBits = (1u << 7) | (1u << 8) | (1u << 9);  // thrust, thrust control, weapon
    static constexpr uint64_t kTargetBit = 1u << 10;
    static constexpr uint64_t kCollisionBit = 1u << 11;
    static constexpr uint64_t kDeadBit = 1u << 12;
    static constexpr uint64_t kGroundBits = (1u << 2) | (1u << 3);
    // The direct systems, in the world's render keys' order: strategic,
    // blip and feature icons, three of interface particles, then the four
    // info bars (unit, structure, orbital, commander).
    static constexpr size_t kDirectSystems = 10;
    static constexpr const char* kDirectKeys[kDirectSystems] = {
        "AR_strategic_icons", "AR_blip_icons",     "AR_feature_icons",           "AR_ui_particles",
        "AR_ui_particles",    "AR_ui_particles",   "AR_info_bar_icons",          "AR_info_bar_icons_structure",
        "AR_info_bar_icons_orbital", "AR_info_bar_icons_commander"};

    ClientPlanet(ClientWorld& world, const PlanetState& state, const TimescopeTime& time);
    ~ClientPlanet() override;
    ClientPlanet* asPlanet() override { return this; }
    const PlanetState& planetState() const { return static_cast<const PlanetState&>(state); }
    int32_t planetIndex() const { return planetState().config_index; }

    void stateChanged(uint64_t changeMask, const TimescopeTime& time) override;
    void frameUpdate(float time, float step, bool ownArmy, bool selected) override;
    // Terrain, atmosphere and the features' observability follow `dead`.
    void updateAliveState();

    // AbstractPlanet
    // World layer flags as the collision meshes carry them; DeepWater
    // includes WaterSurface. No nav world: no hit.
    const CollisionMesh* rayHitTest(ky::Vec3<float>& hitPoint, float& hitDistance, const ky::Vec3<float>& origin,
                                    const ky::Vec3<float>& direction, int32_t flags) override;
    ky::Vec3<float> getPosition() const override { return planetState().pos; }
    ky::Quat<float> getOrientation() const override { return planetState().orient; }
    ky::Mat4 getWorldMatrix() const override;
    ky::Mat4 getInverseWorldMatrix() const override;
    const PlanetBP* getPlanetParams() const override;
    bool isAlive() const override { return !planetState().dead; }
    // Radius + 400: the physics world's radius once there is one, else the
    // builder's.
    float getOuterRadius() const override;
    bool hasTerrain() const override;
    void setHovered(bool on) override;
    bool isHovered() const override { return hovered; }

    // Surface queries, in the planet's frame; each answers "nothing" before
    // the planet has a nav world. snapToSurface: the ground under the point
    // (a ray from twice the radius down its direction), moved outward by
    // the offset; the point itself without a hit.
    ky::Vec3<float> snapToSurface(const ky::Vec3<float>& point, float offset) override;
    // The mask's bits of the world layers of the nav voxel at the point.
    uint32_t getNavFlagsAt(const ky::Vec3<float>& point, uint32_t mask) const;
    // n points spread over the surface (land, structures, water surface),
    // the first under the anchor's direction; directions that hit nothing
    // add none.
    void sampleSurfaceSphere(std::vector<ky::Vec3<float>>& out, int32_t n, const ky::Vec3<float>& anchor,
                             const ky::Quat<float>& orientation) const;
    // About `want` surface points inside the sphere (centre, radius), padded
    // to exactly `want` with the ground under the centre. A sphere that
    // holds no part of the planet's surface (area <= 0) or a centre at the
    // origin gives none; the directions tried and `want` are capped at
    // kMaxCapDirections.
    void sampleSurfaceCap(std::vector<ky::Vec3<float>>& out, int32_t want, const ky::Vec3<float>& centre, float radius,
                          const ky::Quat<float>& orientation) const;
    static constexpr int32_t kMaxCapDirections = 1 << 20;
    // The area of the planet's sphere inside the sphere (centre, radius).
    float sphereCapArea(const ky::Vec3<float>& centre, float radius) const;

    // The same transforms in double precision, from the float state.
    DMat4 getWorldTransform() const;
    DMat4 getInverseWorldTransform() const;
    // The entity of the gravity well of the state's orbit, or null.
    ClientEntity* findGravWellEntity() const;

    // The frame's planet steps: dynamic brushes at the time (history units),
    // lighting, and the timed entries, which each collect the absolute step
    // and are dropped once their total leaves [0, duration].
    //
    // Dynamic brushes: the terrain shown is the builder's as of the greatest
    // brush time at or before the view time (-1: none). The builder holds
    // one terrain at a time, rebuilt on its own thread, so the planet keeps
    // the spec it shows and one prepared ahead, one brush time further in
    // the direction of play, and swaps when the view reaches it. Nothing
    // while the planet is busy (finishing, or a preparation running).
    void updateDynamicBrushes(int32_t timeUnits, bool forward);
    // The brush of a dynamic brush entity, once per brush id: handed to the
    // builder and its time filed; a time at or before the prepared or the
    // shown terrain's makes that terrain be prepared or shown again.
    void addDynamicBrush(int32_t brushId, int32_t time, const std::string& specPath, int32_t projection,
                         int32_t operation, const ky::Mat4& transform);
    // Starts the builder's rebuild through `time` (none for an archetype
    // without terrain or a builder without a CSG: the spec is rebuilt from
    // the meshes as they are); its completion comes back through the
    // builder's done event on the main queue. Held back while decal jobs
    // paint the planet: the next frame asks again.
    void prepareDynamicBrushes(int32_t time);
    // The prepared spec from the builder's meshes as they are now.
    void finishPreparingDynamicBrushes();
    std::set<int32_t> brushTimes;
    std::set<int32_t> appliedBrushIds;
    int32_t shownBrushTime = -1;     // -2: show again
    int32_t preparedBrushTime = -1;  // -2: prepare again
    bool hasPreparedSpec() const { return preparedSpec != nullptr; }
    const vorl::RenderComponentSpec* shownSpec() const { return terrainSpec.get(); }

    // The decal jobs' gate. A job paints only while the builder is idle, and
    // a preparation (which makes it busy) starts only while no job paints:
    // a job enters under the lock after seeing the builder idle, and the
    // preparation starts under the same lock after seeing none inside.
    // Jobs hold the gate itself, not the planet: a planet that goes clears
    // `builder` (queued jobs then do nothing) and waits for the jobs inside.
    // `paint` serialises the painting (the page mapper's material cache is
    // not shared between threads).
    struct DecalGate {
        std::mutex lock;
        std::condition_variable left;
        PlanetBuilder* builder = nullptr;  // null once the planet is gone
        int32_t inside = 0;
        std::mutex paint;
        // The builder when it is idle, counted in; null (nothing counted)
        // when it is busy (`busy` set) or gone.
        PlanetBuilder* enter(bool& busy);
        void leave();
    };
    const std::shared_ptr<DecalGate>& decalGate() const { return decals; }
    void updateLighting() {}
    // The shadow option's map size (texels per side; 0: none): the sun
    // light takes a new shadow map of that size (depth 32, its feedback
    // on), or none. Nothing else is made again.
    void updateShadowMap(int32_t size);
    int32_t shadowMapSize = 0;  // the shadow option's size when made

    // ---- Drawing (its render domain, terrain and lighting) -------------
    // Everything drawn on or around the planet goes into its own domain,
    // over the world's renderer: made on first use once the world has a
    // scene (null before, and in a world without one).
    RenderDomain* getRenderDomain();
    RenderDomain* renderDomainIfMade() const { return renderDomain.get(); }
    // The domain's main aspect (the planet's own scene), or null.
    RenderDomain::Aspect* getDefaultAspect();
    // The layer distance fields of the default aspect, one per world layer
    // key, set up by the constructor in this order: the fog of war, then
    // the range rings of the radar, tool and orbital-coverage layers, of
    // seven order kinds and of the four alert states. The entities' range
    // lights draw into them (ClientUnit::rebuildLights finds them by key);
    // each field's resolve light is the sun's box (aimSun).
    struct LayerField {
        size_t layer;  // ClientWorld::Layer
        const char* material;
        std::array<float, 4> color;
        float value;
        int32_t flag;
        float softness;
    };
    static constexpr size_t kLayerFields = 15;
    static const std::array<LayerField, kLayerFields> kLayerFieldTable;
    // One row: the key's field and resolve light (made when missing; none
    // with a renderer that makes no fields), the light in `color`, the
    // field with the material, value, flag and softness over a range of 0
    // to 10 units inside the lights' reach.
    void setupLayerDistanceField(ky::RefNoCount<ky::Symbol> key, const char* material,
                                 const ky::Vec4<float>& color, float value, int32_t flag, float softness);
    // Marks every layer field changed (drawn again with fresh parameters),
    // once the planet has its sun light.
    void refreshLayerDistanceFields();
    // The view value the range lights read: a selected mobile unit shows its
    // weapon and build ranges. When it changes every planet of the world
    // draws its layer fields again; setting the value it has costs nothing,
    // so the game may set it every frame. Main thread. Missing caller: the
    // client game's view setting.
    static void setShowMobileRanges(ClientWorld& world, bool show);
    // The radius the planet was generated with (the builder's), 0 without
    // a builder.
    float getSpecRadius() const;
    // The planet spec's flags the views' overlay layers read: a planet
    // without overlay layers, and one whose orbital layer only shows in the
    // debug camera with a common selection. No planet spec sets either yet.
    bool withoutOverlay = false;
    bool orbitalLayerRestricted = false;
    // The camera shakes audio-visual effects started on the planet.
    void addCameraShake(ky::Ref<CameraShake> shake);
    // cq1: each running shake ages by the frame's absolute step; a finished
    // one (elapsed below 0 or past its duration) leaves the list.
    void updateCameraShakes(float absStep);
    std::vector<ky::Ref<CameraShake>> cameraShakes;
    // The lights of the planet's scene once built: the sun light (a box
    // over the planet and its band, seen from the sun's side: m = 3 r + 440
    // each way, 2 m deep, through which its shadow map is cast), the
    // day and night ambient light along the sun's direction, and the
    // atmosphere's fog for an archetype with one. The sun is at the world
    // origin.
    void setupLighting();
    // The sun's direction from the planet's place (every frame).
    void updateSunDirection();
    // Aims the sun light along `direction` (where its light travels; not
    // normalised) until the next updateSunDirection.
    void setSunDirection(const ky::Vec3<float>& direction);
    // The direction the sun light travels, as last aimed (zero before).
    const ky::Vec3<float>& getSunDirection() const { return sunDirection; }
    vorl::ren::LightInstance* getSunLight() const { return sunLight.get(); }
    vorl::ren::FogInstance* getAtmosphere() const { return atmosphere.get(); }
    vorl::RenderComponent* getTerrainComponent() const { return terrainComponent.get(); }
    // [effects] The planet's own effects, over the particle world of its
    // domain's default aspect (a set without a world when there is no
    // scene); its systems end with the planet.
    vorl::ParticleSystemSet* getParticleSet() const { return particles.get(); }
    // The green shell at radius + 400 on the "AR_orbital" layer, made once
    // the planet is ready (null before, and without a scene).
    vorl::RenderComponent* getOrbitalShell() const { return orbitalShell.get(); }
    const vorl::RenderComponentSpec* getOrbitalShellSpec() const { return orbitalShellSpec.get(); }
    // The colour the archetype's gas ramp gives at the temperature (white
    // for none); `temperature` runs from -1.5 to 2.0 over the ramp.
    static ky::Color gasTint(const std::vector<ky::Color>& colors, float temperature);
    void advanceTimers(float absStep);
    struct TimedEntry {
        float elapsed = 0;
        float duration = 0;
    };
    std::vector<TimedEntry> timers;

    // The direct systems' frame steps (client::Client's post-update).
    void clearDirectSystems();
    void commitDirectSystems();
    vorl::ParticleSystemDirect& directSystem(size_t i) { return *direct[i]; }

    // The finishing stages, once the builder is done. On the main thread:
    // onBuildComplete posts finishPlanet to the world's background pool,
    // which builds the physics world, the navigation geometry and the nav
    // world apart from the planet and posts applyCostStamps, which installs
    // them and makes the planet ready. A planet destroyed in between waits
    // for a running finishPlanet and cancels what it posted.
    void onBuildComplete();
    void finishPlanet(float minGround, float maxGround);
    void applyCostStamps();
    // Makes the nav world the planet's (null: keeps the one it has) and
    // stamps the world's entities into it again.
    void installNavWorld(std::unique_ptr<nav::NavWorld> world);
    // Set once the planet is finished (physics, navigation, ready).
    ky::Event& readyEvent() { return ready; }
    // False while finishPlanet is queued or running.
    ky::Event& finishEvent() { return finished; }

    PlanetBuilder* getBuilder() const { return builder; }
    PhysicsWorld* getPhysicsWorld() const { return physicsWorld.get(); }
    nav::NavWorld* getNavWorld() const { return navWorld.get(); }
    CircleOverlay* getCircleOverlay() const { return circle.get(); }
    // The planet's path in the system view: the orbit ring about its
    // gravity well (grey, red while it targets a planet) while it has no
    // itinerary, else one red arc per leg of its celestial itinerary, from
    // the leg's gravity well toward its target body. Per frame, from
    // frameUpdate; while a collision is imminent the orbit ring keeps its
    // last arc. The orbit ring goes while there are legs. None in a world
    // without a scene.
    void updateOrbitOverlays();
    // The circle overlay's red hover look pulses in: while the circle is
    // in its hover state its alpha rises by 1.5 a second of frame time
    // (`dt`, the frame's displayed step, unsigned) up to 1. From
    // frameUpdate.
    void pulseHoverCircle(float dt);
    static constexpr float kHoverPulseRate = 1.5f;
    RingOverlay* getOrbitRing() const { return orbitRing.get(); }
    const std::vector<std::unique_ptr<RingOverlay>>& getItineraryRings() const { return itineraryRings; }
    static constexpr int32_t kOrbitRingColour = 0, kTargetingRingColour = 3, kItineraryRingColour = 3;
    // Whether the terrain is shown (a live planet's).
    bool terrainShown() const { return terrainVisible; }
    // Set while the planet is finishing or preparing dynamic brushes; the
    // planet starts busy, waiting for its build.
    bool busy = true;

    // Building previews' footprints, features, and the other entities on the
    // planet.
    ky::SwizzleTree<BuildingPreview> previewTree;  // client/view/BuildingPreview.h
    EntityTree featureTree;
    // The features filed in featureTree, in ascending id order.
    std::vector<ClientFeature*> featuresById();
    uint64_t metalSpotCount = 0;
    float largestSpotHalfSize = 0;
    EntityTree spatialTree;
    // Taken by entities while they stage into the direct systems.
    ky::CriticalSection lock;

    // ---- Navigation debug drawing (ClientPlanetNavDebug.cpp) ------------
    // Setting on makes the drawer of the nav world in the domain's default
    // aspect (none without a nav world or a scene; kept when there is one),
    // off deletes it with the units' shapes filed under their entity ids.
    void setNavDebugDraw(bool on);
    NavDebugDraw* getNavDebugDraw() const;
    vorl::RenderComponent* navDebugItem(int32_t entityId) const;
    // Files the shape (replacing one filed before), shown in the default
    // aspect; null without a drawer.
    vorl::RenderComponent* fileNavDebugItem(int32_t entityId, std::unique_ptr<vorl::RenderComponentSpec> spec);
    // Drops the shapes of every other entity (gone, or no longer drawn).
    void keepNavDebugItems(const std::vector<int32_t>& entityIds);
    // The camera step: the drawn units' boxes into the drawer's registry.
    void storeNavDebugBoxes(const std::vector<ClientEntity*>& entities) const;

private:
    void updateNavDebug();  // the frame step
    void unbindNavDebug();  // before the nav world it draws goes
    struct NavDebug;
    struct NavDebugDeleter {
        void operator()(NavDebug* d) const;
    };
    // The interface's planet records changed.
    void planetsChanged();
    // Into the world's planet slot of its planet index (construction).
    void takePlanetSlot();

    PlanetBuilder* builder = nullptr;  // the world's, for the planet index; not owned
    // Made by the finishing stages once the build is done; null before.
    std::unique_ptr<PhysicsWorld> physicsWorld;
    std::unique_ptr<nav::NavGeom> navGeom;  // the nav world reads it
    std::unique_ptr<nav::NavWorld> navWorld;
    // What finishPlanet made, written on its worker before `finished` is
    // set and taken on the main thread by applyCostStamps: the main thread
    // never sees a physics world change under it mid-stage.
    std::unique_ptr<PhysicsWorld> pendingPhysics;
    std::unique_ptr<nav::NavGeom> pendingGeom;
    std::unique_ptr<nav::NavWorld> pendingNav;
    ky::ScopedCallback buildCallback;
    ky::ScopedCallback prepareCallback;
    std::unique_ptr<vorl::RenderComponentSpec> preparedSpec;
    std::shared_ptr<DecalGate> decals;
    // The render spec of the gas sphere and the builder's terrain and water
    // meshes as they are now.
    std::unique_ptr<vorl::RenderComponentSpec> buildRenderSpec();
    // The terrain component draws `spec`, which becomes the shown spec.
    void showSpec(std::unique_ptr<vorl::RenderComponentSpec> spec);
    ky::ScopedCallback costStampCallback;
    ky::Event ready{false};
    ky::Event finished{true};
    std::unique_ptr<CircleOverlay> circle;
    std::unique_ptr<RingOverlay> orbitRing;
    std::vector<std::unique_ptr<RingOverlay>> itineraryRings;
    // The orbit ring in the colour of the state's target, replacing the
    // one there is (the new one first); one ring per leg of the itinerary.
    void remakeOrbitRing();
    void remakeItineraryRings();
    std::array<std::unique_ptr<vorl::ParticleSystemDirect>, kDirectSystems> direct;
    bool hovered = false;
    bool terrainVisible = false;
    // The drawing: the domain, then what lives in its default aspect.
    // Declared after the direct systems and before nothing that draws, so
    // the lights and the terrain go before the domain (last declared, first
    // destroyed).
    std::unique_ptr<RenderDomain> renderDomain;
    std::unique_ptr<vorl::RenderComponentSpec> terrainSpec;
    std::unique_ptr<vorl::RenderComponent> terrainComponent;
    std::unique_ptr<vorl::ParticleSystemSet> particles;  // [effects]
    ky::Ref<vorl::ren::LightInstance> sunLight;
    ky::Ref<vorl::Texture> ambientLight;
    ky::Ref<vorl::ren::FogInstance> atmosphere;
    ky::Vec3<float> sunDirection{0, 0, 0};
    std::unique_ptr<vorl::RenderComponentSpec> orbitalShellSpec;
    std::unique_ptr<vorl::RenderComponent> orbitalShell;
    void showOrbitalShell();
    // The terrain's meshes in the domain's default aspect, lit by its
    // environment.
    void showTerrain();
    void aimSun(const ky::Vec3<float>& direction);

    // ---- Pole and planet-weapon effects ---------------------------------------------
public:
    // The two pole beacons, made at construction in the particle world of
    // the domain's "AR_ui_particles" aspect and placed by every frame
    // update outside the outer radius: the north one at (0, 0, outer), the
    // south one turned half about x at (0, 0, -outer). A spec that does not
    // load leaves that pole without one.
    static constexpr const char* kPoleNorthEffect = "/qv/effects/specs/pole_north.pfx";
    static constexpr const char* kPoleSouthEffect = "/qv/effects/specs/pole_south.pfx";
    const vorl::ParticleSystemHandle& poleEffect(bool north) const { return north ? northPole : southPole; }

    // A planet that is itself a weapon follows its state's weapon info every
    // frame (from frameUpdate): while aiming (1) the charge effects at the
    // muzzle (0, 0, r) and at the far side (0, 0, -r), and the charge loop;
    // while firing (2) at a planet of the world, the beam toward it (drawn
    // in the frame's lines), the fire effects and the laser loop; an effect
    // or sound whose state ended stops looping (effects fade out) and is
    // let go. Firing at a planet the world does not hold changes nothing
    // that frame. r is the builder parameters' radius (0 without a
    // builder). The loops are heard from every planet.
    enum MetalSlot : size_t { ChargeEffect = 0, ChargeBackEffect = 1, FireEffect = 2, FireBackEffect = 3 };
    enum MetalSound : size_t { ChargeLoop = 0, LaserFire = 2 };
    static constexpr const char* kMetalEffects[4] = {
        "/qv/effects/specs/metal_planet_charge.pfx", "/qv/effects/specs/metal_planet_charge_back.pfx",
        "/qv/effects/specs/metal_planet_fire.pfx", "/qv/effects/specs/metal_planet_fire_back.pfx"};
    static constexpr const char* kMetalChargeLoop = "/SE/Celestial/metal_charge_loop";
    static constexpr const char* kMetalLaserFire = "/SE/Celestial/metal_laser_fire";
    static constexpr const char* kMetalBeamTexture = "/qv/effects/textures/particles/metalWeaponBeam.vexa";
    static constexpr const char* kMetalBeamShader = "particle_transparent";
    static constexpr float kMetalBeamReach = 500000, kMetalBeamWidth = 80;
    static constexpr float kMetalBeamUvLength = 6400, kMetalBeamParamB = -5;
    void updateMetalPlanetEffects();
    const vorl::ParticleSystemHandle& metalEffect(size_t slot) const { return metalEffects[slot]; }
    WorldAudioHandle* metalSound(size_t slot) const;
    vorl::BeamParticleGroup* getMetalBeam() const;

private:
    void makePoleEffects();
    void placePoleEffects();
    // Stops the effect's loop (it ends by itself) and lets it go.
    static void endMetalEffect(vorl::ParticleSystemHandle& effect);
    vorl::ParticleSystemHandle northPole, southPole;
    std::array<vorl::ParticleSystemHandle, 4> metalEffects;
    std::array<ky::Ref<WorldAudioHandle>, 4> metalSounds;
    ky::Ref<vorl::BeamParticleGroup> metalBeam;

    // ---- Placement ---------------------------------------------------------------------
public:
    // Whether a structure's box (planet frame, third axis up, half extents
    // as given) may stand here on `layerMask`: the navigation test
    // (qvent::verifyStructurePlacement, the overlapping bodies into
    // `overlaps`; a dead unit's wreck may be overlapped), and then, where
    // that passes, no live Titan under construction (built fraction below
    // 1) within |half extents| of the box's centre: its ground is kept for
    // it (OverlapRejected). GroundInvalid without a navigation world.
    qvent::StructurePlacementResult checkPlacement(const ky::OBB& box, int32_t layerMask,
                                                   std::vector<DynamicObj*>& overlaps, bool fullTest = true,
                                                   bool ignoreLayerMismatch = false);

    // ---- Feature batches -------------------------------------------------------------
public:
    // A visible feature's model, drawn at its place as one instance of its
    // spec's batched group in the domain's default aspect (lit by its
    // environment, so it casts the sun's shadow). The group is made from
    // the spec's merged geometry when the spec's first feature shows; a
    // spec whose geometry makes no mesh gets none and draws nothing. Adding
    // a feature shown already moves it; removing one not shown does
    // nothing. Main thread.
    void addFeatureInstance(const ClientFeature& feature);
    void removeFeatureInstance(const ClientFeature& feature);
    // The batch of a spec (null: none made yet), and how many features it
    // draws.
    vorl::BatchedMeshHolder* featureBatch(const FeatureSpec* spec) const;
    size_t featureInstanceCount() const { return featureInstances.size(); }

private:
    // Made lazily, one per spec; the holders go before the domain.
    std::unordered_map<const FeatureSpec*, std::unique_ptr<vorl::BatchedMeshHolder>> featureBatches;
    // A shown feature -> its spec and its instance handle in the spec's
    // group (by the feature itself: another feature of its id is another).
    std::unordered_map<const ClientFeature*, std::pair<const FeatureSpec*, int64_t>> featureInstances;

    // ---- Icon groups ---------------------------------------------------------------
public:
    // The groups the entities on the planet stage their strategic icons,
    // blips, markers, selection and hover rings and status bars into, over
    // the direct systems in their order. Their materials draw with the
    // world's atlases (EntityViewer::iconAtlas, specialIconAtlas): shader
    // "particle_transparent_nohdr", the atlas's texture as "Texture" and,
    // for the markers and the bars, "atlas_dims" = (1 / columns, 1 / rows,
    // cell size, cell size). Without an atlas (or before its page drew) the
    // material has no texture and an icon fills its square.
    struct IconGroups {
        using Icons = ky::Ref<vorl::ParticleSystemDirectGroup<vorl::ParticleDirect::ScreenIcon>>;
        using Marks = ky::Ref<vorl::ParticleSystemDirectGroup<vorl::ParticleDirect::Basic>>;
        using Bars = ky::Ref<vorl::ParticleSystemDirectGroup<vorl::ParticleDirect::StatusIcon>>;
        Icons strategic, blip, feature;  // "icon", "blip", "blip"
        Marks direct, selection, hover;  // "direct" (mode 4), "selection" (0), "hover" (4)
        Bars bars[4];                    // "status": units, structures, orbital (far), commanders
    };
    // Made by the constructor; made again when an atlas's texture changed
    // (refreshIconGroups, from the frame update). Main thread only: the
    // entities take the groups in their frame updates (the systems' maps
    // are not for workers) and stage into them under `lock`.
    void createIconGroups();
    void createUiIconGroups();
    void refreshIconGroups();
    const IconGroups& iconGroups() const { return iconGroupSet; }
    // The frozen (interned) atlas material, equal for equal atlases, so
    // that a system hands out one group for it. `dimensions` adds
    // "atlas_dims". A null atlas gives the bare shader.
    static vorl::Material iconAtlasMaterial(const ClientIconAtlas* atlas, bool dimensions);

private:
    IconGroups iconGroupSet;
    // The atlas textures the groups were made with (null: none yet).
    const vorl::Texture* iconGroupTexture = nullptr;
    const vorl::Texture* uiGroupTexture = nullptr;
    bool iconGroupsMade = false;
    // Last: it goes first, while the nav world it names and the scene it
    // draws into live.
    std::unique_ptr<NavDebug, NavDebugDeleter> navDebug;
};

}  // namespace client
