// Area target positions on the test sphere's real navigation and collision
// worlds: grid sizes per target kind (told by Orbital masks, which place
// every grid point without a cast), the spacing and frame of the grid, the
// switch to the samplers for large circles, a line laid on the ground past
// wreckage and a live structure, point sets, and hostile bounds.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "SphereNavWorld.h"
#include "physics/WorldLayer.h"
#include "planet/AreaTargetPositions.h"
#include "planet/SurfaceSampling.h"

namespace {

using planet_fixture::acceptsWreckage;
using planet_fixture::Owner;
using planet_fixture::SphereNavWorld;
using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

constexpr float kOrbit = 500;
constexpr uint32_t kPlanet = 3;
const V3 kHalf{2, 2, 3};
constexpr float kGap = 1;  // L = M = 6

struct AreaWorld : SphereNavWorld {
    AreaWorld() : SphereNavWorld({.radius = 100, .cells = 16}) {}
    float maxR() const { return sphere.maxGroundRadius(); }
    float minR() const { return sphere.minGroundRadius(); }

    struct Result {
        std::vector<TargetMessage> accepted, rejected;
    };
    Result lay(const TargetMessage& target, int32_t mask, bool fullTest = true)
    {
        Result r;
        qvent::sampleAreaTargetPositions(*world, target, kHalf, mask, kGap, kOrbit, 100, maxR(), minR(), kPlanet,
                                         acceptsWreckage, r.accepted, r.rejected, fullTest);
        return r;
    }
};

AreaWorld& world()
{
    static AreaWorld w;  // the tests that add structures make their own
    return w;
}

TargetMessage targetAt(const V3& position)
{
    TargetMessage t;
    t.planetId = kPlanet;
    t.position = position;
    return t;
}

TEST(AreaTargetPositionsTest, GridSizesPerTargetKind)
{
    const V3 top{0, 0, kOrbit};
    struct Case {
        const char* name;
        TargetMessage target;
        size_t positions;
    };
    auto with = [&](auto set) {
        TargetMessage t = targetAt(top);
        set(t.data);
        return t;
    };
    const Case cases[] = {
        {"rect 25 x 12: (4 + 1)(2 + 1)", with([](TargetPayload& p) { p.setRect({25, 12, 0}); }), 15},
        {"rect smaller than one step", with([](TargetPayload& p) { p.setRect({5, 5, 0}); }), 1},
        {"rect with a negative bound", with([](TargetPayload& p) { p.setRect({-3, 12, 0}); }), 0},
        {"rect with NaN bounds", with([](TargetPayload& p) { p.setRect({std::nanf(""), 12, 0}); }), 0},
        // n = 2, k = 2: rows of 3, 5, 5, 5, 3.
        {"sphere 13", with([](TargetPayload& p) { p.setSphere(13); }), 21},
        {"sphere just under one step", with([](TargetPayload& p) { p.setSphere(5.9f); }), 1},
        {"sphere below L and M", with([](TargetPayload& p) { p.setSphere(4); }), 1},
        {"line of 20: 0..3", with([](TargetPayload& p) { p.setLine(V3{20, 0, kOrbit}); }), 4},
        {"line shorter than L", with([](TargetPayload& p) { p.setLine(V3{5, 0, kOrbit}); }), 1},
        {"two positions", with([](TargetPayload& p) { p.setPositions({{0, 0, kOrbit}, {30, 0, kOrbit}}); }), 0},
        {"no positions", with([](TargetPayload& p) { p.setPositions({}); }), 0},
        {"a spot", targetAt(top), 1},
    };
    AreaWorld& w = world();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AreaWorld::Result r = w.lay(c.target, WL_Orbital);
        EXPECT_EQ(r.accepted.size(), c.positions);
        EXPECT_TRUE(r.rejected.empty());
        for (const TargetMessage& t : r.accepted) {
            EXPECT_EQ(t.planetId, kPlanet);
            EXPECT_EQ(t.data.kind(), TargetType::Spot);
            EXPECT_NEAR(ky::length(t.position), kOrbit, 1e-2f);
            // Up points out of the sphere.
            V3 up = Q::rotate(t.orientation, V3{0, 0, 1});
            EXPECT_GT(ky::dot(up, t.position.normalized()), 0.9999f);
        }
    }
}

TEST(AreaTargetPositionsTest, RectGridStartsAtTheTargetAndStepsAlongItsFrame)
{
    // Rows step L along -Y of the target's frame, columns M along +X; with a
    // quarter turn about the up axis the frame's X is the world's Y.
    AreaWorld& w = world();
    for (bool turned : {false, true}) {
        SCOPED_TRACE(turned ? "turned frame" : "identity frame");
        TargetMessage t = targetAt({0, 0, kOrbit});
        if (turned)
            t.orientation = Q::fromAxisAngle(V3{0, 0, 1}, 1.5707964f);
        t.data.setRect({12, 6, 0});  // rows 0..2, columns 0..1
        AreaWorld::Result r = w.lay(t, WL_Orbital);
        ASSERT_EQ(r.accepted.size(), 6u);
        const V3 X = Q::rotate(t.orientation, V3{1, 0, 0}), Y = Q::rotate(t.orientation, V3{0, 1, 0});
        EXPECT_LT(ky::length(r.accepted[0].position - t.position), 1e-3f);
        for (size_t o = 0; o < 3; ++o)
            for (size_t m = 0; m < 2; ++m) {
                V3 offset = r.accepted[o * 2 + m].position - t.position;
                EXPECT_NEAR(ky::dot(offset, -Y), 6.0f * float(o), 0.05f) << o << " " << m;
                EXPECT_NEAR(ky::dot(offset, X), 6.0f * float(m), 0.05f) << o << " " << m;
            }
    }
}

TEST(AreaTargetPositionsTest, CirclesAboveHalfTheRadiusComeFromTheSamplers)
{
    AreaWorld& w = world();
    const V3 top{0, 0, kOrbit};
    // Exactly a / 2 takes the grid.
    TargetMessage half = targetAt(top);
    half.data.setSphere(kOrbit / 2);
    AreaWorld::Result grid = w.lay(half, WL_Orbital);
    EXPECT_GT(grid.accepted.size(), 1000u);

    // Just above it, the patch sampler with spacing trunc(sqrt(6^2 + 6^2)) =
    // 8 replaces whatever the accepted list held.
    struct Case {
        float radius;
        std::vector<TargetMessage> expected;
    };
    const float patch = std::nextafter(kOrbit / 2, kOrbit);
    const Case cases[] = {
        {patch, qvent::sampleSurfaceTargetsInRadius(*w.world, 8, kOrbit, 100, w.maxR(), w.minR(), kPlanet, top,
                                                    patch, {}, WL_Orbital)},
        {2 * kOrbit,
         qvent::sampleSurfaceTargets(*w.world, 8, kOrbit, 100, w.maxR(), w.minR(), kPlanet, top, {}, WL_Orbital)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("radius " + std::to_string(c.radius));
        TargetMessage t = targetAt(top);
        t.data.setSphere(c.radius);
        std::vector<TargetMessage> accepted{targetAt({1, 2, 3})}, rejected{targetAt({4, 5, 6})};
        qvent::sampleAreaTargetPositions(*w.world, t, kHalf, WL_Orbital, kGap, kOrbit, 100, w.maxR(), w.minR(),
                                         kPlanet, acceptsWreckage, accepted, rejected, true);
        ASSERT_FALSE(c.expected.empty());
        EXPECT_TRUE(accepted == c.expected);
        EXPECT_EQ(rejected.size(), 1u) << "nothing is rejected, the list is left alone";
    }
}

TEST(AreaTargetPositionsTest, ALineOnTheGroundPastWreckageAndALiveStructure)
{
    AreaWorld w;
    const V3 start = w.ground({0, 0, 1});
    const V3 end = w.ground({0.3f, 0, 1});  // about 29 units away: rows 0..4
    TargetMessage line = targetAt(start);
    line.data.setLine(end);

    AreaWorld::Result clear = w.lay(line, WL_LandHorizontal);
    ASSERT_EQ(clear.accepted.size(), 5u);
    EXPECT_TRUE(clear.rejected.empty());
    for (size_t i = 0; i < clear.accepted.size(); ++i) {
        const TargetMessage& t = clear.accepted[i];
        EXPECT_NEAR(ky::length(t.position), 100.0f, 0.6f) << "on the ground";
        EXPECT_NEAR(ky::length(t.position - start), 6.0f * float(i), 0.2f) << "L apart along the line";
        V3 up = Q::rotate(t.orientation, V3{0, 0, 1});
        EXPECT_GT(ky::dot(up, t.position.normalized()), 0.97f) << "turned to the ground";
    }

    // A wreck on the second position, a live structure on the fourth.
    Owner wreck{true}, live{false};
    w.stand(clear.accepted[1].position, &wreck, {4, 4, 4});
    w.stand(clear.accepted[3].position, &live, {4, 4, 4});
    for (bool fullTest : {true, false}) {
        SCOPED_TRACE(fullTest ? "full test" : "overlaps only");
        AreaWorld::Result r = w.lay(line, WL_LandHorizontal, fullTest);
        ASSERT_EQ(r.accepted.size(), 4u);
        ASSERT_EQ(r.rejected.size(), 1u);
        EXPECT_LT(ky::length(r.rejected[0].position - clear.accepted[3].position), 1e-3f);
        EXPECT_LT(ky::length(r.accepted[1].position - clear.accepted[1].position), 1e-3f);
    }
    // A mask the ground does not offer finds nothing to cast onto.
    EXPECT_TRUE(w.lay(line, WL_Seafloor).accepted.empty());
}

TEST(AreaTargetPositionsTest, PointSetsKeepTheGridInsideTheirPolygon)
{
    AreaWorld& w = world();
    // A square of side 30 about the top of the orbit sphere, and a triangle
    // over half of it.
    const std::vector<V3> square{{-15, -15, kOrbit}, {15, -15, kOrbit}, {15, 15, kOrbit}, {-15, 15, kOrbit}};
    const std::vector<V3> triangle{{-15, -15, kOrbit}, {15, -15, kOrbit}, {15, 15, kOrbit}};
    TargetMessage t = targetAt({0, 0, kOrbit});
    t.data.setPositions(square);
    AreaWorld::Result all = w.lay(t, WL_Orbital);
    t.data.setPositions(triangle);
    AreaWorld::Result part = w.lay(t, WL_Orbital);
    // The grid reaches just past the square's sides: 6 steps across each way
    // and one at the centre, a circle of radius 2 about each kept point.
    EXPECT_GE(all.accepted.size(), 25u);
    EXPECT_LE(all.accepted.size(), 49u);
    EXPECT_GT(part.accepted.size(), 10u);
    EXPECT_LT(part.accepted.size(), all.accepted.size());
    for (const TargetMessage& m : all.accepted) {
        EXPECT_LE(std::fabs(m.position.x), 17.5f);
        EXPECT_LE(std::fabs(m.position.y), 17.5f);
    }
    for (const TargetMessage& m : part.accepted)
        EXPECT_GE(m.position.x - m.position.y, -3.5f) << "beside the triangle's long side, within one radius";
}

TEST(AreaTargetPositionsTest, HostileBoundsLayAtMostOneTurnOfTheSphere)
{
    // Bounds far past the sphere's size: the grid stops after one turn
    // (ceil(2 pi a / L) steps each way) instead of laying 10^29 rows.
    AreaWorld& w = world();
    TargetMessage t = targetAt({0, 0, kOrbit});
    t.data.setRect({1e30f, 1e30f, 0});
    AreaWorld::Result r = w.lay(t, WL_Orbital);
    const size_t turn = size_t(std::ceil(6.283185307179586 / (6.0 / kOrbit)));
    EXPECT_EQ(r.accepted.size(), (turn + 1) * (turn + 1));

    t.data.setSphere(std::numeric_limits<float>::infinity());
    r = w.lay(t, WL_LandHorizontal);
    EXPECT_FALSE(r.accepted.empty()) << "an infinite circle covers the planet by sampling";
    t.data.setSphere(std::nanf(""));
    r = w.lay(t, WL_LandHorizontal);
    EXPECT_TRUE(r.accepted.empty() && r.rejected.empty());
}

}  // namespace
