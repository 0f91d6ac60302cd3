// SimWeapon: one weapon of a unit. It holds the ammunition chosen for the
// unit's world layer, the mount read from the unit's skeleton (the aim bone
// and the muzzles around it), its target, and the yaw and pitch with which
// it turns toward a firing solution; when aimed, loaded and ready it fires.
//
// Set-up and mount in SimWeapon.cpp, targeting and reach in
// SimWeaponTargeting.cpp, aiming and the firing solutions in SimWeaponAim.cpp;
// the trial shots of the ballistic solver are BallisticSolver.h's.
//
// Threads: as SimTool. loadAmmoSpec runs on the sim thread (construction, a
// turn or reach test after a layer change, and the ammo watcher's task on the
// sim's update queue), never during a turn or act of the same weapon.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "sim/armies/ArmyEconomy.h"
#include "sim/tools/SimTool.h"
#include "specs/UnitSpecSet.h"
#include "trelproto/records/TargetMessage.h"

class SimEntity;
struct AmmoSpec;
struct PhysicsSpec;
struct UnitToolEntry;
namespace ky {
struct OBB;
}
namespace vorl {
class AnimSkeleton;
}

// What the reach envelope of a weapon is: the capsule of `radius` around the
// segment from `base` (on the surface under the unit) to `top`.
struct WeaponReachSegment {
    ky::Vec3<float> base;
    ky::Vec3<float> top;
    float radius = 0;
};

class SimWeapon final : public SimTool {
public:
    // Builds the weapon from its tool spec and the unit spec's tool entry:
    // chooses and loads the ammunition, evaluates the target priorities and
    // reads the mount. Never fails: spec problems are logged and leave the
    // weapon disarmed.
    SimWeapon(SimWorld* world, SimUnit* unit, const ToolSpec* spec, const UnitToolEntry& entry);
    ~SimWeapon() override;

    SimWeapon* asWeapon() override { return this; }
    void tick(int32_t from, int32_t to) override;
    void turn(int32_t from, int32_t to) override;
    void act(int32_t from, int32_t to) override;
    void recordTarget(int32_t from, int32_t to, UnitHistory& history) override;
    void recordAim(int32_t from, int32_t to, UnitHistory& history) override;
    void prefetchRecord(const UnitHistory& history) const override;
    // The aim, the time of the last shot (the latest of the weapon's fire
    // events; a weapon sharing its event with another takes the later shot
    // of the two) and, for the unit's ammunition reporter, the ammunition.
    void restoreFromHistory(int32_t t, const UnitHistory& history) override;
    void writeResume(ResumeValues& record) const override;
    bool takeResume(const ResumeValues& record) override;

    // Set-up and mount.
    // Chooses the first ammunition entry for the stored layer and loads it
    // (and, for ballistic projectiles, its physics); also the ammo watcher's
    // callback.
    void loadAmmoSpec();
    // Reads the aim bone and the muzzle bones from the unit's model skeleton.
    void setupMount(const std::string& aimBone, const std::vector<std::string>& muzzleBones);
    // The same on a given skeleton; null (no model or no skeleton) leaves the
    // mount at its start values.
    void setupMountFromSkeleton(const vorl::AnimSkeleton* skeleton, const std::string& aimBone,
                                const std::vector<std::string>& muzzleBones);
    // The aim bone's position in planet space now.
    ky::Vec3<float> getMountWorldPosition() const;
    // Reloads the ammunition when the unit moved to another layer.
    void refreshLayer();

    // Targeting.
    void setTarget(const TargetMessage& target);
    void clearTarget();
    bool canTargetEntity(SimEntity* entity) const;
    bool canTarget(const TargetMessage& target) const;
    bool canReachTarget(const TargetMessage& target);
    bool isTargetInReach();
    bool isAimedAtTarget() const;
    // The index of the first target-priority set holding the unit's spec;
    // 2147483647 when none does (lower ranks first).
    int32_t targetPriorityIndex(SimUnit* unit) const;
    WeaponReachSegment getReachSegment() const;

    // Aiming and the firing solutions.
    void updateDesiredAim(float dt, bool inReach);
    void directFireAim(float dt);
    void ballisticArcAim(float dt);
    void turnYaw(float dt);
    void turnPitch(float dt);

    // Firing.
    bool tryFire(int32_t time);
    bool fireAndCheckEmpty(int32_t time);
    bool hasAmmo() const;
    void chargeAmmo(float dt);

    // A target is set when it is neither Spot nor Invalid, or names a planet.
    static bool isTargetSet(const TargetMessage& target);
    // Whether the weapon could give up its tick registration: nothing
    // pending, charging, aiming or targeted.
    bool isIdle() const;

    const TargetMessage& target() const { return target_; }
    const TargetMessage& requestedTarget() const { return requestedTarget_; }
    void setRequestedTarget(const TargetMessage& target);
    const AmmoSpec* ammoSpec() const { return ammoSpec_; }
    int32_t projectilesPerFire() const { return projectilesPerFire_; }  // the unit spec's tool entry's
    const PhysicsSpec* physicsSpec() const { return physicsSpec_; }
    int32_t layer() const { return layer_; }
    int32_t ammoLayers() const { return ammoLayers_; }
    float ammo() const { return ammo_; }
    float muzzleVelocity() const { return muzzleVelocity_; }
    bool hasSolution() const { return hasSolution_; }
    bool isAmmoReporter() const { return ammoReporter_; }
    void setAmmoReporter(bool on) { ammoReporter_ = on; }
    void setCanFire(bool on) { canFire_ = on; }
    bool hasTickRegistration() const { return tickRegistration_.get() != nullptr; }
    const ky::Vec3<float>& aimPoint() const { return aimPoint_; }
    const ky::Vec3<float>& aimBonePosition() const { return aimBonePosition_; }
    const ky::Quat<float>& aimBoneOrientation() const { return aimBoneOrientation_; }
    const std::vector<ky::Vec3<float>>& muzzleOffsets() const { return muzzleOffsets_; }
    const ky::Quat<float>& aimOrientation() const { return aimOrientation_; }
    const ky::Quat<float>& ballisticCorrection() const { return ballisticCorrection_; }
    float currentYaw() const { return mCurrentYaw; }
    float currentPitch() const { return mCurrentPitch; }
    float desiredYaw() const { return mDesiredYaw; }
    float desiredPitch() const { return mDesiredPitch; }

    // Where the next shot leaves: the muzzle's position and orientation for
    // the unit transform (orientation `unitOrientation`, position
    // `unitPosition`) and aim orientation `aim`; spread draws from the world
    // generator here, on the acting thread.
    void computeMuzzleTransform(const ky::Quat<float>& unitOrientation, const ky::Vec3<float>& unitPosition,
                                const ky::Quat<float>& aim, int32_t time, ky::Vec3<float>& position,
                                ky::Quat<float>& orientation);
    void fire(int32_t time);
    int32_t lastFireTime() const { return lastFireTime_; }
    bool isShotPending() const { return shotPending_; }
    bool isCarpetFiring() const { return carpetFiring_; }
    uint32_t muzzleIndex() const { return muzzleIndex_; }
    ArmyEconomy::Node* ammoDemand() const { return ammoDemand_.get(); }

    // The most surface points a ground-target spread asks the planet for.
    static constexpr int32_t kMaxSpreadPoints = 1024;
    // ceil((2 s)^2 / 16) surface points for a spread of s, at most kMaxSpreadPoints.
    static int32_t groundSpreadPointCount(float spread);

private:
    // False (no solution, logged once per weapon) for a non-finite point.
    bool acceptAimPoint(const ky::Vec3<float>& point);
    // The end of both aim passes: desired yaw and pitch toward a world
    // direction from the mount (the default pitch, or level when the line
    // is blocked), the solution with its muzzle speed, and one turn step.
    void takeSolution(const ky::Vec3<float>& targetWorldDir, bool ballistic, bool useDefaultPitch, bool blocked,
                      float muzzleVelocity, float dt);
    // The target a seeking shot at the ground flies to, spread around it.
    TargetMessage spreadGroundTarget(const TargetMessage& target);
    void fireShot(const ky::Vec3<float>& position, const ky::Quat<float>& orientation, int32_t time, bool& stop);
    void takeTickRegistration();
    void releaseTickRegistration();
    void freeAmmoDemand();

    TargetMessage target_;
    TargetMessage requestedTarget_;
    ky::Vec3<float> aimPoint_;             // planet space
    int32_t lastFireTime_ = 0;             // sim ms; 0: never fired
    int32_t scheduledShotTime_ = 0;        // sim ms a delayed shot is due
    bool shotPending_ = false;
    uint32_t muzzleIndex_ = 0;             // the next muzzle to fire from
    int32_t projectilesPerFire_ = 1;
    bool ammoReporter_ = false;
    int32_t fireEvent_ = 0;                // UnitEvent
    std::unique_ptr<ArmyEconomy::Node> ammoDemand_;  // linked into the army economy while charging
    float ammo_ = 0;
    ky::Vec3<float> aimBonePosition_;      // model space
    std::vector<ky::Vec3<float>> muzzleOffsets_;  // from the aim bone, in its frame
    ky::Quat<float> aimBoneOrientation_;   // model space
    ky::Quat<float> aimOrientation_;       // the aim bone turned by yaw and pitch, model space
    float mCurrentPitch = 0;               // radians
    float mCurrentYaw = 0;
    float mDesiredPitch = 0;
    float mDesiredYaw = 0;
    ky::Quat<float> ballisticCorrection_;  // from the last ballistic solution
    float idleTime_ = 0;                   // seconds without a firing solution
    float muzzleVelocity_ = 100.0f;        // units per second of the next shot
    bool hasSolution_ = false;
    // The turn's reach check, for the act of the same tick (the tick's end
    // time, -1 for none): nothing the check reads changes in between, and a
    // new or cleared target drops it.
    int32_t reachCheckTime_ = -1;
    bool reachCheckAnswer_ = false;
    bool carpetFiring_ = false;
    bool canFire_ = true;
    const AmmoSpec* ammoSpec_ = nullptr;   // the spec library's; null when none applies
    int32_t layer_ = -1;                   // WorldLayer bits the ammunition was chosen for
    int32_t ammoLayers_ = 0;               // the union of the ammunition entries' masks
    ky::Ref<vorl::ChangeWatcher> ammoWatcher_;
    std::vector<UnitSpecSet> targetPriorities_;
    ky::Ref<EntityTickHandle> tickRegistration_;
    const PhysicsSpec* physicsSpec_ = nullptr;  // Ballistic projectiles only
    bool badAimLogged_ = false;
    bool spreadCapLogged_ = false;

    friend class SimWeaponTestAccess;
};

// Composes a bone's transform with its ancestors' up to the root: its model
// space rotation and position. False (outputs untouched) for a bone index
// outside the skeleton; a parent cycle stops after the skeleton's bone count.
bool composeBoneTransform(const vorl::AnimSkeleton& skeleton, int32_t bone, ky::Quat<float>& rotation,
                          ky::Vec3<float>& position);
