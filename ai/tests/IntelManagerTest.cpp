// Intel positions: the lattice and its neighbours, the refresh slices, the
// scores and rankings, and what a position learns of the units around it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ai/PlanetUtilities.h"
#include "ky/Random.h"
#include "StrategyTestSupport.h"
#include "physics/world/DynamicObj.h"

namespace {

using strattest::World;
using unittest::ground;

TEST(IntelManager, SpacingIsAFractionOfTheCircumferenceWithinBounds)
{
    // The expected values are the circumference times 0.0325, clamped to 100 to 200. Radius 300
    // gives about 61 and is raised to 100, radius 800 gives about 163 and stays as it is, and
    // radius 1000 gives about 204 and is cut to 200.
    const struct {
        float radius, spacing;
    } kCases[] = {{300, 100}, {100, 100}, {800, 2 * 3.14159265f * 800 * 0.0325f}, {1000, 200}, {5000, 200}};
    for (const auto& c : kCases)
        EXPECT_NEAR(intelSpacing(c.radius), c.spacing, 1e-3f) << c.radius;
}

TEST(IntelManager, GridNeighboursAreTheAllPairsNeighbours)
{
    // Lattices of a few sizes, on a sphere and on bumpy ground (heights
    // vary, as on a terrain planet), with the neighbour distance S √2.
    ky::Random random(3);
    const struct {
        float radius, surface;
        float jitter;
    } kCases[] = {{1400, 1400, 0}, {1000, 1000, 40}, {2600, 2600, 0}, {400, 400, 25}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.radius);
        const float spacing = intelSpacing(c.radius);
        const int64_t n = intelLatticeCount(c.radius, spacing);
        ASSERT_GT(n, 64) << "large enough for the grid";
        std::vector<ky::Vec3<float>> points;
        for (int64_t i = 0; i < n; ++i) {
            // The remainder 0 to 999 maps to -1 up to 0.998, so a point's height stays within the
            // jitter of the nominal radius. With jitter 0 the points lie on an exact sphere.
            const float h = c.jitter * (float(random.next() % 1000) / 500.0f - 1.0f);
            points.push_back(intelLatticeDirection(i, n) * (c.radius + h));
        }
        // Both searches get the same points, surface radius and limit, so the brute-force result
        // serves as the reference. The comparison covers the order inside each list as well as its
        // members.
        const auto grid = intelNeighbours(points, c.surface, spacing * 1.41421356f);
        const auto pairs = intelNeighboursAllPairs(points, c.surface, spacing * 1.41421356f);
        EXPECT_EQ(grid, pairs);
        // Two searches that both found nothing would still agree, so the links are counted too.
        // Each pair counts once from either end, and the average must exceed three per point.
        size_t links = 0;
        for (const auto& l : grid)
            links += l.size();
        EXPECT_GT(links, points.size() * 3) << "a lattice, not scattered points";
    }
}

TEST(IntelManager, TheLatticeCoversThePlanetWithSurfaceNeighbours)
{
    World w(World::withGasGiant());
    for (size_t planet : {size_t(0), size_t(1)}) {
        SCOPED_TRACE(planet);
        IntelManager& intel = w.intel(planet);
        SimPlanet& p = *w.world().planets[planet];
        const auto& positions = intel.positions();
        ASSERT_FALSE(positions.empty());
        EXPECT_EQ(intel.spacing(), intelSpacing(p.getRadius()));
        // Neighbours: every other position closer than S √2 over the surface, in lattice order.
        for (size_t i = 0; i < positions.size(); ++i) {
            // The list is built in ascending index order and compared element by element, so a
            // neighbour list with the right members in another order fails. The limit is strict,
            // and a position is not its own neighbour.
            std::vector<const IntelPosition*> expected;
            for (size_t j = 0; j < positions.size(); ++j) {
                if (j != i && surfaceDistance(positions[i]->position, positions[j]->position, p) <
                                  intel.neighbourDistance())
                    expected.push_back(positions[j].get());
            }
            EXPECT_EQ(std::vector<const IntelPosition*>(positions[i]->neighbours.begin(),
                                                        positions[i]->neighbours.end()),
                      expected)
                << "position " << i;
            EXPECT_EQ(positions[i]->layerConnected[8], 1);
            EXPECT_EQ(positions[i]->layerPosition[9], positions[i]->position);
        }
        // The query point is raised one percent off the position, so the lookup must cope with
        // points that are not exactly at lattice height.
        EXPECT_EQ(intel.nearestIntelPosition(positions[3]->position * 1.01f), positions[3].get());
    }
    // Without terrain the lattice floats 400 above the body.
    const float outer = w.world().planets[1]->getRadius() + 400;
    EXPECT_NEAR(ky::length(w.intel(1).positions()[0]->position), outer, 1.0f);
    // The count follows from the raised radius, not the body's own, with the spacing at its upper
    // bound of 200.
    EXPECT_EQ(w.intel(1).positions().size(), size_t(intelLatticeCount(outer, 200)));
}

TEST(IntelManager, RefreshSlices)
{
    // A full threat pass takes 20000 ms in 200 slots of 100 ms, with count / 200 positions per
    // slot but at least one. For 1000 positions, time 100 is slot 1 and covers 5 up to but not
    // including 10. With 1001 the share is still 5, so slot 199 starts at 995 and also takes the
    // leftover one. Starts and ends are capped at the count, which leaves later slots empty for
    // small lattices.
    const struct {
        size_t count;
        int32_t now;
        size_t first, end;
    } kThreats[] = {
        {150, 0, 0, 1},          {150, 14900, 149, 150},  // the last refresh of 150 positions
        {150, 15000, 150, 150},  {150, 19900, 150, 150},  // then nothing until the turn
        {1000, 100, 5, 10},      {1001, 19900, 995, 1001},  // slot 199 runs to the end
        {0, 500, 0, 0},
    };
    for (const auto& c : kThreats) {
        const auto [first, end] = intelThreatSlice(c.count, c.now);
        EXPECT_EQ(first, c.first) << c.count << " at " << c.now;
        EXPECT_EQ(end, c.end) << c.count << " at " << c.now;
    }
    // A sight pass takes 1000 ms in ten slots, and here the share has no minimum of one. For 105
    // positions it is 10, and the last slot takes 90 to 105. For 5 positions it is 0, so the first
    // nine slots are empty and the last takes all five; time 1900 wraps round to that slot.
    const struct {
        size_t count;
        int32_t now;
        size_t first, end;
    } kSight[] = {{105, 0, 0, 10}, {105, 800, 80, 90}, {105, 900, 90, 105}, {5, 300, 0, 0}, {5, 1900, 0, 5}};
    for (const auto& c : kSight) {
        const auto [first, end] = intelVisibilitySlice(c.count, c.now);
        EXPECT_EQ(first, c.first) << c.count << " at " << c.now;
        EXPECT_EQ(end, c.end) << c.count << " at " << c.now;
    }
}

TEST(IntelManager, ScoutScores)
{
    IntelPosition sensed;
    sensed.lastRadarTime = 9000;
    sensed.lastSightTime = 9000;
    IntelPosition never;
    IntelPosition start;
    start.isStart = true;
    const int32_t now = 10000;
    const float q = 0.5f;
    // With q at 0.5 this is 1.5 * 15 = 22.5. The position sensed one second ago gets 1.5 * 1.5 =
    // 2.25 from the same formula.
    const float base = (2.0f - q) * (10.0f + 0.5f * 10.0f);  // never sensed: 10 whole seconds of each
    EXPECT_EQ(intelScoutScore(sensed, q, now, true), (2.0f - q) * (1.0f + 0.5f));
    EXPECT_EQ(intelScoutScore(never, q, now, false), base * 2);
    EXPECT_GT(intelScoutScore(never, q, now, false), intelScoutScore(sensed, q, now, false))
        << "never sensed outscores sensed a second ago";
    // Never having been sensed doubles the base and being a start doubles it again, then the lack
    // of metal leaves a tenth: 22.5 * 4 * 0.1 = 9.
    EXPECT_FLOAT_EQ(intelScoutScore(start, q, now, true), base * 4 * 0.1f) << "a start without metal";
    IntelPosition rich;
    rich.metalSpots = 3;
    // Three metal spots give a factor of 0.6, so 22.5 * 2 * 0.6 = 27. Nine spots reach the full
    // factor of 1 and score 45, the same as the unsensed position scored without the metal factor.
    EXPECT_FLOAT_EQ(intelScoutScore(rich, q, now, true), base * 2 * 0.6f);
    rich.metalSpots = 9;
    EXPECT_FLOAT_EQ(intelScoutScore(rich, q, now, true), base * 2);
}

// On a planet of mirrored starts, the positions inside the zone mirrored
// through z = 0 from a start offered to the brain are start positions; on
// any other planet none is.
TEST(IntelManager, StartPositionsMirrorTheOfferedStarts)
{
    for (bool symmetrical : {true, false}) {
        World::Options o;
        o.symmetricalStarts = symmetrical;
        World w(o);
        const ky::Vec3<float> start = ground(0, 40);
        // The start has to be offered before the update below, because the marks are read once
        // that update has run.
        ASSERT_TRUE(w.brain().chooseStartLocation({AIStartLocation{0, start, 60.0f}}));
        w.fullUpdate();
        const ky::Vec3<float> mirrored{start.x, start.y, -start.z};
        size_t marked = 0;
        for (const ky::Ref<IntelPosition>& p : w.intel().positions()) {
            const bool inside = ky::lengthSquared(p->position - mirrored) < 60.0f * 60.0f;
            EXPECT_EQ(p->isStart, symmetrical && inside) << symmetrical;
            marked += p->isStart;
        }
        // The check inside the loop would also pass if no position lay in the mirrored zone, so
        // the symmetrical case must mark at least one.
        EXPECT_EQ(marked > 0, symmetrical);
    }
}

TEST(IntelManager, AnEmptyPlanetHasNothingToAttack)
{
    World w;
    w.tickUntil(20100);  // every position's threats refreshed once
    IntelManager& intel = w.intel();
    intel.computeAttackScores();
    for (const auto& p : intel.positions()) {
        EXPECT_EQ(p->state, IntelPosition::kEmpty);
        // The lowest float stands for "nothing to attack here", so such a position sorts below one
        // with a real score.
        EXPECT_EQ(p->attackScore, std::numeric_limits<float>::lowest());
        EXPECT_EQ(p->adjustedAttackScore, std::numeric_limits<float>::lowest());
    }
    EXPECT_FALSE(w.strategy().enemyIntelSeen());
}

TEST(IntelManager, APositionLearnsOfTheEnemyAroundIt)
{
    World w;
    IntelManager& intel = w.intel();
    IntelPosition* p = intel.positions()[2].get();
    const ky::Vec3<float> spot = p->position;
    // The cross product with the z axis is tangent to the surface at the position, so the two
    // units stand 8 to either side of it, 16 apart. This needs a position off the z axis, where
    // the product would be zero.
    const ky::Vec3<float> side = ky::normalize(ky::cross(spot, ky::Vec3<float>{0, 0, 1})) * 8.0f;
    w.spawn(w.own(), strattest::kEye, spot - side);
    SimUnit* commander = w.spawn(w.enemy(), unittest::kCommander, spot + side);
    w.fullUpdate();
    // Counting from the current time gives a whole 20000 ms threat pass after the units exist, so
    // this position's slot has come round whatever its index.
    w.tickUntil(w.now() + 20100);
    EXPECT_GE(p->lastSightTime, w.now() - 1000) << "the eye watches it";
    // This holds exactly when the latest sight time is no earlier than this position's own.
    EXPECT_EQ(intel.latestSightTime(), std::max(intel.latestSightTime(), p->lastSightTime));
    EXPECT_TRUE(p->hasCommander);
    EXPECT_GT(p->enemyThreat[uint32_t(InfluenceType::Commander)], 0.0f);
    EXPECT_EQ(p->state, IntelPosition::kHostile);
    const uint32_t id = commander->army()->id();
    // Army ids are bits packed 32 to a word: id 37 would be bit 5 of word 1. The word index is
    // checked first, as the next line reads that word directly.
    ASSERT_LT(int32_t(id / 32), p->armies.wordCount());
    EXPECT_TRUE((p->armies.words()[id / 32] >> (id % 32)) & 1u) << "the army is counted";
    EXPECT_GT(p->surfaceStats[kNeuralStatCommanders], 0.0f);

    intel.computeAttackScores();
    EXPECT_GT(p->attackScore, std::numeric_limits<float>::lowest());
    intel.rank(2);
    EXPECT_TRUE(intel.ranked().front()->hasCommander) << "commanders rank first";
    w.h->tick();
    EXPECT_TRUE(w.strategy().enemyIntelSeen());
}

// An enemy sensed only by radar counts at the positions around it with the
// layer it is sensed on, as well as its threat: attack searches, which skip
// positions whose enemy layers miss theirs, may then send units there.
TEST(IntelManager, ARadarContactGivesItsPositionsItsLayer)
{
    constexpr const char* kWalker = "/qv/units/intel_test_walker.json";
    World::Options o;
    // The unit file must be in the options before the world is built from them.
    o.files.emplace_back(kWalker, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Land"],
        "max_health": 100, "build_metal_cost": 40, "mesh_bounds": [2, 2, 2], "physics": {"radius": 1},
        "navigation": {"type": "land-small", "move_speed": 12}})");
    World w(o);
    IntelManager& intel = w.intel();
    w.spawn(w.own(), strattest::kRadar, ground(0, 0));
    SimUnit* enemy = w.spawn(w.enemy(), kWalker, ground(60, 0));
    IntelPosition* p = intel.nearestIntelPosition(enemy->getCurrentPosition());
    ASSERT_NE(p, nullptr);
    w.fullUpdate();
    w.tickUntil(w.now() + 20100);
    const InfluenceItem* item = w.map().findItem(enemy);
    ASSERT_NE(item, nullptr);
    // If the walker were in sight, the layer checked below could have come from sight and the
    // radar case would go untested.
    EXPECT_FALSE(item->seen) << "on radar only";
    ASSERT_NE(enemy->dynamicObj(), nullptr);
    // Both sides are bit masks, so one shared layer bit is enough.
    EXPECT_NE(p->enemyLayers & enemy->dynamicObj()->worldLayer, 0);
    EXPECT_GT(p->enemyThreatTotal, 0.0f);
    EXPECT_FALSE(p->hasCommander);
}

TEST(IntelManager, ScoutTargetsSkipClaimedPositions)
{
    World w(World::withGasGiant());
    IntelManager& intel = w.intel(1);
    const ky::Vec3<float> first = intel.findScoutTarget({}, 8);
    // A zero vector is the result when no target is found, so it must be ruled out before the
    // point is claimed.
    ASSERT_NE(first, ky::Vec3<float>{});
    // The returned handle is kept because the claim is later removed through it.
    auto claim = intel.addScoutClaim(first, 1000);
    const ky::Vec3<float> second = intel.findScoutTarget({}, 8);
    ASSERT_NE(second, ky::Vec3<float>{});
    EXPECT_GT(surfaceDistance(first, second, *w.world().planets[1]), 900.0f) << "within 0.9 of the claim: hidden";
    intel.removeScoutClaim(claim);
    // With the claim gone the search must return exactly the first point again, so it has to be
    // repeatable and the claim must leave nothing behind.
    EXPECT_EQ(intel.findScoutTarget({}, 8), first);
}

}  // namespace
