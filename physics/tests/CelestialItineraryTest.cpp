// Itineraries: what a body records of its route (and a client draws) is what
// it flies. Each leg's entry, as it stands when the leg starts, gives the
// leg's duration (half the period of a transfer ellipse) and the radius it
// ends at; the plan ends where the order does; a move inside one well ends
// in one final orbit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "physics/celestial/CelestialBody.h"
#include "physics/celestial/CelestialSystem.h"

namespace {

using V3 = ky::Vec3<float>;

// A sun, planet A at 60000 on a circular orbit and sibling B at -90000 on
// one of the given speed (times the circular speed; 1 circular).
struct TwoPlanets {
    explicit TwoPlanets(float bSpeed)
    {
        sun = sys->addBody(-1, {}, {}, 100000, 5000, true);
        a = sys->addBody(1, {60000, 0, 0}, {}, 10000, 1000, true);
        const float circular = std::sqrt(5000 * 100000 / 90000.0f);
        b = sys->addBody(3, {-90000, 0, 0}, {0, -circular * bSpeed, 0}, 10000, 800, true);
    }
    std::unique_ptr<CelestialSystem> sys = std::make_unique<CelestialSystem>(0, [](int32_t) { return 7u; });
    CelestialBody* sun;
    CelestialBody* a;
    CelestialBody* b;
    int32_t now = 0;

    CelestialBody* unitAbout(CelestialBody* planet, float radius)
    {
        CelestialBody* u = sys->addBody(100, planet->mPosition + V3{radius, 0, 0}, {}, 10, 10, false);
        u->setGravWell(planet);
        return u;
    }
    void tick()
    {
        sys->tick(now, now + 100);
        now += 100;
    }
};

struct Leg {
    OrbitalParameters planned;  // the entry in the tick the leg starts
    int32_t startMs;
    bool transfer;  // a half ellipse (descriptor bit 3)
    bool locked;    // its far apsis follows the next well
    OrbitalParameters last{};  // the entry in the leg's last tick
    int32_t endMs = -1;
    float endRadius = 0;  // distance to the leg's well when the next leg starts
};

// Flies `u` until it has no more legs to start (or `maxTicks`), noting each
// leg's entry as it stands in the tick the leg starts.
std::vector<Leg> fly(TwoPlanets& w, CelestialBody* u, int maxTicks, bool (*done)(const CelestialBody&))
{
    std::vector<Leg> legs;
    size_t size = u->mItinerary.size();
    auto distanceTo = [&](uint32_t id) {
        CelestialBody* well = w.sys->findBody(int32_t(id));
        return well ? ky::length(u->mPosition - well->mPosition) : 0.0f;
    };
    for (int i = 0; i < maxTicks && !done(*u); ++i) {
        w.tick();
        if (u->mItinerary.size() != size) {
            if (!legs.empty()) {
                legs.back().endMs = w.now;
                legs.back().endRadius = distanceTo(legs.back().planned.gravWell);
            }
            size = u->mItinerary.size();
            if (!u->mItinerary.empty()) {
                const OrbitalParameters& p = u->mItinerary.back();
                legs.push_back({p, w.now, (p.pathDisplayDescriptor & 8) != 0, u->mLockApsis != 0});
            }
        } else if (!legs.empty() && !u->mItinerary.empty()) {
            legs.back().last = u->mItinerary.back();
        }
    }
    return legs;
}

// A unit moves from A's orbit to B's at 2000 (B's parking radius is 1300):
// out of A's well, down to the sun's parking orbit, across to B's sphere,
// down to B's parking orbit, out to 2000. Each leg lasts half the period
// its entry gives when it starts, and ends at the radius it gives; an
// ellipse locked to a well that moves away from the sun (B eccentric)
// stretches as it is flown, and its entry with it, to where it ends.
TEST(CelestialItinerary, EachLegIsFlownAsItsEntryHasItAndThePlanEndsWhereTheOrderDoes)
{
    for (float bSpeed : {1.0f, 1.1f}) {
        SCOPED_TRACE(bSpeed);
        TwoPlanets w(bSpeed);
        CelestialBody* u = w.unitAbout(w.a, 1500);
        u->transferToOrbit(w.b, 2000);
        ASSERT_FALSE(u->mItinerary.empty());
        const OrbitalParameters finalOrbit = u->mItinerary.front();
        EXPECT_EQ(finalOrbit.gravWell, 3u) << "the plan ends about the destination";
        EXPECT_NEAR(finalOrbit.radiusApoapsis, 2000, 1) << "at the ordered radius, not its parking radius";
        EXPECT_NEAR(finalOrbit.radiusPeriapsis, 2000, 1);

        std::vector<Leg> legs = fly(w, u, 400000, [](const CelestialBody& b) { return b.mTarget == nullptr; });
        ASSERT_EQ(u->mTarget, nullptr) << "arrived";
        ASSERT_EQ(u->mGravWell, w.b);
        EXPECT_NEAR(ky::length(u->mPosition - w.b->mPosition), 2000, 20);
        int transfers = 0;
        for (const Leg& leg : legs) {
            if (!leg.transfer || leg.endMs < 0)
                continue;
            ++transfers;
            const int32_t well = int32_t(leg.planned.gravWell);
            const double plannedS = leg.planned.orbitalPeriod / 2;
            const double flownS = (leg.endMs - leg.startMs) * 0.0008;
            const bool outward = leg.planned.pathDisplayDescriptor & 4;
            auto endOf = [outward](const OrbitalParameters& p) { return outward ? p.radiusApoapsis : p.radiusPeriapsis; };
            std::printf("speed %.1f, leg about %d%s: planned %.1f s to %.1f, flown %.1f s to %.1f\n", bSpeed, well,
                        leg.locked ? " (locked)" : "", plannedS, endOf(leg.planned), flownS, leg.endRadius);
            EXPECT_NEAR(leg.endRadius, endOf(leg.last), endOf(leg.last) * 0.01) << well;
            if (leg.locked && outward && bSpeed != 1.0f)
                continue;
            EXPECT_NEAR(flownS, plannedS, plannedS * 0.01) << well;
            EXPECT_NEAR(leg.endRadius, endOf(leg.planned), endOf(leg.planned) * 0.01) << well;
        }
        EXPECT_EQ(transfers, 5);
    }
}

// An Orbit order 300 higher about the current well: one half ellipse, and
// the plan ends in one final orbit at the new radius.
TEST(CelestialItinerary, AMoveInsideOneWellEndsInOneFinalOrbit)
{
    TwoPlanets w(1.0f);
    CelestialBody* u = w.unitAbout(w.a, 1600);
    u->transferToOrbit(w.a, 1900);
    ASSERT_EQ(u->mItinerary.size(), 3u) << "the final orbit, the half ellipse, the orbit now";
    const OrbitalParameters& last = u->mItinerary[0];
    const OrbitalParameters& leg = u->mItinerary[1];
    EXPECT_EQ(last.gravWell, 1u);
    EXPECT_EQ(last.targetBody, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(last.radiusApoapsis, 1900);
    EXPECT_FLOAT_EQ(last.radiusPeriapsis, 1900);
    EXPECT_EQ(leg.pathDisplayDescriptor & 12, 12) << "an outward partial arc";
    EXPECT_FLOAT_EQ(leg.radiusApoapsis, 1900);
    EXPECT_NEAR(leg.radiusPeriapsis, 1600, 0.01);

    // At its radius already: nothing but the orbit it is on.
    CelestialBody* v = w.sys->addBody(101, w.a->mPosition + V3{0, 2500, 0}, {}, 10, 10, false);
    v->setGravWell(w.a);
    v->transferToOrbit(w.a, 2520);
    EXPECT_EQ(v->mItinerary.size(), 1u);
}

}  // namespace
