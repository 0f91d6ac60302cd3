// BallisticSolver: the trial shots and the arc search with which a ballistic
// weapon finds its firing solution. A trial shot flies the ammunition's point
// mass (PhysicsSpec::step) in 0.1 s steps and scores how close it came; the
// arc search bisects the launch pitch (and, for a weapon with a speed range,
// the launch speed) until a shot hits, and leads a moving target by the
// flight time of the best shot.
//
// Positions are planet space (origin at the planet centre, up = position
// direction). Everything here is pure: it reads its inputs and the terrain
// test it is given, and runs on whichever thread turns the weapon.
#pragma once

#include <cstdint>
#include <functional>

#include "ky/Quat.h"
#include "ky/Vec.h"
#include "vorl/geometry/OBB.h"

struct PhysicsSpec;

namespace ballistic {

constexpr float kStepSeconds = 0.1f;
// A trial shot that neither hits nor crosses one of its two planes within
// this many steps (a shot that never comes down, or one drag has stopped)
// ends short: 300 s of flight, far beyond any weapon's reach.
constexpr int32_t kMaxTrialSteps = 3000;
// A hit closer than this (squared distance) counts as on target.
constexpr float kOnTarget = 0.0001f;

// The terrain of the shooter's planet: the nearest hit of the segment from
// `a` to `b`, as a distance from `a`; false without one.
using TerrainTest = std::function<bool(const ky::Vec3<float>& a, const ky::Vec3<float>& b, float& distance)>;

// One trial shot from `start` along the unit direction `dir` at `speed`: 0
// when it passes through `box`, else the smallest squared distance between
// its path and `target`, negative when it ended short (fell below the line of
// sight, stopped, or ran out of steps) and positive when it passed the
// target. `steps` is raised by the steps flown.
float getClosestDistanceToTarget(const PhysicsSpec& physics, const ky::Vec3<float>& start,
                                 const ky::Vec3<float>& target, const ky::Vec3<float>& dir, float speed,
                                 const ky::OBB& box, int32_t& steps);

// Whether terrain meets the first `steps` steps of the shot before the box does.
bool firingSolutionIntersectsTerrain(const PhysicsSpec& physics, const ky::Vec3<float>& start,
                                     const ky::Vec3<float>& dir, float speed, const ky::OBB& box, int32_t steps,
                                     const TerrainTest& terrain);

// A trial shot that counts terrain: a hit that terrain blocks scores
// -infinity (short). `flightTime` is the shot's seconds, 0 when blocked. A
// null terrain test blocks nothing.
float getClosestViableDistanceToTarget(const PhysicsSpec& physics, const ky::Vec3<float>& start,
                                       const ky::Vec3<float>& target, const ky::Vec3<float>& dir, float speed,
                                       float& flightTime, const ky::OBB& box, const TerrainTest* terrain);

struct FiringArcProblem {
    const PhysicsSpec* physics = nullptr;  // required
    ky::Vec3<float> pivot;                 // the aim bone in planet space
    ky::Vec3<float> up;                    // unit: the pivot's direction from the planet centre
    ky::Quat<float> mountWorld;            // unit orientation * aim bone orientation
    ky::Vec3<float> muzzleOffset;          // the firing muzzle, in the aim bone's frame
    ky::Vec3<float> targetVelocity;        // units per second
    ky::OBB box;                           // the target's box at its current position
    float minSpeed = 0;                    // launch speed range, units per second
    float maxSpeed = 0;
    const TerrainTest* terrain = nullptr;  // null: no terrain veto
};

struct FiringArcSolution {
    ky::Vec3<float> direction;  // unit aim direction for yaw and pitch; zero without a solution
    ky::Quat<float> correction;  // identity, or turns the aim direction into the launch direction
    float speed = 0;
    // Trial shots flown, for benchmarks: every one is a run of PhysicsSpec::step calls.
    int32_t trialShots = 0;
    int32_t steps = 0;
};

// Searches the low (pitch -pi/2 to pi/4) or high (0 to pi/2) arc. `aimPoint`
// comes in as the target point and leaves as the predicted intercept. True
// with a solution. Non-finite inputs or speed bounds have none.
bool calculateFiringArcIteratively(const FiringArcProblem& problem, ky::Vec3<float>& aimPoint,
                                   FiringArcSolution& out, bool low);

}  // namespace ballistic
