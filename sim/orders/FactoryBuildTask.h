// FactoryBuildTask: how a factory makes one unit or one piece of ammunition.
// It spawns the object at the factory (a spawn point's bone, or on top of
// the factory's own body), feeds its build from the army's economy through
// the factory's build arm, and when the object is complete releases it: a
// unit waits out `wait_to_rolloff_time`, leaves by the roll-off order it was
// given at its spawn and takes on the factory's queued orders; then the
// factory waits out `factory_cooldown_time` before the task ends and its
// empty stack starts the next build. Factories with `store_units` keep what
// they build in their slots instead.
//
//   Start -> Spawn -> Building -> Release -> Cooldown -> Done
//
// Paused is entered from Start, Spawn and Building while the factory is not
// powered, and leaves to Building, Spawn or Done. Every failure ends in Done;
// an object left unfinished is removed from the game.
//
// Threads: the sim thread (order stacks are planned serially).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ky/Ref.h"
#include "ky/Vec.h"
#include "sim/orders/UnitTask.h"

class SimEntity;
class SimProjectile;
struct BuildContribution;

class FactoryBuildTask final : public UnitTask {
public:
    enum State : int32_t { Start = 0, Spawn = 1, Building = 2, Release = 3, Cooldown = 4, Paused = 5, Done = 6 };

    // A build of `specPath` (a unit spec, or an ammunition spec when the path
    // holds "_ammo.json") from state Start.
    FactoryBuildTask(SimWorld* world, SimUnit* factory, std::string specPath);
    // A build picked up after a load, working on `object` (may be null) from
    // `state`; the spec path stays empty.
    FactoryBuildTask(SimWorld* world, SimUnit* factory, SimEntity* object, State state);
    ~FactoryBuildTask() override;

    // Removes unfinished objects (the built object, then the deploy
    // projectile) from the game at `time`, unbinding them from the
    // factory's slots when it stores units, and lets go of them.
    void releaseObjects(int32_t time);

    // A save keeps the state, the objects, the times, the unit spec, the roll-off
    // point and the contribution.
    void writeResume(TaskResume& record) const override;
    bool takeResume(const TaskResume& record) override;

    int32_t state = Start;
    ky::Ref<SimEntity> object;                 // the unit or projectile being built
    ky::Ref<SimProjectile> deployProjectile;   // carries the built unit; null without one
    int32_t releaseTime = 0;                   // sim ms
    int32_t cooldownEnd = 0;                   // sim ms
    std::string specPath;
    std::unique_ptr<BuildContribution> contribution;  // linked into the object's build progress
    ky::Vec3<float> rollOffPoint{};

protected:
    void stop() override;
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t, int32_t) override { return 1; }

private:
    int32_t planStart();
    int32_t planSpawn(int32_t from);
    int32_t planBuilding(int32_t from);
    int32_t planRelease(int32_t from);
    int32_t planPaused(int32_t from);
    // The direction the object leaves in and rollOffPoint; false while no
    // listed roll-off direction has walkable ground for the built unit.
    bool chooseRollOff(const ky::Vec3<float>& factoryPos, float reach, int32_t moveType);
    // Replaces the contribution by a new one to the object's build progress
    // from `time` on; dropContribution unlinks and frees it.
    void replaceContribution(int32_t time);
    void dropContribution();
    void setEnabled(int32_t time, bool on);
    // Points the factory's build arm at `target` (clearAim: at nothing). A
    // factory without a build arm keeps what it works on in its history's
    // build_target itself, which the arm records otherwise: a load resumes
    // the build from there.
    void aimAt(int32_t time, const TargetMessage& target);
    void clearAim(int32_t time);
    void launchDeployProjectile(int32_t from);
    void passOnOrders();
};

using FactoryBuildTaskState = FactoryBuildTask::State;
