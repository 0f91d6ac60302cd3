// client::ClientUnit: the client's mirror of one simulated unit (history type
// code 3). client::Client's object factory makes one per unit history; the
// viewpoint samples the history into the UnitState the unit keeps a pointer
// to, and calls stateChanged with the mask of the fields that changed (bit n
// is the n-th field of the state record, in the order ObjectStates.h lists
// them: 0 planet ... 39 mesh hidden).
//
// Lifecycle: the unit fetches its ClientUnitSpec asynchronously from the
// world's spec library (completions on the world's main-thread queue), then
// its model entry's animation tree file, and builds the tree once that
// arrives. The two loads have a handle each: a refetch (the spec watcher
// fired) cancels both, and so does the destructor, so neither callback can
// reach a dead unit. Without a spec the unit still follows its transform and
// visibility; events that arrive before the spec wait, in time order, and are
// handed on once it is there.
//
// Transforms: the state's position and orientation are relative to the
// parent's bone (or the parent's world matrix) while the unit hangs on
// another unit. The chain is walked at most kMaxAttachDepth deep, so a cycle
// the stream makes (A on B on A) ends with the local matrix, logged once.
//
// Threads: the thread that runs the client views, except postUpdate
// (parallel-for workers), which reads only the unit's own state.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/effects/AnimationWorld.h"
#include "client/effects/BeamParticleGroup.h"
#include "client/effects/ParticleSystemSet.h"
#include "client/entities/ClientEntity.h"
#include "client/entities/ClientOrder.h"  // cq1: OrderLinks
#include "client/entities/DirectIcons.h"
#include "client/entities/ParticleSystemDirect.h"
#include "client/units/ClientUnitSpec.h"
#include "client/units/UnitAudioLoop.h"
#include "client/units/anim/AnimNodeFactory.h"
#include "client/viewpoint/ObjectStates.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/resources/VexaRecords.h"

namespace vorl {
class ChangeWatcher;
class SpecFetch;
class Texture;
}  // namespace vorl
namespace nav {
class NavStructure;
}
class DynamicObj;

namespace client {

class ClientAttachable;
struct ClientAnimTreeSpec;
class RingOverlay;
class WatchList;
struct WatchUnit;

class ClientUnit final : public ClientEntity, public AnimTreeUnit, public AudioLoopSubject {
public:
    // Change-mask bits of the unit state.
    static constexpr uint64_t kPlanetBit = 1ull << 0;
    static constexpr uint64_t kItineraryBit = 1ull << 2;
    static constexpr uint64_t kParentBit = 1ull << 3;
    static constexpr uint64_t kPositionBit = 1ull << 5;
    static constexpr uint64_t kVelocityBit = 1ull << 6;
    static constexpr uint64_t kOrientationBit = 1ull << 7;
    static constexpr uint64_t kHealthBit = 1ull << 10;
    static constexpr uint64_t kEnableBit = 1ull << 15;
    static constexpr uint64_t kBuiltFractionBit = 1ull << 12;
    static constexpr uint64_t kOrderQueueBit = 1ull << 16;
    static constexpr uint64_t kBuildQueueBit = 1ull << 17;
    static constexpr uint64_t kEventsBit = 1ull << 18;
    static constexpr uint64_t kBuildTargetBit = 1ull << 19;
    static constexpr uint64_t kObservabilityBit = 1ull << 20;
    static constexpr uint64_t kAmmoBit = 1ull << 34;
    static constexpr uint64_t kTeleportBit = 1ull << 37;
    static constexpr uint64_t kMeshHiddenBit = 1ull << 39;

    // Spatial-tree categories.
    static constexpr uint32_t kAliveCategory = 1, kSelectableCategory = 2, kInSpaceCategory = 4,
                              kOnPlanetCategory = 8;
    // A parent chain deeper than this is taken for a cycle.
    static constexpr int kMaxAttachDepth = 16;
    // Seconds the turn rate is held after an orientation change, and the
    // fade to zero at its end.
    static constexpr float kTurnSmoothing = 0.25f, kTurnDecay = 0.1f;

    // `unitContext` is the client's and handed on unchanged.
    ClientUnit(ClientWorld& world, const UnitState& state, const TimescopeTime& time, const void* unitContext);
    ~ClientUnit() override;

    const UnitState& unitState() const { return static_cast<const UnitState&>(state); }
    int32_t planetId() const { return unitState().planet; }
    const ClientUnitSpec* getSpec() const { return spec; }
    // The entity of the unit's world filed under the id, or null.
    ClientEntity* findEntityById(int32_t id) const;

    // ClientEntity.
    std::string_view name() const override;
    int32_t armyIndex() const override;
    uint32_t ownerArmyId() const override { return uint32_t(unitState().army); }
    ClientUnit* asUnit() override { return this; }
    bool isAlive() const override { return unitState().health > 0 || keepsAlive; }
    bool isReclaimable() const override { return true; }
    void stateChanged(uint64_t changeMask, const TimescopeTime& time) override;
    void frameUpdate(float time, float step, bool ownArmy, bool selected) override;
    // Stages the strategic icon and the status bars (parallel-for workers).
    void postUpdate() override;
    void updateCamera(const CameraPass&, const ViewFlags&) override;
    void updateCameraOffscreen(const CameraPass&, const ViewFlags&) override;
    void updateObservability() override;
    bool intersectsFrustum(const ky::Frustum& frustum) const override;
    bool containsPoint(const ky::Vec3<float>& point) const override;

    // AnimTreeUnit.
    std::string animUnitName() const override { return std::string(name()); }
    const ClientUnitSpec* animUnitSpec() const override { return spec; }
    const vorl::AnimationComponentSpec* animComponentSpec() const override { return model; }
    vorl::AnimEventSink& animEventSink() override;
    void bindAnimEvents(const std::vector<vorl::AnimEvent>& events) override;
    const ClientUnit* animClientUnit() const override { return this; }

    // AudioLoopSubject.
    const UnitState& loopState() const override { return unitState(); }
    ky::Vec3<float> loopWorldPosition() const override { return worldPosition(); }
    float loopAmmoFraction() const override;

    // Transforms (column vectors: a child's world matrix is its parent's
    // times its local one).
    ky::Mat4 worldTransform() const;
    ky::Vec3<float> worldPosition() const;
    ky::Quat<float> worldOrientation() const;
    // The same `depth` links down an attachment chain (units and
    // projectiles hold each other): a cycle ends at the depth cap.
    ky::Mat4 worldTransformAt(int depth) const;
    // Where the unit looks: its first targeting weapon's aim, else its body.
    ky::Quat<float> viewOrientation() const;
    // Recomputes the world matrix into the animation component and moves the
    // spatial leaf. The attachment tree calls it when a holder moves.
    void updateWorldTransform();
    uint64_t worldTransformUpdates = 0;  // calls since construction
    // Centre and radius: 5 without a spec, else half the larger of the first
    // model's x and y extents.
    std::pair<ky::Vec3<float>, float> boundingSphere() const;
    bool isSelectable() const;
    // Category mask and box into the tree of the unit's planet (the world's
    // in space).
    void updateSpatialEntry();

    // Weapon aim: the rest orientation and place of each weapon record's aim
    // bone, from the spec's tools and the model's skeleton.
    void calculateWeaponOffsets();
    // The model-space direction weapon record i (0 to 3) points along; the
    // bone's forward (0, -1, 0) for any other index.
    ky::Vec3<float> weaponAimDirection(int32_t i) const;

    // Animation events: each record of a playback node is bound once, by
    // type ("audio", "effect"), when the tree is built on the main thread
    // (an effect's particle spec is loaded then); a record that cannot be
    // bound is remembered and never bound (nor logged) again. The playback
    // nodes' reports (on the animation workers) only queue the bound
    // events. The queue is fired on the main thread at the next frame
    // update, as the world's audio driver is the main thread's.
    class BoundAnimEvent {
    public:
        virtual ~BoundAnimEvent() = default;
        virtual void fire() = 0;
    };
    class AudioAnimEvent;
    class EffectAnimEvent;
    void bindAnimEvent(const vorl::AnimEvent& event);
    void fireAnimEvents();
    // Drops every binding and queued event: the records of a replaced tree
    // die with it, and their addresses may be reused by the next one's.
    void forgetAnimEvents();
    size_t queuedAnimEvents() const;
    size_t boundAnimEvents() const;

    // The spec's looping sounds: made when the unit comes into view,
    // stepped every frame under the world's lock, stopped when it leaves
    // view and at destruction.
    void initAudioLoops();
    void updateAudioLoops();
    void stopAudioLoops();
    const UnitAudioLoops& getAudioLoops() const { return audioLoops; }

    // Queries of the cursor, the bars and the interface.
    bool isHostileTo(int32_t armyId) const;
    bool isStructure() const;
    bool isDamaged() const;
    bool isIdle() const;
    bool isDeadWithDeathEffects() const;
    // Important, Structure and SelfDestruct: its completion and its
    // ammunition are every viewer's news.
    bool isImportantSelfDestructStructure() const;
    bool showsAmmo() const;
    float ammoFraction() const;
    float reclaimProgress() const;
    // The unit's state for the interface: keys in a fixed order, each only
    // when it tells something (a whole unit has no "health").
    ky::Json toJson() const;
    // The world bindings' summary: "id", "spec", "pos" ([x, y, z]),
    // "health", "max_health" and "built_frac", always all of them.
    ky::Json stateJson() const;

    // Looks. The material of the model's first mesh, when its shader is
    // "qv_unit": army colours, tread scroll, and the build-up, wreck or
    // teleport look. Runs when forced or while `materialDirty` is set, and
    // only for codes 1 to 4. A look whose texture is not there yet is tried
    // again every frame; meanwhile a unit being built is not drawn.
    void updateMaterial(bool force);
    const vorl::Material& getMaterial() const { return lookMaterial; }
    static constexpr const char* kBuildNoiseTexture = "/qv/effects/textures/ThreeOctaveCloudNoise.vexa";
    static constexpr const char* kWreckNoiseTexture = "/qv/effects/textures/CloudNoise.vexa";
    static constexpr const char* kWreckGrimeTexture = "/qv/effects/textures/wreckage_noise.vexa";

    // The records the unit stages each frame: its strategic icon, its
    // selection or hover ring, and up to two status bars (health in row 0;
    // ammunition or the build target's progress in row 2). statusBars
    // returns how many it wrote.
    vorl::ParticleDirect::ScreenIcon iconRecord() const;
    vorl::ParticleDirect::Basic ringRecord(bool hover) const;
    int statusBars(vorl::ParticleDirect::StatusIcon out[2]) const;
    // Which of the planet's bar groups the bars belong in.
    enum class BarGroup { Commander, Far, Structure, Default, Space };
    BarGroup barGroup() const;
    // Both rows' fixed layout values.
    static constexpr float kBarLayout[8] = {0.125f, 0, 0, -27.0f, 32.0f, 15.0f, 3.0f, 3.0f};
    static constexpr float kAmmoColor[4] = {0, 0.4f, 1, 1}, kBuildColor[4] = {0.75f, 0, 0.85f, 1},
                           kReclaimColor[4] = {0.25f, 0.25f, 0.25f, 1};

    // Effects. The spec's fx offsets run while their condition holds (Idle,
    // Enabled, Energy, Build, Moving, MovingForward, Phasing, all only while
    // the unit is seen, alive and whole); each follows its bone, or the
    // unit. The changes that can flip a condition are the unit's
    // interestFlags (change-mask bits).
    void rebuildFx();
    void updateFxActivation();
    void addAttachedEffect(vorl::ParticleSystemHandle system, int32_t bone, bool stopOnDeath);
    // Moves the attached effects onto their bones and aims the build
    // effects at the build target (postUpdate).
    void updateAttachedEffects();
    void stopAllEffects();
    // The build effects' rate: the army's income over its demand when it
    // runs dry (one 240th at least), times the build arm's rate.
    float buildRate() const;
    // The two scales of a build effect at `from`, with local y axis `axis`,
    // aimed at `target`: (1, 1) up to 20 ahead scales the second down to
    // a tenth, beyond scales the first up.
    static std::pair<float, float> buildBeamScales(const ky::Vec3<float>& from, const ky::Vec3<float>& axis,
                                                   const ky::Vec3<float>& target);
    struct AttachedEffect {
        vorl::ParticleSystemHandle system;
        int32_t bone = -1;  // -1: the unit's own transform
        bool stopOnDeath = false;
    };
    // In the particle world of the unit's planet (the world's in space; a
    // set without one makes no systems); it follows the unit to a new
    // planet (moveToPlanetWorlds).
    vorl::ParticleSystemSet particles{nullptr};
    std::vector<AttachedEffect> attachedEffects;
    std::map<FxOffsetType, bool> fxActive;
    std::vector<vorl::ParticleSystemHandle> fxSystems;  // per fx offset of the spec
    uint64_t interestFlags = 0;
    float buildEffectRate = 0;

    // Lights, in the lighting environment of the unit's planet: the vision
    // and radar ranges (the fog-of-war and radar layers), the weapon,
    // orbital weapon and build ranges (shown while selected), each a light
    // bound to the distance field the planet keeps for its world key; and
    // the model's headlights and lamps. Made when the unit comes into view
    // or changes planet, placed every frame, released when it leaves view.
    // A key without a field (the planet has not set its layers up) makes no
    // light until the next rebuild.
    void rebuildLights();
    // m: the unit's world matrix; armyInVision: the viewer shares the
    // sight of the unit's army.
    void updateRangeLights(const ky::Mat4& m, bool armyInVision);
    // Headlights and lamps on their bones (postUpdate, after animation).
    void updateLightingPostAnim();
    void releaseLights();
    // The planet surface below the unit, cached until it moves; zero until
    // first found (and in space).
    ky::Vec3<float> groundPoint();
    // The headlight's world-to-light matrix from its bone's (or the unit's)
    // world matrix: a perspective over the spec's near rectangle, looking
    // down the bone's -z with -y up.
    static ky::Mat4 headlightTransform(const HeadlightSpec& light, const ky::Mat4& bone);
    // The powered radius of a range: the full radius at efficiency 1 (and
    // at any efficiency once a requirement of 1 is met), 0 at the
    // requirement.
    static float poweredRadius(float radius, float efficiency, float requirement);
    ky::Ref<vorl::ren::LightInstance> visionLight, radarLight, weaponRangeLight, buildRangeLight, orbitalRangeLight;
    float visionRadius = 0, radarRadius = 0, orbitalRange = 0;
    bool visionNeedsPower = false, radarNeedsPower = false;
    std::vector<ky::Ref<vorl::ren::LightInstance>> headlights, lamps;

    // The beam from the ground up to a seen, selectable unit whose spec has
    // an orbital offset for the viewer's relation to it (Unselected or
    // Selected for the viewer's own, Enemy or else Ally for the others),
    // and the rings of its orbit (in space) or of each leg of its
    // interplanetary itinerary. Every frame (frameUpdate); the beam is
    // written into its group then, and a frame that does not write it
    // draws none.
    void updateOverlays();
    // The view the ground beam would be drawn for now; -1 for none.
    int32_t groundBeamViewNow() const;
    ky::Ref<vorl::BeamParticleGroup> groundBeam;
    int32_t groundBeamView = -1;
    std::unique_ptr<RingOverlay> orbitRing;
    std::vector<std::unique_ptr<RingOverlay>> itineraryRings;
    // Ring colours: the orbit grey, the legs green.
    static constexpr int32_t kOrbitRingColour = 0, kItineraryRingColour = 1;

    // The voice line of a unit added to the selection, at the unit: the
    // spec's "sing_selection_response" while the client's "sing" switch is
    // on and the spec has one, else its "selection_response"; none without
    // either. The player's selection plays it for each unit it adds, with
    // the switch its world's viewer asks the game for.
    void playSelectionResponse(bool sing);

    // The footprint of a structure that is seen, even partly: a fixed body
    // in its planet's physics world (the spec's placement size across, its
    // mesh height up) and the structure it makes in the planet's navigation
    // world, for the client's own paths and placement. An unseen structure
    // keeps its body and loses its structure; leaving the planet or the
    // world drops both.
    void refreshStructureFootprint();
    void removeStructureFootprint();
    DynamicObj* getPhysicsBody() const { return physicsBody; }
    nav::NavStructure* getNavObstacle() const { return navObstacle; }

    // The watch list's notices (main thread). The unit as the watch list
    // reads it now; whether the viewer owns it (or is an observer).
    WatchUnit watchUnit() const;
    bool viewerOwns() const;
    // Idle or busy, to the watch list, for the viewer's own units.
    void notifyIdleState();

    // The unit's record in its world's query records (UnitQueryRecords.h),
    // from the state and the spec as they are now; -1 none.
    void refreshQueryRecord();
    int64_t queryIndex = -1;

    // The combined observability code over the viewer's vision armies.
    void applyObservability(uint8_t code);
    uint8_t visibility() const { return visibilityCode; }

    // The spec's fetch (again, after the watcher fired).
    void fetchSpec();
    void onSpecLoaded(const ClientUnitSpec* loaded);
    void setModel(const vorl::AnimationComponentSpec& entry);
    void buildAnimTree(const ky::Json* json, const std::string& path);

    // The unit's attachment node; made when its spec has an "attachable"
    // part (or by whoever hangs things on it first).
    ky::Ref<ClientAttachable> attachable;

    // Read by the animation nodes and the tests.
    vorl::AnimationComponent animation;
    ky::Vec3<float> angularVelocity{0, 0, 0};
    ky::Quat<float> lastOrientation;
    float turnSmoothingEnd;
    bool teleportingAway = false;
    bool inFactory = false;
    bool inSpaceSet = false;
    bool powered = true;
    bool materialDirty = true;
    bool keepsAlive = true;
    // Shown as a strategic icon: seen (code 4).
    bool iconVisible = false;
    // The holodeck's hover entity is this unit (set by the holodeck's
    // frame, client/holodeck/HolodeckFrame.cpp).
    bool hovered = false;
    float scrollOffset = 0;
    ky::Vec3<float> lastPosition{0, 0, 0};
    float lodHidePixelSize = 32;
    float ammoCapacity = 0;
    ky::Quat<float> weaponAim[4];
    ky::Vec3<float> weaponAimOffset[4];
    // Events received before the spec, by time (equal times in arrival order).
    std::vector<CurveKey<UnitEvent>> pendingEvents;
    // The last events handed to the event responses (at most
    // kPlayedEventsKept, oldest first): a unit that fires all game long
    // keeps no more.
    static constexpr size_t kPlayedEventsKept = 256;
    std::vector<CurveKey<UnitEvent>> playedEvents;
    // Fetch handles, null when idle.
    ky::Ref<vorl::SpecFetch> specFetch, treeFetch;

private:
    class ClientUnitAnimEventSink;

    ky::Mat4 localTransform() const;
    void placeAtWorldTransform();
    void mergePendingEvents();
    void playEvents(std::span<const CurveKey<UnitEvent>> events);
    // An event response's "effect_spec" pairs (effect, bone).
    void playResponseEffects(const EventResponseSpec& response);
    void fireEffectEvent(const EffectAnimEvent& event);
    // The model and effects follow the unit to its planet's worlds.
    void moveToPlanetWorlds();
    void leavePlanet();
    void enterPlanet();
    void keepInFrameList();
    bool aliveOrDying() const;
    void cancelFetches();
    void refreshDirectGroups();
    // The spec's strategic icon in the world's atlas: its "si_name", else
    // the spec path's base name (cell 0 when the atlas lacks it).
    void lookUpIcon();

    const void* unitContext;
    const ClientUnitSpec* spec = nullptr;
    const vorl::AnimationComponentSpec* model = nullptr;
    ky::Ref<vorl::ChangeWatcher> specWatcher;
    std::unique_ptr<ClientUnitAnimEventSink> eventSink;
    mutable std::mutex animEventLock;  // the map and queue: workers queue, the main thread binds and fires
    std::unordered_map<const vorl::AnimEvent*, std::unique_ptr<BoundAnimEvent>> boundEvents;  // null: failed
    std::vector<BoundAnimEvent*> pendingActions;
    UnitAudioLoops audioLoops;
    ClientArmy* army = nullptr;
    LinearColor primaryColor, secondaryColor;
    DynamicObj* physicsBody = nullptr;
    nav::NavStructure* navObstacle = nullptr;
    int32_t footprintPlanet = -1;  // the planet whose worlds hold them
    // Those worlds: a planet that made new ones freed the old with all in them.
    const void* footprintPhysics = nullptr;
    const void* footprintNav = nullptr;
    vorl::Material lookMaterial;
    // The world's direct groups of the icon and the bars (a unit in space),
    // got on the main thread (the systems' maps are not for workers) for
    // the systems and atlas textures named.
    SpaceDirectGroups spaceGroups;
    // The icon's cell in the world's atlas, and the atlas's icon count when
    // it was looked up.
    uint64_t iconIndex = 0;
    size_t iconListSize = 0;
    ky::Vec3<float> angularVelocityAtDecay{0, 0, 0};
    ky::Vec3<float> groundPointCache{0, 0, 0};
    bool groundPointDirty = true;
    uint8_t visibilityCode = 0;
    bool markFactoryTarget = false;
    bool specRequested = false;  // a fetch was started once
    bool ownedByPlayer = false, isSelectedNow = false;
    OrderLinks orderLinks;  // cq1: the orders of the queue draw their lines from these
    mutable bool cycleLogged = false, unknownParentLogged = false;
};

}  // namespace client
