// Box snapping of the placement: the quarter turns that line a box up with
// its neighbour, the move beside it with the gap and the contact plane, and
// the search among several neighbours that keeps 2 units clear or gives up.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ClientLogCapture.h"
#include "client/game/ClientView.h"
#include "ky/Quat.h"
#include "specs/UnitSpec.h"
#include "vorl/geometry/OBB.h"

namespace {

using client::ClientView;

ky::OBB box(ky::Vec3<float> centre, ky::Vec3<float> half, float yawDegrees = 0)
{
    ky::OBB b;
    b.center = centre;
    b.halfExtents = half;
    const ky::Quat<float> q = ky::Quat<float>::fromAxisAngle({0, 0, 1}, yawDegrees * float(M_PI) / 180.0f);
    for (int i = 0; i < 3; ++i)
        b.axes[i] = ky::Quat<float>::rotate(q, b.axes[i]);
    return b;
}

void expectNear(const ky::Vec3<float>& a, const ky::Vec3<float>& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
}

TEST(ClientViewPlacement, ABoxTurnsInQuarterTurnsToLineUpWithItsNeighbour)
{
    const ky::OBB neighbour = box({0, 0, 0}, {5, 5, 5});
    const struct {
        float yaw;
        ky::Vec3<float> axis0;  // the box's first axis after the snap
    } turns[] = {
        {0, {1, 0, 0}},     // already along: no turn
        {180, {1, 0, 0}},   // against: half a turn
        {90, {-1, 0, 0}},   // second axis against: a quarter one way
        {-90, {-1, 0, 0}},  // second axis along: a quarter the other way
        {170, {1, 0, 0}},   // nearly against: half a turn, 10 degrees stay
    };
    for (const auto& turn : turns) {
        SCOPED_TRACE(turn.yaw);
        ky::OBB b = box({20, 3, 0.5f}, {2, 3, 1}, turn.yaw);
        ClientView::snapBoxBeside(neighbour, b, 2, nullptr, nullptr);
        if (turn.yaw == 170) {
            EXPECT_NEAR(ky::dot(b.axes[0], turn.axis0), std::cos(10 * M_PI / 180), 1e-4);
            continue;
        }
        expectNear(b.axes[0], turn.axis0);
        expectNear(b.axes[2], {0, 0, 1});
    }
}

TEST(ClientViewPlacement, ABoxGoesBesideItsNeighbourWithTheGapAndKeepsItsOtherOffsets)
{
    const ky::OBB neighbour = box({0, 0, 0}, {5, 5, 5});
    const struct {
        ky::Vec3<float> from, centre, planePoint, axis;
        float extent;
    } cases[] = {
        // Mostly along +x: 5 + 2 + 2 from the neighbour's centre.
        {{20, 3, 0.5f}, {9, 3, 0.5f}, {7, 3, 0.5f}, {1, 0, 0}, 2},
        // Mostly along -y: the box's half depth 3 on that side.
        {{-4, -30, 0}, {-4, -10, 0}, {-4, -7, 0}, {0, -1, 0}, 3},
        // Inside the neighbour: pushed out along x.
        {{1, 0.5f, 0}, {9, 0.5f, 0}, {7, 0.5f, 0}, {1, 0, 0}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from.x);
        ky::OBB b = box(c.from, {2, 3, 1});
        ClientView::ContactPlane plane;
        float extent = -1;
        ClientView::snapBoxBeside(neighbour, b, 2, &plane, &extent);
        expectNear(b.center, c.centre);
        expectNear(plane.point, c.planePoint);
        expectNear(plane.axis, c.axis);
        EXPECT_FLOAT_EQ(extent, c.extent);
        EXPECT_FALSE(b.overlaps(neighbour));
    }
}

TEST(ClientViewPlacement, AmongNeighboursTheBoxKeepsClearOrStaysWhereItWas)
{
    const ky::OBB near = box({0, 0, 0}, {5, 5, 5});
    const struct {
        float second;  // the far neighbour's centre on x (half size 5)
        bool found;
        float x;       // the box's centre on x afterwards
    } cases[] = {
        {20, true, 9},   // clear of both: beside the nearest, 2 away
        {17, true, 8},   // pushed back 2 clear of the far one
        {16, false, 8},  // no room: it would touch the nearest; as it came
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        ky::OBB b = box({8, 0, 0}, {2, 2, 2});
        const std::vector<ky::OBB> neighbours = {box({c.second, 0, 0}, {5, 5, 5}), near};
        EXPECT_EQ(ClientView::findBoxOrientation(neighbours, b), c.found);
        EXPECT_FLOAT_EQ(b.center.x, c.x);
        if (c.found) {
            for (const ky::OBB& n : neighbours) {
                EXPECT_FALSE(b.overlaps(n));
            }
        }
    }

    ClientLogCapture log;
    ky::OBB b = box({8, 0, 0}, {2, 2, 2});
    EXPECT_FALSE(ClientView::findBoxOrientation({}, b));
    EXPECT_TRUE(log.contains("ClientView::findBoxOrientation failed to find closest OBB"));
}

}  // namespace

namespace {

TEST(ClientViewPlacement, AnAreaDragIsLongEnoughFromTwiceHalfTheDepthAndTheSeparation)
{
    UnitSpec spec;
    spec.placement_size = {2, 2};
    spec.area_build_separation = 3;
    spec.alt_area_build_separation = 20;
    const struct {
        float length;
        bool alternative, enough;
    } cases[] = {
        {24.9f, false, false},  // max(2 × (1 + 3), 25) = 25
        {25, false, true},
        {41.9f, true, false},   // 2 × (1 + 20) = 42
        {42, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(ClientView::isAreaDragLongEnough(spec, {0, 0, 100}, {c.length, 0, 100}, c.alternative), c.enough);
    }
}

TEST(ClientViewPlacement, AnAreaBuildSendsTheFarthestFirst)
{
    // A sphere area: the chain from the builder west of it, reversed.
    std::vector<ky::Vec3<float>> sphere = {{10, 0, 0}, {0, 0, 0}, {30, 0, 0}, {20, 0, 0}};
    ClientView::orderAreaBuildPositions(sphere, {-50, 0, 0}, true);
    EXPECT_EQ(sphere, (std::vector<ky::Vec3<float>>{{30, 0, 0}, {20, 0, 0}, {10, 0, 0}, {0, 0, 0}}));
    // Ties go to the first; a line is only reversed.
    std::vector<ky::Vec3<float>> ties = {{0, 5, 0}, {0, -5, 0}};
    ClientView::orderAreaBuildPositions(ties, {0, 0, 0}, true);
    EXPECT_EQ(ties, (std::vector<ky::Vec3<float>>{{0, -5, 0}, {0, 5, 0}}));
    std::vector<ky::Vec3<float>> line = {{10, 0, 0}, {0, 0, 0}, {30, 0, 0}};
    ClientView::orderAreaBuildPositions(line, {-50, 0, 0}, false);
    EXPECT_EQ(line, (std::vector<ky::Vec3<float>>{{30, 0, 0}, {0, 0, 0}, {10, 0, 0}}));
}

}  // namespace
