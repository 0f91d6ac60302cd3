// Orientation (the drawn spin, facing a target or the direction of motion),
// recording into the owner's history curves, and restore after a load.

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "history/LinearCurve.h"
#include "history/StepCurve.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "physics/celestial/CelestialBody.h"
#include "physics/celestial/CelestialMath.h"
#include "physics/celestial/CelestialSystem.h"

using namespace celestial;

namespace {

ky::Vec3<float> zAxisOf(const ky::Quat<float>& q) { return ky::Quat<float>::rotate(q, {0, 0, 1}); }

bool hasNaN(const ky::Quat<float>& q) { return std::isnan(q.x) || std::isnan(q.y) || std::isnan(q.z) || std::isnan(q.w); }

// The per-millisecond slope of a position curve between the two keys around
// time; zero outside the keys and across a jump.
ky::Vec3<float> slopeAt(const LinearCurve<ky::Vec3<float>>& curve, int32_t t)
{
    if (curve.empty() || t < curve.front().time || t >= curve.back().time)
        return {};
    size_t i = 0;
    while (i + 1 < curve.size() && curve[i + 1].time <= t)
        ++i;
    const auto& a = curve[i];
    const auto& b = curve[i + 1];
    if (b.time == a.time)
        return {};
    return (b.value - a.value) / float(b.time - a.time);
}

// The index of the last key at or before ms (whole milliseconds compared as
// integers: a float time rounds late ones), or 0 before all keys. The curve
// is not empty.
template <class Curve> size_t keyAt(const Curve& curve, int32_t ms)
{
    size_t lo = 0, hi = curve.size();
    while (hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        if (curve[mid].time <= ms)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

// A linear curve's value at ms: a key's own value when one lies there (the
// later of an impulse's two), else the curve's interpolation.
template <class T> T linearAt(const LinearCurve<T>& curve, int32_t ms)
{
    const auto& key = curve[keyAt(curve, ms)];
    return key.time == ms ? key.value : curve.sample(ms);
}

bool finite(float x) { return std::isfinite(x); }

// Whether a leg that is not apsis-locked starts at `position` at `now` with
// these elements. Such a leg is made after the tick's solve, from the
// position on the old orbit: an apsis toward the body at its distance from
// the well, its rate, and the clock offset that puts the body on that apsis
// now, rounded to a float, as startTransfer makes a half ellipse and
// setGravWell a circle. The new orbit's solve at `now` misses the position
// by the offset's rounding of the clock (more as the clock grows); the leg
// is checked instead, exactly, by the same arithmetic on the same values.
bool plainLegStartsAt(const ky::Vec3<float>& position, const CelestialBody& well, const OrbitalParameters& p,
                      const CelestialState& cs, double now)
{
    const ky::Vec3<float> off = position - well.mPosition;
    const float h = ky::length(off);
    if (cs.lockApsis || !(h > 0))
        return false;
    const float angle = std::atan2(off.y / h, off.x / h);
    const bool retrograde = p.pathDisplayDescriptor & 1;
    auto rate = [&](float n) { return cs.meanMotion == (retrograde ? -n : n); };
    if (cs.transferTargetRadius == 0) {
        const float mu = kMuPerWeight * well.mWeight;
        const double d3 = double(h) * h * h;
        return p.radiusApoapsis == h && p.radiusPeriapsis == h && p.argPeriapsis == angle &&
               cs.t0Offset == float(-now) && rate(float(std::sqrt(mu / d3) * cs.orbitalSpeedMult));
    }
    const float R = cs.transferTargetRadius, a = (h + R) / 2;
    const double a3 = double(a) * a * a;
    const float n = float(std::sqrt(double(kMuPerWeight * well.mWeight) / a3) * cs.orbitalSpeedMult);
    if (cs.transferDepartureRadius != h || cs.transitBegin != float(now) || !rate(n) ||
        p.orbitalPeriod != kTwoPi / n)
        return false;
    if (R < h)  // inward: from the apoapsis, half a period on
        return p.radiusApoapsis == h && p.radiusPeriapsis == R && p.argPeriapsis == angle - kPi &&
               cs.t0Offset == float(double(p.orbitalPeriod) / 2 - now);
    return p.radiusPeriapsis == h && p.radiusApoapsis == R && p.argPeriapsis == angle && cs.t0Offset == float(-now);
}

// Whether `later` comes after `body` in the system's list, the order in
// which the tick moves its bodies.
bool movesAfter(const CelestialSystem& system, const CelestialBody& later, const CelestialBody& body)
{
    const CelestialBody* first = nullptr;
    system.forEachBody([&](const CelestialBody& b) {
        if (!first && (&b == &later || &b == &body))
            first = &b;
    });
    return first == &body;
}

[[noreturn]] void damaged(int32_t id, const std::string& why)
{
    throw std::runtime_error("celestial body " + std::to_string(id) + ": " + why);
}

}  // namespace

OrbitalParameters sampleOrbitalParameters(const StepCurve<OrbitalParameters>& curve, int32_t time)
{
    if (curve.empty())
        throw std::runtime_error("attempt to sample an empty curve");
    return curve[keyAt(curve, time)].value;
}

ky::Quat<float> CelestialBody::naturalOrientation() const
{
    return rotZ(mPrecessionAngle) * ky::Quat<float>::fromToUnit({0, 0, 1}, mSpinAxis) * rotZ(mSpinAngle);
}

void CelestialBody::turnToward(const ky::Quat<float>& goal, float factor)
{
    mOrientation = ky::Quat<float>::nlerp(mOrientation, goal, std::min(1.0f, factor));
}

void CelestialBody::updateOrientation(float dt)
{
    ky::Vec3<float> z = zAxisOf(mOrientation);
    if (mFaceTarget && mTurnRate > 0) {
        ky::Vec3<float> dir = ky::normalize(mFaceTarget->mPosition - mPosition);
        float angle = ky::angleBetween(z, dir);
        if (std::fabs(angle) > 0.0001f)
            turnToward(ky::Quat<float>::fromToUnit(z, dir) * mOrientation, dt * mTurnRate / angle);
    } else if (!(mFaceDirection == ky::Vec3<float>{0, 0, 0}) && mTurnRate > 0) {
        ky::Vec3<float> forward = ky::Quat<float>::rotate(mOrientation, mFaceDirection);
        ky::Vec3<float> motion = ky::normalize(mPosition - mPrevPosition);
        if (std::fabs(ky::lengthSquared(motion)) > 0.001f) {
            float angle = ky::angleBetween(forward, motion);
            if (std::fabs(angle) > 0.0001f)
                turnToward(ky::Quat<float>::fromToUnit(forward, motion) * mOrientation, dt * mTurnRate / angle);
        }
    } else {
        ky::Quat<float> natural = naturalOrientation();
        float angle = ky::angleBetween(z, zAxisOf(natural));
        if (std::fabs(mTurnRate) <= 0.001f || std::fabs(angle) <= 0.0001f)
            mOrientation = natural;
        else
            turnToward(natural, mTurnRate * dt / angle);
    }
    if (hasNaN(mOrientation))
        ky::fatal("CelestialBody::updateOrientation attempting to change mOrientation to a NaN!");
}

void CelestialBody::bindCurves(const CelestialCurveBinding<LinearCurve<ky::Vec3<float>>>& position,
                               const CelestialCurveBinding<LinearCurve<ky::Vec3<float>>>& velocity,
                               const CelestialCurveBinding<LinearCurve<ky::Quat<float>>>& orientation,
                               const CelestialCurveBinding<StepCurve<OrbitalParameters>>& orbitalParameters,
                               const CelestialCurveBinding<StepCurve<std::vector<OrbitalParameters>>>& itinerary)
{
    mPositionCurve = position;
    mVelocityCurve = velocity;
    mOrientationCurve = orientation;
    mOrbitalParametersCurve = orbitalParameters;
    mItineraryCurve = itinerary;
}

OrbitalParameters CelestialBody::orbitalParameters() const
{
    OrbitalParameters p;
    p.gravWell = mGravWell ? uint32_t(mGravWell->mId) : 0xFFFFFFFFu;
    p.targetBody = 0xFFFFFFFFu;
    p.initialDistance = 0;
    p.targetParkingRadius = 0;
    p.radiusApoapsis = mRadiusApoapsis;
    p.radiusPeriapsis = mRadiusPeriapsis;
    p.argPeriapsis = mArgPeriapsis;
    p.orbitalPeriod = mOrbitalPeriod;
    p.pathDisplayDescriptor = mRetrograde ? 1 : 0;
    return p;
}

CelestialState CelestialBody::celestialState() const
{
    CelestialState s;
    s.selfGuided = mSelfGuided != 0;
    s.meanMotion = mMeanMotion;
    s.t0Offset = mT0Offset;
    s.orbitalSpeedMult = mOrbitalSpeedMult;
    s.targetBody = mTarget ? uint32_t(mTarget->mId) : 0xFFFFFFFFu;
    for (int32_t id : routeIds())
        s.targetStack.push_back(uint32_t(id));
    s.targetLocation = mTargetLocation;
    s.targetRadius = mTargetRadius;
    s.arrivalBehavior = mArrivalBehavior;
    s.transitBegin = mTransitBegin;
    s.transferTargetRadius = mTransferTargetRadius;
    s.transferDepartureRadius = mTransferDepartureRadius;
    s.transitAlignment = 0;
    s.lockApsis = mLockApsis != 0;
    s.notifyCollisionImminent = false;
    s.notifyCollided = false;
    s.timeToCollision = mTimeToCollision;
    return s;
}

namespace {

template <class B, class V> void step(const B& binding, int32_t time, const V& value)
{
    if (binding.curve)
        binding.curve->appendStep(binding.history, binding.bit, time, value);
}

}  // namespace

void CelestialBody::recordSegment(int32_t t0, int32_t t1)
{
    if (auto& c = mPositionCurve; c.curve)
        c.curve->appendSegment(c.history, c.bit, t0, mPrevPosition, t1, mPosition);
    if (auto& c = mVelocityCurve; c.curve)
        c.curve->appendSegment(c.history, c.bit, t0, mPrevVelocity, t1, mVelocity);
    if (auto& c = mOrientationCurve; c.curve) {
        // A curve nobody seeded starts from where the body turned to now.
        ky::Quat<float> from = c.curve->empty() ? mOrientation : c.curve->sample(t0);
        c.curve->appendSegment(c.history, c.bit, t0, from, t1, mOrientation);
    }
    step(mOrbitalParametersCurve, t0, orbitalParameters());
    step(mItineraryCurve, t0, mItinerary);
    step(mCelestialStateCurve, t0, celestialState());
}

void CelestialBody::recordImpulse(int32_t time)
{
    if (auto& c = mPositionCurve; c.curve)
        c.curve->appendImpulse(c.history, c.bit, time, mPosition);
    if (auto& c = mVelocityCurve; c.curve)
        c.curve->appendImpulse(c.history, c.bit, time, mVelocity);
    if (auto& c = mOrientationCurve; c.curve)
        c.curve->appendImpulse(c.history, c.bit, time, mOrientation);
    step(mOrbitalParametersCurve, time, orbitalParameters());
    step(mItineraryCurve, time, mItinerary);
    step(mCelestialStateCurve, time, celestialState());
}

void CelestialBody::recordRemoval(int32_t time)
{
    OrbitalParameters gone;
    gone.gravWell = gone.targetBody = 0xFFFFFFFFu;
    step(mOrbitalParametersCurve, time, gone);
    step(mItineraryCurve, time, mItinerary);
    step(mCelestialStateCurve, time, celestialState());
}

void CelestialBody::restoreOrbitState(int32_t time, int32_t targetBodyId, const ky::Vec3<float>& targetLocation)
{
    if (mId == -1)
        return;
    if (mFixed)
        damaged(mId, "Can't Save/Load celestial bodies fixed in space that aren't the sun");
    if (mWeight < kHeavyWeight) {
        restoreFromHistory(time, targetBodyId, targetLocation);
        return;
    }
    if (!mOrbitalParametersCurve.curve)
        damaged(mId, "no orbital parameters to restore from");
    OrbitalParameters p = sampleOrbitalParameters(*mOrbitalParametersCurve.curve, time);
    mSystem->mPendingRestores[int32_t(p.gravWell)].push_back({mId, targetBodyId, targetLocation});
}

void CelestialBody::restoreFromHistory(int32_t time, int32_t targetBodyId, const ky::Vec3<float>& targetLocation)
{
    if (!mOrbitalParametersCurve.curve || !mPositionCurve.curve)
        damaged(mId, "no orbital parameters or positions to restore from");
    OrbitalParameters p = sampleOrbitalParameters(*mOrbitalParametersCurve.curve, time);
    if (mCelestialStateCurve.curve && mCelestialStateCurve.curve->empty())
        throw std::runtime_error("attempt to sample an empty curve");
    if (mPositionCurve.curve->empty())
        throw std::runtime_error("attempt to sample an empty curve");
    mPosition = linearAt(*mPositionCurve.curve, time);
    if (mVelocityCurve.curve && !mVelocityCurve.curve->empty())
        mVelocity = linearAt(*mVelocityCurve.curve, time);
    else
        mVelocity = slopeAt(*mPositionCurve.curve, time - 1) * 1000.0f;

    CelestialBody* well = findInSystem(int32_t(p.gravWell));
    if (!well || well == this)
        damaged(mId, "its gravity well " + std::to_string(int32_t(p.gravWell)) + " is not in the system");
    if (isHeavy()) {
        linkToGravWell(well);
        if (mCelestialStateCurve.curve && !mCelestialStateCurve.curve->empty()) {
            const StepCurve<CelestialState>& states = *mCelestialStateCurve.curve;
            if (restoreFromRecords(time, p, states[keyAt(states, time)].value, well))
                return;
        }
        // A save without the records, or one whose records put the body
        // elsewhere than it was saved (one written under another clock):
        // the orbit through the saved position and velocity, repaired.
        computeOrbitFromState();
        validateOrbit(true);
        return;
    }
    setGravWell(well);
    if (targetBodyId != -1) {
        CelestialBody* target = findInSystem(targetBodyId);
        if (!target)
            damaged(mId, "its transfer target " + std::to_string(targetBodyId) + " is not in the system");
        beginTransfer(target, targetLocation);
    }
}

bool CelestialBody::restoreMovement(int32_t time, const CelestialState& state, float lineSide, bool targetIsSun,
                                    float trueAnomaly)
{
    mRestoredFromRecords = false;
    if (!std::isfinite(lineSide) || !mOrbitalParametersCurve.curve || mOrbitalParametersCurve.curve->empty() ||
        !mPositionCurve.curve || mPositionCurve.curve->empty())
        return false;
    const OrbitalParameters p = sampleOrbitalParameters(*mOrbitalParametersCurve.curve, time);
    CelestialBody* well = findInSystem(int32_t(p.gravWell));
    if (!well || well == this)
        return false;
    mPosition = linearAt(*mPositionCurve.curve, time);
    if (mVelocityCurve.curve && !mVelocityCurve.curve->empty())
        mVelocity = linearAt(*mVelocityCurve.curve, time);
    else
        mVelocity = slopeAt(*mPositionCurve.curve, time - 1) * 1000.0f;
    linkToGravWell(well);
    if (!restoreFromRecords(time, p, state, well, targetIsSun, trueAnomaly))
        return false;
    mLineSide = lineSide;
    return true;
}

// The orbit and movement a body recorded at `time`, taken back as they were:
// the elements the next tick's Kepler solve reads, the clock offset, the
// transfer under way. They are taken only when they put the body exactly
// where its position curve has it now; otherwise the movement is left
// unchanged and false is returned.
bool CelestialBody::restoreFromRecords(int32_t time, const OrbitalParameters& p, const CelestialState& cs,
                                       CelestialBody* well, bool targetIsSun, float trueAnomaly)
{
    mRestoredFromRecords = false;
    if (!(finite(p.radiusApoapsis) && finite(p.radiusPeriapsis) && finite(p.argPeriapsis) &&
          finite(p.orbitalPeriod) && p.radiusPeriapsis > 0 && p.radiusApoapsis >= p.radiusPeriapsis &&
          finite(cs.meanMotion) && finite(cs.t0Offset) && finite(cs.orbitalSpeedMult) &&
          std::isfinite(cs.targetLocation.x) && std::isfinite(cs.targetLocation.y) &&
          std::isfinite(cs.targetLocation.z) && finite(cs.targetRadius) && finite(cs.transitBegin) &&
          finite(cs.transferTargetRadius) && finite(cs.transferDepartureRadius) && finite(cs.timeToCollision) &&
          cs.arrivalBehavior <= ArriveLocation))
        return false;

    // The bodies the movement names; a name that is gone leaves the records
    // untaken.
    auto named = [this](uint32_t id, CelestialBody*& out) {
        out = id == 0xFFFFFFFFu ? nullptr : findInSystem(int32_t(id));
        return id == 0xFFFFFFFFu || out != nullptr;
    };
    // The wire names the sun (id -1) as it names no body. A route is only
    // followed behind a target and holds no empty place: there it is the sun.
    // With no route left, the caller says which it is.
    std::vector<CelestialBody*> route;
    for (uint32_t id : cs.targetStack) {
        CelestialBody* hop = findInSystem(int32_t(id));
        if (!hop)
            return false;
        route.push_back(hop);
    }
    if (targetIsSun && cs.targetBody != 0xFFFFFFFFu)
        return false;
    CelestialBody* target = nullptr;
    if (route.empty() && !targetIsSun ? !named(cs.targetBody, target)
                                      : !(target = findInSystem(int32_t(cs.targetBody))))
        return false;
    // The partner of an apsis-locked transfer: the target on the way out;
    // on the way in, after the crossing, the well the body came from, the
    // one its orbital parameters named before the present one.
    CelestialBody* partner = nullptr;
    if (cs.lockApsis) {
        if (cs.transferTargetRadius == 0)
            return false;
        if (cs.transferDepartureRadius <= cs.transferTargetRadius) {
            partner = target;
        } else {
            const StepCurve<OrbitalParameters>& params = *mOrbitalParametersCurve.curve;
            for (size_t k = keyAt(params, time) + 1; k-- > 0 && !partner;)
                if (params[k].value.gravWell != p.gravWell)
                    partner = findInSystem(int32_t(params[k].value.gravWell));
        }
        if (!partner || partner == well)
            return false;
    }

    const ky::Vec3<float> savedPosition = mPosition, savedVelocity = mVelocity;
    mRadiusApoapsis = p.radiusApoapsis;
    mRadiusPeriapsis = p.radiusPeriapsis;
    shapeFromApsides();
    mArgPeriapsis = p.argPeriapsis;
    mOrbitalPeriod = p.orbitalPeriod;
    mRetrograde = p.pathDisplayDescriptor & 1;
    mMeanMotion = cs.meanMotion;
    mT0Offset = cs.t0Offset;
    mOrbitalSpeedMult = cs.orbitalSpeedMult;
    mLockApsis = cs.lockApsis;
    mTransferPartner = partner;
    mSelfGuided = cs.selfGuided;
    if (!mSelfGuided) {
        // Exact for a save of this clock. An apsis-locked ellipse follows
        // the partner, which may have moved on by a tick when the body was
        // recorded: looser.
        const float reach = ky::length(savedPosition - well->mPosition);
        const float tolerance = reach * (mLockApsis ? 1e-3f : 1e-6f);
        // The check: this tick's solve from the records, about the well as
        // it stands.
        float off = offFromRecords(time, p, cs, *well, savedPosition, trueAnomaly);
        // A well or partner that moves after this body in the tick had not
        // moved yet when the body solved its orbit: the solve again about
        // where they stood before their step, when the save says.
        CelestialBody* lagging[2] = {well, partner};
        if (!(off <= tolerance) && std::any_of(lagging, lagging + 2, [this](CelestialBody* b) {
                return b && !b->mFixed && !(b->mPrevPosition == b->mPosition) && movesAfter(*mSystem, *b, *this);
            })) {
            ky::Vec3<float> standing[2];
            for (int i = 0; i < 2; ++i)
                if (CelestialBody* b = lagging[i]; b && !b->mFixed && movesAfter(*mSystem, *b, *this)) {
                    standing[i] = b->mPosition;
                    b->mPosition = b->mPrevPosition;
                } else {
                    lagging[i] = nullptr;
                }
            off = offFromRecords(time, p, cs, *well, savedPosition, trueAnomaly);
            for (int i = 2; i-- > 0;)
                if (lagging[i])
                    lagging[i]->mPosition = standing[i];
        }
        mPosition = savedPosition;
        mVelocity = savedVelocity;
        if (!(off <= tolerance)) {
            KY_LOG(Info) << "CelestialBody " << mId << ": its recorded orbit puts it " << off
                         << " from its saved position; restoring the orbit through that position";
            mLockApsis = 0;
            mTransferPartner = nullptr;
            mSelfGuided = 0;
            mOrbitalSpeedMult = 1;
            return false;
        }
    }

    const float a = mSemiMajorAxis, e = mEccentricity;
    mSemiMinorAxis = a * std::sqrt(1 - e * e);
    mSemiLatusRectum = a * (1 - e * e);
    mFocalDistance = std::sqrt(std::max(a * a - mSemiMinorAxis * mSemiMinorAxis, 0.0f));
    mEccentricityVector = ky::Vec3<float>{std::cos(mArgPeriapsis), std::sin(mArgPeriapsis), 0} * e;
    mAngularMomentum = ky::cross(mPosition - well->mPosition, mVelocity - well->mVelocity);
    if (mWeight > kMaxWeight)
        mWeight = kClampedWeight;

    mTarget = target;
    mRoute = std::move(route);
    mTargetLocation = cs.targetLocation;
    mTargetRadius = cs.targetRadius;
    mArrivalBehavior = cs.arrivalBehavior;
    mTransitBegin = cs.transitBegin;
    mTransferTargetRadius = cs.transferTargetRadius;
    mTransferDepartureRadius = cs.transferDepartureRadius;
    mAscending = cs.transferTargetRadius != 0 && !(cs.transferTargetRadius < cs.transferDepartureRadius);
    mTimeToCollision = cs.timeToCollision;
    if (mItineraryCurve.curve && !mItineraryCurve.curve->empty())
        mItinerary = (*mItineraryCurve.curve)[keyAt(*mItineraryCurve.curve, time)].value;
    turnSpin(mSystem->mTime);
    mOrientation = mOrientationCurve.curve && !mOrientationCurve.curve->empty()
                       ? linearAt(*mOrientationCurve.curve, time)
                       : naturalOrientation();
    mRestoredFromRecords = true;
    verifyFinite();
    return true;
}

// How far this tick's solve from the records puts the body from `saved`,
// with the elements set from them; 0 for a leg the records show starting
// there on this tick. The apsis lock re-derives the rate from the split
// distance; the recorded one stands until the next tick. Leaves the body's
// position and velocity to the caller.
float CelestialBody::offFromRecords(int32_t time, const OrbitalParameters& p, const CelestialState& cs,
                                    const CelestialBody& well, const ky::Vec3<float>& saved, float anomaly)
{
    // An apsis-locked leg that starts on the saved tick: checked only by
    // how it was made, when the save kept the anomaly.
    if (mLockApsis && std::isfinite(anomaly) && cs.transitBegin == float(mSystem->mTime))
        return lockedLegStartsAt(saved, p, cs, anomaly) ? 0 : INFINITY;
    followOrbit(mSystem->mTime);
    mMeanMotion = cs.meanMotion;
    float off = ky::length(mPosition - saved);
    // A locked ellipse turns after the tick's solve: the saved position was
    // solved with the turn the parameters recorded a tick before.
    const StepCurve<OrbitalParameters>& params = *mOrbitalParametersCurve.curve;
    const size_t k = keyAt(params, time);
    if (mLockApsis && off > 0 && k > 0 && params[k - 1].value.gravWell == p.gravWell &&
        finite(params[k - 1].value.argPeriapsis)) {
        mArgPeriapsis = params[k - 1].value.argPeriapsis;
        followOrbit(mSystem->mTime);
        mMeanMotion = cs.meanMotion;
        mArgPeriapsis = p.argPeriapsis;
        off = std::min(off, ky::length(mPosition - saved));
    }
    // A plain leg that starts on the saved tick: the position is the old
    // orbit's, which the new elements hold only as their start.
    const float reach = ky::length(saved - well.mPosition);
    if (!mLockApsis && !(off <= reach * 1e-6f) && plainLegStartsAt(saved, well, p, cs, mSystem->mTime))
        off = 0;
    return off;
}

// Whether an apsis-locked leg starts at `saved` on this tick with these
// elements. Such a leg is made after the tick's solve (startTransfer): from
// the distance to the well at the start and the target radius, its rate and
// period; the ellipse turned so that its far apsis points away from the
// partner; the body placed at the anomaly of its start on the turned
// ellipse, and the clock offset that puts it there now, rounded to a float;
// and the rate the lock gives the ellipse stretched to the split distance.
// The new orbit's solve at now misses that place by the rounding, and
// by the rate: the leg is checked instead by the same arithmetic on the
// same values, with the anomaly the save kept, and every value must match
// exactly. Leaves the body's position, velocity and rate to the caller.
bool CelestialBody::lockedLegStartsAt(const ky::Vec3<float>& saved, const OrbitalParameters& p, const CelestialState& cs,
                                      float nu)
{
    const CelestialBody* w = mGravWell;
    const CelestialBody* partner = mTransferPartner;
    const double now = mSystem->mTime;
    const float h = cs.transferDepartureRadius, R = cs.transferTargetRadius;
    if (!w || !partner || R == 0 || !(h > 0) || !(nu >= 0 && nu < kTwoPi))
        return false;
    const float a = (h + R) / 2;
    const double a3 = double(a) * a * a;
    const float n = float(std::sqrt(double(kMuPerWeight * w->mWeight) / a3) * cs.orbitalSpeedMult);
    const float T = kTwoPi / n;
    const bool inward = R < h;
    if (p.orbitalPeriod != T || p.radiusApoapsis != (inward ? h : R) || p.radiusPeriapsis != (inward ? R : h))
        return false;
    const float locked = std::atan2(w->mPosition.y - partner->mPosition.y, w->mPosition.x - partner->mPosition.x);
    if (p.argPeriapsis != locked)
        return false;
    const float e = inward ? h / a - 1 : R / a - 1;
    float E = std::acos((std::cos(nu) + e) / (std::cos(nu) * e + 1));
    if (nu > kPi)
        E = kTwoPi - E;
    const float M = E - e * std::sin(E);
    const float rate = (p.pathDisplayDescriptor & 1) ? -n : n;
    if (cs.t0Offset != float(double(M) / rate + T - now))
        return false;
    mArgPeriapsis = locked;
    mTrueAnomaly = nu;
    stateFromOrbit();
    return mPosition == saved && mMeanMotion == cs.meanMotion;
}

void CelestialSystem::postLoadFixup(int32_t time)
{
    std::string failures;
    auto restore = [&](const PendingRestore& r) {
        CelestialBody* body = findBody(r.bodyId);
        if (!body) {
            failures += " body " + std::to_string(r.bodyId) + " is not in the system;";
            return static_cast<CelestialBody*>(nullptr);
        }
        try {
            body->restoreFromHistory(time, r.targetBodyId, r.targetLocation);
        } catch (const std::runtime_error& e) {
            failures += std::string(" ") + e.what() + ";";
        }
        return body;
    };
    // Wells before their satellites: start at the sun, then each restored
    // body's own satellites.
    std::vector<int32_t> wells{-1};
    while (!wells.empty()) {
        int32_t id = wells.back();
        wells.pop_back();
        auto it = mPendingRestores.find(id);
        if (it == mPendingRestores.end())
            continue;
        std::vector<PendingRestore> records = std::move(it->second);
        mPendingRestores.erase(it);
        for (const PendingRestore& r : records)
            if (CelestialBody* body = restore(r))
                wells.push_back(body->mId);
    }
    if (!mPendingRestores.empty()) {
        KY_LOG(Error) << "CelestialSystem::postLoadFixup encountered planets that did not fixup as expected.";
        for (auto& [well, records] : mPendingRestores)
            for (const PendingRestore& r : records)
                restore(r);
    }
    mPendingRestores.clear();
    // The side of the well-target line each body restored with its movement
    // saw at its last update, once every position is back: unrecorded, it
    // would read as a crossing at the first tick.
    forEachBody([](CelestialBody& b) {
        if (b.mRestoredFromRecords && b.mTarget && b.mGravWell && b.mTarget != b.mGravWell &&
            b.mTransferTargetRadius == 0)
            b.mLineSide = b.lineSide();
    });
    if (!failures.empty())
        throw std::runtime_error("celestial restore failed:" + failures);
}
