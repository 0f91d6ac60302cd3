// The area filler over a real collision tree (an outward sphere of radius
// 100): the cells of each target shape, the pattern walk, ground and orbital
// placements standing on the surface, and the refused and capped drags.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "SphereCollision.h"
#include "client/entities/planet/StructureArea.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/CollisionMesh.h"

namespace {

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;
using Pattern = std::vector<std::vector<bool>>;

constexpr float kRadius = 100;

class StructureArea : public ::testing::Test {
protected:
    StructureArea()
    {
        ground.radius = kRadius;
        ground.highest = kRadius + 10;
        ground.lowest = kRadius - 10;
        ground.collision = geometry.get();
    }
    // A target on the ground above +x, turned a little about it.
    static TargetMessage at(TargetPayload payload)
    {
        TargetMessage t;
        t.planetId = 3;
        t.position = {kRadius, 0, 0};
        t.orientation = Q::fromTo({0, 0, 1}, {1, 0, 0});
        t.data = payload;
        return t;
    }
    std::vector<TargetMessage> fill(const TargetMessage& t, const Pattern& pattern, int32_t flags = 1,
                                    V3 half = {5, 5, 3}, float spacing = 0)
    {
        std::vector<TargetMessage> out;
        client::fillStructureArea(t, ground, half, flags, spacing, out, pattern);
        return out;
    }

    ky::Ref<CollisionGeometry> geometry = spheretest::sphereCollisionGeometry(kRadius, 48, 96);
    client::AreaGround ground;
    ClientLogCapture log;
};

TargetPayload spot()
{
    TargetPayload p;
    p.setSpot();
    return p;
}
TargetPayload circle(float r)
{
    TargetPayload p;
    p.setSphere(r);
    return p;
}
TargetPayload rect(float x, float y)
{
    TargetPayload p;
    p.setRect({x, y, 0});
    return p;
}
TargetPayload line(const V3& end)
{
    TargetPayload p;
    p.setLine(end);
    return p;
}

// Steps of 10 (half extents 5, no spacing) on radius 100: a circle of 20 is
// columns -2..2 of 5, 5, 5, 3 and 3 rows (|cos(i / 2) x 2| + 0.5); a rect
// of 25 x 5 three columns of one row; a line of 33.5 four columns.
TEST_F(StructureArea, EachShapeHasItsCells)
{
    const Pattern full{{true}};
    const V3 end = ky::normalize(V3{kRadius, 35, 0}) * kRadius;  // 33.5 away
    struct Case {
        const char* what;
        TargetPayload shape;
        size_t cells;
    };
    const Case cases[] = {
        {"a spot", spot(), 1},
        {"a circle narrower than a column", circle(4), 1},
        {"a circle of 20", circle(20), 21},
        {"a rect of 25 x 5", rect(25, 5), 3},
        {"a rect below one step", rect(9, 9), 1},
        {"a line of 33.5", line(end), 4},
    };
    for (const Case& c : cases) {
        const std::vector<TargetMessage> out = fill(at(c.shape), full);
        EXPECT_EQ(out.size(), c.cells) << c.what;
        for (const TargetMessage& t : out) {
            EXPECT_NEAR(ky::length(t.position), kRadius, 0.5f) << c.what << ": on the ground";
            const V3 z = Q::rotate(t.orientation, V3{0, 0, 1});
            EXPECT_GT(ky::dot(z, ky::normalize(t.position)), 0.99f) << c.what << ": standing on it";
            EXPECT_EQ(t.planetId, 3u);
            EXPECT_EQ(t.data.kind(), c.shape.kind()) << "a copy of the target";
        }
    }
    // Neighbours along a rect's row are one step apart.
    const std::vector<TargetMessage> row = fill(at(rect(25, 5)), full);
    ASSERT_EQ(row.size(), 3u);
    EXPECT_NEAR(ky::length(row[1].position - row[0].position), 10.0f, 0.3f);
    // Along the line, towards its end.
    const std::vector<TargetMessage> toEnd = fill(at(line(end)), full);
    ASSERT_EQ(toEnd.size(), 4u);
    EXPECT_LT(ky::length(toEnd.back().position - end), ky::length(toEnd.front().position - end));
}

// Columns take the pattern's rows in turn from the middle one, and a row's
// bits in turn; an orbital structure stands on the shell 400 up.
TEST_F(StructureArea, ThePatternWalksFromItsMiddleAndOrbitalsStandOnTheShell)
{
    struct Case {
        const char* what;
        TargetPayload shape;
        Pattern pattern;
        size_t placed;
    };
    const Case cases[] = {
        {"all zero", circle(20), {{false, false}, {false}}, 0},
        // Three columns of one row: rows 1, 0, 1 of the pattern.
        {"rows in turn from the middle", rect(25, 5), {{true}, {false}}, 1},
        {"a one-bit row repeats along a column", rect(5, 25), {{true}}, 3},
        // One column of three rows, bits 0, 1, 0 from bit 0.
        {"bits in turn", rect(5, 25), {{true, false}}, 2},
        // A circle's column -2 starts at row (-2 + 1) wrapped, row 1: columns
        // -2, 0 and 2 (3, 5 and 3 rows) place.
        {"a circle's wrapped start", circle(20), {{false}, {true}}, 3 + 5 + 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fill(at(c.shape), c.pattern).size(), c.placed) << c.what;

    const std::vector<TargetMessage> shell = fill(at(circle(20)), {{true}}, client::kAreaOrbital);
    ASSERT_EQ(shell.size(), 21u);
    for (const TargetMessage& t : shell)
        EXPECT_NEAR(ky::length(t.position), kRadius + 400, 0.01f);
}

// A step of nothing is refused with a line; a drag of millions of cells is
// cut at the cap with a line; cells whose ray misses are dropped.
TEST_F(StructureArea, RefusedCappedAndMissedDrags)
{
    EXPECT_TRUE(fill(at(circle(20)), {{true}}, 1, {0, 0, 0}, 0).empty());
    EXPECT_TRUE(log.contains("fillStructureArea: a footprint step of 0 x 0"));
    EXPECT_TRUE(fill(at(circle(20)), {}, 1).empty()) << "no pattern";

    const std::vector<TargetMessage> huge = fill(at(rect(1e7f, 1e7f)), {{true}}, client::kAreaOrbital, {0.5f, 0.5f, 1});
    EXPECT_EQ(huge.size(), size_t(client::kMaxAreaCells));
    EXPECT_TRUE(log.contains("fillStructureArea: the area holds more than 4096 cells"));

    // Layer 2 is not the sphere's: every ray misses.
    EXPECT_TRUE(fill(at(circle(20)), {{true}}, 2).empty());
    ground.collision = nullptr;
    EXPECT_TRUE(fill(at(spot()), {{true}}).empty());
}

}  // namespace
