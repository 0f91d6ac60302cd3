// SimProjectile: everything a weapon or a factory launches that flies on its
// own: shells, missiles, torpedoes, interplanetary missiles and factory-built
// rounds waiting in their launcher. Its visible state lives in its
// ProjectileHistory; the members below are working state.
//
// Life: created (unlaunched, or launched at once by a weapon) -> launched
// (flight model chosen, lifetime running) -> flying on a planet (a physics
// body) or between planets (a celestial body) -> ended by detonation, by a
// Destroy response, by lifetime or by removal -> shut down once (every
// physical part released) -> retired and detached.
//
// Each tick: plan asks the flight model for the body's velocity and
// orientation, the planet's physics moves the body, execute runs the
// lifetime, the flight model's execute and the collision test along the path
// the body travelled (ProjectileCollision.cpp), with the impact and damage.
//
// Threads: created, planned, executed and shut down on the sim thread. The
// interceptor list is also read by weapon tasks that plan in parallel, under
// its own mutex.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "sim/components/Positionable.h"
#include "sim/components/Targetable.h"
#include "sim/world/SimEntity.h"
#include "trelproto/records/TargetMessage.h"
#include "trelproto/records/UnitEvents.h"

class CelestialBody;
class DynamicObj;
class ProjectileHistory;
class ProjectileMotion;
class ReconRecord;
class SimArmy;
class SimAttachable;
class SimPlanet;
class Transporter;
struct AmmoSpec;
struct PhysicsSpec;
namespace vorl {
class ChangeWatcher;
class VexaResource;
}  // namespace vorl

struct ResumeValues;

class SimProjectile final : public SimEntity, public Targetable, public Positionable {
public:
    // ProjectileHistory field-mask bits (bit 0 is the retire time).
    static constexpr uint64_t kRetireTimeMask = 1;
    static constexpr uint64_t kPlanetMask = 2;
    static constexpr uint64_t kOrbitalParametersMask = 4;
    static constexpr uint64_t kCelestialItineraryMask = 8;
    static constexpr uint64_t kAttachParentMask = 16;
    static constexpr uint64_t kAttachBoneMask = 32;
    static constexpr uint64_t kPosMask = 64;
    static constexpr uint64_t kOrientMask = 128;
    static constexpr uint64_t kEventsMask = 256;
    static constexpr uint64_t kObservabilityFlagsMask = 512;
    static constexpr uint64_t kBuiltFracMask = 1024;
    static constexpr uint64_t kMeshHiddenMask = 2048;
    static constexpr uint64_t kTargetMask = 4096;
    static constexpr uint64_t kStageMask = 8192;

    static constexpr uint32_t kNoEntity = 0xFFFFFFFF;
    static constexpr int32_t kAnySurface = 71;  // the target layer before the first look at the target

    // The spawn form: a new projectile and its history at `time` on `planet`
    // (required) for `army` (required), at `position` and `orientation`.
    // Weapons pass built = launched = true and launch it at once; factories
    // pass launched = false. `spec` is the spec library's and complete.
    static ky::Ref<SimProjectile> create(SimWorld* world, SimPlanet* planet, SimArmy* army, int32_t time,
                                         const AmmoSpec* spec, const TargetMessage& target,
                                         const ky::Vec3<float>& position, const ky::Quat<float>& orientation,
                                         bool built, bool launched);
    // The history form: a projectile rebuilt from its loaded history at the
    // world's current time; unlaunched until postLoadFixup. Throws
    // std::runtime_error for a history without its "pos", "orient",
    // "planet" or "celestial_itinerary" keys, or without its spec; the
    // refused history is left with the caller.
    static ky::Ref<SimProjectile> createFromHistory(SimWorld* world, std::unique_ptr<ProjectileHistory>&& history,
                                                    const AmmoSpec* spec);

    ~SimProjectile() override;

    // SimEntity.
    std::string getDebugName() const override;
    DynamicObj* dynamicObj() override { return mDynamicObj; }
    Positionable* positionable() override { return this; }
    SimProjectile* asProjectile() override { return this; }
    Targetable* targetable() override { return this; }
    // Ammunition with an "attachable" section carries units on the bones of
    // its model (a deploy projectile's unit, a transporter's cargo) and may
    // itself hang on another entity; with a "transporter" section it carries
    // units in its hold.
    SimAttachable* attachable() override { return attachable_.get(); }
    Transporter* transporter() override { return transporter_.get(); }
    void plan(int32_t from, int32_t to) override;
    void execute(int32_t from, int32_t to) override;
    void postRetireCleanup() override;
    void detachFromWorld() override;
    void removeFromGame(int32_t time, int32_t armyIndex) override;
    void postLoadFixup(int32_t time) override;
    // A save between two ticks: the flight beyond the curves (the body's
    // exact velocity, the lifetime, the target and aim). takeResume, after
    // postLoadFixup, puts a projectile launched on its planet back in
    // flight; false, with the projectile as the load made it, for a record
    // that does not fit.
    void writeResume(ResumeValues& record) const;
    bool takeResume(const ResumeValues& record, int32_t time);

    // Targetable: an Entity target of this projectile now.
    TargetMessage getTarget() override;

    // Positionable.
    ky::Vec3<float> getPosition(int32_t time) override;
    ky::Quat<float> getOrientation(int32_t time) override;
    ky::Vec3<float> getCurrentPosition() override;
    ky::Quat<float> getCurrentOrientation() override;
    // Through the attach parent's bone while attached ("attach_parent"
    // names an entity), else the curves.
    ky::Mat4 evalTransform(int32_t time) override;
    // The bones of the ammunition's model ("model": {"filename"}).
    bool hasBone(const std::string& name) override;
    bool getBoneObjectTransform(const std::string& name, ky::Mat4& out) override;
    bool getBoneWorldTransform(int32_t time, const std::string& name, ky::Mat4& out) override;
    bool getBoneObjectPosition(const std::string& name, ky::Vec3<float>& out) override;
    bool getBoneWorldPosition(int32_t time, const std::string& name, ky::Vec3<float>& out) override;
    // Lets the carried units go at the aim point: a transporter unloads all
    // its cargo toward a Spot there; otherwise every unit hanging on the
    // attach facet is detached where it is. Nothing without either.
    void releasePayload(int32_t time);

    // Flight.
    void launch(const TargetMessage& target, float speed, int32_t time);
    void updateTarget(int32_t time);
    void adjustTargetToGround();
    void shutdown(int32_t time);
    void setMeshHidden(int32_t time, bool hidden);
    // Whether a projectile of `armyIndex` is on its way to this one.
    bool hasInterceptor(uint32_t armyIndex) const;
    void addInterceptor(SimProjectile* projectile);
    void removeInterceptor(SimProjectile* projectile);
    // Its ammunition's "signal_type" is "nuke": the AI armies hear of its
    // detonation and of its removal from the game.
    bool isNuclear() const;

    // Impact and damage (ProjectileCollision.cpp). `hit` may be null.
    void collide(int32_t from, int32_t to);
    void onImpact(SimEntity* hit, const ky::Vec3<float>& point, int32_t from, int32_t time);
    void applyDamage(SimEntity* entity, float amount, int32_t from, int32_t time);
    // The unit of "spawn_unit_on_death", from the update queue after an
    // impact at `point` in the tick starting at `from`.
    void spawnUnitOnDeath(const ky::Vec3<float>& point, bool withVelocity, int32_t from,
                          const ky::Vec3<float>& velocity, const ky::Quat<float>& orientation, int32_t layer);
    // The spawn waits in pendingSpawn_ for the update queue's task, so a
    // save made before the task ran still has it and a load posts it again.
    void postPendingSpawn();
    void runPendingSpawn();
    // Splash without a damage volume around `point`; `hit` takes none.
    void splash(SimEntity* hit, const ky::Vec3<float>& point, int32_t from, int32_t time);
    // The point lifted along its direction from the planet's centre to the
    // planet's radius + 400: the top of an orbital splash.
    ky::Vec3<float> orbitalTop(const ky::Vec3<float>& point) const;

    // Planet transfer (SimProjectileTransfer.cpp).
    void setPlanet(int32_t time, SimPlanet* planet);
    void leavePlanet(SimPlanet* target, const ky::Vec3<float>& aimPoint);
    void arriveAtPlanet(uint32_t planetId, const ky::Vec3<float>& position);
    void applyTransferVelocityMultiplier();

    ProjectileHistory& projectileHistory() const;
    SimArmy* army() const { return army_.get(); }
    SimPlanet* planet() const { return planet_.get(); }
    const AmmoSpec* spec() const { return spec_; }
    const PhysicsSpec* physicsSpec() const { return physicsSpec_; }
    CelestialBody* celestialBody() const { return mCelestialBody; }
    ProjectileMotion* motion() const { return motion_.get(); }
    void setMotion(std::unique_ptr<ProjectileMotion> motion);
    const TargetMessage& target() const { return target_; }
    const ky::Vec3<float>& aimPoint() const { return aimPoint_; }
    int32_t targetLayer() const { return targetLayer_; }
    int32_t deathTime() const { return deathTime_; }
    int32_t completionTime() const { return completionTime_; }
    bool isLaunched() const { return launched_; }
    bool isShutDown() const { return shutDown_; }
    bool isDetonated() const { return detonated_; }
    bool isTargetLost() const { return targetLost_; }
    ReconRecord* recon() const { return recon_.get(); }

private:
    SimProjectile(SimWorld* world, SimPlanet* planet, SimArmy* army, int32_t time, const AmmoSpec* spec,
                  const TargetMessage& target, const ky::Vec3<float>& position, const ky::Quat<float>& orientation,
                  bool built, bool launched);
    SimProjectile(SimWorld* world, std::unique_ptr<ProjectileHistory> history, const AmmoSpec* spec);

    void setupPhysics(int32_t time, const ky::Vec3<float>& position, const ky::Quat<float>& orientation,
                      const ky::Vec3<float>& velocity);
    void createCelestialBody(const ky::Vec3<float>& systemPosition);
    void destroyDynamicObj();
    void destroyCelestialBody();
    void loadModel();
    // The attach facet (before the transporter, which needs it) and the
    // transporter, each where the ammo names one.
    void makeCarrierFacets();
    void requestTicks();
    // The recon record follows the projectile: position, and the layer it
    // is seen on (space, high above the ground, under water, or its own).
    void updateRecon(const ky::Vec3<float>& position);
    // Drops this projectile from its target's incoming or interceptor list.
    void leaveTarget();
    // Joins the incoming list of an entity target (a unit's incoming
    // projectiles, a projectile's interceptors), leaving any other first.
    void joinTarget();
    // The flight model of the ammunition's flight type on its own planet
    // (none for Direct, which keeps its velocity).
    void makeMotion(int32_t time);
    // A lost target becomes a Spot at `position` on `planetId`.
    void makeSpotTarget(uint32_t planetId, const ky::Vec3<float>& position);

    ky::Ref<SimArmy> army_;
    ky::Ref<SimPlanet> planet_;  // null between planets
    const AmmoSpec* spec_;        // the spec library's
    const PhysicsSpec* physicsSpec_ = nullptr;  // the spec library's; null without "physics"
    CelestialBody* mCelestialBody = nullptr;    // owned by the star system, made and removed here
    std::unique_ptr<ProjectileMotion> motion_;
    std::unique_ptr<ProjectileMotion> pendingMotion_;  // replaces motion_ after its execute
    int32_t deathTime_ = -1;
    bool detonated_ = false;
    struct PendingSpawn {
        ky::Vec3<float> point{};
        bool withVelocity = false;
        int32_t from = 0;
        ky::Vec3<float> velocity{};
        ky::Quat<float> orientation{};
        int32_t layer = 0;
    };
    std::optional<PendingSpawn> pendingSpawn_;  // posted to the update queue, not yet run
    TargetMessage target_;
    ky::Vec3<float> aimPoint_{};
    int32_t targetLayer_ = kAnySurface;
    bool targetLost_ = false;
    DynamicObj* mDynamicObj = nullptr;  // owned by the planet's physics world, made and destroyed here
    ky::Ref<vorl::ChangeWatcher> physicsWatch_;
    ky::Ref<ReconRecord> recon_;  // registered until the shutdown
    ky::Ref<vorl::VexaResource> model_;  // bone queries only
    std::unique_ptr<SimAttachable> attachable_;  // its children leave the game at the shutdown
    std::unique_ptr<Transporter> transporter_;  // its cargo leaves the game at the shutdown
    int32_t completionTime_ = -1;  // sim ms the build completed; -1 while not complete
    bool launched_ = false;
    bool shutDown_ = false;
    bool ticksRequested_ = false;
    // Whom the target lists hold this projectile in: the target's id when it
    // was added to a unit's incoming list or a projectile's interceptors.
    uint32_t incomingOf_ = kNoEntity;

    mutable std::mutex interceptorMutex_;
    std::vector<SimProjectile*> interceptors_;  // under interceptorMutex_; not counted

    friend class ProjectileMotion;
};
