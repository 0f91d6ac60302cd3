// Area target picking: the exact inside tests of Sphere and Rect areas, the
// feature test box, and the sweep over the planet's tree of bodies with the
// task's filter and chooser.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SimTestSupport.h"
#include "UnitTestSupport.h"
#include "physics/world/DynamicObj.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/units/SimUnitAreaTargets.h"
#include "sim/world/SimWorld.h"

namespace {

// Half extents run from the centre to a face, so {1, 1, 1} gives a cube 2 wide. The orientation is
// left as OBB sets it.
ky::OBB box(ky::Vec3<float> c, ky::Vec3<float> half)
{
    ky::OBB b;
    b.center = c;
    b.halfExtents = half;
    return b;
}

// Planet 0 will do for the pure shape tests; the sweep test has to pass a real planet id, because
// the pick compares it with where the unit is.
TargetMessage sphere(ky::Vec3<float> c, float r, uint32_t planet = 0)
{
    TargetMessage t;
    t.planetId = planet;
    t.position = c;
    t.data.setSphere(r);
    return t;
}

// The plain Rect cases rely on the default q meaning no turn.
TargetMessage rect(ky::Vec3<float> c, ky::Vec3<float> half, ky::Quat<float> q = {}, uint32_t planet = 0)
{
    TargetMessage t;
    t.planetId = planet;
    t.position = c;
    t.orientation = q;
    t.data.setRect(half);
    return t;
}

TEST(AreaTargets, InsideTests)
{
    // A square of half size 2 turned 45 degrees about z: its corners reach
    // 2.83 along the axes.
    const ky::Quat<float> eighth{0, 0, 0.38268343f, 0.92387953f};
    struct Case {
        const char* what;
        TargetMessage area;
        ky::OBB unit;
        bool inside;
    };
    // In the turned square a point is inside while |x| + |y| stays within 2.83. The unit at y =
    // 2.6 passes, though an unturned half size of 2 would miss it. The unit at {2.5, 2.5} has its
    // nearest corner at {2.4, 2.4}, a sum of 4.8, so it is outside although each coordinate alone
    // is below 2.83.
    const Case cases[] = {
        {"sphere: a face exactly r away only touches", sphere({0, 0, 0}, 2), box({3, 0, 0}, {1, 1, 1}), false},
        {"sphere: a little more reaches it", sphere({0, 0, 0}, 2.001f), box({3, 0, 0}, {1, 1, 1}), true},
        {"sphere: a box around the centre", sphere({0, 0, 0}, 0.5f), box({0, 0, 0}, {4, 4, 4}), true},
        {"rect turned: on its axis inside the turned box", rect({0, 0, 0}, {2, 2, 2}, eighth),
         box({0, 2.6f, 0}, {0.1f, 0.1f, 0.1f}), true},
        {"rect turned: in its bounding box but outside the turned box", rect({0, 0, 0}, {2, 2, 2}, eighth),
         box({2.5f, 2.5f, 0}, {0.1f, 0.1f, 0.1f}), false},
        {"rect plain: the same corner is inside", rect({0, 0, 0}, {2.6f, 2.6f, 2}), box({2.5f, 2.5f, 0}, {0.1f, 0.1f, 0.1f}),
         true},
    };
    for (const Case& c : cases) {
        // A new shape for each case keeps values written by one case out of the next.
        AreaShape shape;
        ASSERT_TRUE(makeAreaShape(c.area, shape)) << c.what;
        EXPECT_EQ(areaContains(shape, c.unit), c.inside) << c.what;
    }
    AreaShape shape;
    TargetMessage spot;
    // A default message names no area, so no shape can be made from it.
    EXPECT_FALSE(makeAreaShape(spot, shape));
    // The radius comes from the half extents alone: sqrt(3*3 + 4*4 + 0) = 5. The centre at x = 1
    // must not enter into it.
    ASSERT_TRUE(makeAreaShape(rect({1, 0, 0}, {3, 4, 0}), shape));
    EXPECT_FLOAT_EQ(shape.radius, 5.0f) << "a Rect's bounding sphere";
}

// A feature is tested with its inner half: a feature 8 long whose outer half
// alone lies in a Rect 4 wide is missed.
TEST(AreaTargets, FeaturesAreTestedWithHalfTheirSize)
{
    // The bounds have a half length of 4 in x and the test box keeps 2 of it, so around x = 6 it
    // spans 4 to 8.
    const ky::OBB b = featureTestBox({6, 0, 0}, {}, ky::AABB{{-4, -1, -1}, {4, 1, 1}});
    EXPECT_FLOAT_EQ(b.halfExtents.x, 2.0f);
    EXPECT_FLOAT_EQ(b.halfExtents.y, 0.5f);
    AreaShape area;
    // The Rect ends at x = 2.5, between the near face of the real box at 2 and that of the test
    // box at 4, so the two sizes give different answers.
    ASSERT_TRUE(makeAreaShape(rect({0, 0, 0}, {2.5f, 2, 2}), area));
    EXPECT_FALSE(areaContains(area, b)) << "the real box reaches x = 2, the test box only 4";
    // With the centre at x = 4 the test box spans 2 to 6 and overlaps the Rect by 0.5.
    EXPECT_TRUE(areaContains(area, featureTestBox({4, 0, 0}, {}, ky::AABB{{-4, -1, -1}, {4, 1, 1}})));
}

constexpr const char* kBody = "/qv/units/area_test_body.json";

struct World {
    World() : h(options())
    {
        red = h.addArmy("red");
        h.tick(1);
    }
    // Static because it runs to build h, before the members of World exist.
    static SimHarnessOptions options()
    {
        SimHarnessOptions o = unittest::unitWorld();
        o.files.emplace_back(kBody, R"({"unit_types": ["UNITTYPE_Mobile"], "max_health": 10, "physics": {},
            "mesh_bounds": [2, 2, 2]})");
        return o;
    }
    SimUnit* spawn(float x, float y)
    {
        SimUnit* u = h.spawnUnit(red, kBody, unittest::ground(x, y), true);
        // ASSERT macros return without a value and cannot be used in a function that returns a
        // pointer. EXPECT carries on after a failure, hence the null check on the next line.
        EXPECT_NE(u, nullptr);
        EXPECT_NE(u ? u->dynamicObj() : nullptr, nullptr);
        return u;
    }
    uint32_t planet() { return h.world().planets[0]->id(); }
    SimHarness h;
    SimArmy* red = nullptr;
};

TEST(AreaTargets, TheSweepAsksTheFilterAndTheChooser)
{
    World w;
    SimUnit* worker = w.spawn(0, 0);
    SimUnit* near = w.spawn(6, 0);
    SimUnit* far = w.spawn(12, 0);
    SimUnit* outside = w.spawn(60, 0);
    // With the sphere of radius 20 centred on near, worker and far each lie about 6 away and
    // outside about 54.
    const ky::Vec3<float> c = near->dynamicObj()->getObb().center;

    std::vector<std::pair<SimEntity*, SimEntity*>> asked;
    // The chooser gets the new candidate and the best so far and returns the one to keep. It also
    // logs each pair, so the test can count the questions.
    auto closest = [&](SimEntity* a, SimEntity* best) {
        asked.emplace_back(a, best);
        auto d = [&](SimEntity* e) {
            ky::Vec3<float> v = e->positionable()->getCurrentPosition() - worker->getCurrentPosition();
            return v.x * v.x + v.y * v.y + v.z * v.z;
        };
        // Squared distances order the same way as real ones: near scores about 36 and far about
        // 144. On a tie the standing best stays.
        return d(a) < d(best) ? a : best;
    };
    auto others = [&](SimEntity* e) { return e != worker; };
    // The worker stands inside the sphere too and would score 0 against itself, so the filter has
    // to refuse it.
    TargetMessage got = pickNextTarget(worker, sphere(c, 20, w.planet()), false, others, closest, false);
    ASSERT_EQ(got.data.kind(), TargetType::Entity);
    EXPECT_EQ(got.data.entityId(), near->id());
    EXPECT_EQ(got.planetId, w.planet());
    EXPECT_EQ(asked.size(), 1u) << "two accepted units, one choice: never for the first";
    // Either unit may be met first, so the check accepts both orders of the pair.
    for (const auto& [a, best] : asked)
        EXPECT_TRUE((a == near || a == far) && (best == near || best == far));
    (void)outside;

    // The filter refuses everything: nothing left.
    asked.clear();
    got = pickNextTarget(worker, sphere(c, 20, w.planet()), false, [](SimEntity*) { return false; }, closest, false);
    EXPECT_TRUE(got == TargetMessage{});
    EXPECT_TRUE(asked.empty());

    // An area on a planet the unit is not on finds no units unless asked to.
    got = pickNextTarget(worker, sphere(c, 20, 12345), false, others, closest, false);
    EXPECT_TRUE(got == TargetMessage{});

    simtest::LogCapture log;
    // Planet and position stay valid and just the kind becomes a Line, so the kind alone causes
    // the refusal.
    TargetMessage line = sphere(c, 20, w.planet());
    line.data.setLine({1, 2, 3});
    got = pickNextTarget(worker, line, false, others, closest, false);
    EXPECT_TRUE(got == TargetMessage{});
    // One message for the whole call, not one for each unit in reach.
    EXPECT_EQ(log.count("Invalid target type used as an area target in pickNextTarget"), 1);
}

}  // namespace
