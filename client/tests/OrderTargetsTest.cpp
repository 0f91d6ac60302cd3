// Order targets: their JSON for the pages, order kind names, and the
// multi-position targets of drawn lines over a table of shapes (straight,
// bent, doubling back, collapsed to a point), none of which gives NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "client/holodeck/OrderTargets.h"

namespace {

using Vec = ky::Vec3<float>;

// Checks the position and the orientation, where a NaN or an infinity fails alike. The payload's
// own points are not looked at.
bool finite(const TargetMessage& t)
{
    const float v[7] = {t.position.x,    t.position.y,    t.position.z,   t.orientation.x,
                        t.orientation.y, t.orientation.z, t.orientation.w};
    for (float f : v)
        if (!std::isfinite(f))
            return false;
    return true;
}

TEST(OrderTargets, TargetJsonByKind)
{
    struct Case {
        const char* name;
        // A lambda that captures nothing converts to this plain function pointer, so each row can
        // pick its own payload setter.
        void (*set)(TargetPayload&);
        const char* tail;  // after the three members every target has
    };
    // The invalid row's tail is the closing brace alone: such a payload adds no type member at
    // all.
    const Case cases[] = {
        {"spot", [](TargetPayload& d) { d.setSpot(); }, R"(,"type":"spot"})"},
        {"entity", [](TargetPayload& d) { d.setEntity(77); }, R"(,"type":"entity","entity":77})"},
        {"sphere", [](TargetPayload& d) { d.setSphere(2.5f); }, R"(,"type":"sphere","radius":2.5})"},
        {"rect", [](TargetPayload& d) { d.setRect({1, 2, 3}); }, R"(,"type":"rect","bounds":[1,2,3]})"},
        {"line", [](TargetPayload& d) { d.setLine({0.5f, 0, -4}); }, R"(,"type":"line","endpoint":[0.5,0,-4]})"},
        {"multipos", [](TargetPayload& d) { d.setPositions({{1, 0, 0}, {0, 2, 0}}); },
         R"(,"type":"multipos","positions":[[1,0,0],[0,2,0]]})"},
        {"invalid", [](TargetPayload& d) { d.setInvalid(); }, "}"},
    };
    for (const Case& c : cases) {
        TargetMessage t;  // planet id: all 32 bits set
        t.position = {10, 20, 30};
        c.set(t.data);
        // The whole text is compared, so member order and number format count too: 0.5f must print
        // as 0.5 and 10 without a fraction. The orientation is never set here, so [0,0,0,1] is
        // what a new message starts with.
        EXPECT_EQ(client::targetToJson(t).toString(),
                  std::string(R"({"planetId":4294967295,"position":[10,20,30],"orientation":[0,0,0,1])") + c.tail)
            << c.name;
    }
}

TEST(OrderTargets, OrderKindNames)
{
    // Made before the first lookup, so that the count at the end covers every call below.
    ClientLogCapture log;
    // The place in this table is the kind's number, so a name may not be moved or left out.
    const char* const names[] = {"Move",   "SpecialMove", "Patrol",  "Build",  "FactoryBuild", "Attack",
                                 "Invalid", "Reclaim",    "Repair",  "Assist", "Use",          "Load",
                                 "Unload", "FireSecondaryWeapon", "Ping", "MassTeleport", "Invalid"};
    for (int32_t k = 0; k <= 16; ++k)
        EXPECT_EQ(client::orderKindToString(k), names[k]) << k;
    EXPECT_EQ(client::orderKindToString(-1), "Invalid");
    // An exact count: a named kind that logged as well would fail here.
    EXPECT_EQ(log.count("orderKindToString : unhandled case."), 3u) << "6, 16 and -1, once each";
}

TEST(OrderTargets, MultiPositionTargetsOverShapes)
{
    struct Case {
        const char* name;
        std::vector<Vec> points;
        Vec position;
        float tolerance;
    };
    // In the bent row z falls below 100: moving 3 outwards at a slope of 3 in 100 lowers it by
    // about 0.09, hence 99.91. Its looser tolerance covers the rounded numbers.
    const Case cases[] = {
        {"two points: their middle", {{0, 0, 100}, {10, 0, 100}}, {5, 0, 100}, 1e-4f},
        {"straight: the middle of the outer two", {{0, 0, 100}, {5, 0, 100}, {10, 0, 100}}, {5, 0, 100}, 1e-3f},
        {"bent: moved out to the outermost point", {{0, 0, 100}, {5, 3, 100}, {10, 0, 100}}, {5, 2.99f, 99.91f}, 0.02f},
        {"doubling back: first to last", {{0, 0, 100}, {10, 0, 100}, {0, 0, 100}, {10, 0, 100}}, {5, 0, 100}, 1e-3f},
        {"one point three times", {{3, 4, 5}, {3, 4, 5}, {3, 4, 5}}, {3, 4, 5}, 1e-4f},
        {"two equal points", {{3, 4, 5}, {3, 4, 5}}, {3, 4, 5}, 1e-4f},
    };
    for (const Case& c : cases) {
        const TargetMessage t = client::makeMultiPosTarget(7, c.points);
        ASSERT_TRUE(finite(t)) << c.name;
        EXPECT_EQ(t.planetId, 7u) << c.name;
        EXPECT_NEAR(t.position.x, c.position.x, c.tolerance) << c.name;
        EXPECT_NEAR(t.position.y, c.position.y, c.tolerance) << c.name;
        EXPECT_NEAR(t.position.z, c.position.z, c.tolerance) << c.name;
        // Stops the test on another kind, since the positions read next belong to this one.
        ASSERT_EQ(t.data.kind(), TargetType::MultiPos) << c.name;
        // Repeated points are kept: the doubling back row must still hold four.
        EXPECT_EQ(t.data.positions().size(), c.points.size()) << c.name;
    }
    // Along +x on top of the planet: facing +x with up +z is no rotation.
    const TargetMessage level = client::makeMultiPosTarget(7, {{0, 0, 100}, {10, 0, 100}});
    // For a unit quaternion, w near 1 leaves almost nothing for x, y and z, so one member is
    // enough.
    EXPECT_NEAR(level.orientation.w, 1, 1e-5f);
    // Degenerate ones face nowhere in particular: the identity.
    const TargetMessage point = client::makeMultiPosTarget(7, {{3, 4, 5}, {3, 4, 5}, {3, 4, 5}});
    EXPECT_EQ(point.orientation.w, 1);
    // Doubling back still faces along the line (first to last).
    const TargetMessage back = client::makeMultiPosTarget(7, {{0, 0, 100}, {10, 0, 100}, {0, 0, 100}, {10, 0, 100}});
    // A quaternion and its negative are the same rotation, so w may come out near -1 as well.
    EXPECT_NEAR(std::fabs(back.orientation.w), 1, 0.01f);
}

TEST(OrderTargets, FacingTargetsAnchorWhereTheLineCrossesItsCentreInFrontOfTheReference)
{
    struct Case {
        const char* name;
        std::vector<Vec> points;
        Vec reference;
        Vec anchor;
        Vec position;
    };
    // The bent line's box runs from y 0 to 10, so its centre is (0, 5, 100). The line crosses x =
    // 0 at y = 10: in front for a reference at y = 50, which makes that the anchor, but on the far
    // side for one at y = -50, which leaves the centre. The position (0, 9.95, 99.5) is the anchor
    // drawn in to about 100 from the origin, as far out as the middle of the two ends. In the last
    // row the reference gives no direction at all, and the result must still be finite.
    const Case cases[] = {
        {"two points: the middle for both", {{-10, 0, 100}, {10, 0, 100}}, {0, 50, 100}, {0, 0, 100}, {0, 0, 100}},
        {"a bend towards the reference", {{-10, 0, 100}, {0, 10, 100}, {10, 0, 100}}, {0, 50, 100}, {0, 10, 100},
         {0, 9.95f, 99.5f}},
        {"the reference behind: the box centre", {{-10, 0, 100}, {0, 10, 100}, {10, 0, 100}}, {0, -50, 100},
         {0, 5, 100}, {0, 0, 100}},
        {"a reference on the centre", {{-10, 0, 100}, {10, 0, 100}}, {0, 0, 100}, {0, 0, 100}, {0, 0, 100}},
    };
    for (const Case& c : cases) {
        // Starts at a value that no row expects, so a call that left the anchor unwritten would
        // fail.
        Vec anchor{-1, -1, -1};
        const TargetMessage t = client::makeFacingMultiPosTarget(2, c.points, c.reference, anchor);
        ASSERT_TRUE(finite(t)) << c.name;
        EXPECT_NEAR(anchor.x, c.anchor.x, 0.05f) << c.name;
        EXPECT_NEAR(anchor.y, c.anchor.y, 0.05f) << c.name;
        EXPECT_NEAR(anchor.z, c.anchor.z, 0.05f) << c.name;
        EXPECT_NEAR(t.position.x, c.position.x, 0.1f) << c.name;
        EXPECT_NEAR(t.position.y, c.position.y, 0.1f) << c.name;
        EXPECT_NEAR(t.position.z, c.position.z, 0.1f) << c.name;
    }
}

}  // namespace
