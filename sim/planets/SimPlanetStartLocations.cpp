// The planet's start locations and metal spots, asked for by the game rules
// before a game starts: landing zones listed in the planet's source or
// spread at random over its surface, then the metal spots, which become
// features.
//
// Random choices draw from generators seeded from the world's seed, so a
// game replays with the same zones; values from a script that cannot give a
// layout (no armies, radii or spacings that are not finite numbers) are
// refused with a log line instead of looping, and the passes are bounded.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>

#include "ky/JsonMath.h"
#include "ky/Log.h"
#include "ky/Mat3.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/LandingZoneRules.h"
#include "planet/MetalSpots.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "planet/PlanetSource.h"
#include "planet/SurfaceSampling.h"
#include "sim/features/SimFeature.h"
#include "sim/planets/SimPlanet.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"

namespace {

using V = ky::Vec3<float>;
using Clock = std::chrono::steady_clock;

// Both public paths, with and without start locations, end in placePlanetMetalSpots, which turns
// the chosen boxes into features. Start locations come first because the metal spots are placed
// with them as input. The random path filters a shuffled set of surface samples by angular
// separation and loosens its demands pass by pass until enough fit. Seeds are drawn from the world
// in sequence, so adding, dropping or reordering a draw changes the layouts that follow.
constexpr float kOrbitLift = 400.0f;
constexpr float kCastMargin = 5.0f;
constexpr float kHalfPi = 1.5707964f;
// Each pass after the first loosens the layout; a zone radius of 1e30 would
// need hundreds of passes to shrink below 1. Past this many the layout ends
// as if nothing fitted.
constexpr int kMaxPasses = 100;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Converting a float outside int's range is undefined, so such values and NaN give the lowest int
// instead. The upper test is strict because float(INT_MAX) rounds up to 2147483648, which does not
// fit.
int toIntOrLowest(float v)
{
    if (!(v >= float(std::numeric_limits<int>::min()) && v < float(std::numeric_limits<int>::max())))
        return std::numeric_limits<int>::min();
    return int(v);
}

}  // namespace

std::vector<ky::Vec3<float>> SimPlanet::sampleStartSurface(int32_t layers, uint32_t moveType) const
{
    if (!navWorld_ || !physics_)
        return {};
    const float R = getRadius();
    // This reduces to the square root of 25 R, so spacing grows more slowly than the planet: 100
    // at a radius of 400, 150 at 900. placePlanetMetalSpots repeats the formula for its own
    // parameters, and the two should change together.
    const float spacing = std::sqrt(R * R / (R / 25.0f));
    return qvent::sampleSurfacePoints(*navWorld_, spacing, physics_->planetRadius + kOrbitLift, R,
                                      getMaxSurfaceRadius(), getMinGroundHeight(), V{0, 1, 0}, ky::Quat<float>{},
                                      layers, moveType);
}

std::vector<ky::Vec3<float>> SimPlanet::generateMetalSpotsAndStartLocations(int32_t count, int32_t zonesPerArmyMax,
                                                                            float spacing, float& zoneRadius,
                                                                            bool forceRandom)
{
    const Clock::time_point started = Clock::now();
    const std::string tag = "Planet[" + std::to_string(configIndex()) + "]";
    std::vector<V> result;
    // Refusal comes before any seed is drawn or metal spot placed, and leaves zoneRadius as it
    // was.
    if (count < 1 || !std::isfinite(spacing) || !std::isfinite(zoneRadius)) {
        KY_LOG(Error) << "SimPlanet::generateMetalSpotsAndStartLocations refused count [" << count
                      << "] spacing [" << spacing << "] zone radius [" << zoneRadius
                      << "]: it needs at least one army and finite distances";
        return result;
    }
    const PlanetBP* bp = builder_ ? builder_->config.get() : nullptr;
    std::vector<V> samples = sampleStartSurface(1, 0);

    if (!forceRandom && bp && planetSourceHasLandingZones(*bp)) {
        ky::Json rules = planetSourceHasLandingZoneRules(*bp) ? planetSourceLandingZoneRules(*bp)
                                                                      : ky::Json();
        ky::Json zones = planetSourceLandingZoneList(*bp);
        // Indexes are shuffled rather than the zones themselves, so that zone i is still tested
        // against rule i afterwards.
        std::vector<uint64_t> order;
        if (zones.type() == ky::Json::TYPE_Array)
            for (uint64_t i = 0; i < zones.size(); ++i)
                order.push_back(i);
        if (bp->shuffleLandingZones) {
            std::mt19937 shuffle(world()->nextSeed());
            for (size_t i = order.size(); i > 1; --i)
                std::swap(order[i - 1], order[std::uniform_int_distribution<size_t>(0, i - 1)(shuffle)]);
        }
        for (uint64_t i : order) {
            // A zone past the end of the rules has nothing to fail and is kept: with three rules
            // and five zones, the last two are in for any army count.
            if (rules.type() == ky::Json::TYPE_Array && i < rules.size() &&
                !qvent::landingZoneRuleAllows(count, rules.at(i)))
                continue;
            result.push_back(ky::jsonToVec3(zones.at(i), V{0, 0, 0}));
        }
    } else {
        // zoneRadius is passed by reference and may come back smaller than the caller asked for.
        result = randomStartLocations(samples, count, zonesPerArmyMax, spacing, zoneRadius);
    }

    placePlanetMetalSpots(sampleStartSurface(9, 1), result, getMaxSurfaceRadius());
    KY_LOG(Info) << tag << " generateMetalSpotsAndStartLocations: time[" << secondsSince(started) << "s]";
    return result;
}

// Works in angles seen from the planet's centre. The samples are taken by value because they are
// shuffled here and, if the layout fails, used up from the back.
std::vector<ky::Vec3<float>> SimPlanet::randomStartLocations(std::vector<ky::Vec3<float>> samples, int32_t count,
                                                             int32_t zonesPerArmyMax, float spacing,
                                                             float& zoneRadius)
{
    std::vector<V> chosen;
    const float R = getRadius();
    if (!(R > 0))
        return chosen;
    std::mt19937 shuffle(world()->nextSeed());
    for (size_t i = 1; i < samples.size(); ++i)
        std::swap(samples[i], samples[std::uniform_int_distribution<size_t>(0, i)(shuffle)]);

    // A cap of this height covers 1/count of the sphere's area, one army's share. For four armies
    // on a radius of 500, h is 250 and the cap's half-angle below comes to 1.047, or 60 degrees.
    // The clamps keep rounding from pushing sqrt or asin out of range.
    const float h = 2.0f * R / float(count);
    const float capAngle = std::asin(std::min(1.0f, std::sqrt(std::max(0.0f, (2.0f * R - h) * h)) / R));
    float zoneAngle = (spacing + zoneRadius) / R;
    const int fit = toIntOrLowest(capAngle / zoneAngle);
    // At least one zone and at most what the cap holds. Continuing with a spacing and zone radius
    // of 100 each, zoneAngle is 0.4, two fit, and slack is (1.047 - 0.8) / 2, about 0.124.
    const int zonesPerArmy = fit > 0 ? std::min(fit, std::max(zonesPerArmyMax, 1)) : 1;
    float slack = (capAngle - zoneAngle * float(zonesPerArmy)) / float(zonesPerArmy);
    size_t target = size_t(count) * size_t(zonesPerArmy);
    const PlanetBP* bp = builder_ ? builder_->config.get() : nullptr;
    const bool mirrored = bp && bp->symmetry_type == SYMMETRY_TerrainAndCsg && bp->symmetrical_starts;
    // Half the zones are picked and the rest mirrored at the end. Rounding up means three armies
    // with one zone each pick 2 and finish with 4.
    if (mirrored)
        target = size_t(std::ceil(float(zonesPerArmy) * float(count) * 0.5f));
    auto separation = [&] { return (slack + zoneAngle) * 2.0f * 1.4142135f; };
    float minSeparation = separation();

    const float top = getMaxSurfaceRadius() + kCastMargin;
    const float bottom = getMinGroundHeight() - kCastMargin;
    auto pass = [&] {
        for (const V& s : samples) {
            if (chosen.size() >= target)
                return;
            // Stays half a separation away from the z = 0 plane, so that a zone and its mirror
            // image end up a full separation apart.
            if (mirrored && minSeparation * 0.5f + ky::angleBetween(V{0, 0, 1}, s) > kHalfPi)
                continue;
            bool near = false;
            // Earlier passes' choices stay in chosen. The small margin also rejects a sample
            // already taken, whose angle to itself is about 0, even when the separation has
            // dropped to 0.
            for (const V& c : chosen)
                if (ky::angleBetween(c, s) < minSeparation + 0.0001f) {
                    near = true;
                    break;
                }
            if (near || !navWorld_)
                continue;
            const V d = ky::normalize(s);
            V hit;
            const CollisionTriangle* triangle = nullptr;
            // The sample counts only if a cast down through the surface meets pathable ground; the
            // sample itself is stored, not the hit.
            if (nav::raycastPathable(*navWorld_, hit, triangle, d * top, d * bottom, 1, false))
                chosen.push_back(s);
        }
    };
    for (int passes = 0;; ++passes) {
        pass();
        if (chosen.size() >= target)
            break;
        // Spare room goes first, 50 units of arc a pass, before the zones themselves shrink. On a
        // radius of 500 that is 0.1, so a slack of 0.124 lasts two passes. These passes count
        // towards kMaxPasses too.
        if (slack > 0) {
            slack = std::max(0.0f, slack - 50.0f / R);
            minSeparation = separation();
            continue;
        }
        zoneRadius *= 0.9f;
        if (zoneRadius < 1 || passes >= kMaxPasses) {
            KY_LOG(Error) << "SimPlanet::generateMetalSpotsAndStartLocations random landing zone generation failed.";
            // The fallback fills up from the shuffled samples without testing separation or
            // pathable ground, and ends short of the target if they run out.
            while (chosen.size() < target && !samples.empty()) {
                chosen.push_back(samples.back());
                samples.pop_back();
            }
            break;
        }
        spacing *= 0.9f;
        zoneAngle = (zoneRadius + spacing) / R;
        minSeparation = separation();
    }
    if (mirrored) {
        // The count is fixed first because the loop appends to the vector it reads.
        const size_t n = chosen.size();
        for (size_t i = 0; i < n; ++i)
            chosen.push_back(V{chosen[i].x, chosen[i].y, -chosen[i].z});
    }
    return chosen;
}

void SimPlanet::generateMetalSpots()
{
    const Clock::time_point started = Clock::now();
    // Here the outer radius is the highest of ground, water and lava, where the path with start
    // locations uses getMaxSurfaceRadius.
    const float maxSurface = std::max({maxGroundHeight(), builder_ ? builder_->waterRadius : 0.0f,
                                       builder_ ? builder_->lavaRadius : 0.0f});
    placePlanetMetalSpots(sampleStartSurface(9, 1), {}, maxSurface);
    KY_LOG(Info) << "Planet[" << configIndex() << "] generateMetalSpots: time[" << secondsSince(started) << "s]";
}

void SimPlanet::placePlanetMetalSpots(const std::vector<ky::Vec3<float>>& samples,
                                      const std::vector<ky::Vec3<float>>& starts, float maxSurfaceRadius)
{
    if (!navWorld_ || !builder_)
        return;
    const float R = getRadius();
    qvent::MetalSpotParams params;
    params.config = builder_->config.get();
    params.spacing = std::sqrt(R * R / (R / 25.0f));
    params.planetRadius = R;
    params.minRadius = getMinGroundHeight();
    params.maxSurfaceRadius = maxSurfaceRadius;
    params.waterRadius = std::max(builder_->waterRadius, 0.0f);
    params.surfaceArea = 4.0f * 3.14159265f * R * R;
    // Drawn after the early return above, so a planet without a nav world or builder uses up no
    // seed here.
    params.limitShuffleSeed = world()->nextSeed();
    SimWorld* w = world();
    metalSpotCoverage = qvent::placeMetalSpots(
        *w->services->specLib, *navWorld_, params, samples, starts, [this, w](ky::OBB box) {
            // The box's axes become the columns of a rotation matrix, which gives the feature the
            // box's orientation.
            ky::Mat3T<float> m;
            for (int c = 0; c < 3; ++c) {
                m(0, c) = box.axes[c].x;
                m(1, c) = box.axes[c].y;
                m(2, c) = box.axes[c].z;
            }
            SimFeature::create(w, metalSpotSpec_, w->now(), this, box.center, ky::Quat<float>::fromMatrix(m));
            ++metalSpotCount;
        });
}
