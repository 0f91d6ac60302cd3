// SimTool: the base of a unit's tools, its weapons (SimWeapon) and its one
// build arm (SimBuildArm). A tool belongs to one SimUnit, which makes it from
// its spec's "tools" entries, drives it from its execute pass and asks it to
// record its target and aim into the unit's history in its record pass.
//
// Angles: yaw turns about the mount's Z axis, pitch about its X axis, both in
// radians kept in [-pi, pi); the aim rotation is Rz(yaw) * Rx(pitch). A bone
// looks along (0, -1, 0) of its own frame, with (0, 0, 1) as its up.
//
// Threads: every call runs on the sim thread, except that in the world's
// parallel mode the turns of one unit's tools run on parallel-for workers at
// once. A turn therefore writes only its own tool's fields (and, for weapons,
// the army economy's demand list under its mutex).
#pragma once

#include <cstdint>

#include "ky/Ref.h"

class EntityHistory;
class EntityTickHandle;
class SimBuildArm;
class SimUnit;
class SimWeapon;
class SimWorld;
class UnitHistory;
struct ResumeValues;
struct ToolSpec;
template <class T> class LinearCurve;
namespace vorl {
class ChangeWatcher;
}

class SimTool {
public:
    // `spec` is the spec library's and outlives the tool; `recordIndex` is
    // -1 (never records) or one of the unit's four tool curve slots 0..3.
    SimTool(SimWorld* world, SimUnit* unit, const ToolSpec* spec, int32_t recordIndex);
    // Cancels and releases the spec watcher.
    virtual ~SimTool();
    SimTool(const SimTool&) = delete;
    SimTool& operator=(const SimTool&) = delete;

    // Times are sim ms, the tick's start and end. Both kinds implement tick
    // as turn then act, only while they hold their tick registration.
    virtual void tick(int32_t from, int32_t to);
    virtual void act(int32_t from, int32_t to);
    virtual void turn(int32_t from, int32_t to);
    virtual SimWeapon* asWeapon() { return nullptr; }
    virtual SimBuildArm* asBuildArm() { return nullptr; }
    // Called by the unit's record pass only for record indices 0..3, with the
    // tick's start and end in sim ms. Whole ms all the way: a float holds
    // every millisecond only up to 2^24, and a tick's bounds rounded through
    // one would write keys before the curve's last key (or a segment of no
    // length) in a game past about 4 h 40 min.
    virtual void recordTarget(int32_t from, int32_t to, UnitHistory& history) = 0;
    virtual void recordAim(int32_t from, int32_t to, UnitHistory& history) = 0;
    // Asks the memory system for what those two read first: the tool's own
    // state and the last keys of the curves of its record index. The unit's
    // record calls it ahead of its stances; reads only.
    virtual void prefetchRecord(const UnitHistory& history) const;
    // A loaded unit's tool takes back what its curves recorded at `t` (sim
    // ms, the load time): the aim of its record index, and for a weapon its
    // last shot and its ammunition. A curve without keys leaves the start
    // value.
    virtual void restoreFromHistory(int32_t t, const UnitHistory& history) = 0;
    // A save between two ticks: what the tool keeps beyond its curves (its
    // targets, the aim it turns toward, its firing state), and after a load
    // the same taken back; false, with the tool as the load made it, when
    // the record is not one this kind of tool wrote.
    virtual void writeResume(ResumeValues& record) const = 0;
    virtual bool takeResume(const ResumeValues& record) = 0;

    SimWorld* world() const { return world_; }
    SimUnit* unit() const { return unit_; }
    const ToolSpec* spec() const { return spec_; }
    int32_t recordIndex() const { return recordIndex_; }

protected:
    // Writes the yaw and pitch of record index i: the segment from each
    // curve's value at `from` to the new angle at `to` (sim ms, from < to).
    void recordAngles(int32_t from, int32_t to, UnitHistory& history, float yaw, float pitch) const;
    // The yaw and pitch recordAngles wrote at t into yaw and pitch (left
    // alone without a record index or keys).
    void recordedAngles(int32_t t, const UnitHistory& history, float& yaw, float& pitch) const;
    // The last key of a curve, unless it has none: appends and samples at
    // the tick's times read that one.
    template <class Curve> static void fetchLastKey(const Curve& curve)
    {
        if (!curve.empty())
            __builtin_prefetch(&curve.back());
    }

    SimWorld* world_;
    SimUnit* unit_;  // the owner: it destroys its tools with itself
    const ToolSpec* spec_;
    int32_t recordIndex_;
    ky::Ref<vorl::ChangeWatcher> specWatcher_;  // empty unless a derived tool watches a spec
};

// (x + pi) mod 2pi - pi, in 32-bit floats: the angle brought into [-pi, pi).
float wrapAngle(float x);

// One axis of a tool turning toward its desired angle over `dt` seconds, at
// most `rate` radians per second. A range of pi - 0.0001 or more makes the
// axis unlimited (it turns the short way, through the +-pi seam); otherwise
// the desired angle is clamped to [-range, range]. A rate of 0 freezes the
// axis; a range of 0 holds it at 0. Returns the new current angle.
float turnAngleStep(float current, float desired, float range, float rate, float dt);

// Appends the move of an angle from `oldValue` at `from` to `newValue` at
// `to` (from < to, ms) to a curve of radians under `mask`, taking the short
// way: a move that is shorter through the +-pi seam is written as two
// segments meeting at the seam (with a jump at `to` when the crossing rounds
// to `to`).
void appendWrappedAngleSegment(LinearCurve<float>& curve, EntityHistory* history, uint64_t mask, int32_t from,
                               float oldValue, int32_t to, float newValue);

// The unit history's tool curve masks; i is the record index 0..3.
constexpr uint64_t kToolFireEventsMask = 0x40000;
constexpr uint64_t kToolBuildArmTargetMask = 0x80000;
constexpr uint64_t kToolWeaponTargetMask = 0x200000;  // << i
constexpr uint64_t kToolYawMask = 0x4000000;          // << i
constexpr uint64_t kToolPitchMask = 0x40000000;       // << i
constexpr uint64_t kToolAmmoMask = 0x400000000;

// `time` plus `seconds` (> 0) as whole ms (truncated), saturating at
// 2147483647 for spans past the end of sim time (and for infinity).
int32_t addSecondsSaturated(int32_t time, float seconds);
