// Movement between wells: routes, half-ellipse transfers, the crossing at the
// split distance, arrival, self-guided flight, the displayed itinerary, and
// what a body does when a body it depends on is removed.

#include <algorithm>
#include <cmath>

#include "ky/Fatal.h"
#include "ky/Log.h"
#include "physics/celestial/CelestialBody.h"
#include "physics/celestial/CelestialMath.h"
#include "physics/celestial/CelestialSystem.h"

using namespace celestial;

namespace {

// A null body maps to 0xFFFFFFFF, the same value the itinerary uses for an entry that has no
// target body.
uint32_t wireId(const CelestialBody* b) { return b ? uint32_t(b->mId) : 0xFFFFFFFFu; }

// The period of an ellipse with these apsides about a well.
float periodAbout(const CelestialBody& well, float apoapsis, float periapsis, float speedMult)
{
    // Kepler's third law: the semi-major axis is the mean of the two apsides, so 1000 and 500 give
    // 750. The speed multiplier scales the angular rate, so a factor of 10 makes the period ten
    // times shorter.
    float a = (apoapsis + periapsis) / 2;
    return kTwoPi / (std::sqrt(kMuPerWeight * well.mWeight / (a * a * a)) * speedMult);
}

}  // namespace

// Drops the current order and its plan. The well, mTargetRadius and the two transfer radii are
// left alone, so a half-ellipse under way keeps its mTransferTargetRadius. The speed multiplier
// returns to 1, which is why callers that want another speed set it after giving the order.
void CelestialBody::clearMovement()
{
    mRoute.clear();
    mItinerary.clear();
    mArrivalBehavior = ArriveNone;
    mTimeToCollision = 0;
    mTarget = mTransferPartner = mFaceTarget = nullptr;
    mLockApsis = mSelfGuided = 0;
    mOrbitalSpeedMult = 1;
    mFaceDirection = {0, 0, 0};
}

// Splits the route into the next stop (mTarget) and the rest (mRoute). The route is stored last
// stop first: its back is flown next and its front is the final destination. An empty mRoute
// therefore means that mTarget itself is the destination.
void CelestialBody::setUpDestination(CelestialBody* destination)
{
    // With the destination already the well there is nothing to cross; update goes straight to its
    // radius and arrival steps.
    if (destination == mGravWell) {
        mTarget = destination;
        return;
    }
    buildRoute(destination);
    if (mRoute.empty())
        return;
    mTarget = mRoute.back();
    mRoute.pop_back();
}

// The three orders share one sequence: clear the old movement, set the arrival behaviour, lay the
// route, then plan the itinerary. The behaviour has to come before setUpDestination because
// buildRoute chooses the route by it, and the itinerary comes last because it reads mTarget and
// mRoute.
void CelestialBody::beginTransfer(CelestialBody* destination, const ky::Vec3<float>& location)
{
    clearMovement();
    mTargetLocation = location;
    mTransitBegin = float(mSystem->mTime);
    mArrivalBehavior = ArriveLocation;
    if (!destination)
        return;
    // A well that is itself on the last leg of its own launch will not be
    // there to orbit: start from the sun instead.
    if (mGravWell && mGravWell->mArrivalBehavior == ArriveImpact &&
        (mGravWell->mRoute.empty() || mGravWell->mRoute.front() == mGravWell->mTarget))
        setGravWell(mSystem->sun());
    setUpDestination(destination);
    buildItinerary();
}

void CelestialBody::transferToOrbit(CelestialBody* destination, float radius)
{
    clearMovement();
    mTargetRadius = radius;
    mTransitBegin = float(mSystem->mTime);
    mArrivalBehavior = ArriveOrbit;
    // A null destination means the sun here, unlike in the other two orders, where it ends the
    // call without a target. In an empty system the sun is null as well.
    if (!destination)
        destination = mSystem->sun();
    if (!destination)
        return;
    setUpDestination(destination);
    buildItinerary();
}

void CelestialBody::transferToImpact(CelestialBody* destination)
{
    clearMovement();
    if (!destination)
        return;
    // An impact first settles at the destination's parking radius if it gets that far on orbits;
    // update switches to self-guided flight from there, or earlier when the body comes close
    // enough.
    mTargetRadius = destination->parkingRadius();
    mTransitBegin = float(mSystem->mTime);
    mArrivalBehavior = ArriveImpact;
    setUpDestination(destination);
    buildItinerary();
}

// Fills mRoute with the wells to pass through, final destination first. The starting well w is not
// part of it. Both walks up the well chain stop at 64 entries, so a loop in the chain cannot hang
// them.
void CelestialBody::buildRoute(CelestialBody* destination)
{
    mRoute.clear();
    if (!destination)
        return;
    CelestialBody* w = mGravWell;
    std::vector<CelestialBody*> up;  // w's well, its well, ... to the top
    for (CelestialBody* x = w ? w->mGravWell : nullptr; x && up.size() < 64; x = x->mGravWell)
        up.push_back(x);

    if (mArrivalBehavior == ArriveImpact) {
        // Climb out of every well above w, then straight to the destination.
        mRoute.push_back(destination);
        // The top of the chain goes next to the destination and w's own well goes last, where it
        // is taken first. With w a planet about the sun and another planet as destination, the
        // route is {destination, sun}.
        mRoute.insert(mRoute.end(), up.rbegin(), up.rend());
        return;
    }
    std::vector<CelestialBody*> down;  // destination, its well, ... stopping before w
    bool metW = false;
    for (CelestialBody* x = destination; x && down.size() < 64; x = x->mGravWell) {
        if (x == w) {
            metW = true;
            break;
        }
        down.push_back(x);
    }
    // The destination lies below w, so the downward chain is already in route order: its back is
    // the body that orbits w directly.
    if (metW) {
        mRoute = down;
        return;
    }
    // Climb to the common ancestor, then descend.
    for (size_t k = 0; k < up.size(); ++k) {
        for (size_t j = 0; j < down.size(); ++j) {
            if (down[j] != up[k])
                continue;
            // The part of the chain below the common ancestor goes in first, then the ancestor and
            // the climb down to up[0], w's own well. From planet A to moon m of planet B, up is
            // {sun} and down is {m, B, sun}, which gives {m, B, sun}: flown as sun, B, m.
            mRoute.assign(down.begin(), down.begin() + ptrdiff_t(j));
            for (size_t m = k + 1; m-- > 0;)
                mRoute.push_back(up[m]);
            return;
        }
    }
    mRoute = down;  // no common well: head down the destination's chain
}

// Ids in stored order, final destination first. The stop being flown to is in mTarget and so is
// missing from the list.
std::vector<int32_t> CelestialBody::routeIds() const
{
    std::vector<int32_t> ids;
    for (const CelestialBody* b : mRoute)
        ids.push_back(b->mId);
    return ids;
}

// Runs once per tick, after followOrbit has placed the body. It moves the order forward by at most
// one stage per tick: a running half-ellipse is watched until its apsis, a body at its target well
// takes the next stop or arrives, and any other waits for its departure point.
void CelestialBody::update(float dt)
{
    // A launch ordered through the history (a planet's pending target).
    if ((mPendingTarget.data.kind() != TargetType::Spot && mPendingTarget.data.kind() != TargetType::Invalid) ||
        mPendingTarget.planetId != 0xFFFFFFFFu) {
        CelestialBody* destination = findInSystem(int32_t(mPendingTarget.planetId));
        uint32_t named = mPendingTarget.planetId;
        // The pending order is reset before it is acted on, so it fires once whether or not its
        // target exists. The id was copied first because the warning still needs it.
        mPendingTarget = TargetMessage{};
        mPendingTarget.data.setSpot();
        if (destination) {
            transferToImpact(destination);
            // Set after the call, because transferToImpact goes through clearMovement, which puts
            // the multiplier back to 1.
            mOrbitalSpeedMult = 10;
        } else {
            KY_LOG(Warn) << "CelestialBody " << mId << ": launch target " << int32_t(named)
                         << " names no body; the launch is dropped";
        }
    }

    if (mSelfGuided) {
        steerSelfGuided();
        updateOrientation(dt);
        verifyFinite();
        return;
    }

    // The last leg of an impact: no stop is left before the target and it is closer than 10000.
    // The self-guided branch above has already been passed, so steering begins on the next tick.
    // The itinerary shrinks to one entry that names no body.
    if (mArrivalBehavior == ArriveImpact && mTarget && (mRoute.empty() || mRoute.front() == mTarget) &&
        ky::length(mTarget->mPosition - mPosition) < 10000) {
        mSelfGuided = 1;
        OrbitalParameters empty;
        empty.gravWell = empty.targetBody = 0xFFFFFFFFu;
        mItinerary.assign(1, empty);
    }

    if (mTarget) {
        if (mTransferTargetRadius != 0) {
            checkApsisReached();
        } else if (mTarget == mGravWell) {
            // The order of these tests matters. Remaining stops come first, then the wanted
            // radius, and the arrival action follows once both are done. A radius within 50 counts
            // as reached: wanted 500 at distance 540 is accepted, at 560 it starts another
            // transfer. A mTargetRadius of 0 means no radius was asked for.
            if (!mRoute.empty()) {
                mTarget = mRoute.back();
                mRoute.pop_back();
            } else if (mTargetRadius != 0 &&
                       std::fabs(mTargetRadius - ky::length(mPosition - mGravWell->mPosition)) > 50) {
                startTransfer(mTargetRadius, 0);
            } else if (mArrivalBehavior == ArriveImpact) {
                mTransitBegin = float(mSystem->mTime);
                mSelfGuided = 1;
            } else if (mArrivalBehavior == ArriveOrbit) {
                mTarget = nullptr;
                mItinerary.clear();
            } else if (mArrivalBehavior == ArriveLocation) {
                mArrived = 1;
            }
        } else if (mGravWell) {
            advanceTransfer();
        }
    }

    updateOrientation(dt);
    if (mLockApsis && mTransferPartner && mGravWell) {
        // The angle runs from the partner to the well, so periapsis points away from the partner
        // and apoapsis toward it. With the well at the origin and the partner on +x the angle is
        // pi, which puts the far apsis on +x.
        mArgPeriapsis = std::atan2(mGravWell->mPosition.y - mTransferPartner->mPosition.y,
                                   mGravWell->mPosition.x - mTransferPartner->mPosition.x);
        // The locked ellipse turns and stretches with the partner every
        // tick; its entry follows.
        if (mTransferTargetRadius != 0)
            refreshLeg();
    }
    verifyFinite();
}

// Puts the body on a half-ellipse from its present distance h to radius R about the same well,
// with the present position as one apsis. Direction 1 forces retrograde, 2 prograde, and other
// values keep the present sense. It does nothing while another transfer is running, since a
// nonzero mTransferTargetRadius marks one.
void CelestialBody::startTransfer(float R, int direction)
{
    if (mTransferTargetRadius != 0 || !mGravWell)
        return;
    const CelestialBody& w = *mGravWell;
    ky::Vec3<float> off = mPosition - w.mPosition;
    float h = ky::length(off);
    if (h == 0)
        return;
    mTransitBegin = float(mSystem->mTime);
    float dx = off.x, dy = off.y;
    if (direction == 1)
        mRetrograde = 1;
    else if (direction == 2)
        mRetrograde = 0;
    else
        mRetrograde = ((mVelocity.y - w.mVelocity.y) * dx - (mVelocity.x - w.mVelocity.x) * dy) < 0;
    mTransferTargetRadius = R;
    mTransferDepartureRadius = h;
    float a = (h + R) / 2;
    const double now = mSystem->mTime;
    const double a3 = double(a) * a * a;
    float n = float(std::sqrt(double(kMuPerWeight * w.mWeight) / a3) * mOrbitalSpeedMult);
    float T = kTwoPi / n;
    float e, omega, base;
    // Inward, the body starts at apoapsis, so periapsis lies half a turn from it. For h = 1000 and
    // R = 500, a is 750 and e is 1000 / 750 - 1 = 0.333. The offset T/2 - now makes followOrbit
    // compute a mean anomaly of half a turn at this moment.
    if (R < h) {
        mRadiusApoapsis = h;
        mRadiusPeriapsis = R;
        mTrueAnomaly = kPi;
        mAscending = 0;
        omega = std::atan2(dy / h, dx / h) - kPi;
        e = h / a - 1;
        mT0Offset = float(double(T) / 2 - now);
        base = kPi;
    } else {
        mRadiusApoapsis = R;
        mRadiusPeriapsis = h;
        mTrueAnomaly = 0;
        mAscending = 1;
        omega = std::atan2(dy / h, dx / h);
        e = R / a - 1;
        // Outward, the body starts at periapsis, so the mean anomaly has to be 0 now.
        mT0Offset = float(-now);
        base = 0;
    }
    mArgPeriapsis = omega;
    mSemiMajorAxis = a;
    mEccentricity = e;
    mSemiMinorAxis = a * std::sqrt(1 - e * e);
    mOrbitalPeriod = T;
    // The sign carries the sense of motion: a negative rate makes followOrbit run the anomaly
    // backwards.
    mMeanMotion = mRetrograde ? -n : n;
    if (mLockApsis && mTransferPartner) {
        // Turn the ellipse so that its far apsis points at the partner.
        float locked = std::atan2(w.mPosition.y - mTransferPartner->mPosition.y,
                                  w.mPosition.x - mTransferPartner->mPosition.x);
        // base + omega is the body's present direction from the well, so subtracting the new
        // periapsis direction gives its anomaly on the turned ellipse and keeps that direction
        // unchanged.
        float nu = wrapTwoPi(base + (omega - locked));
        mArgPeriapsis = locked;
        mTrueAnomaly = nu;
        float E = std::acos((std::cos(nu) + e) / (std::cos(nu) * e + 1));
        // The arc cosine covers half a turn only, so the second half of the orbit is mirrored.
        // Without this a body past apoapsis would be placed on the wrong side.
        if (nu > kPi)
            E = kTwoPi - E;
        mMeanAnomaly = E - e * std::sin(E);
        // The added period is one full turn of mean anomaly; it leaves the position unchanged.
        mT0Offset = float(double(mMeanAnomaly) / mMeanMotion + T - now);
        stateFromOrbit();
    }
    mSemiLatusRectum = (1 - e * e) * a;
    // The back of the itinerary is the entry in force. Dropping it brings up the next planned one,
    // which refreshLeg then overwrites with the values being flown.
    if (!mItinerary.empty())
        mItinerary.pop_back();
    refreshLeg();
}

void CelestialBody::refreshLeg()
{
    if (mItinerary.empty() || !mGravWell)
        return;
    // The plan is made from where the wells stand when it is made, and from
    // radii the body only reaches later; the leg it starts is the one it
    // flies. An apsis-locked ellipse reaches out to the split distance as
    // it is now (as stateFromOrbit flies it).
    OrbitalParameters& leg = mItinerary.back();
    float apoapsis = mRadiusApoapsis;
    // The split distance moves with the two bodies, so it is held at or above periapsis to keep
    // the apsides in order.
    if (mLockApsis && mTransferPartner)
        apoapsis = std::max(splitDistance(*mGravWell, *mTransferPartner), mRadiusPeriapsis);
    leg.gravWell = wireId(mGravWell);
    leg.radiusApoapsis = apoapsis;
    leg.radiusPeriapsis = mRadiusPeriapsis;
    leg.argPeriapsis = mArgPeriapsis;
    // The rate is negative for retrograde motion, while a period is positive; a zero rate leaves
    // the planned period standing.
    if (mMeanMotion != 0)
        leg.orbitalPeriod = kTwoPi / std::fabs(mMeanMotion);
}

// Ends the half-ellipse once the body has passed its far apsis. Each test is a quarter-turn window
// just beyond that apsis, which excludes the starting point. Outward and prograde, the anomaly
// climbs from 0 and ends the leg between pi and 3/2 pi; inward it climbs from pi, wraps, and ends
// below half pi.
void CelestialBody::checkApsisReached()
{
    float nu = mTrueAnomaly;
    bool inward = !mAscending;
    bool complete;
    if (inward)
        complete = mRetrograde ? nu > 3 * kHalfPi : nu < kHalfPi;
    else
        complete = mRetrograde ? (kHalfPi < nu && nu < kPi) : (kPi < nu && nu < 3 * kHalfPi);
    if (!complete)
        return;
    if (!mLockApsis) {
        mTransferTargetRadius = mTransferDepartureRadius = 0;
        mTransferPartner = nullptr;
        setGravWell(mGravWell);
        refreshLeg();
        return;
    }
    // Read before the next line zeroes both radii. They must be zero by the time startTransfer is
    // called below, or it would return at once.
    bool outward = mTransferDepartureRadius <= mTransferTargetRadius;
    mTransferTargetRadius = mTransferDepartureRadius = 0;
    mLineSide = 0;
    if (outward && mTarget) {
        // The crossing: the target becomes the well and the sense of motion flips.
        mTransferPartner = mGravWell;
        // Assigned directly, without setGravWell or linkToGravWell, so that startTransfer can lay
        // the next ellipse from the body's present position and velocity.
        mGravWell = mTarget;
        float d = ky::length(mPosition - mGravWell->mPosition);
        float parking = mGravWell->parkingRadius();
        // The new radius is below d in both cases, so this leg runs inward and ends in the other
        // branch: d = 900 with parking 600 aims at 600, d = 500 aims at 499. mLockApsis is still
        // set and the partner is now the old well, so the far apsis points back at it.
        startTransfer(d > parking ? parking : d - 1, mRetrograde ? 2 : 1);
    } else {
        mLockApsis = 0;
        mTransferPartner = nullptr;
        setGravWell(mGravWell);
        refreshLeg();
    }
}

// Prepares and times the departure for another well. A body too far out first drops to a lower
// orbit; then it waits, tick by tick, until it crosses the line through both wells on the side
// away from the target. A half-ellipse begun there has its far apsis on the target's side.
void CelestialBody::advanceTransfer()
{
    const CelestialBody& w = *mGravWell;
    ky::Vec3<float> off = mPosition - w.mPosition;
    float d = ky::length(off);
    if (d > w.parkingRadius() * 1.1f) {
        startTransfer(w.parkingRadius(), 0);
        return;
    }
    float split = splitDistance(w, *mTarget);
    if (d > split) {
        startTransfer(w.mRadius + 460, 0);
        return;
    }
    ky::Vec3<float> u = ky::normalize(mTarget->mPosition - w.mPosition);
    float side = lineSide();
    float previous = mLineSide;
    mLineSide = side;
    bool crossed = (previous >= 0) != (side >= 0);
    // The line is crossed twice per orbit; the negative dot product picks the crossing behind the
    // well as seen from the target.
    if (crossed && ky::dot(u, off) < 0 && mTransferTargetRadius == 0) {
        mLockApsis = 1;
        mTransferPartner = mTarget;
        mLineSide = 0;
        startTransfer(split, 0);
    }
}

// Signed distance of the body from the line through the well and the target. With the target along
// +x, a body at y = 5 gives -5 and one at y = -5 gives 5. Needs both mGravWell and mTarget, which
// update has checked.
float CelestialBody::lineSide() const
{
    ky::Vec3<float> off = mPosition - mGravWell->mPosition;
    ky::Vec3<float> u = ky::normalize(mTarget->mPosition - mGravWell->mPosition);
    return u.y * off.x - u.x * off.y;
}

void CelestialBody::steerSelfGuided()
{
    CelestialBody* t = mTarget;
    if (!t)
        return;
    ky::Vec3<float> toTarget = t->mPosition - mPosition;
    float d = ky::length(toTarget);
    if (d <= t->mRadius + 4000 + mRadius * 0.9f) {
        // The tiny term keeps the division finite when the two centres coincide. Each side gets
        // the contact point in its own body frame, so the direction is negated for the target.
        ky::Vec3<float> u = toTarget * (1.0f / (d + kFltMin));
        if (mNotify)
            mNotify({0, t, toBodyFrame(mOrientation, u) * mRadius, 0});
        if (t->mNotify)
            t->mNotify({0, this, toBodyFrame(t->mOrientation, -u) * t->mRadius, 0});
    }
    ky::Vec3<float> forward = ky::Quat<float>::rotate(mOrientation, mFaceDirection);
    mPrevVelocity = mVelocity;
    // Speed grows by at most 5 per tick up to 300 times the multiplier: at a multiplier of 10, 100
    // becomes 105 and the ceiling is 3000. The heading leans 0.3 toward the target and 0.7 along
    // the nose, so turns follow the orientation.
    float s = std::min(mOrbitalSpeedMult * 300, ky::length(mVelocity) + 5);
    // A step per tick, not scaled by the tick's length.
    mVelocity = (ky::normalize(toTarget) * 0.3f + forward * 0.7f) * s;
    mPosition += mVelocity;
}

// Simulates the whole journey on paper and records its legs and the orbits between them. Entries
// go in at the front, so the current orbit stays at the back and startTransfer can take entries
// off there. Its radius choices mirror those of update and advanceTransfer and should change
// together with them.
void CelestialBody::buildItinerary()
{
    auto insertFront = [this](const OrbitalParameters& leg) { mItinerary.insert(mItinerary.begin(), leg); };
    mItinerary.clear();
    insertFront(orbitalParameters());
    if (!mTarget || !mGravWell)
        return;

    // mTarget joins the route for the length of the loop so that one index walks all stops; it is
    // removed again at the end. Despite its name, first is the final destination.
    mRoute.push_back(mTarget);
    const CelestialBody* first = mRoute.front();
    CelestialBody* w = mGravWell;
    ky::Vec3<float> pos = mPosition - w->mPosition;
    bool sense = mRetrograde;
    int passes = 0;
    size_t p = mRoute.size();
    while (p > 0) {
        CelestialBody* t = mRoute[p - 1];
        float d = ky::length(pos);
        // B is the radius to move to within w before going on; 0 means no such leg is needed.
        float B = 0;
        if (w == t) {
            if (std::fabs(mTargetRadius - d) > 50)
                B = t == first ? mTargetRadius : w->parkingRadius();
        } else if (d > w->parkingRadius() * 1.1f) {
            B = w->parkingRadius();
        } else if (splitDistance(*w, *t) < d) {
            B = w->mRadius + 460;
            // Without this tolerance a body already at that radius would plan the same empty leg
            // on each pass until the limit below stops the program.
            if (std::fabs(B - d) <= 0.001f)
                B = 0;
        }

        CelestialBody* finalWell;
        float finalRadius;
        const CelestialBody* finalOther;
        float finalFrom;
        OrbitalParameters leg;
        if (B > 0) {
            // A Hohmann leg inside w; t is looked at again from radius B.
            float angle = std::atan2(pos.y, pos.x);
            if (B < d) {
                leg.radiusApoapsis = d;
                leg.radiusPeriapsis = B;
                angle -= kPi;
            } else {
                leg.radiusApoapsis = B;
                leg.radiusPeriapsis = d;
            }
            leg.gravWell = wireId(w);
            leg.targetBody = wireId(t);
            leg.initialDistance = leg.targetParkingRadius = 0;
            leg.argPeriapsis = angle;
            leg.orbitalPeriod = periodAbout(*w, leg.radiusApoapsis, leg.radiusPeriapsis, mOrbitalSpeedMult);
            // Bit 1 is the retrograde sense, 4 an outward leg and 8 a transfer leg rather than a
            // closed orbit. The two halves of a crossing below also carry 2, so a retrograde one
            // gives 15 and then 10.
            leg.pathDisplayDescriptor = uint8_t((sense ? 1 : 0) | (d <= B ? 4 : 0) | 8);
            insertFront(leg);
            // Flipped here and once more at the end of the pass, so a leg within one well keeps
            // its sense. A crossing flips once, as in checkApsisReached.
            sense = !sense;
            if (passes > 50)
                KY_LOG(Info) << "Hohmann transfer - actingGravWell:" << w->mId << "  targetGravWell:" << t->mId
                             << "  targetR:" << B << "  posWRTGravWellLen:" << d;
            finalWell = w;
            finalRadius = B;
            finalOther = t;
            finalFrom = B;
        } else if (w == t) {
            // Already at the wanted radius about the wanted well: nothing to
            // cross, the leg ends here. The orbit the last pass ended on is
            // that final orbit already; a second entry would repeat it.
            --p;
            const OrbitalParameters& front = mItinerary.front();
            if (front.gravWell == wireId(w) && front.targetBody == 0xFFFFFFFFu && front.radiusApoapsis == d &&
                front.radiusPeriapsis == d) {
                // The continue skips the count at the bottom of the loop, so this path counts its
                // own pass.
                if (++passes > 55)
                    ky::fatal("Infinite loop detected in BuildItinerary.");
                continue;
            }
            finalWell = w;
            finalRadius = d;
            finalOther = t;
            finalFrom = d;
        } else {
            // A transit from w into t's sphere, then settling about t.
            float rt = ky::length(w->mPosition - t->mPosition);
            float targetR = std::max(d, splitDistance(*w, *t));
            leg.gravWell = wireId(w);
            leg.targetBody = wireId(t);
            leg.initialDistance = rt;
            leg.targetParkingRadius = t->parkingRadius();
            leg.radiusApoapsis = targetR;
            leg.radiusPeriapsis = d;
            leg.argPeriapsis = 0;
            leg.orbitalPeriod = periodAbout(*w, targetR, d, mOrbitalSpeedMult);
            leg.pathDisplayDescriptor = uint8_t(14 | (sense ? 1 : 0));
            insertFront(leg);
            // What remains between the crossing point and t: with the wells 10000 apart and a
            // crossing at 8000, the settling leg starts 2000 from t.
            float u = std::fabs(rt - targetR);
            float q = t->parkingRadius();
            OrbitalParameters settle;
            settle.gravWell = wireId(t);
            settle.targetBody = wireId(w);
            settle.initialDistance = rt;
            settle.targetParkingRadius = w->parkingRadius();
            settle.radiusApoapsis = u;
            settle.radiusPeriapsis = q;
            settle.argPeriapsis = 0;
            settle.orbitalPeriod = periodAbout(*t, u, q, mOrbitalSpeedMult);
            settle.pathDisplayDescriptor = uint8_t(10 | (sense ? 0 : 1));
            insertFront(settle);
            if (passes > 50) {
                KY_LOG(Info) << "Transit Leg - actingGravWell:" << w->mId << "  targetGravWell:" << t->mId
                             << "  Rt:" << rt << "  targetR:" << targetR << "  posWRTGravWellLen:" << d;
                KY_LOG(Info) << "Settling Orbit - actingGravWell:" << t->mId << "  targetGravWell:" << w->mId
                             << "  Rt:" << rt << "  targetR:" << q << "  posWRTGravWellLen:" << u;
            }
            // The destination stays for one more pass when the order's radius
            // is not its parking radius: the body flies that last change too.
            if (!(t == first && mTargetRadius != 0 && std::fabs(mTargetRadius - q) > 50))
                --p;
            finalWell = t;
            finalRadius = q;
            finalOther = w;
            finalFrom = u;
        }

        sense = !sense;
        OrbitalParameters last;
        last.gravWell = wireId(finalWell);
        last.targetBody = 0xFFFFFFFFu;
        last.radiusApoapsis = last.radiusPeriapsis = finalRadius;
        last.argPeriapsis = 0;
        last.orbitalPeriod =
            kTwoPi / (std::sqrt(kMuPerWeight * finalWell->mWeight / (finalRadius * finalRadius * finalRadius)) *
                      mOrbitalSpeedMult);
        last.pathDisplayDescriptor = uint8_t(sense ? 1 : 0);
        insertFront(last);
        if (passes > 50)
            KY_LOG(Info) << "Final Orbit - actingGravWell:" << finalWell->mId
                         << "  targetGravWell:" << finalOther->mId << "  targetR:" << finalRadius
                         << "  posWRTGravWellLen:" << finalFrom;
        if (++passes > 55)
            ky::fatal("Infinite loop detected in BuildItinerary.");
        w = finalWell;
        // The next pass starts from a circular orbit at the radius just reached. The real angle is
        // not known yet, so the x axis stands in for it.
        pos = {finalRadius, 0, 0};
    }
    mRoute.pop_back();
}

// Called while the removed body is already out of the list but not yet freed, so its position can
// still be read and neither the well search nor the loop below can pick it.
void CelestialBody::onBodyRemoved(CelestialBody* removed)
{
    if (removed == this)
        return;
    if (!mTarget) {
        if (removed == mGravWell)
            mSystem->chooseGravWell(*this);
        if (removed == mFaceTarget)
            mFaceTarget = nullptr;
        return;
    }
    CelestialBody* destination = mRoute.empty() ? mTarget : mRoute.front();
    float speedMult = mOrbitalSpeedMult;
    if (destination == removed) {
        clearMovement();
        mSystem->chooseGravWell(*this);
        if (!mRetargetOnLoss)
            return;
        CelestialBody* nearest = nullptr;
        float best = 0;
        CelestialBody* theSun = mSystem->sun();
        mSystem->forEachBody([&](CelestialBody& b) {
            if (&b == this || &b == theSun || b.mWeight < kHeavyWeight)
                return;
            float d2 = ky::lengthSquared(b.mPosition - removed->mPosition);
            if (!nearest || d2 < best) {
                nearest = &b;
                best = d2;
            }
        });
        if (nearest) {
            beginTransfer(nearest, {0, 0, 0});
            // beginTransfer has reset the multiplier, so the old speed is put back afterwards.
            mOrbitalSpeedMult = speedMult;
        }
        return;
    }
    bool onRoute = false;
    for (CelestialBody* b : mRoute)
        onRoute = onRoute || b == removed;
    if (removed != mGravWell && removed != mTarget && removed != mTransferPartner && !onRoute)
        return;
    // Something on the way is gone: start again toward the same destination.
    ky::Vec3<float> location = mTargetLocation;
    // The order is copied out first, since clearMovement wipes the behaviour. A new well is then
    // chosen before the order is given again, because buildRoute starts from mGravWell.
    float radius = mTargetRadius;
    uint8_t behaviour = mArrivalBehavior;
    clearMovement();
    mSystem->chooseGravWell(*this);
    if (behaviour == ArriveImpact)
        transferToImpact(destination);
    else if (behaviour == ArriveOrbit)
        transferToOrbit(destination, radius);
    else if (behaviour == ArriveLocation)
        beginTransfer(destination, location);
    mOrbitalSpeedMult = speedMult;
}
