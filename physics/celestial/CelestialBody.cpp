// The body record, its orbital elements and their conversions, orbit
// validation with repair, and the gravity-well tests.

#include "physics/celestial/CelestialBody.h"

#include <algorithm>
#include <cmath>

#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/Random.h"
#include "physics/celestial/CelestialMath.h"
#include "physics/celestial/CelestialSystem.h"

using namespace celestial;

CelestialBody::CelestialBody(int32_t id, CelestialSystem* system, const ky::Vec3<float>& position, float weight,
                             float radius, double systemTime, uint32_t seed)
    : mSystem(system),
      mId(id),
      mWeight(weight),
      mRadius(radius),
      mPosition(position),
      mPrevPosition(position),
      mT0Offset(float(systemTime))
{
    mPendingTarget.data.setSpot();
    // The spin: a tilt of up to 0.3 from +z, periods of 50 to 79 and 100 to
    // 199 seconds per radian, each turning either way.
    ky::Random rng(seed);
    // Each draw advances the generator, so adding, dropping or reordering one gives every existing
    // seed a different spin.
    float d = 0.6f * rng.uniform() - 0.3f;
    float f = 0.6f * rng.uniform() - 0.3f;
    mSpinAxis = ky::Vec3<float>{f, d, 1}.normalized();
    mSpinPeriod = float(rng.next() % 30 + 50);
    if (rng.next() & 1)
        mSpinPeriod = -mSpinPeriod;
    mPrecessionPeriod = float(rng.next() % 100 + 100);
    if (rng.next() & 1)
        mPrecessionPeriod = -mPrecessionPeriod;
    turnSpin(systemTime);
    mOrientation = naturalOrientation();
}

void CelestialBody::turnSpin(double seconds)
{
    // A zero period means no turning, and skipping it also avoids the division. At 100 seconds a
    // period of -50 gives -2 radians, which wraps to about 4.283.
    if (mSpinPeriod != 0)
        mSpinAngle = angleInTurn(seconds / double(mSpinPeriod));
    if (mPrecessionPeriod != 0)
        mPrecessionAngle = angleInTurn(seconds / double(mPrecessionPeriod));
}

// Apsides of 1500 and 500 give a semi-major axis of 1000 and an eccentricity of 1500 / 1000 - 1 =
// 0.5.
void CelestialBody::shapeFromApsides()
{
    mSemiMajorAxis = (mRadiusApoapsis + mRadiusPeriapsis) / 2;
    mEccentricity = mRadiusApoapsis / mSemiMajorAxis - 1;
}

CelestialBody::~CelestialBody()
{
    // Leaves the system's list and the well's satellite set, so that neither keeps a pointer to a
    // destroyed body.
    unlink();
    if (mGravWell)
        mGravWell->mSatellites.erase(this);
}

bool CelestialBody::isSun() const { return mSystem && mSystem->sun() == this; }

float CelestialBody::parkingRadius() const { return isSun() ? mRadius * 1.5f : mRadius + 500.0f; }

// Keeps mGravWell and the well's mSatellites in step: the old entry goes before the new one is
// made, so a body moved through here is in one set at most. Null just detaches. The orbital
// elements are not touched.
void CelestialBody::linkToGravWell(CelestialBody* well)
{
    if (mGravWell)
        mGravWell->mSatellites.erase(this);
    mGravWell = well;
    if (well)
        well->mSatellites.insert(this);
}

void CelestialBody::setGravWell(CelestialBody* well)
{
    // With no well, or at the well's very centre, nothing changes: the old well, velocity and
    // elements stay.
    if (!well)
        return;
    ky::Vec3<float> off = mPosition - well->mPosition;
    float d = ky::length(off);
    if (d == 0)
        return;
    float dx = off.x, dy = off.y;
    // The sign of the z part of offset cross relative velocity: negative is clockwise. The new
    // circle thus keeps the sense the body was already moving in, and a body at rest relative to
    // the well goes prograde.
    mRetrograde = ((mVelocity.y - well->mVelocity.y) * dx - (mVelocity.x - well->mVelocity.x) * dy) < 0;
    float mu = kMuPerWeight * well->mWeight;
    // Circular speed: a well of weight 100 has mu 500000, so at distance 5000 the body moves at
    // sqrt(100) = 10. A negative speed reverses the quarter turn below.
    float s = std::sqrt(mu / d);
    if (mRetrograde)
        s = -s;
    mVelocity = well->mVelocity + quarterTurnZ(off).normalized() * s;
    mSemiMajorAxis = mSemiMinorAxis = d;
    mEccentricity = 0;
    mSemiLatusRectum = mRadiusPeriapsis = mRadiusApoapsis = d;
    // Rates in double, rounded once: a unit near its planet turns ten
    // thousand radians a day, and a few roundings of its rate would put it
    // a tenth of a turn off.
    const double d3 = double(d) * d * d;
    mOrbitalPeriod = float(2 * M_PI * std::sqrt(d3 / mu));
    mMeanMotion = float(std::sqrt(mu / d3) * mOrbitalSpeedMult);
    if (mRetrograde)
        mMeanMotion = -mMeanMotion;
    mTransferTargetRadius = 0;
    // Makes the mean anomaly zero at this moment. Together with a periapsis laid in the body's
    // present direction and a true anomaly of 0, this starts the circle where the body already is,
    // without a jump.
    mT0Offset = float(-mSystem->mTime);
    mArgPeriapsis = std::atan2(dy / d, dx / d);
    mTrueAnomaly = 0;
    linkToGravWell(well);
    // Drops the leg being flown, which is the last entry, since this circle replaces it.
    if (!mItinerary.empty())
        mItinerary.pop_back();
}

// Derives the elements from position and velocity relative to the well, the inverse of
// stateFromOrbit. Every early return comes before the first field is written, so a state that
// gives no ellipse leaves the former elements whole.
void CelestialBody::computeOrbitFromState()
{
    if (!mGravWell)
        return;
    // In double from the float state: the energy of a near-circular orbit is
    // the difference of two near terms, and the anomalies of a near-circular
    // one come from angles the arc cosine would blur near the apsides.
    const ky::Vec3<float> rf = mPosition - mGravWell->mPosition;
    const ky::Vec3<float> vf = mVelocity - mGravWell->mVelocity;
    const double mu = double(kMuPerWeight * mGravWell->mWeight);
    const double rx = rf.x, ry = rf.y, rz = rf.z, vx = vf.x, vy = vf.y, vz = vf.z;
    const double rLen = std::sqrt(rx * rx + ry * ry + rz * rz);
    if (mu == 0 || rLen == 0)
        return;
    const double hx = ry * vz - rz * vy, hy = rz * vx - rx * vz, hz = rx * vy - ry * vx;
    // The eccentricity vector, velocity cross angular momentum over mu less the unit radius. It
    // points at the periapsis and its length is the eccentricity.
    const double ex = (vy * hz - vz * hy) / mu - rx / rLen;
    const double ey = (vz * hx - vx * hz) / mu - ry / rLen;
    const double ez = (vx * hy - vy * hx) / mu - rz / rLen;
    const double eLen = std::sqrt(ex * ex + ey * ey + ez * ez);
    // An exact circle has no periapsis direction and would divide by zero below, and 1 or more is
    // an open path. Written as a negation so that NaN returns too.
    if (!(float(eLen) > 0 && float(eLen) < 1))
        return;
    mAngularMomentum = {float(hx), float(hy), float(hz)};
    mRetrograde = hz < 0;
    mEccentricityVector = {float(ex), float(ey), float(ez)};
    const double v2 = vx * vx + vy * vy + vz * vz;
    // From the orbital energy: with mu 500000, distance 5000 and speed 10 this is 1 / (0.0004 -
    // 0.0002) = 5000.
    const double aState = 1 / (2 / rLen - v2 / mu);
    mRadiusPeriapsis = float((1 - eLen) * aState);
    mRadiusApoapsis = float((1 + eLen) * aState);
    shapeFromApsides();
    // Read back from the rounded fields instead of using aState and eLen, so the remaining
    // elements belong to the same ellipse that the stored apsides describe.
    const double a = mSemiMajorAxis, e = mEccentricity;
    const double b = a * std::sqrt(1 - e * e);
    mSemiMinorAxis = float(b);
    mSemiLatusRectum = float(a * (1 - e * e));
    const double n = std::sqrt(mu / (a * a * a)) * mOrbitalSpeedMult;
    mOrbitalPeriod = float(2 * M_PI / n);
    mMeanMotion = float(mRetrograde ? -n : n);
    // Rounding can bring the difference just below zero for a near circle, and the square root
    // would then be NaN.
    mFocalDistance = float(std::sqrt(std::max(a * a - b * b, 0.0)));
    mArgPeriapsis = float(std::atan2(ey / eLen, ex / eLen));
    // The true anomaly counted counter-clockwise from the periapsis, in
    // either sense of motion (a retrograde orbit's mean anomaly runs down).
    const double nu = std::atan2(ex * ry - ey * rx, ex * rx + ey * ry);
    mTrueAnomaly = angleInTurn(nu);
    double E = 2 * std::atan2(std::sqrt(1 - e) * std::sin(nu / 2), std::sqrt(1 + e) * std::cos(nu / 2));
    if (E < 0)
        E += 2 * M_PI;
    // Kepler's equation, direct in this direction: e = 0.5 and E = 1.571 give M = 1.071.
    const double M = E - e * std::sin(E);
    // The offset below is chosen so that (time + offset) * mean motion yields this anomaly plus or
    // minus one whole turn, which the wrap removes.
    mMeanAnomaly = float(M);
    // The offset is about minus the time: a float sum would round it before
    // the anomaly's share is added.
    mT0Offset = float(M / double(mMeanMotion) + double(mOrbitalPeriod) - mSystem->mTime);
    verifyFinite();
}

// Places the body from its true anomaly, which must be current, and overwrites position and
// velocity in the system's frame. The well's own state is added in, so the well has to be up to
// date first.
void CelestialBody::stateFromOrbit()
{
    if (!mGravWell)
        return;
    const CelestialBody& well = *mGravWell;
    float mu = kMuPerWeight * well.mWeight;
    float a = mSemiMajorAxis, e = mEccentricity;
    // A locked leg reshapes its ellipse at each call, in locals: of the stored elements only
    // mMeanMotion follows. With a periapsis of 1000 and a split point at 3000, a is 2000 and e is
    // 0.5. The maximum keeps the far end from dropping under the periapsis, which would make e
    // negative.
    if (mLockApsis && mTransferPartner) {
        // The apoapsis follows the split point toward the partner.
        float c = std::max(splitDistance(well, *mTransferPartner), mRadiusPeriapsis);
        a = (mRadiusPeriapsis + c) / 2;
        e = c / a - 1;
        mMeanMotion = std::sqrt(mu / (a * a * a)) * mOrbitalSpeedMult;
        if (mRetrograde)
            mMeanMotion = -mMeanMotion;
    }
    float nu = mTrueAnomaly;
    // The ellipse in polar form: a = 2000, e = 0.5 and nu = 0 give 0.75 * 2000 / 1.5 = 1000, the
    // periapsis.
    float r = (1 - e * e) * a / (1 + e * std::cos(nu));
    // The negated coordinates and the -kPi are two half turns that cancel, so the direction is nu
    // + mArgPeriapsis.
    mPosition = well.mPosition + rotateZ({-r * std::cos(nu), -r * std::sin(nu), 0}, mArgPeriapsis - kPi);
    float s = std::sqrt((2 / r - 1 / std::fabs(a)) * mu);
    if (mRetrograde)
        s = -s;
    ky::Vec3<float> out = ky::normalize(mPosition - well.mPosition);
    // The angle from the outward radius to the counter-clockwise direction of motion. It is a
    // quarter turn at both apsides and less on the way out, where the velocity has an outward
    // part.
    float flight = kHalfPi - std::atan(e * std::sin(nu) / (e * std::cos(nu) + 1));
    mVelocity = well.mVelocity + rotateZ(out, flight) * s;
    verifyFinite();
}

// Checks the orbit against distance limits for each well up the chain. With fix, it tries a circle
// about each of those wells, nearest first, and at the sun moves the body into range.
bool CelestialBody::validateOrbit(bool fix)
{
    if (isSun() || mWeight < kHeavyWeight)
        return true;
    // Applies even when fix is false, so a plain check can change the weight.
    if (mWeight > kMaxWeight)
        mWeight = kClampedWeight;
    CelestialBody* sun = mSystem->sun();

    std::vector<CelestialBody*> chain;
    // Ordered from the nearest well outward; the cap of 64 ends the walk should the links ever
    // form a loop.
    for (CelestialBody* x = mGravWell; x && chain.size() < 64; x = x->mGravWell)
        chain.push_back(x);

    bool valid = true;
    float lastMax = 0, lastMin = 0, sunCandidate = 0;
    const CelestialBody* prev = this;
    float level = 0;
    for (CelestialBody* x : chain) {
        float maxDist, minDist;
        if (x == sun) {
            maxDist = x->mRadius * 40;
            sunCandidate = (mWeight + x->mWeight) * parkingRadius() / mWeight;
            minDist = std::max(x->mRadius * 2.5f, sunCandidate);
        } else {
            maxDist = x->mRadius * 35;
            minDist = std::max(mGravWell->parkingRadius() * 1.515f, parkingRadius() * 3.0300002f);
        }
        // `level` sums the apoapses passed so far, the most the body can stray from `prev`. A moon
        // reaching 200 from a planet that flies between 5000 and 6000 is tested as 4800 to 6200
        // from the sun.
        if (prev->mRadiusPeriapsis - level < minDist || level + prev->mRadiusApoapsis > maxDist)
            valid = false;
        lastMax = maxDist;
        lastMin = minDist;
        level += prev->mRadiusApoapsis;
        prev = x;
    }

    if (mStayAroundSun && sun && fix) {
        setGravWell(sun);
        return validateOrbit(false);
    }
    if (valid || !fix)
        return valid;

    // Saved now because setGravWell changes mGravWell in the loop, and the lower limit below may
    // need the first well's radius.
    CelestialBody* wellBefore = mGravWell;
    for (CelestialBody* x : chain) {
        setGravWell(x);
        if (x != sun) {
            if (validateOrbit(false))
                return true;
            continue;
        }
        float upper = lastMax, lower = lastMin;
        // The limits contradict each other here, since the minimum exceeds the maximum. The weight
        // is replaced and a minimum based on the former well's radius is used instead.
        if (upper < sunCandidate) {
            mWeight = kClampedWeight;
            lower = 2.5f * (wellBefore ? wellBefore->mRadius : x->mRadius);
        }
        ky::Vec3<float> off = mPosition - x->mPosition;
        // With no offset there is no direction to scale and setGravWell would do nothing. The
        // draws are never zero, and the seed makes the choice repeatable.
        if (ky::length(off) == 0) {
            // Not the spin's draw: the body's seed turned another way.
            ky::Random rng(mSystem->seedFor(mId) ^ 0x5bd1e995u);
            float ox = 0.0001f + 0.9999f * rng.uniform();
            if (rng.next() & 1)
                ox = -ox;
            float oy = 0.0001f + 0.9999f * rng.uniform();
            if (rng.next() & 1)
                oy = -oy;
            off = {ox, oy, 0};
        }
        float d = ky::length(off);
        // Lands about one percent inside the limit broken: an upper of 4000 gives roughly 3960, a
        // lower of 1000 gives 1010. Between the two the body stays put.
        if (d > upper)
            off = off * (upper * 0.990099f / d);
        else if (d < lower)
            off = off * (lower * 1.01f / d);
        mPosition = x->mPosition + off;
        // Repeated because the first call built its circle for the distance before the move.
        setGravWell(x);
        return true;
    }
    return false;
}

// Logs each group that failed before ending the process, so the log shows them all and not just
// the first.
void CelestialBody::verifyFinite() const
{
    bool pos = std::isfinite(mPosition.x) && std::isfinite(mPosition.y) && std::isfinite(mPosition.z);
    bool ori = std::isfinite(mOrientation.x) && std::isfinite(mOrientation.y) && std::isfinite(mOrientation.z) &&
               std::isfinite(mOrientation.w);
    bool vel = std::isfinite(mVelocity.x) && std::isfinite(mVelocity.y) && std::isfinite(mVelocity.z);
    bool anomaly = std::isfinite(mTrueAnomaly);
    if (pos && ori && vel && anomaly)
        return;
    KY_LOG(Info) << "verifyFinite check failed, we are going to crash!";
    if (!pos)
        KY_LOG(Info) << "Position is NOT finite!";
    if (!ori)
        KY_LOG(Info) << "Orientation is NOT finite!";
    if (!vel)
        KY_LOG(Info) << "Velocity is NOT finite!";
    if (!anomaly)
        KY_LOG(Info) << "TrueAnomaly is NOT finite!";
    ky::fatal("CelestialBody verifyFinite check failed!");
}

bool CelestialBody::sharesGravWell(const CelestialBody& other) const
{
    if (!mGravWell || !other.mGravWell)
        return false;
    int32_t mine = mGravWell->mId, theirs = other.mGravWell->mId;
    // Merely circling the sun together does not count. Otherwise two bodies match as satellites of
    // one well, or when one is the other's well.
    if (mine == -1 && theirs == -1)
        return false;
    return mine == theirs || mine == other.mId || theirs == mId;
}

// Returns a distance measured from `a`, so swapping the arguments gives the complementary part.
// Without the sun the heavier body gets two thirds: of 900, 600 if `a` is heavier, and 300 if it
// is lighter or equal.
float CelestialBody::splitDistance(const CelestialBody& a, const CelestialBody& b)
{
    float D = ky::length(a.mPosition - b.mPosition);
    if (!a.isSun() && !b.isSun())
        return a.mWeight > b.mWeight ? D * (2.0f / 3.0f) : D * (1.0f / 3.0f);
    // Where the pulls balance, unless that point falls inside either parking orbit.
    float r = a.mWeight * D / (a.mWeight + b.mWeight);
    // Weights of 900 and 100 at 10000 apart give 9000. If the lighter body parks at 1200, that
    // lies beyond 8800, and the fixed share of 8500 is returned.
    if (r >= a.parkingRadius() && r <= D - b.parkingRadius())
        return r;
    return a.mWeight > b.mWeight ? D * 0.85f : D * (1 - 0.85f);
}

CelestialBody* CelestialBody::findInSystem(int32_t id) const { return mSystem->findBody(id); }
