// The system: bodies in insertion order, well choice, the per-tick advance
// with Kepler's equation, and the touching test.

#include "physics/celestial/CelestialSystem.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "ky/Log.h"
#include "physics/celestial/CelestialMath.h"

using namespace celestial;

CelestialSystem::CelestialSystem(int32_t timeMs, SeedSource seedSource)
    : mTime(secondsAt(timeMs)), mTimeMs(timeMs), seeds(std::move(seedSource))
{
    if (!seeds)
        seeds = [](int32_t) { return uint32_t(std::time(nullptr)); };
}

CelestialSystem::~CelestialSystem()
{
    std::vector<CelestialBody*> all = bodyList();
    for (CelestialBody* b : all) {
        b->mGravWell = nullptr;
        b->mSatellites.clear();
    }
    for (CelestialBody* b : all)
        delete b;
}

CelestialBody* CelestialSystem::sun() const
{
    return bodies.empty() ? nullptr : bodies.nextItem()->item();
}

CelestialBody* CelestialSystem::findBody(int32_t id) const
{
    for (auto* i = bodies.nextItem(); i != &bodies; i = i->nextItem())
        if (i->item()->mId == id)
            return i->item();
    return nullptr;
}

std::vector<CelestialBody*> CelestialSystem::bodyList() const
{
    std::vector<CelestialBody*> out;
    forEachBody([&](CelestialBody& b) { out.push_back(&b); });
    return out;
}

CelestialBody* CelestialSystem::addBody(int32_t id, const ky::Vec3<float>& position, const ky::Vec3<float>& velocity,
                                        float weight, float radius, bool rebuildWells)
{
    auto* body = new CelestialBody(id, this, {position.x, position.y, 0}, weight, radius, mTime, seeds(id));
    body->mVelocity = velocity;
    if (bodies.empty()) {
        body->mFixed = 1;
    } else {
        if (body->mWeight > kMaxWeight)
            body->mWeight = kClampedWeight;
        body->linkToGravWell(findGravWell(*body));
        body->computeOrbitFromState();
        body->validateOrbit(true);
    }
    body->insertBefore(&bodies);
    if (body->mWeight >= kHeavyWeight && rebuildWells)
        reassignGravWells();
    return body;
}

void CelestialSystem::appendBody(CelestialBody* body) { body->insertBefore(&bodies); }

void CelestialSystem::removeBody(CelestialBody* body, int32_t time)
{
    body->recordRemoval(time);
    body->unlink();
    body->linkToGravWell(nullptr);
    if (body->mWeight >= kHeavyWeight) {
        for (CelestialBody* other : bodyList())
            other->onBodyRemoved(body);
    }
    // No pointer to the body may outlive it: a well switch mid-transfer
    // leaves a body in its old well's set, and a light body's satellites
    // are never told.
    for (CelestialBody* other : bodyList()) {
        other->mSatellites.erase(body);
        if (other->mGravWell == body)
            other->mGravWell = nullptr;
    }
    body->mSatellites.clear();
    delete body;
}

CelestialBody* CelestialSystem::findGravWell(const CelestialBody& body) const
{
    CelestialBody* best = nullptr;
    float bestDist = 0;
    CelestialBody* theSun = sun();
    forEachBody([&](CelestialBody& c) {
        if (&c == &body || c.mWeight < kHeavyWeight || !(c.mWeight > body.mWeight))
            return;
        float d2 = ky::lengthSquared(c.mPosition - body.mPosition);
        float reach = 35 * c.mRadius;
        if (&c != theSun && d2 > reach * reach)
            return;
        if (!best || d2 < bestDist) {
            best = &c;
            bestDist = d2;
        }
    });
    return best;
}

void CelestialSystem::chooseGravWell(CelestialBody& body)
{
    CelestialBody* theSun = sun();
    if (!theSun || theSun == &body)
        return;
    const ky::Vec3<float> entryVelocity = body.mVelocity;
    body.setGravWell(theSun);
    if (!body.validateOrbit(false))
        return;
    for (CelestialBody* q : bodyList()) {
        if (q == &body)
            continue;
        CelestialBody* current = body.mGravWell;
        float toCurrent = current ? ky::length(body.mPosition - current->mPosition) : INFINITY;
        body.mVelocity = entryVelocity;
        body.setGravWell(q);
        bool better = ky::length(body.mPosition - q->mPosition) < toCurrent && body.mWeight < q->mWeight &&
                      body.validateOrbit(false);
        if (!better) {
            body.mVelocity = entryVelocity;
            body.setGravWell(current);
        }
    }
}

void CelestialSystem::reassignGravWells()
{
    for (CelestialBody* b : bodyList()) {
        b->linkToGravWell(findGravWell(*b));
        b->computeOrbitFromState();
        b->validateOrbit(true);
    }
}

void CelestialSystem::tick(int32_t t0, int32_t t1)
{
    float dt = float(t1 - t0) / 1000.0f * kCelestialTimeScale;
    mTimeMs = t1;
    mTime = secondsAt(t1);
    // One walk of the list per tick: the bodies lie apart in memory, and
    // each walk misses the cache once per body. Nothing inside the tick adds
    // or removes a body (owners act on the events they are told afterwards).
    tickBodies.clear();
    forEachBody([this](CelestialBody& b) { tickBodies.push_back(&b); });
    advance(dt);
    for (CelestialBody* b : tickBodies)
        b->recordSegment(t0, t1);
}

namespace {

// Kepler's equation M = E - e sin E by Newton's method from a third-order
// start, in double; returns the true anomaly in [0, 2*pi). The anomaly comes
// from the arc tangent of its sine and cosine, which keeps its precision all
// round the orbit: the arc cosine of its cosine loses up to the square root
// of the rounding near the apsides (3.5e-4 rad in single precision), noise
// in every recorded position and in any orbit restored from one.
float solveKepler(double M, double e)
{
    double cm = std::cos(M);
    double E = M + std::sin(M) * (e + e * e * cm + e * e * e * cm * cm);
    int steps = 0;
    while (steps < 100) {
        double next = E - (e * std::sin(E) - E + M) / (e * std::cos(E) - 1);
        ++steps;
        bool done = std::fabs(next - E) <= 0.0001;
        E = next;
        if (done)
            break;
    }
    if (steps > 10)
        KY_LOG(Info) << "Iterations to convergence: " << steps;
    double nu = std::atan2(std::sqrt(1 - e * e) * std::sin(E), std::cos(E) - e);
    // In (-pi, pi], whichever turn E lies in; wrapped into [0, 2*pi).
    return angleInTurn(nu);
}

}  // namespace

void CelestialBody::followOrbit(double seconds)
{
    // The offset and the rate are floats as recorded; their product with the
    // time is formed in double, so the anomaly holds its precision all game.
    double M = std::fmod((double(mT0Offset) + seconds) * double(mMeanMotion), 2 * M_PI);
    mTrueAnomaly = solveKepler(M, mEccentricity);
    stateFromOrbit();
}

void CelestialSystem::advance(float dt)
{
    for (CelestialBody* b : tickBodies) {
        if (b->mFixed)
            continue;
        b->mPrevPosition = b->mPosition;
        b->mPrevVelocity = b->mVelocity;
        if (!b->mSelfGuided && b->mGravWell)
            b->followOrbit(mTime);
        b->turnSpin(mTime);
        b->update(dt);
    }
    touchingTest();
}

void CelestialSystem::touchingTest()
{
    std::vector<CelestialBody*>& heavy = tickHeavy;
    heavy.clear();
    CelestialBody* theSun = sun();
    for (CelestialBody* b : tickBodies)
        if (b != theSun && !b->mFixed && b->mCollisionChecks && b->mWeight >= kHeavyWeight)
            heavy.push_back(b);
    for (CelestialBody* p : heavy) {
        for (CelestialBody* q : heavy) {
            if (p == q)
                continue;
            ky::Vec3<float> d = q->mPosition - p->mPosition;
            float reach = p->mRadius + q->mRadius;
            if (!(reach * reach > ky::lengthSquared(d)))
                continue;
            ky::Vec3<float> u = d * (1.0f / (ky::length(d) + kFltMin));
            if (p->mNotify)
                p->mNotify({1, q, toBodyFrame(p->mOrientation, u) * p->mRadius, 0});
        }
    }
}
