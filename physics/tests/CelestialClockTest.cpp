// Long games: the celestial system stepped directly for a day of sim time at
// 100 ms and 1,000 ms ticks keeps a planet and a unit about it where an
// independent Kepler solution (double precision, from the starting state)
// puts them at the same sim time, whatever the tick length.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "physics/celestial/CelestialBody.h"
#include "physics/celestial/CelestialSystem.h"

namespace {

using V3 = ky::Vec3<float>;

// An orbit about a fixed centre, from a starting state, evaluated at any
// time by Newton's method on Kepler's equation, all in double.
struct KeplerOrbit {
    double mu, a, e, n, omega, meanAtStart;
    bool retrograde;

    static KeplerOrbit fromState(double mu, double rx, double ry, double vx, double vy)
    {
        KeplerOrbit o{};
        o.mu = mu;
        const double r = std::hypot(rx, ry);
        const double v2 = vx * vx + vy * vy;
        const double h = rx * vy - ry * vx;
        o.retrograde = h < 0;
        o.a = 1 / (2 / r - v2 / mu);
        // Eccentricity vector: (v x h) / mu - r / |r|, h along z.
        const double ex = vy * h / mu - rx / r, ey = -vx * h / mu - ry / r;
        o.e = std::hypot(ex, ey);
        o.omega = o.e > 1e-12 ? std::atan2(ey, ex) : std::atan2(ry, rx);
        o.n = std::sqrt(mu / (o.a * o.a * o.a)) * (o.retrograde ? -1 : 1);
        // True anomaly of the start, counted in the sense of motion.
        double nu = std::atan2(ry, rx) - o.omega;
        if (o.retrograde)
            nu = -nu;
        const double E = 2 * std::atan2(std::sqrt(1 - o.e) * std::sin(nu / 2), std::sqrt(1 + o.e) * std::cos(nu / 2));
        o.meanAtStart = E - o.e * std::sin(E);
        return o;
    }
    // Offset from the centre `seconds` of celestial time after the start.
    void at(double seconds, double& x, double& y) const
    {
        const double M = meanAtStart + std::fabs(n) * seconds;
        double E = M;
        for (int i = 0; i < 50; ++i) {
            const double step = (E - e * std::sin(E) - M) / (1 - e * std::cos(E));
            E -= step;
            if (std::fabs(step) < 1e-15)
                break;
        }
        double nu = 2 * std::atan2(std::sqrt(1 + e) * std::sin(E / 2), std::sqrt(1 - e) * std::cos(E / 2));
        if (retrograde)
            nu = -nu;
        const double r = a * (1 - e * std::cos(E));
        x = r * std::cos(omega + nu);
        y = r * std::sin(omega + nu);
    }
};

struct LongGame {
    std::unique_ptr<CelestialSystem> sys = std::make_unique<CelestialSystem>(0, [](int32_t) { return 5u; });
    CelestialBody* sun = sys->addBody(-1, {}, {}, 100000, 5000, true);
    CelestialBody* planet;
    CelestialBody* unit;
    KeplerOrbit planetOrbit, unitOrbit;

    LongGame()
    {
        const double muSun = 5000.0 * 100000;
        const V3 p0{60000, 0, 0};
        const V3 v0{0, float(std::sqrt(muSun / 60000) * 1.15), 0};
        planet = sys->addBody(1, p0, v0, 10000, 1000, true);
        planetOrbit = KeplerOrbit::fromState(muSun, p0.x, p0.y, v0.x, v0.y);
        unit = sys->addBody(2, planet->mPosition + V3{0, 1500, 0}, {}, 10, 10, false);
        unit->setGravWell(planet);
        const V3 r = unit->mPosition - planet->mPosition, v = unit->mVelocity - planet->mVelocity;
        unitOrbit = KeplerOrbit::fromState(5000.0 * 10000, r.x, r.y, v.x, v.y);
    }
};

struct Miss {
    double planet, unit;  // distance from the exact solution over its semi-major axis
};

Miss missAt(const LongGame& g, int32_t ms)
{
    const double t = double(ms) * 0.0008;
    double x, y, ux, uy;
    g.planetOrbit.at(t, x, y);
    g.unitOrbit.at(t, ux, uy);
    const V3 rel = g.unit->mPosition - g.planet->mPosition;
    return {std::hypot(g.planet->mPosition.x - x, g.planet->mPosition.y - y) / g.planetOrbit.a,
            std::hypot(rel.x - ux, rel.y - uy) / g.unitOrbit.a};
}

TEST(CelestialClock, ADayOfTicksKeepsPlanetAndUnitOnTheirExactOrbitsAtEveryTickLength)
{
    constexpr int32_t kTenHours = 10 * 3600 * 1000, kDay = 24 * 3600 * 1000;
    for (int32_t tickMs : {100, 1000}) {
        SCOPED_TRACE(tickMs);
        LongGame g;
        ASSERT_EQ(g.planet->mGravWell, g.sun);
        ASSERT_EQ(g.unit->mGravWell, g.planet);
        ASSERT_GT(g.planetOrbit.e, 0.2) << "an eccentric planet";
        Miss first = missAt(g, 0);
        EXPECT_LT(first.planet, 1e-5);
        EXPECT_LT(first.unit, 1e-5);
        for (int32_t ms = 0; ms < kDay; ms += tickMs) {
            g.sys->tick(ms, ms + tickMs);
            const int32_t now = ms + tickMs;
            if (now == kTenHours || now == kDay || now == 27 * 60 * 1000) {
                Miss m = missAt(g, now);
                std::printf("tick %d ms, at %.2f h: planet %.3g, unit %.3g of their semi-major axes\n", tickMs,
                            now / 3.6e6, m.planet, m.unit);
                EXPECT_LT(m.planet, 1e-3) << now;
                EXPECT_LT(m.unit, 1e-3) << now;
            }
        }
    }
}

}  // namespace
