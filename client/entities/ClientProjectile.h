// client::ClientProjectile: the client's mirror of one projectile history
// (type code 4): a shell, missile or other round in flight, or still being
// built inside its launcher. It draws its ammo spec's model with army colours
// (the fabrication shading while "built_frac" is below 1), follows its
// parent's bone while attached, runs its trail and audio loop once launched
// (the first change of position or orientation), plays the spec's responses
// to its events, stages a strategic icon and, before launch, a build bar,
// offers enemy rounds to the watch list and writes the record the interface
// shows of a unit's ammunition.
//
// Nothing shows or plays before the spec arrives; events that come before it
// wait in time order. The fetch and its watcher are cancelled in the
// destructor, so no completion reaches a dead projectile.
//
// Transforms: column vectors (a child's world matrix is its holder's times
// its local one). A chain of projectiles hanging on each other is walked at
// most kMaxAttachDepth deep, so a cycle the stream makes ends with the local
// matrix, logged once.
//
// Threads: the thread that runs the client views, except postUpdate
// (parallel-for workers), which reads the projectile's own state and stages
// into its owner's groups under the owner's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/effects/ParticleSystemSet.h"
#include "client/effects/RenderWorld.h"
#include "client/entities/ClientEntity.h"
#include "client/entities/DirectIcons.h"
#include "client/entities/ParticleSystemDirect.h"
#include "client/entities/PendingEvents.h"
#include "client/viewpoint/ObjectStates.h"
#include "client/world/RingOverlay.h"
#include "history/CurveKey.h"
#include "ky/Json.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/resources/Material.h"

namespace vorl {
class ChangeWatcher;
class SpecFetch;
}  // namespace vorl

namespace client {

class ClientAmmoSpec;
class ClientAttachable;
class WorldAudioHandle;

class ClientProjectile final : public ClientEntity {
    // What postUpdate reads of the projectile every frame, first: the
    // workers walk thousands of rounds, and these share the cache lines
    // after the entity's own fields instead of one line each.
    const ClientAmmoSpec* spec = nullptr;
    int32_t iconIndex = 0;
    uint8_t visibilityCode = 0;
    bool launched = false;
    // The state's fields postUpdate reads, copied as the stream changes
    // them (stateChanged): the state is an object of its own, and reading
    // it costs each round a few more cache misses.
    struct Placement {
        ky::Vec3<float> pos{};
        int32_t planet = -1;
        int32_t attachParent = -1;
        float builtFrac = 0;
    } placed;
    LinearColor primary{0, 0, 0, 1}, secondary{0, 0, 0, 1};
    // In space the icon and the bar go to the world's groups (taken by the
    // frame step), on a planet to the planet's.
    SpaceDirectGroups spaceGroups;

public:
    // Change-mask bits of the projectile state.
    static constexpr uint64_t kPlanetBit = 1u << 0;
    static constexpr uint64_t kItineraryBit = 1u << 2;
    static constexpr uint64_t kParentBit = 1u << 3;
    static constexpr uint64_t kPositionBit = 1u << 5;
    static constexpr uint64_t kOrientationBit = 1u << 6;
    static constexpr uint64_t kEventsBit = 1u << 7;
    static constexpr uint64_t kObservabilityBit = 1u << 8;
    static constexpr uint64_t kBuiltFractionBit = 1u << 9;
    static constexpr uint64_t kMeshHiddenBit = 1u << 10;
    static constexpr int kMaxAttachDepth = 16;
    // Below this a round still inside its launcher shows a build bar.
    static constexpr float kBarBelow = 0.99f;
    static constexpr const char* kNoiseTexture = "/qv/effects/textures/ThreeOctaveCloudNoise.vexa";

    ClientProjectile(ClientWorld& world, const ProjectileState& state);
    ~ClientProjectile() override;

    const ProjectileState& projectileState() const { return static_cast<const ProjectileState&>(state); }
    const ProjectileState& kindState() const { return projectileState(); }
    const ClientAmmoSpec* getSpec() const { return spec; }

    // ClientEntity.
    std::string_view name() const override;
    int32_t armyIndex() const override;
    uint32_t ownerArmyId() const override { return uint32_t(projectileState().army); }
    ClientProjectile* asProjectile() override { return this; }
    void stateChanged(uint64_t changeMask, const TimescopeTime& time) override;
    void frameUpdate(float time, float step, bool ownArmy, bool selected) override;
    void postUpdate() override;
    void updateObservability() override;

    // "pos" and "orient", times the holder's bone (or world) matrix while
    // attached.
    ky::Mat4 worldTransform() const;
    // The world transform times the model bone's rest matrix; the world
    // transform itself without a skeleton or such a bone.
    ky::Mat4 boneTransform(const std::string& bone) const { return boneTransformAt(bone, 0); }
    // The same `depth` links down an attachment chain (units and
    // projectiles hold each other): a cycle ends at the depth cap.
    ky::Mat4 worldTransformAt(int depth) const;
    ky::Mat4 boneTransformAt(const std::string& bone, int depth) const;
    // "pos" while not attached, else the world transform's translation.
    ky::Vec3<float> worldPosition() const;
    // The ammunition record of the interface; null before the spec.
    ky::Json toJson() const;

    void applyObservability(uint8_t code);
    uint8_t visibility() const { return visibilityCode; }
    bool isLaunched() const { return launched; }
    bool isAnnounced() const { return announced; }
    bool isInSpace() const { return inSpace; }
    bool isShown() const { return shown; }
    const vorl::Material& currentMaterial() const { return material; }
    size_t pendingEventCount() const { return pendingEvents.size(); }
    size_t playedEventCount() const { return playedEvents; }
    int32_t strategicIcon() const { return iconIndex; }
    const ky::Ref<ClientAttachable>& attachedEffect() const { return attachable; }
    WorldAudioHandle* audioLoop() const { return loop.get(); }
    // One green ring per leg of "celestial_itinerary", shaped each frame
    // between the leg's two planets (null until the world has its scene).
    const std::vector<std::unique_ptr<RingOverlay>>& rings() const { return itineraryRings; }
    static constexpr int32_t kItineraryRingColour = 1;

    // The spec's fetch (again, after the watcher fired).
    void fetchSpec();
    void onSpecLoaded(const ClientAmmoSpec* loaded);

    vorl::RenderComponent render;
    vorl::ParticleSystemSet particles;

private:
    void updateMaterial();
    void setShown(bool on);
    void startTrail();
    void stopTrail();
    void startLoop();
    void stopLoop();
    void playEvents(std::span<const CurveKey<AmmoEvent>> events);
    void addPending(std::span<const CurveKey<AmmoEvent>> events);
    void moveToPlanet();

    void updateRings();
    void copyPlacement();

    std::vector<std::unique_ptr<RingOverlay>> itineraryRings;
    ky::Ref<vorl::SpecFetch> fetch;
    ky::Ref<vorl::ChangeWatcher> watcher;
    ky::Ref<ClientAttachable> attachable;
    ky::Ref<WorldAudioHandle> loop;
    vorl::ParticleSystemHandle trail;
    bool trailRunning = false;  // the particle world may have none to give
    vorl::Material material;
    PendingEvents<CurveKey<AmmoEvent>> pendingEvents;
    size_t playedEvents = 0;  // events played since construction
    bool shown = false;
    bool announced = false;
    bool inSpace = false;
    mutable bool unknownParentLogged = false;
    mutable bool cycleLogged = false;
};

}  // namespace client
