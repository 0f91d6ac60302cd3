/*
 * Finds the direction and speed that bring a shot onto a point by flying trial shots through
 * PhysicsSpec::step and bisecting on the result. Each trial yields a signed miss: negative for
 * short, positive for long, 0 for a hit on the target box, with the squared distance as its size.
 * calculateFiringArcIteratively bisects the pitch, bisects the speed inside it when full speed
 * overshoots, and repeats the whole search with a lead for moving targets. Shots that land are
 * flown a second time against the terrain if a test is given. No state outlives a call except what
 * the caller passes in.
 */
#include "sim/tools/BallisticSolver.h"

#include <cmath>
#include <limits>

#include "physics/PhysicsSpec.h"
#include "vorl/geometry/GeometricTests.h"

namespace ballistic {

namespace {

// Stands for "no result yet" as a best distance. As a miss, -kInf marks an unusable shot: it
// steers like a short one, and its size can never replace a kept result.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kPi = 3.14159265358979f;

bool finite(const ky::Vec3<float>& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Whether the step from `prev` by `seg` passes through the box; the entry
// distance when it does.
bool segmentMeetsBox(const ky::Vec3<float>& prev, const ky::Vec3<float>& seg, float segLenSq, const ky::OBB& box,
                     float& distance)
{
    float tEnter = 0;
    // The direction is normalized so that tEnter is a length that can be compared with the step
    // and with terrain distances. A zero step has no direction, so callers check segLenSq > 0
    // first.
    if (!vorl::rayIntersectsObb(prev, seg.normalized(), box, &tEnter, nullptr))
        return false;
    if (tEnter < 0)
        tEnter = 0;  // starts inside
    // The ray has no end but the step does: an entry at 3 on a step of length 2 compares 9 with 4
    // and is no hit. `distance` is then left unwritten.
    if (tEnter * tEnter > segLenSq)
        return false;
    distance = tEnter;
    return true;
}

}  // namespace

namespace {

// The two planes that end a trial shot: the line of sight's (below it the
// shot is short) and the target's (past it the shot is long). They depend
// only on the start and the target, so the arc search reuses them across the
// trial shots of one lead pass.
struct ShotPlanes {
    ky::Vec3<float> start, target;
    // The normals are not unit length, which is enough because just the sign of the plane equation
    // is read.
    ky::Vec3<float> sightNormal, targetNormal;
    float sightOffset = 0, targetOffset = 0;
};

ShotPlanes shotPlanes(const ky::Vec3<float>& start, const ky::Vec3<float>& target)
{
    ShotPlanes p;
    p.start = start;
    p.target = target;
    const ky::Vec3<float> us = start.normalized();
    const ky::Vec3<float> d = (target - start).normalized();
    // This is the part of the start's up direction perpendicular to the line of sight, so
    // positions below that line come out negative.
    p.sightNormal = ky::cross(ky::cross(d, us), d);
    p.sightOffset = -ky::dot(p.sightNormal, start);
    const ky::Vec3<float> ut = target.normalized();
    // The same construction around the target's up direction gives a normal pointing back toward
    // the shooter. With the start at (0,0,100) and the target at (100,0,0) it is (0,0,1) with
    // offset 0, and the shot is past the target once z drops below 0.
    p.targetNormal = ky::cross(ky::cross(ut, us), ut);
    p.targetOffset = -ky::dot(p.targetNormal, target);
    return p;
}

float closestDistance(const PhysicsSpec& physics, const ShotPlanes& planes, const ky::Vec3<float>& dir, float speed,
                      const ky::OBB& box, int32_t& steps)
{
    const ky::Vec3<float>& target = planes.target;
    ky::Vec3<float> pos = planes.start;
    ky::Vec3<float> vel = dir * speed;
    float best = kInf;

    // Only a step that comes within the box's circumsphere can enter it, so
    // the slab test runs for the few steps near the target (with a margin
    // against rounding; the slab test alone decides).
    const bool boxAtTarget = box.center == target;
    // For half extents of 1, 1, 1 the reach is 1.732 * 1.01 + 0.01, about 1.76.
    const float boxReach = ky::length(box.halfExtents) * 1.01f + 0.01f;
    const float boxReachSq = boxReach * boxReach;

    for (int32_t n = 0; n < kMaxTrialSteps; ++n) {
        // Added to the caller's count, not reset, and raised before the step so that the step
        // which ends the flight is included.
        ++steps;
        const ky::Vec3<float> prev = pos;
        physics.step(pos, vel, kStepSeconds);
        const ky::Vec3<float> seg = pos - prev;
        const float segLenSq = ky::lengthSquared(seg);

        ky::Vec3<float> closest = prev;
        if (segLenSq > 0) {
            // Projects the target onto the step without a square root and clamps to its ends. With
            // a step of length 4 and the target 1 ahead, along is 4 and segLenSq 16, so the
            // closest point is a quarter of the way.
            const float along = ky::dot(target - prev, seg);
            if (along > segLenSq)
                closest = pos;
            else if (along >= 0)
                closest = prev + seg * (along / segLenSq);
        }
        const float distSq = ky::lengthSquared(closest - target);

        if (segLenSq > 0) {
            float nearBoxSq = distSq;
            if (!boxAtTarget) {
                ky::Vec3<float> c;
                vorl::closestPointOnSegment(c, box.center, prev, pos);
                nearBoxSq = ky::lengthSquared(c - box.center);
            }
            float hitDistance = 0;
            if (nearBoxSq <= boxReachSq && segmentMeetsBox(prev, seg, segLenSq, box, hitDistance))
                return 0;
        }
        // Updated before the plane tests, so the step that crosses a plane still counts toward the
        // closest approach.
        if (distSq < best)
            best = distSq;

        // Tested before the target plane: a step that crosses both is reported as short.
        if (ky::dot(planes.sightNormal, pos) + planes.sightOffset < 0)
            return -best;
        if (ky::dot(planes.targetNormal, pos) + planes.targetOffset < 0)
            return best;
        // Drag has stopped the shot and nothing pulls it on: it will never arrive.
        if (segLenSq == 0 && ky::lengthSquared(vel) == 0 && (physics.ignoreGravity || physics.gravityScale == 0))
            return -best;
    }
    return -best;  // ran out of steps: short
}

float viableDistance(const PhysicsSpec& physics, const ShotPlanes& planes, const ky::Vec3<float>& dir, float speed,
                     float& flightTime, const ky::OBB& box, const TerrainTest* terrain, int32_t& stepsFlown)
{
    // Starts at zero because the flight time is taken from this shot's steps alone.
    int32_t steps = 0;
    float miss = closestDistance(physics, planes, dir, speed, box, steps);
    stepsFlown = steps;
    flightTime = float(steps) * kStepSeconds;
    // NaN compares false with everything, so the bisection could move neither bound on it.
    if (std::isnan(miss)) {
        flightTime = 0;
        return -kInf;
    }
    // Only shots that would be accepted are worth the second flight. A blocked one is turned into
    // a short miss, which makes the search go on with another pitch or speed.
    if (std::fabs(miss) <= kOnTarget && terrain &&
        firingSolutionIntersectsTerrain(physics, planes.start, dir, speed, box, steps, *terrain)) {
        flightTime = 0;
        return -kInf;
    }
    return miss;
}

}  // namespace

float getClosestDistanceToTarget(const PhysicsSpec& physics, const ky::Vec3<float>& start,
                                 const ky::Vec3<float>& target, const ky::Vec3<float>& dir, float speed,
                                 const ky::OBB& box, int32_t& steps)
{
    return closestDistance(physics, shotPlanes(start, target), dir, speed, box, steps);
}

// Flies the same steps again from the same start, so it follows the path of the trial shot. What
// comes first decides: the box means a clear shot, terrain means a blocked one, and neither within
// `steps` counts as clear.
bool firingSolutionIntersectsTerrain(const PhysicsSpec& physics, const ky::Vec3<float>& start,
                                     const ky::Vec3<float>& dir, float speed, const ky::OBB& box, int32_t steps,
                                     const TerrainTest& terrain)
{
    if (steps <= 0)
        return false;
    ky::Vec3<float> pos = start;
    ky::Vec3<float> vel = dir * speed;
    for (int32_t n = 0; n < steps; ++n) {
        const ky::Vec3<float> prev = pos;
        physics.step(pos, vel, kStepSeconds);
        float terrainDistance = kInf;
        const bool terrainHit = terrain(prev, pos, terrainDistance);
        const ky::Vec3<float> seg = pos - prev;
        const float segLenSq = ky::lengthSquared(seg);
        float boxDistance = 0;
        if (segLenSq > 0 && segmentMeetsBox(prev, seg, segLenSq, box, boxDistance)) {
            // Both distances are measured from the start of the step. Terrain at 5 behind a box at
            // 3 does not block, terrain at 2 does, and a tie goes to the terrain.
            if (!terrainHit || terrainDistance > boxDistance)
                return false;
        }
        if (terrainHit)
            return true;
    }
    return false;
}

float getClosestViableDistanceToTarget(const PhysicsSpec& physics, const ky::Vec3<float>& start,
                                       const ky::Vec3<float>& target, const ky::Vec3<float>& dir, float speed,
                                       float& flightTime, const ky::OBB& box, const TerrainTest* terrain)
{
    int32_t steps = 0;
    return viableDistance(physics, shotPlanes(start, target), dir, speed, flightTime, box, terrain, steps);
}

namespace {

// Lives for one solve and refers to the caller's problem and solution, so trial and step counts go
// straight into the result.
struct ArcSearch {
    const FiringArcProblem& p;
    FiringArcSolution& out;

    ShotPlanes planes;
    bool havePlanes = false;

    float shoot(const ky::Vec3<float>& from, const ky::Vec3<float>& target, const ky::Vec3<float>& dir, float speed,
                float& flightTime, const ky::OBB& box)
    {
        ++out.trialShots;
        // The planes are rebuilt when the muzzle or target has moved. With a muzzle ahead of the
        // pivot each pitch moves the start, so the reuse then covers the speed trials at one
        // pitch; without an offset it covers the whole lead pass.
        if (!havePlanes || !(planes.start == from) || !(planes.target == target)) {
            planes = shotPlanes(from, target);
            havePlanes = true;
        }
        int32_t steps = 0;
        const float miss = viableDistance(*p.physics, planes, dir, speed, flightTime, box, p.terrain, steps);
        out.steps += steps;
        return miss;
    }
};

}  // namespace

// On success aimPoint is replaced by the led point that was hit. `low` selects the flat arc,
// otherwise the steep one is searched.
bool calculateFiringArcIteratively(const FiringArcProblem& p, ky::Vec3<float>& aimPoint, FiringArcSolution& out,
                                   bool low)
{
    // Clears the result but not trialShots and steps, which keep adding up if the caller passes
    // the same solution again.
    out.direction = {};
    out.correction = {};
    out.speed = 0;
    if (!p.physics)
        return false;
    const float minV = p.minSpeed;
    const float maxV = p.maxSpeed;
    // An infinite bound would bisect forever; a NaN aims nowhere.
    if (!std::isfinite(minV) || !std::isfinite(maxV) || !finite(aimPoint) || !finite(p.pivot) ||
        !finite(p.targetVelocity) || !finite(p.box.center))
        return false;

    const ky::Vec3<float> zAxis = ky::Quat<float>::rotate(p.mountWorld, {0, 0, 1});
    const ky::Vec3<float> fwd = ky::Quat<float>::rotate(p.mountWorld, {0, -1, 0});
    const float len = ky::length(p.muzzleOffset);
    // True when the muzzle lies on the barrel axis, within about 2.6 degrees. The muzzle position
    // then follows from the direction alone and the launch needs no correction.
    const bool alongForward =
        len == 0 || std::fabs(ky::dot(p.muzzleOffset / (len + 1.1754944e-38f), ky::Vec3<float>{0, -1, 0}) - 1) <= 0.001f;
    const bool varySpeed = maxV > minV;
    const ky::Vec3<float>& M = p.pivot;
    const ky::Vec3<float>& up = p.up;
    ArcSearch search{p, out, {}, false};

    ky::Vec3<float> keptP = aimPoint;
    float leadTime = 0, prevLeadTime = 0;
    // Allows ten further passes after the first, so a lead that does not settle still ends.
    int32_t passesLeft = 10;
    float bestTime = 0;
    for (;;) {
        float best = kInf;
        // Led from the original aim point each time, so leads do not pile up: a target moving at
        // 10 with a flight of 2 s is aimed at 20 ahead.
        const ky::Vec3<float> P = aimPoint + p.targetVelocity * leadTime;
        ky::OBB box = p.box;
        box.center = P;

        // Moves the target to the pivot's height along `up` and takes the heading to it, leaving
        // the pitch to the bisection.
        const ky::Vec3<float> h = (P - up * (ky::dot(up, P) - ky::dot(up, M)) - M).normalized();
        // Positive pitch raises the shot: the brackets below run from the
        // ground up (low arc) and from the horizon up (high arc).
        const ky::Vec3<float> rotAxis = ky::cross(h, up);
        const float yaw = ky::signedAngleAroundAxis(fwd, h, zAxis);
        const ky::Quat<float> qYaw = p.mountWorld * ky::Quat<float>::fromAxisAngle({0, 0, 1}, yaw);

        // The low bracket runs from -90 to 45 degrees, so its first trial is at -22.5; the high
        // one runs from 0 to 90 and starts at 45.
        float lo = low ? -kPi * 0.5f : 0.0f;
        float hi = low ? kPi * 0.25f : kPi * 0.5f;
        bool done = false;
        do {
            // On this exit aimPoint is unchanged, but `out` may hold the nearest miss, so the
            // return value must be checked. `done` is set one trial earlier, which lets the
            // narrowest bracket still be tried: 13 pitches at most for the low arc, 12 for the
            // high one.
            if (done)
                return false;  // the bracket closed without a hit
            const float mid = (lo + hi) * 0.5f;
            const ky::Quat<float> qPitch = ky::Quat<float>::fromAxisAngle(rotAxis, mid);
            const ky::Vec3<float> dir = ky::Quat<float>::rotate(qPitch, h);
            done = std::fabs(hi - lo) <= 0.001f;

            ky::Vec3<float> L;
            ky::Vec3<float> launch;
            if (alongForward) {
                L = M + dir * len;
                launch = dir;
            } else {
                L = M + ky::Quat<float>::rotate(qPitch * qYaw, p.muzzleOffset);
                const ky::Vec3<float> toP = P - L;
                // An off-axis muzzle sees the target under another heading than the pivot does, so
                // the launch uses the heading from the muzzle, and `correction` records the
                // rotation from barrel to launch.
                launch = ky::Quat<float>::rotate(qPitch, (toP - up * ky::dot(up, toP)).normalized());
            }
            const ky::Quat<float> correction =
                alongForward ? ky::Quat<float>{} : ky::Quat<float>::fromTo(dir, launch);

            float flightTime = 0;
            // Full speed goes first: if even that is short, slower shots at this pitch are not
            // tried.
            const float miss = search.shoot(L, P, launch, maxV, flightTime, box);
            if (std::fabs(miss) < best) {
                best = std::fabs(miss);
                out.direction = dir;
                out.speed = maxV;
                keptP = P;
                out.correction = correction;
                bestTime = flightTime;
            }

            const bool isShort = miss < 0;
            const bool isLong = miss > 0;
            if (isLong && varySpeed) {
                // The shot at full speed overshoots: find the speed that lands.
                float lowV = minV, highV = maxV;
                float bestSpeedMiss = kInf, keptSpeed = 0, keptTime = 0;
                float m = kInf;
                bool stop = false;
                for (;;) {
                    if (stop) {
                        m = kInf;
                        break;
                    }
                    // Like `done` above, this allows one last trial in a range of at most 1.
                    // Between 20 and 60 the widths are 40, 20, 10, 5, 2.5, 1.25 and 0.625, so
                    // seven speeds are tried.
                    stop = std::fabs(highV - lowV) <= 1.0f;
                    const float v = (lowV + highV) * 0.5f;
                    float t = 0;
                    m = search.shoot(L, P, launch, v, t, box);
                    if (std::fabs(m) < bestSpeedMiss) {
                        bestSpeedMiss = std::fabs(m);
                        keptSpeed = v;
                        keptTime = t;
                    }
                    if (m < 0)
                        lowV = v;
                    else if (m > 0)
                        highV = v;
                    if (std::fabs(m) <= kOnTarget)
                        break;
                }
                // A reduced speed is kept only if it lands. Otherwise the full-speed result
                // stands, and its overshoot moves the pitch bracket.
                if (std::fabs(m) <= kOnTarget && std::fabs(m) < best) {
                    best = std::fabs(m);
                    out.direction = dir;
                    out.speed = keptSpeed;
                    keptP = P;
                    out.correction = correction;
                    bestTime = keptTime;
                }
            }
            // On the low arc more pitch carries farther, so a short shot raises the lower bound.
            // On the high arc more pitch shortens the range, so the same miss lowers the upper
            // bound.
            if (low) {
                if (isShort)
                    lo = mid;
                else if (isLong)
                    hi = mid;
            } else {
                if (isShort)
                    hi = mid;
                else if (isLong)
                    lo = mid;
            }
        } while (best > kOnTarget);

        if (ky::lengthSquared(p.targetVelocity) == 0)
            break;
        // Ends when the flight time agrees with the lead to 0.15 s: lead 0 with a flight of 2.0
        // runs again, and a flight of 2.1 then settles it. Comparing with the lead before that
        // stops a search that swings between two values.
        if (std::fabs(bestTime - leadTime) > 0.15f && std::fabs(bestTime - prevLeadTime) > 0.15f && passesLeft > 0) {
            prevLeadTime = leadTime;
            leadTime = bestTime;
            --passesLeft;
            continue;
        }
        break;
    }
    aimPoint = keptP;
    const float cLenSq = out.correction.x * out.correction.x + out.correction.y * out.correction.y +
                         out.correction.z * out.correction.z + out.correction.w * out.correction.w;
    return ky::lengthSquared(out.direction) > 0 && cLenSq > 0;
}

}  // namespace ballistic
