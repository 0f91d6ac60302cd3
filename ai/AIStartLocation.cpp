// AIBrain::chooseStartLocation: where an AI army lands. Candidates are rated
// by the metal spots around them; the first base goes near the best group
// of spots within reach of the landing point.
#include "ai/AIStartLocation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>

#include "ai/AIBrain.h"
#include "ai/AIOptions.h"
#include "ai/BaseManager.h"
#include "ai/PlanetManager.h"
#include "ky/StringUtil.h"
#include "nav/NavSpec.h"
#include "nav/NavWorldQueries.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "sim/features/SimFeature.h"
#include "sim/planets/SimPlanet.h"
#include "sim/world/SimWorld.h"
#include "specs/FeatureSpec.h"
#include "trelproto/records/PlanetConfig.h"

namespace {

constexpr uint32_t kAmphibious = 1;  // the movement type of landing tests
constexpr float kEvaluationMargin = 30;
// Half an edge: the box is 120 units on a side.
constexpr float kGroupHalfSize = 60;  // the box a spot's neighbours are counted in
constexpr float kBaseOffset = 30;     // the spread of the base around its spot
constexpr float kRaycastLift = 100;
constexpr float kRaycastStep = 10;

bool finite(const ky::Vec3<float>& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A zero vector comes back as zero instead of being divided by its zero length; callers then
// simply get no displacement.
ky::Vec3<float> unit(const ky::Vec3<float>& v)
{
    const float l = ky::length(v);
    return l > 0 ? v / l : ky::Vec3<float>{};
}

template <class T>
std::string text(const T& v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

// Searches a cube, not a sphere, so a spot near a corner can be up to about 1.73 times half away.
// With half = 60 that is roughly 104 units, and callers that need a true distance must measure it
// themselves.
std::vector<SimFeature*> spotsInBox(SimPlanet& planet, const ky::Vec3<float>& c, float half)
{
    std::vector<SimFeature*> spots;
    const ky::Vec3<float> h{half, half, half};
    planet.featurePlacementTree.queryBox(ky::AABB{c - h, c + h}, [&](SimFeature* f) {
        spots.push_back(f);
        return true;
    }, FEATURETYPE_Metal_Spot);
    return spots;
}

// A planet without a builder or config reads as density 0, which gives its candidates a score of 0
// and keeps it from being picked by density.
float metalDensity(const SimPlanet& planet)
{
    return planet.builder() && planet.builder()->config ? planet.builder()->config->metal_density : 0.0f;
}

}  // namespace

std::string formatPosition(const ky::Vec3<float>& v)
{
    std::ostringstream s;
    s << "Vec3<float>(" << v.x << "," << v.y << "," << v.z << ")";
    return s.str();
}

// Works in four stages: drop unusable candidates, rate the rest by the metal spots around them,
// fall back on planet metal density if no spots were kept, then settle the base position near a
// spot and found the base. Besides returning the choice, it appends to each planet manager's
// startCandidates, draws from the brain's generator and sets the start base, so calling it twice
// is not neutral.
std::optional<AIStartLocation> AIBrain::chooseStartLocation(const std::vector<AIStartLocation>& given)
{
    if (given.empty()) {
        log("chooseStartLocation was given no locations to evaluate", true);
        return std::nullopt;
    }
    // A disabled brain hands back the first location untouched: nothing is validated and no base
    // is founded.
    if (!enabled_)
        return given.front();

    // The candidates come from scripts: a value that is not a finite number
    // is refused before anything measures with it, and a landing radius is
    // kept within its planet before any navigation search uses it.
    std::vector<AIStartLocation> candidates;
    for (const AIStartLocation& c : given) {
        if (!finite(c.position) || !std::isfinite(c.radius)) {
            log("Skipping location with a value that is not a finite number " + formatPosition(c.position) + " " +
                    text(c.radius),
                true);
            continue;
        }
        AIStartLocation kept = c;
        // A radius of 900 on a planet of radius 500 becomes 500, and a negative one becomes 0. A
        // candidate with an out-of-range planet index stays in the list unclamped; the loops below
        // must keep testing the index, directly or through managerFor.
        if (c.planetIndex < world_->planets.size())
            kept.radius = std::clamp(c.radius, 0.0f, world_->planets[c.planetIndex]->getRadius());
        candidates.push_back(kept);
    }
    if (candidates.empty()) {
        log("No valid location", true);
        return std::nullopt;
    }

    log(ky::format("%i locations to evaluate", int(candidates.size())));
    AIStartLocation best = candidates.front();
    std::vector<SimFeature*> bestSpots;
    // Returns null for an out-of-range index as well as for a planet without a manager, so callers
    // need a single null test.
    auto managerFor = [&](const AIStartLocation& c) -> PlanetManager* {
        return c.planetIndex < world_->planets.size() ? planetManagerFor(world_->planets[c.planetIndex].get())
                                                      : nullptr;
    };

    for (const AIStartLocation& c : candidates) {
        if (c.planetIndex >= world_->planets.size()) {
            log("Skipping location with invalid planet_index " + std::to_string(c.planetIndex) + " " +
                formatPosition(c.position));
            continue;
        }
        PlanetManager* pm = managerFor(c);
        if (!pm) {
            log("Skipping location with no planet manager for " + std::to_string(c.planetIndex) + " " +
                formatPosition(c.position));
            continue;
        }
        SimPlanet& planet = *pm->planet();
        nav::NavWorld* nav = planet.navWorld();
        // The search runs around this copy, so the scoring below still measures from the position
        // that was offered. The search radius is at least one voxel, which lets a candidate with
        // radius 0 pass on pathable ground.
        ky::Vec3<float> probe = c.position;
        bool pathable = false;
        if (nav) {
            nav::fixupGoalOutsideStructure(*nav, c.position, kAmphibious, probe);
            pathable = nav::findNearestPathableVoxel(*nav, probe, kAmphibious, nullptr,
                                                     std::max(c.radius, nav::voxelSize())) != nullptr;
        }
        if (!pathable) {
            log(planet.config().name + " skipping location with no pathable terrain " + formatPosition(c.position));
            continue;
        }
        // Recorded for each candidate that passes the terrain test, whatever its score turns out
        // to be.
        pm->startCandidates.push_back(c);

        const float planetRadius = planet.getRadius();
        float r = c.radius + kEvaluationMargin;
        // A personality value of -1 means no override. A landing radius of 100 gives 130; an
        // override of 200 raises that to 200, and a planet radius of 150 then caps it at 150.
        if (personality_.starting_location_evaluation_radius != -1.0f)
            r = std::max(r, personality_.starting_location_evaluation_radius);
        const float k = std::min(r, planetRadius);
        std::vector<SimFeature*> spots = spotsInBox(planet, c.position, k);
        const float density = metalDensity(planet);
        const float circumference = planetRadius * 2.0f * std::numbers::pi_v<float>;
        float avg = 0, score = 0;
        // The score rises as the spots get closer on average; their number does not enter it. A
        // planet radius of 500 has a circumference of about 3142, so density 10 and an average
        // distance of 50 score about 628. Without spots the score stays 0.
        if (!spots.empty()) {
            for (SimFeature* s : spots)
                avg += ky::length(s->position() - c.position);
            avg /= float(spots.size());
            // Spots right under the candidate would divide by zero: the
            // largest finite score instead of an infinite one.
            score = avg > 0 ? circumference * density / avg
                            : (density > 0 ? std::numeric_limits<float>::max() : 0.0f);
        }
        if (debug_)
            log(planet.config().name + " location " + formatPosition(c.position) + " has score " + text(score) +
                " with metal density " + text(density) + " circumference " + text(circumference) +
                " average distance " + text(avg) + " for " + std::to_string(spots.size()) + " metal spots within " +
                text(k));
        if (score > 0) {
            best = c;
            // The count has to be taken before the move below empties the vector.
            best.metalSpotCount = uint32_t(spots.size());
            best.evaluationRadius = k;
            best.score = score;
            bestSpots = std::move(spots);
        }
    }

    // Reached when no candidate scored above 0. The pass below goes over all candidates with a
    // planet manager again, including those skipped for their terrain.
    if (bestSpots.empty()) {
        log("No metal spots found within evaluation radius for any location so using planet metal density");
        float bestDensity = 0;
        std::vector<AIStartLocation> group;
        // Signed and wider than planetIndex, so -1 equals no possible index and a candidate cannot
        // join the group before a planet has been chosen.
        int64_t bestPlanet = -1;
        for (const AIStartLocation& c : candidates) {
            PlanetManager* pm = managerFor(c);
            if (!pm)
                continue;
            const float d = metalDensity(*pm->planet());
            // Candidates on one planet share its density, so the first of them can set a new
            // maximum and the others join through the index test. With planet A at 5 and B at 8,
            // the order A, B, A, B leaves the two B candidates in the group.
            if (d > bestDensity) {
                bestDensity = d;
                bestPlanet = c.planetIndex;
                group.clear();
                if (debug_)
                    log(pm->planet()->config().name + " has metal density " + text(d));
                group.push_back(c);
            } else if (int64_t(c.planetIndex) == bestPlanet) {
                group.push_back(c);
            }
        }
        if (group.empty()) {
            // Nothing can hold a base: the first candidate goes back as it
            // came, and no base is founded.
            log("No valid location", true);
            return candidates.front();
        }
        const bool several = group.size() >= 2;
        // The brain's own generator, so the choice repeats with the game's seed.
        for (size_t i = 1; i < group.size(); ++i)
            std::swap(group[i], group[random.next() % uint32_t(i + 1)]);
        // The shuffle draws one number fewer than the group has members, so a lone candidate
        // leaves the generator untouched. Changing the number of draws would shift every later
        // random choice of this brain.
        best = group.back();
        if (debug_)
            log("location " + formatPosition(best.position) + (several ? " randomly" : "") +
                " selected from planet with highest metal density");
    }

    PlanetManager* pm = managerFor(best);
    if (!pm) {
        log("No valid location", true);
        return candidates.front();
    }
    SimPlanet& planet = *pm->planet();
    const std::string& planetName = planet.config().name;
    nav::NavWorld* nav = planet.navWorld();
    const ky::Vec3<float> c = best.position;
    const float r = best.radius;
    float e = r + kEvaluationMargin;
    SimFeature* chosen = nullptr;
    SimFeature* closestOutside = nullptr;
    float closestOutsideDistance = 0;
    size_t bestCount = 0;
    float chosenDistance = 0;
    // Picks the reachable spot with the most neighbours, and the closer one on a tie. With e =
    // 130, spots at distance 40 (3 neighbours), 90 (5), 60 (5) and 150 (9) lead to the one at 60;
    // the one at 150 is just remembered as the closest outside. Without a navigation world no spot
    // qualifies.
    for (SimFeature* s : bestSpots) {
        const ky::Vec3<float> sp = s->position();
        const float l = ky::length(c - sp);
        // The path test gets its own copy, so sp remains the spot's position for the count and the
        // log.
        ky::Vec3<float> goal = sp;
        if (!nav || !nav::canPathToDestinationWithFixup(*nav, c, goal, kAmphibious, e)) {
            log(planetName + " metal spot " + formatPosition(sp) + " distance " + text(l) + " is not pathable");
            continue;
        }
        const size_t n = spotsInBox(planet, sp, kGroupHalfSize).size();
        std::string line = planetName + " metal spot " + formatPosition(sp) + " distance " + text(l) + " with " +
                           std::to_string(n) + " metal spots within " + text(kGroupHalfSize);
        // Spots this far out occur because they were gathered in a box, whose corners lie beyond
        // its half size, and because the personality can widen that box past e.
        if (l > e) {
            if (!closestOutside || l < closestOutsideDistance) {
                closestOutside = s;
                closestOutsideDistance = l;
                line += " is closer but outside " + text(e);
            } else {
                line += " is not closer but outside " + text(e);
            }
        } else if (n > bestCount) {
            line += " has more metal spots than " + std::to_string(bestCount);
            chosen = s;
            bestCount = n;
            chosenDistance = l;
        } else if (n < bestCount) {
            line += " has lass metal spots than " + std::to_string(bestCount);
        } else if (l < chosenDistance) {
            chosen = s;
            chosenDistance = l;
            line += " has equal spots and is closer than " + text(l);
        } else {
            line += " has equal spots and is not closer than " + text(chosenDistance);
        }
        if (debug_)
            log(line);
    }

    // The landing point itself is the result unless a spot or a raycast hit replaces it. After the
    // density fallback bestSpots is empty, so the base goes here.
    ky::Vec3<float> final = c;
    if (chosen) {
        // Both numbers are drawn even if the shifted point is rejected, so the generator advances
        // by the same amount either way.
        const uint32_t u1 = random.next();
        const uint32_t u2 = random.next();
        const ky::Vec3<float> s = chosen->position();
        // Positions are relative to the planet, so the normalized position points outward. For a
        // spot at (300, 400, 0) this is (0.6, 0.8, 0); draws giving 10 for x and 5 for y shift the
        // point to (306, 404, 0).
        const ky::Vec3<float> n = unit(s);
        ky::Vec3<float> p{s.x + float(u2 % 30) * n.x, s.y + float(u1 % 30) * n.y, s.z};
        // The shifted point is used if pathable ground lies within kBaseOffset of it; otherwise
        // the base goes exactly on the spot.
        final = nav && nav::findNearestPathableVoxel(*nav, p, kAmphibious, nullptr, kBaseOffset) ? p : s;
    } else {
        log(planetName + " has no metal spot group in check radius");
        if (closestOutside && nav) {
            const ky::Vec3<float> o = closestOutside->position();
            const ky::Vec3<float> n = unit(c);
            // Flattens the outside spot onto the plane through c at right angles to n, leaving a
            // sideways direction. For c = (0, 0, 500) and o = (300, 0, 400) v is (300, 0, 0); with
            // r = 50, p is (50, 0, 500) and q is (50, 0, 600).
            const ky::Vec3<float> v = o - n * (ky::dot(n, o) - ky::dot(n, c)) - c;
            const ky::Vec3<float> p = c + unit(v) * r;
            const ky::Vec3<float> q = p + n * kRaycastLift;
            while (true) {
                ky::Vec3<float> hit;
                const CollisionTriangle* triangle = nullptr;
                if (nav::raycastPathable(*nav, hit, triangle, q, ky::Vec3<float>{}, kAmphibious, false)) {
                    final = hit;
                    break;
                }
                if (debug_)
                    log(planetName + " " + formatPosition(p) + " failed for location " + formatPosition(o) +
                        " outside base radius");
                e -= kRaycastStep;
                if (e < kEvaluationMargin)
                    break;
            }
        }
    }
    if (debug_)
        log(planetName + " final position " + formatPosition(final));

    BaseManager* base = pm->createAIBase(final, pm->baseRadius());
    pm->setStartBase(base);
    // Planet, radius and rating come from the chosen candidate, and just the position changes to
    // that of the base. After the density fallback the rating fields are still those the candidate
    // came with.
    AIStartLocation out = best;
    out.position = final;
    return out;
}
