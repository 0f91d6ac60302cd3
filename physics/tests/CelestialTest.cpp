// The solar system's orbital layer: wells and their choice, Kepler orbits,
// transfers between wells, touching, recording and restore.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "history/LinearCurve.h"
#include "history/StepCurve.h"
#include "physics/celestial/CelestialBody.h"
#include "physics/celestial/CelestialSystem.h"

namespace {

using V3 = ky::Vec3<float>;

constexpr float kSunWeight = 100000, kSunRadius = 5000;

// A sun, planet A at 60000 and its moon at A + 5000, sibling B at -90000.
struct SolarFixture : ::testing::Test {
    std::unique_ptr<CelestialSystem> sys = std::make_unique<CelestialSystem>(0, [](int32_t) { return 7u; });
    CelestialBody* sun = sys->addBody(-1, {0, 0, 0}, {0, 0, 0}, kSunWeight, kSunRadius, true);
    CelestialBody* a = sys->addBody(1, {60000, 0, 0}, {0, 0, 0}, 10000, 1000, true);
    CelestialBody* moon = sys->addBody(2, {65000, 0, 0}, {0, 0, 0}, 5000, 200, true);
    CelestialBody* b = sys->addBody(3, {-90000, 0, 0}, {0, 0, 0}, 10000, 1000, true);
    int32_t now = 0;

    // A unit handed over to space near a body, as the sim adds one.
    CelestialBody* addUnit(int32_t id, CelestialBody* around, const V3& offset)
    {
        CelestialBody* u = sys->addBody(id, around->mPosition + offset, {0, 0, 0}, 10, 10, false);
        u->setGravWell(around);
        return u;
    }
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i, now += 100)
            sys->tick(now, now + 100);
    }
    static float dist(const CelestialBody* x, const CelestialBody* y) { return ky::length(x->mPosition - y->mPosition); }
};

TEST_F(SolarFixture, TheFirstBodyIsTheFixedSunAndHeavyBodiesFindTheirWells)
{
    EXPECT_EQ(sys->sun(), sun);
    EXPECT_TRUE(sun->mFixed);
    EXPECT_EQ(sun->mGravWell, nullptr);
    EXPECT_EQ(a->mGravWell, sun);
    EXPECT_EQ(moon->mGravWell, a) << "within 35 radii of the planet, nearer than the sun";
    EXPECT_EQ(b->mGravWell, sun);
    EXPECT_TRUE(a->mSatellites.count(moon));

    CelestialBody* giant = sys->addBody(9, {0, 150000, 0}, {0, 0, 0}, 60000, 1000, true);
    EXPECT_EQ(giant->mWeight, 10000) << "weights over 50000 are stored as 10000";
    CelestialBody* far = sys->addBody(10, {-90000, 40000, 0}, {0, 0, 0}, 5000, 100, true);
    EXPECT_EQ(far->mGravWell, sun) << "beyond 35 radii of every heavier planet";

    ticks(20);
    EXPECT_EQ(sun->mPosition, (V3{0, 0, 0})) << "the sun never moves";
    EXPECT_FLOAT_EQ(sys->mTime, 20 * 0.08f) << "celestial time runs at 0.8 of sim time";
    EXPECT_NEAR(dist(a, sun), 60000, 1) << "a repaired orbit is circular";
    EXPECT_NEAR(dist(moon, a), 5000, 1);
}

TEST_F(SolarFixture, LightBodiesAreNeverWellsNorValidated)
{
    CelestialBody* unit = addUnit(100, a, {2000, 0, 0});
    EXPECT_EQ(unit->mGravWell, a);
    EXPECT_TRUE(unit->validateOrbit(false));
    EXPECT_EQ(sys->findGravWell(*unit), a);
    CelestialBody* lighter = sys->addBody(101, unit->mPosition + V3{1, 0, 0}, {0, 0, 0}, 5, 1, false);
    EXPECT_EQ(lighter->mGravWell, a) << "a weight-10 body is no well, even for a lighter one";
}

TEST(Celestial, AWellIsFoundWhateverTheDistanceWhenOnlyTheSunIsThere)
{
    CelestialSystem sys(0, [](int32_t) { return 1u; });
    CelestialBody* sun = sys.addBody(-1, {}, {}, kSunWeight, kSunRadius, true);
    CelestialBody* p = sys.addBody(1, {180000, 0, 0}, {}, 10000, 1000, true);
    EXPECT_EQ(p->mGravWell, sun);
    // Two planets equally near a moon: the first in list order stays its well.
    CelestialBody* left = sys.addBody(2, {60000, 3000, 0}, {}, 10000, 1000, false);
    CelestialBody* right = sys.addBody(3, {60000, -3000, 0}, {}, 10000, 1000, false);
    CelestialBody* m = sys.addBody(4, {60000, 0, 0}, {}, 5000, 100, false);
    EXPECT_EQ(sys.findGravWell(*m), left);
    (void)right;
}

TEST(Celestial, SplitDistance)
{
    CelestialSystem sys(0, [](int32_t) { return 1u; });
    CelestialBody* sun = sys.addBody(-1, {}, {}, kSunWeight, kSunRadius, true);
    CelestialBody heavy(1, &sys, {0, 0, 0}, 200, 100, 0, 1);
    CelestialBody light(2, &sys, {9000, 0, 0}, 100, 100, 0, 1);
    EXPECT_FLOAT_EQ(CelestialBody::splitDistance(heavy, light), 6000);
    EXPECT_FLOAT_EQ(CelestialBody::splitDistance(light, heavy), 3000);
    // With the sun: the weighted point falls inside the sun's parking orbit here.
    CelestialBody near(3, &sys, {9000, 0, 0}, 10000, 1000, 0, 1);
    EXPECT_FLOAT_EQ(CelestialBody::splitDistance(*sun, near), 9000 * 0.85f);
    EXPECT_FLOAT_EQ(CelestialBody::splitDistance(near, *sun), 9000 * (1 - 0.85f));
    CelestialBody farOut(4, &sys, {500000, 0, 0}, 10000, 1000, 0, 1);
    float r = kSunWeight * 500000 / (kSunWeight + 10000);
    EXPECT_FLOAT_EQ(CelestialBody::splitDistance(*sun, farOut), r) << "the balance point when it lies between the parking orbits";
}

// An eccentric orbit coasts on Kepler's equation: its energy and angular
// momentum about the sun hold over a long game.
TEST(Celestial, CoastingOrbitsKeepEnergyAndAngularMomentum)
{
    CelestialSystem sys(0, [](int32_t) { return 3u; });
    CelestialBody* sun = sys.addBody(-1, {}, {}, kSunWeight, kSunRadius, true);
    float vCircular = std::sqrt(5000 * kSunWeight / 60000.0f);
    CelestialBody* p = sys.addBody(1, {60000, 0, 0}, {0, vCircular * 1.15f, 0}, 10000, 1000, true);
    ASSERT_EQ(p->mGravWell, sun);
    ASSERT_GT(p->mEccentricity, 0.2f);
    const float mu = 5000 * kSunWeight;
    auto energy = [&] { return ky::lengthSquared(p->mVelocity) / 2 - mu / ky::length(p->mPosition); };
    auto momentum = [&] { return ky::cross(p->mPosition, p->mVelocity).z; };
    const float e0 = energy(), h0 = momentum();
    float minR = 1e30f, maxR = 0;
    for (int t = 0; t < 100000; ++t) {
        sys.tick(t * 100, t * 100 + 100);
        float r = ky::length(p->mPosition);
        minR = std::min(minR, r);
        maxR = std::max(maxR, r);
        if (t % 997 == 0) {
            ASSERT_NEAR(energy(), e0, std::fabs(e0) * 2e-3f) << "tick " << t;
            ASSERT_NEAR(momentum(), h0, std::fabs(h0) * 2e-3f) << "tick " << t;
        }
    }
    EXPECT_NEAR(minR, p->mRadiusPeriapsis, p->mRadiusPeriapsis * 1e-3f);
    EXPECT_NEAR(maxR, p->mRadiusApoapsis, p->mRadiusApoapsis * 1e-3f);
}

TEST(Celestial, RetrogradeOrbitsRunBackwardsWithTheirAnomalyInRange)
{
    CelestialSystem sys(0, [](int32_t) { return 3u; });
    sys.addBody(-1, {}, {}, kSunWeight, kSunRadius, true);
    float v = std::sqrt(5000 * kSunWeight / 60000.0f);
    CelestialBody* p = sys.addBody(1, {60000, 0, 0}, {0, -v * 1.1f, 0}, 10000, 1000, true);
    EXPECT_TRUE(p->mRetrograde);
    EXPECT_LT(p->mMeanMotion, 0);
    for (int t = 0; t < 3000; ++t) {
        sys.tick(t * 100, t * 100 + 100);
        ASSERT_GE(p->mTrueAnomaly, 0);
        ASSERT_LT(p->mTrueAnomaly, 6.2831855f);
    }
    EXPECT_LT(ky::cross(p->mPosition, p->mVelocity).z, 0);
}

TEST_F(SolarFixture, AnOrbitOrderThreeHundredHigherEndsCircularThere)
{
    CelestialBody* unit = addUnit(100, a, {2000, 0, 0});
    unit->transferToOrbit(a, 2300);
    EXPECT_EQ(unit->mTarget, a);
    EXPECT_TRUE(unit->mRoute.empty());
    ticks(1);
    EXPECT_EQ(unit->mAscending, 1);
    EXPECT_FLOAT_EQ(unit->mRadiusApoapsis, 2300);
    ticks(2000);
    EXPECT_EQ(unit->mTarget, nullptr) << "an Orbit arrival drops the target";
    EXPECT_EQ(unit->mTransferTargetRadius, 0);
    EXPECT_NEAR(dist(unit, a), 2300, 5);
    EXPECT_FLOAT_EQ(unit->mEccentricity, 0);
}

TEST_F(SolarFixture, AnOrderToTheCurrentWellAtItsRadiusArrivesAtOnce)
{
    CelestialBody* unit = addUnit(100, a, {2000, 0, 0});
    unit->beginTransfer(a, {1, 2, 3});
    ticks(1);
    EXPECT_EQ(unit->mArrived, 1);
    EXPECT_EQ(unit->mTransferTargetRadius, 0) << "no transfer within 50 of the radius";
}

TEST_F(SolarFixture, RoutesClimbToTheCommonWellThenDescend)
{
    CelestialBody* unit = addUnit(100, a, {2000, 0, 0});
    unit->beginTransfer(b, {});
    EXPECT_EQ(unit->mTarget, sun) << "the first hop climbs to the sun";
    EXPECT_EQ(unit->mRoute, std::vector<CelestialBody*>{b});
    ASSERT_FALSE(unit->mItinerary.empty());
    EXPECT_EQ(unit->mItinerary.back().gravWell, uint32_t(a->mId)) << "the itinerary ends with the current orbit";
    EXPECT_EQ(unit->mItinerary.front().targetBody, 0xFFFFFFFFu) << "and begins with the final orbit";
    EXPECT_EQ(unit->mItinerary.front().gravWell, uint32_t(b->mId));

    unit->beginTransfer(moon, {});
    EXPECT_EQ(unit->mTarget, moon) << "a moon of the current planet needs no climb";
    EXPECT_TRUE(unit->mRoute.empty());

    CelestialBody* onMoon = addUnit(101, moon, {700, 0, 0});
    onMoon->transferToImpact(b);
    EXPECT_EQ(onMoon->mTarget, a) << "an impact climbs out of every well above";
    EXPECT_EQ(onMoon->mRoute, (std::vector<CelestialBody*>{b, sun}));
}

TEST_F(SolarFixture, AUnitReachesASiblingPlanet)
{
    CelestialBody* unit = addUnit(100, a, {1600, 0, 0});
    unit->beginTransfer(b, {});
    for (int i = 0; i < 200000 && !unit->mArrived; ++i)
        ticks(1);
    EXPECT_EQ(unit->mArrived, 1);
    EXPECT_EQ(unit->mGravWell, b);
    EXPECT_LT(dist(unit, b), b->parkingRadius() * 1.2f);
}

TEST_F(SolarFixture, TouchingPlanetsAreEachToldOncePerTick)
{
    CelestialBody* c = sys->addBody(4, {61500, 0, 0}, {0, 0, 0}, 10000, 1000, false);
    std::vector<CelestialBodyEvent> toA, toC;
    a->mNotify = [&](const CelestialBodyEvent& e) { toA.push_back(e); };
    c->mNotify = [&](const CelestialBodyEvent& e) { toC.push_back(e); };
    ticks(1);
    ASSERT_EQ(toA.size(), 1u);
    ASSERT_EQ(toC.size(), 1u);
    EXPECT_EQ(toA[0].kind, 1);
    EXPECT_EQ(toA[0].other, c);
    EXPECT_EQ(toC[0].other, a);
    // The point is the contact direction in the receiver's own frame.
    V3 world = ky::Quat<float>::rotate(a->mOrientation, toA[0].point);
    V3 expected = ky::normalize(c->mPosition - a->mPosition) * a->mRadius;
    EXPECT_NEAR(world.x, expected.x, 1);
    EXPECT_NEAR(world.y, expected.y, 1);
    EXPECT_NEAR(world.z, expected.z, 1);
}

TEST_F(SolarFixture, ALaunchNamingNoBodyIsDropped)
{
    a->mPendingTarget.planetId = 999;
    ticks(1);
    EXPECT_EQ(a->mTarget, nullptr);
    EXPECT_EQ(a->mPendingTarget.planetId, 0xFFFFFFFFu);
    EXPECT_EQ(a->mPendingTarget.data.kind(), TargetType::Spot);

    a->mPendingTarget.planetId = uint32_t(b->mId);
    ticks(1);
    EXPECT_EQ(a->mArrivalBehavior, CelestialBody::ArriveImpact);
    EXPECT_EQ(a->mOrbitalSpeedMult, 10);
}

TEST_F(SolarFixture, LosingTheDestinationRetargetsOnlyWhenAsked)
{
    CelestialBody* u1 = addUnit(100, a, {2000, 0, 0});
    CelestialBody* u2 = addUnit(101, a, {0, 2000, 0});
    u1->beginTransfer(b, {});
    u2->beginTransfer(b, {});
    u2->mRetargetOnLoss = 1;
    sys->removeBody(b, now);
    EXPECT_EQ(u1->mTarget, nullptr) << "without the flag the body just chooses a well";
    ASSERT_NE(u2->mTarget, nullptr);
    CelestialBody* dest = u2->mRoute.empty() ? u2->mTarget : u2->mRoute.front();
    EXPECT_EQ(dest, a) << "the nearest remaining heavy body to where the lost one was";
}

// The six curves a planet records, with no history behind them.
struct Curves {
    LinearCurve<V3> position, velocity;
    LinearCurve<ky::Quat<float>> orientation;
    StepCurve<OrbitalParameters> orbit;
    StepCurve<std::vector<OrbitalParameters>> itinerary;
    StepCurve<CelestialState> state;
    void bind(CelestialBody& body)
    {
        body.bindCurves({&position, nullptr, 1}, {&velocity, nullptr, 2}, {&orientation, nullptr, 4},
                        {&orbit, nullptr, 8}, {&itinerary, nullptr, 16});
        body.mCelestialStateCurve = {&state, nullptr, 32};
    }
};

TEST_F(SolarFixture, RecordingThenRestoringReproducesTheOrbits)
{
    Curves ca, cm;
    ca.bind(*a);
    cm.bind(*moon);
    a->recordImpulse(now);
    moon->recordImpulse(now);
    ticks(300);
    const int32_t loadTime = now;

    // A second game restored from the curves at the load time.
    CelestialSystem restored(loadTime, [](int32_t) { return 7u; });
    restored.addBody(-1, {}, {}, kSunWeight, kSunRadius, true);
    // The list keeps the original order (a body steps after the well it
    // orbits); the satellite asks first, and the fixup still restores its
    // well before it.
    auto* a2 = new CelestialBody(1, &restored, {}, 10000, 1000, restored.mTime, 7);
    auto* m2 = new CelestialBody(2, &restored, {}, 5000, 200, restored.mTime, 7);
    restored.appendBody(a2);
    restored.appendBody(m2);
    cm.bind(*m2);
    ca.bind(*a2);
    m2->restoreOrbitState(loadTime, -1, {});
    a2->restoreOrbitState(loadTime, -1, {});
    restored.postLoadFixup(loadTime);
    EXPECT_EQ(a2->mGravWell, restored.sun());
    EXPECT_EQ(m2->mGravWell, a2);
    EXPECT_NEAR(ky::length(a2->mPosition - a->mPosition), 0, 1);
    EXPECT_NEAR(ky::length(m2->mPosition - moon->mPosition), 0, 1);

    // Both games go on the same way (the original keeps recording; the copy doesn't).
    a2->bindCurves({}, {}, {}, {}, {});
    m2->bindCurves({}, {}, {}, {}, {});
    m2->mCelestialStateCurve = a2->mCelestialStateCurve = {};
    for (int i = 0; i < 100; ++i, now += 100) {
        sys->tick(now, now + 100);
        restored.tick(now, now + 100);
    }
    EXPECT_NEAR(ky::length(a2->mPosition - a->mPosition), 0, 1);
    EXPECT_NEAR(ky::length(m2->mPosition - moon->mPosition), 0, 1);
}

// A sun, a planet on an eccentric orbit and its moon, recording.
struct RecordedSystem {
    explicit RecordedSystem(int32_t start)
        : sys(std::make_unique<CelestialSystem>(start, [](int32_t) { return 7u; })), now(start)
    {
        sys->addBody(-1, {}, {}, kSunWeight, kSunRadius, true);
        float v = std::sqrt(5000 * kSunWeight / 60000.0f) * 1.1f;
        planet = sys->addBody(1, {60000, 0, 0}, {0, v, 0}, 10000, 1000, true);
        moon = sys->addBody(2, {65000, 0, 0}, {0, v, 0}, 5000, 200, true);
        planetCurves.bind(*planet);
        moonCurves.bind(*moon);
        planet->recordImpulse(now);
        moon->recordImpulse(now);
    }
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i, now += 100)
            sys->tick(now, now + 100);
    }
    std::unique_ptr<CelestialSystem> sys;
    int32_t now;
    CelestialBody* planet;
    CelestialBody* moon;
    Curves planetCurves, moonCurves;
};

// A planet and its moon restored at the load time from what they recorded:
// with their orbit records they go on exactly as the originals; a save
// without the celestial state, or one whose records put the body elsewhere
// than it was saved (written under another clock), takes the orbit through
// the saved position and velocity: no jump, and an orbit near the original.
TEST(CelestialRestore, OrbitsGoOnExactlyFromTheirRecordsElseFromTheirState)
{
    struct Case {
        const char* what;
        int32_t start;  // ms: a game may begin late
        bool keepState;
        float clockShift;  // celestial seconds added to the recorded offsets
        bool exact;
    } cases[] = {
        {"with the records", 0, true, 0, true},
        {"with the records, a late game", 2000000000, true, 0, true},
        {"without the celestial state", 0, false, 0, false},
        {"records of another clock", 0, true, 0.05f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordedSystem original(c.start);
        ASSERT_GT(original.planet->mEccentricity, 0.1f);
        ASSERT_EQ(original.moon->mGravWell, original.planet);
        original.ticks(4321);
        const int32_t loadTime = original.now;
        Curves saved[2] = {original.planetCurves, original.moonCurves};
        for (Curves& k : saved) {
            if (!c.keepState)
                k.state = {};
            if (c.clockShift != 0) {
                CelestialState shifted = k.state.back().value;
                shifted.t0Offset += c.clockShift;
                k.state.appendStep(nullptr, 32, k.state.back().time, shifted);
            }
        }
        CelestialSystem restored(loadTime, [](int32_t) { return 7u; });
        restored.addBody(-1, {}, {}, kSunWeight, kSunRadius, true);
        // The moon asks first; the fixup still restores its well before it.
        auto* p2 = new CelestialBody(1, &restored, {}, 10000, 1000, restored.mTime, 7);
        auto* m2 = new CelestialBody(2, &restored, {}, 5000, 200, restored.mTime, 7);
        restored.appendBody(p2);
        restored.appendBody(m2);
        saved[0].bind(*p2);
        saved[1].bind(*m2);
        if (!c.keepState)
            p2->mCelestialStateCurve = m2->mCelestialStateCurve = {};
        m2->restoreOrbitState(loadTime, -1, {});
        p2->restoreOrbitState(loadTime, -1, {});
        restored.postLoadFixup(loadTime);
        EXPECT_EQ(p2->mRestoredFromRecords, c.exact);
        EXPECT_EQ(m2->mRestoredFromRecords, c.exact);
        EXPECT_EQ(p2->mPosition, original.planet->mPosition) << "the saved position, as it was";
        EXPECT_EQ(m2->mGravWell, p2);

        for (int i = 0; i < 50; ++i) {
            const int32_t t = original.now;
            original.ticks(1);
            restored.tick(t, t + 100);
            if (c.exact) {
                ASSERT_EQ(p2->mPosition, original.planet->mPosition) << t;
                ASSERT_EQ(m2->mPosition, original.moon->mPosition) << t;
                ASSERT_EQ(p2->mOrientation, original.planet->mOrientation) << t;
                ASSERT_EQ(p2->orbitalParameters(), original.planet->orbitalParameters()) << t;
                ASSERT_EQ(p2->celestialState(), original.planet->celestialState()) << t;
                ASSERT_EQ(m2->celestialState(), original.moon->celestialState()) << t;
            } else {
                ASSERT_LT(ky::length(p2->mPosition - original.planet->mPosition), 1) << t;
                ASSERT_LT(ky::length(m2->mPosition - original.moon->mPosition), 1) << t;
            }
        }
        if (c.exact) {
            EXPECT_EQ(saved[0].position.back().value, original.planetCurves.position.back().value);
        }
    }
}

TEST_F(SolarFixture, RemovalIsRecordedAndDamagedSavesFailTheLoad)
{
    Curves cu;
    CelestialBody* unit = addUnit(100, a, {2000, 0, 0});
    cu.bind(*unit);
    unit->recordImpulse(now);
    ticks(3);
    sys->removeBody(unit, now);
    ASSERT_FALSE(cu.orbit.empty());
    EXPECT_EQ(cu.orbit.back().time, now);
    EXPECT_EQ(cu.orbit.back().value.gravWell, 0xFFFFFFFFu);
    EXPECT_EQ(cu.orbit.back().value.targetBody, 0xFFFFFFFFu);

    // Each of these comes from a damaged save: the load fails, the server lives.
    Curves empty;
    CelestialBody* blank = new CelestialBody(50, sys.get(), {}, 10, 10, sys->mTime, 1);
    sys->appendBody(blank);
    empty.bind(*blank);
    EXPECT_THROW(blank->restoreOrbitState(now, -1, {}), std::runtime_error) << "an empty curve";

    CelestialBody* fixed = new CelestialBody(51, sys.get(), {}, 10000, 10, sys->mTime, 1);
    sys->appendBody(fixed);
    fixed->mFixed = 1;
    EXPECT_THROW(fixed->restoreOrbitState(now, -1, {}), std::runtime_error) << "a fixed body other than the sun";

    Curves orphan;
    orphan.position.appendImpulse(nullptr, 1, 0, {70000, 0, 0});
    OrbitalParameters p;
    p.gravWell = 77;  // no such body
    orphan.orbit.appendStep(nullptr, 8, 0, p);
    CelestialBody* lost = new CelestialBody(52, sys.get(), {}, 10000, 500, sys->mTime, 1);
    sys->appendBody(lost);
    orphan.bind(*lost);
    lost->restoreOrbitState(now, -1, {});
    EXPECT_THROW(sys->postLoadFixup(now), std::runtime_error) << "a well that names no body";
    EXPECT_TRUE(sys->mPendingRestores.empty());
}

TEST(CelestialDeath, BrokenInvariantsAreFatal)
{
    CelestialSystem sys(0, [](int32_t) { return 1u; });
    sys.addBody(-1, {}, {}, kSunWeight, kSunRadius, true);
    CelestialBody* p = sys.addBody(1, {60000, 0, 0}, {}, 10000, 1000, true);
    p->mPosition.x = NAN;
    EXPECT_DEATH(p->verifyFinite(), "CelestialBody verifyFinite check failed!");
    p->mPosition.x = 60000;
    p->mSpinAxis = {NAN, 0, 1};
    p->mTurnRate = 0;
    EXPECT_DEATH(p->updateOrientation(0.08f), "attempting to change mOrientation to a NaN");
}

TEST(Celestial, SpinsAreDrawnFromTheOwnersSeed)
{
    CelestialSystem sys(0, [](int32_t) { return 1u; });
    CelestialBody x(1, &sys, {}, 10, 10, 0, 12345), y(2, &sys, {}, 10, 10, 0, 12345), z(3, &sys, {}, 10, 10, 0, 999);
    EXPECT_EQ(x.mSpinPeriod, y.mSpinPeriod);
    EXPECT_EQ(x.mSpinAxis, y.mSpinAxis);
    EXPECT_GE(std::fabs(x.mSpinPeriod), 50);
    EXPECT_LT(std::fabs(x.mSpinPeriod), 80);
    EXPECT_GE(std::fabs(z.mPrecessionPeriod), 100);
    EXPECT_LT(std::fabs(z.mPrecessionPeriod), 200);
    EXPECT_NEAR(ky::length(x.mSpinAxis), 1, 1e-6f);
}

}  // namespace
