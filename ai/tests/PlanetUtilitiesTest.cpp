// The AI's planet utilities: weapon damage rates, the movement types of
// unit groups and the surface distance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ai/PlanetUtilities.h"
#include "physics/WorldLayer.h"
#include "physics/world/PhysicsWorld.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/CollisionMesh.h"
#include "nav/NavGeom.h"
#include "nav/path/StructurePlacement.h"
#include "history/PlanetHistory.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tests/HarnessPlanet.h"
#include "sim/tests/PlanetLifeSupport.h"
#include "sim/features/SimFeature.h"
#include "sim/tests/UnitTestSupport.h"
#include "specs/UnitSpec.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/DamageVolumeSpec.h"
#include "specs/ToolSpec.h"

namespace {

using unittest::ground;

// Checks the planet helpers in two ways. Damage rates, movement types and surface distances are
// held against small tables and worked values. Site searches are held against grids rebuilt in the
// tests: GroundPlanet supplies uneven ground, each grid point is cast and validated on its own,
// and the resulting list must equal the search's exactly, order included. SiteProbes made ahead
// may save casts but must never change that list. The last test places metal spots and control
// points and reads which of them can be built on.
constexpr const char* kLand = "/qv/units/ai_utility_land.json";
constexpr const char* kAir = "/qv/units/ai_utility_air.json";

TEST(AIPlanetUtilities, WeaponDamageRate)
{
    // The first five rows test rate times damage under an ammunition cap, the others what splash
    // and burn add. Splash 50 with a full radius of 4 lifts 100 to 102; burn 50 adds the same 2,
    // but only with a damage volume. Without direct damage the result is 0, even with splash and
    // burn of 80.
    struct Case {
        AmmoSource source;
        float rate, capacity, demand, perShot;
        float damage, splash, fullRadius, burn;
        bool volume;
        float expected;
    } cases[] = {
        {AmmoSource::Infinite, 2, 0, 0, 0, 10, 0, 0, 0, false, 20},
        {AmmoSource::Energy, 10, 100, 50, 25, 10, 0, 0, 0, false, 40},  // capped at max(2, 4)
        {AmmoSource::Metal, 1, 100, 50, 25, 10, 0, 0, 0, false, 10},
        {AmmoSource::Energy, 3, 0, 0, 0, 10, 0, 0, 0, false, 30},       // no supply figures: no cap, no NaN
        {AmmoSource::Energy, 3, 100, 0, 10, 10, 0, 0, 0, false, 30},
        {AmmoSource::Infinite, 1, 0, 0, 0, 100, 50, 4, 0, false, 102},  // splash
        {AmmoSource::Infinite, 1, 0, 0, 0, 100, 0, 4, 50, true, 102},   // burn with a volume
        {AmmoSource::Infinite, 1, 0, 0, 0, 100, 0, 4, 50, false, 100},
        {AmmoSource::Infinite, 5, 0, 0, 0, 0, 80, 10, 80, true, 0},     // no direct damage
    };
    // One volume serves all rows, since what varies is whether the ammo points to one.
    DamageVolumeSpec volume;
    for (const Case& c : cases) {
        ToolSpec tool;
        tool.ammo_source = c.source;
        tool.rate_of_fire = c.rate;
        tool.ammo_capacity = c.capacity;
        tool.ammo_demand = c.demand;
        tool.ammo_per_shot = c.perShot;
        AmmoSpec ammo;
        ammo.damage = c.damage;
        ammo.splash_damage = c.splash;
        ammo.full_damage_splash_radius = c.fullRadius;
        ammo.burn_damage = c.burn;
        ammo.damage_volume = c.volume ? &volume : nullptr;
        const float rate = weaponDamageRate(tool, ammo);
        // Zero capacity over zero per shot would be 0/0, which is NaN, so the cap has to be
        // skipped there.
        EXPECT_FALSE(std::isnan(rate));
        EXPECT_FLOAT_EQ(rate, c.expected) << c.rate << " " << c.damage;
    }
}

TEST(AIPlanetUtilities, CommonMoveTypeOfPairs)
{
    // Wherever a pair has a common type, it is one of the two given: 0 and 8 give 0, 5 and 6 give
    // 6. Other pairs, such as 4 and 6, have none.
    struct Case {
        uint8_t a, b;
        bool ok;
        uint8_t common;
    } cases[] = {
        {0, 8, true, 0}, {8, 9, true, 8}, {9, 2, true, 2}, {0, 2, false, 0}, {3, 7, true, 7}, {5, 7, true, 7},
        {5, 6, true, 6}, {6, 7, true, 6}, {1, 0, true, 0}, {0, 3, true, 0}, {1, 2, true, 2}, {3, 4, true, 4},
        {4, 6, false, 0}, {2, 3, false, 0}, {6, 6, true, 6},
    };
    for (const Case& c : cases) {
        // 99 is no value in the table, so an output left unwritten cannot pass for a right answer.
        uint8_t out = 99;
        EXPECT_EQ(commonMoveType(c.a, c.b, out), c.ok) << int(c.a) << " " << int(c.b);
        // The output is compared only on success; on failure nothing is promised about it.
        if (c.ok) {
            EXPECT_EQ(out, c.common) << int(c.a) << " " << int(c.b);
        }
    }
}

TEST(AIPlanetUtilities, MoveTypesOfGroupsAndSurfaceDistance)
{
    SimHarnessOptions o = unittest::unitWorld();
    o.files.emplace_back(kLand, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Land"], "navigation": {"type": "land-small"}})");
    o.files.emplace_back(kAir, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Air"], "navigation": {"type": "air"}})");
    SimHarness h(o);
    SimArmy* army = h.addArmy("red");
    SimUnit* land = h.spawnUnit(army, kLand, ground(), true);
    SimUnit* air = h.spawnUnit(army, kAir, ground(10, 0), true);
    SimUnit* none = h.spawnUnit(army, unittest::kStructure, ground(0, 20), true);
    ASSERT_TRUE(land && air && none);
    EXPECT_EQ(mostRestrictiveCommonMoveType({land, air}), (std::pair<bool, uint8_t>{true, 0}));
    EXPECT_EQ(mostRestrictiveCommonMoveType({air, air}), (std::pair<bool, uint8_t>{true, 8}));
    // An empty group has no common type, just like a group with one member that cannot move.
    EXPECT_EQ(mostRestrictiveCommonMoveType({}), (std::pair<bool, uint8_t>{false, 0}));
    EXPECT_EQ(mostRestrictiveCommonMoveType({land, none}), (std::pair<bool, uint8_t>{false, 0}));
    // The second land unit adds nothing, as the result is a set.
    EXPECT_EQ(validMoveTypesForGroup({land, air, land}), (std::set<uint8_t>{0, 8}));
    EXPECT_TRUE(validMoveTypesForGroup({land, none}).empty());

    const SimPlanet& planet = *h.world().planets[0];
    const ky::Vec3<float> a{0, 0, 120};
    EXPECT_FLOAT_EQ(surfaceDistance(a, a, planet), 0);
    // Points at heights 120 and 80 on opposite sides are half a circumference apart: the distance
    // comes from the angle and the planet's radius, not from the heights of the points.
    EXPECT_NEAR(surfaceDistance(a, ky::Vec3<float>{0, 0, -80}, planet), float(M_PI) * planet.getRadius(), 1e-3f);
}

TEST(AIPlanetUtilities, BuildSitesOnAGridAroundTheCentre)
{
    SimHarness h(unittest::unitWorld());
    h.tick();
    SimPlanet& planet = *h.world().planets[0];
    const int32_t small[3] = {2, 2, 2};
    const ky::Vec3<float> centre = ground();

    // Orbital: every grid point, untested, above the body; 24 / 2.5 = 9 steps each way.
    const std::vector<BuildLocation> orbit = findPlacesToBuild(small, 0, WL_Orbital, planet, centre, 24);
    // 19 is 9 steps each way plus the centre.
    ASSERT_EQ(orbit.size(), size_t(19 * 19));
    for (const BuildLocation& l : orbit) {
        EXPECT_FALSE(l.blocked || l.marginal);
        EXPECT_NEAR(ky::length(l.position), planet.getRadius() + 400, 1e-2f);
    }
    // Row by row, the middle entry is the centre point: 361 / 2 = 180 = 9 * 19 + 9.
    EXPECT_NEAR(ky::length(orbit[orbit.size() / 2].position - ky::Vec3<float>{0, 0, 500}), 0, 1e-2f);

    // A radius below one step: at most the site under the centre.
    EXPECT_LE(findPlacesToBuild(small, 1, WL_LandHorizontal, planet, centre, 2).size(), 1u);
    // Ground sites stand on the surface, between the lowest and highest ground.
    const std::vector<BuildLocation> sites = findPlacesToBuild(small, 1, WL_LandHorizontal, planet, centre, 20);
    EXPECT_FALSE(sites.empty());
    for (const BuildLocation& l : sites) {
        EXPECT_GE(ky::length(l.position), 55);
        EXPECT_LE(ky::length(l.position), 145);
    }
    // A footprint and buffer of nothing has no step: no sites, and no endless loop.
    const int32_t none[3] = {0, 0, 0};
    // The step is footprint * 1.25 + buffer, here 0, which the radius must not be divided by. With
    // a buffer of -1 in the next call the step is negative.
    EXPECT_TRUE(findPlacesToBuild(none, 0, WL_LandHorizontal, planet, centre, 20).empty());
    EXPECT_TRUE(findPlacesToBuild(none, -1, WL_Orbital, planet, centre, 20).empty());
}

// A generated planet of radius 200, ticked once, and its ground: straight
// down from above the highest ground to below the lowest.
struct GroundPlanet {
    SimHarness h{options()};
    SimPlanet* planet = nullptr;
    // Borrowed from the planet inside h, so both pointers are good only as long as this struct.
    CollisionGeometry* geometry = nullptr;
    int32_t now = 0;
    float top = 0, bottom = 0;

    GroundPlanet()
    {
        h.tick();
        planet = h.world().planets[0].get();
        geometry = planet->navGeom()->collisionGeometry().get();
        now = planet->world()->now();
        // Starts above the water as well as the ground, so that a cast which includes the water
        // surface meets it from outside.
        top = std::max(planet->physics()->waterRadius, planet->planetHistory().maxGroundHeight.sample(now)) + 5;
        bottom = planet->planetHistory().minGroundHeight.sample(now) - 5;
    }
    static SimHarnessOptions options()
    {
        SimHarnessOptions o = planetlife::planetWorld();
        // The default planets go first, so that planets[0] is the one of radius 200.
        o.planets.clear();
        harnessplanet::addPlanet(o, 200, {});
        return o;
    }
    ky::Vec3<float> onGround(float x, float y) const
    {
        // x and y are offsets on a plane 200 out along z, so small values are close to distances
        // on the ground from the pole.
        const ky::Vec3<float> d = ky::normalize(ky::Vec3<float>{x, y, 200});
        return geometry->segmentHitTest({d * top, d * bottom}, WL_AnyLand, false, false).point;
    }
};

// A site search beside every grid point checked on its own: the same sites,
// in the same order, with the same flags, on generated ground with slopes
// its footprints refuse, standing units, and features that keep buildings
// off. The search judges the voxels of neighbouring footprints once; the
// point-by-point check looks each up in the navigation world.
TEST(AIPlanetUtilities, ASiteSearchListsWhatEachPointsCheckPlaces)
{
    // The expected list is built with the search's own arithmetic, written out step by step. Since
    // positions and orientations are compared with ==, a change to the order of rotations or to a
    // rounding step in the search has to be made here too.
    GroundPlanet g;
    SimHarness& h = g.h;
    SimPlanet& planet = *g.planet;
    const CollisionGeometry& geometry = *g.geometry;
    const int32_t now = g.now;
    const float top = g.top, bottom = g.bottom;
    auto onGround = [&](float x, float y) { return g.onGround(x, y); };
    const ky::Vec3<float> centre = onGround(0, 0);
    h.content().writeSkeletonModel(planetlife::kModel, {});
    ASSERT_NE(SimFeature::create(&h.world(), planetlife::kControlPoint, now, &planet, onGround(14, -10), ky::Quat<float>{}),
              nullptr);
    h.spawnUnit(h.addArmy("army"), planetlife::kWall, onGround(-8, 12), true);
    h.tick();
    // The control point keeps a building off, in or out of a search.
    auto boxAt = [&](const ky::Vec3<float>& at) {
        // The box's third axis points away from the planet's centre, whatever the slope beneath;
        // the grid loop below uses the triangle's normal instead.
        ky::OBB box;
        box.center = at;
        box.halfExtents = {2, 2, 2};
        const ky::Quat<float> turn = ky::Quat<float>::fromToUnit({0, 0, 1}, ky::normalize(at));
        for (int a = 0; a < 3; ++a)
            box.axes[a] = ky::Quat<float>::rotate(turn, ky::Vec3<float>{a == 0 ? 1.0f : 0, a == 1 ? 1.0f : 0, a == 2 ? 1.0f : 0});
        return box;
    };
    EXPECT_EQ(validateBuildPosition(boxAt(onGround(14, -10)), 0, WL_LandHorizontal, planet, true), kNotPlaceable);
    EXPECT_NE(validateBuildPosition(boxAt(onGround(14, -10)), 0, WL_LandHorizontal, planet, false), kNotPlaceable)
        << "features count only with the objects";

    // The tiny addend turns a zero vector into zero instead of NaN and is lost in rounding at
    // ordinary lengths.
    auto unit = [](const ky::Vec3<float>& v) { return v / (ky::length(v) + 1.1754944e-38f); };
    using Q = ky::Quat<float>;
    struct Case {
        int32_t footprint[3];
        float buffer;
        float radius;
        int32_t layers;
    };
    const Case kCases[] = {{{2, 2, 2}, 0.0f, 60.0f, WL_LandHorizontal},
                           {{4, 4, 2}, 2.5f, 90.0f, WL_LandHorizontal},
                           {{3, 2, 2}, 1.0f, 60.0f, WL_AnyGroundOrWater}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.footprint[0] << "x" << c.footprint[1] << " buffer " << c.buffer
                                        << " layers " << c.layers);
        const std::vector<BuildLocation> sites = findPlacesToBuild(c.footprint, c.buffer, c.layers, planet, centre, c.radius);
        std::vector<BuildLocation> expected;
        const ky::Vec3<float> z{0, 0, 1}, centreUp = unit(centre);
        const Q q = Q::fromToUnit(z, centreUp);
        const ky::Vec3<float> axisA = Q::rotate(q, ky::Vec3<float>{1, 0, 0}), axisB = Q::rotate(q, ky::Vec3<float>{0, 1, 0});
        const float r = planet.getRadius();
        // The steps differ by axis when the footprint is not square. Footprint 3 by 2 with buffer
        // 1 steps 4.75 and 3.5, so radius 60 gives 12 and 17 steps each way, or 25 * 35 = 875
        // points.
        const float stepA = float(c.footprint[0]) * 1.25f + c.buffer, stepB = float(c.footprint[1]) * 1.25f + c.buffer;
        const int64_t nA = int64_t(c.radius / stepA), nB = int64_t(c.radius / stepB);
        // A deep water search has to cast against the water surface too.
        const int32_t mask = (c.layers & WL_DeepWater) ? c.layers | WL_WaterSurface : c.layers;
        int blocked = 0, refused = 0, groundRefused = 0;
        for (int64_t i = -nA; i <= nA; ++i) {
            for (int64_t j = -nB; j <= nB; ++j) {
                // An arc length divided by the radius is the angle: a step of 2.5 at radius 200
                // turns 0.0125 radians. Rotations do not commute, so the order of the product
                // matters.
                const Q turn = Q::fromAxisAngle(axisA, float(i) * stepA / r) * Q::fromAxisAngle(axisB, float(j) * stepB / r);
                const ky::Vec3<float> dir = Q::rotate(turn, centreUp);
                const SegmentHitResult hit = geometry.segmentHitTest({dir * top, dir * bottom}, mask, false, false);
                // A point whose cast meets nothing is left out altogether, neither listed nor
                // counted as refused.
                if (!hit.mesh || !hit.triangle)
                    continue;
                // Sites lean with the triangle they stand on.
                const Q orientation = Q::fromToUnit(z, unit(hit.triangle->normal));
                ky::OBB box;
                box.center = hit.point;
                // The footprint's figures go in whole as half extents, so a footprint of 2 makes a
                // box 4 across.
                box.halfExtents = {float(c.footprint[0]), float(c.footprint[1]), float(c.footprint[2])};
                box.axes[0] = Q::rotate(orientation, ky::Vec3<float>{1, 0, 0});
                box.axes[1] = Q::rotate(orientation, ky::Vec3<float>{0, 1, 0});
                box.axes[2] = Q::rotate(orientation, ky::Vec3<float>{0, 0, 1});
                const int32_t code = validateBuildPosition(box, c.buffer, c.layers, planet, true);
                // The ground the voxel octree's walk refuses, the search refuses.
                if (nav::getFootprintLayers(*planet.navWorld(), nav::makePlacementFootprint(box), c.layers, false) !=
                    nav::kPlacementOk) {
                    EXPECT_EQ(code, kNotPlaceable) << i << " " << j;
                    // Counted apart from refused, which also takes in the control point, to prove
                    // that the slopes alone turn some points down.
                    ++groundRefused;
                }
                refused += code == kNotPlaceable;
                blocked += code == kBlockedForNow;
                // Blocked and marginal points stay in the list with their flag set; only those
                // that cannot be placed drop out.
                if (code != kNotPlaceable)
                    expected.push_back({hit.point, orientation, code == kBlockedForNow, code == kPlaceableMarginal});
            }
        }
        // These counts keep the comparison from passing on ground where nothing was ever in the
        // way.
        EXPECT_GT(blocked, 0) << "the wall stands on some points";
        if (c.layers == WL_LandHorizontal) {
            EXPECT_GT(refused, 0) << "slopes and the control point refuse some";
            EXPECT_GT(groundRefused, 0) << "slopes refuse some";
        }
        // The sizes must match before the loop indexes both lists.
        ASSERT_EQ(sites.size(), expected.size());
        for (size_t k = 0; k < sites.size(); ++k) {
            EXPECT_EQ(sites[k].position, expected[k].position) << k;
            EXPECT_EQ(sites[k].orientation, expected[k].orientation) << k;
            EXPECT_EQ(sites[k].blocked, expected[k].blocked) << k;
            EXPECT_EQ(sites[k].marginal, expected[k].marginal) << k;
        }
    }
}

// Probes made ahead stand for a search's own casts only where they are the
// same: all of them, some, made in slices, for another grid, or over a
// geometry that has since gained a mesh. The sites are the same as a search
// without them finds at that moment, every time.
TEST(AIPlanetUtilities, ASiteSearchTakesOnlyTheProbesOfItsOwnGridAndGeometry)
{
    GroundPlanet g;
    SimPlanet& planet = *g.planet;
    CollisionGeometry& geometry = *g.geometry;
    auto onGround = [&](float x, float y) { return g.onGround(x, y); };
    const ky::Vec3<float> centre = onGround(0, 0);
    const int32_t footprint[3] = {2, 2, 2};
    const float radius = 30;
    // The one thing that varies between searches is the probes; null makes the search do its own
    // casts.
    auto search = [&](const SiteProbes* probes) {
        return findPlacesToBuild(footprint, 0, WL_LandHorizontal, planet, centre, radius, probes);
    };
    auto expectSame = [](const std::vector<BuildLocation>& a, const std::vector<BuildLocation>& b) {
        // ASSERT leaves only this lambda, so the loop cannot run past the shorter list while the
        // test goes on.
        ASSERT_EQ(a.size(), b.size());
        for (size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(a[k].position, b[k].position) << k;
            EXPECT_EQ(a[k].orientation, b[k].orientation) << k;
            EXPECT_EQ(a[k].blocked, b[k].blocked) << k;
            EXPECT_EQ(a[k].marginal, b[k].marginal) << k;
        }
    };
    const std::vector<BuildLocation> plain = search(nullptr);
    ASSERT_GT(plain.size(), 100u);
    const size_t points = size_t(2 * 12 + 1) * (2 * 12 + 1);  // 30 / 2.5 = 12 steps each way

    struct Case {
        const char* what;
        float probedRadius;
        size_t slice;
        int slices;
    };
    // The grid has 25 * 25 = 625 points. One slice of 100 and seven of 37, which make 259, leave
    // the rest to the search. Radius 20 gives 8 steps each way, a grid of 289 points with other
    // bounds.
    const Case kCases[] = {{"all at once", radius, 100000, 1},
                           {"some", radius, 100, 1},
                           {"in slices", radius, 37, 7},
                           {"another grid's", 20, 100000, 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SiteProbes probes;
        size_t made = 0;
        // Each call goes on where the last one stopped and returns the total so far, not the size
        // of its slice.
        for (int k = 0; k < c.slices; ++k)
            made = probes.advance(footprint, 0, WL_LandHorizontal, planet, centre, c.probedRadius, c.slice);
        // The other grid has its own number of points, so its count is not held against 625.
        if (c.probedRadius == radius) {
            EXPECT_EQ(made, std::min(points, c.slice * size_t(c.slices)));
        }
        expectSame(search(&probes), plain);
    }

    // A raised plate over part of the grid, added after the probes: the
    // search meets the plate as a search without probes does.
    SiteProbes probes;
    // All probes are made before the plate exists, so every one of them predates the geometry the
    // later search runs on.
    EXPECT_EQ(probes.advance(footprint, 0, WL_LandHorizontal, planet, centre, radius, points), points);
    const ky::Vec3<float> up = ky::normalize(centre);
    // The cross product with the x axis needs an up direction that is not along x; the centre lies
    // on the z axis.
    const ky::Vec3<float> across = ky::normalize(ky::cross(up, ky::Vec3<float>{1, 0, 0}));
    const ky::Vec3<float> along = ky::cross(up, across);
    const ky::Vec3<float> middle = onGround(6, 6) + up * 3.0f;
    // The corners go round the square, 24 on a side, so corners 0 and 2 are opposite and the
    // triangles 0-1-2 and 0-2-3 fill it.
    const ky::Vec3<float> corners[4] = {middle + (across + along) * 12.0f, middle + (across - along) * 12.0f,
                                        middle - (across + along) * 12.0f, middle - (across - along) * 12.0f};
    ky::Ref<CollisionMesh> plate = new CollisionMesh(geometry.nextMeshId(), WL_LandHorizontal, false, true, false);
    // The second pass adds the same two triangles wound the other way, so the plate has a face on
    // both sides.
    for (int side = 0; side < 2; ++side) {
        plate->addTriangle(corners[0], corners[side ? 2 : 1], corners[side ? 1 : 2]);
        plate->addTriangle(corners[0], corners[side ? 3 : 2], corners[side ? 2 : 3]);
    }
    // The tree is built once all triangles are in and before the geometry takes the mesh.
    plate->buildTree();
    geometry.addMesh(plate);
    const std::vector<BuildLocation> raised = search(nullptr);
    // Without a visible change in the sites, outdated probes would give the right answer by chance
    // and the last comparison would prove nothing.
    bool moved = raised.size() != plain.size();
    for (size_t k = 0; !moved && k < plain.size(); ++k)
        moved = !(raised[k].position == plain[k].position);
    EXPECT_TRUE(moved) << "the plate moves some sites";
    // Using the old casts here would give back the sites found before the plate.
    expectSame(search(&probes), raised);
}

// Two metal spots, one of them under a control point, and an extractor
// that must stand on a spot.
TEST(AIPlanetUtilities, MetalSpotsAndControlPointsToBuildOn)
{
    planetlife::PlanetLife w;
    const char* spot = "/qv/features/ai_utility_metal_spot.json";
    const char* extractor = "/qv/units/ai_utility_extractor.json";
    const char* module = "/qv/units/ai_utility_module.json";
    w.h.content().write(spot, planetlife::featureJson(R"("feature_types": ["Metal_Spot"])"));
    // Left open after its last comma; each unit below closes it with the feature it must stand on.
    const std::string body = R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100, "build_metal_cost": 50,
        "spawn_layers": "WL_LandHorizontal", "physics": {"type": "Structure", "radius": 3}, "mesh_bounds": [4, 4, 4],
        "placement_size": [4, 4], )";
    w.h.content().write(extractor, body + R"("feature_requirements": ["Metal_Spot"]})");
    w.h.content().write(module, body + R"("feature_requirements": ["Control_Point"]})");
    SimArmy* army = w.army();
    w.feature(spot, ground(0, 0));
    w.feature(spot, ground(30, 0));
    w.feature(planetlife::kControlPoint, ground(30, 0));
    w.h.tick();
    const UnitSpec* e = loadUnitSpec(w.h.content().specLib(), extractor, "test");
    const UnitSpec* m = loadUnitSpec(w.h.content().specLib(), module, "test");
    ASSERT_TRUE(e && m);

    // The same spec is passed twice, as the basic and the advanced extractor, so both placeable
    // flags should agree on the free spot.
    const std::vector<MetalSpotInfo> spots =
        findMetalSpotsToBuildOn(*e, *e, int32_t(army->index()), w.planet(), ground(), 500);
    ASSERT_EQ(spots.size(), 1u);  // the other lies under the control point
    EXPECT_LT(ky::length(spots[0].position - ground(0, 0)), 25.0f);
    EXPECT_TRUE(spots[0].basicPlaceable);
    EXPECT_TRUE(spots[0].advancedPlaceable);
    EXPECT_FALSE(spots[0].underwater);
    // Nothing lies within 1 of this centre, so the radius does limit the search.
    EXPECT_TRUE(findMetalSpotsToBuildOn(*e, *e, int32_t(army->index()), w.planet(), ground(0, -300), 1).empty());

    // A unit on the free spot blocks it for now.
    w.unit(planetlife::kWall, ground(0, 0));
    w.h.tick();
    const std::vector<MetalSpotInfo> taken =
        findMetalSpotsToBuildOn(*e, *e, int32_t(army->index()), w.planet(), ground(), 500);
    // An occupied spot stays in the list with its flag cleared, whereas the one under the control
    // point is not listed at all. Callers have to read the flag before building.
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_FALSE(taken[0].basicPlaceable);

    // Takes neither a centre nor a radius, unlike the search for metal spots.
    const std::vector<ControlPointSite> points = findControlPointsToBuildOn(*m, int32_t(army->index()), w.planet());
    ASSERT_EQ(points.size(), 1u);
    // The metal spot at the same place does not block the control point, though the control point
    // rules out the spot.
    EXPECT_FALSE(points[0].blocked);
}

}  // namespace
