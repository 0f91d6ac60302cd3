// Client orders: the kind tables (category, line colour, command icon, JSON
// type), the JSON record, who sees an order, the display options, surface
// arcs (one segment per 1.125 degrees, none between equal directions, a
// turn through a perpendicular for antipodal ends), the MultiPos outline
// and its doubling-back rule, and the waypoint legs with their texture
// offsets.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "ViewpointSupport.h"
#include "client/entities/ClientOrder.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientWorld.h"
#include "client/ui/ClientIconAtlas.h"
#include "client/ui/DisplaySettings.h"
#include "client/units/ClientUnit.h"
#include "ky/Json.h"

namespace {

using client::ClientOrder;
using viewpointtest::at;

// Builds orders from hand-made states for one unit of one army and drives them through the steps
// of a frame. A drawn result takes frameUpdate, then the display options, then postUpdate, after
// which the outline, the queue lines or the planet's marker group can be read. An order's army
// comes from its units, so the unit made in the constructor is what ties the orders to the vision
// list. The tables and the arcs are static functions, tested without this fixture.
class ClientOrders : public ::testing::Test {
protected:
    ClientOrders()
    {
        army.id = 100;
        army.index = 0;
        armyEntity = std::make_unique<client::ClientArmy>(world, army);
        unitState.id = 7;
        unitState.army = 100;
        unitState.health = 1;
        unitState.orient = {0, 0, 0, 1};
        unitEntity = std::make_unique<client::ClientUnit>(world, unitState, at(0), nullptr);
    }
    ClientOrder& make(OrderKind kind, std::set<uint32_t> units = {7})
    {
        auto s = std::make_unique<client::OrderState>();
        // The id is taken before the state is pushed, so the first order gets 100, the next 101,
        // and none repeat.
        s->id = 100 + int32_t(states.size());
        s->kind = kind;
        s->units = std::move(units);
        states.push_back(std::move(s));
        orders.push_back(std::make_unique<ClientOrder>(world, *states.back()));
        return *orders.back();
    }
    client::OrderState& state(ClientOrder& o) { return const_cast<client::OrderState&>(o.orderState()); }
    void showAlways(ClientOrder& o)
    {
        // The frame step comes before the options, as in the other tests here, and the caller adds
        // postUpdate. Only the general order option is set, not the one for build previews, so
        // this helper serves kinds such as Move and Patrol.
        o.frameUpdate(1, 0, false, false);
        ClientOrder::DisplayOptions opts;
        opts.alwaysShowOrders = true;
        o.applyDisplayOptions(opts);
    }

    // Declared first and so destroyed last, after the orders and the world that may log.
    ClientLogCapture log;
    client::ClientWorld world{nullptr, nullptr};
    client::ArmyState army;
    std::unique_ptr<client::ClientArmy> armyEntity;
    client::UnitState unitState;
    std::unique_ptr<client::ClientUnit> unitEntity;
    // Stands before the orders, so the states they were built on outlive them.
    std::vector<std::unique_ptr<client::OrderState>> states;
    std::vector<std::unique_ptr<ClientOrder>> orders;
};

TEST(ClientOrderTables, CategoriesColoursIconsAndTypes)
{
    struct Case {
        OrderKind kind;
        uint8_t category;
        ky::Vec4<float> colour;
        std::string icon;
        // Null where the kind has no JSON type; the loop then expects a null pointer, not an empty
        // text.
        const char* type;
    };
    const Case cases[] = {
        {OrderKind::Move, 2, {0.35f, 1, 0.35f, 1}, "icons_command_move", "move"},
        {OrderKind::MassTeleport, 2, {0.35f, 1, 0.35f, 1}, "icons_command_move_special", nullptr},
        {OrderKind::Build, 1, {1, 1, 1, 1}, "", "build"},
        {OrderKind::FactoryBuild, 1, {1, 1, 1, 1}, "", "build"},
        {OrderKind::FireSecondaryWeapon, 3, {1, 0, 0, 1}, "icons_command_attack_special", "fire_secondary_weapon"},
        {OrderKind::Use, 4, {0, 0.8f, 1, 1}, "", "use"},
        {OrderKind::Ping, 0, {1, 1, 1, 1}, "", nullptr},
        {OrderKind::Load, 0, {1, 1, 1, 1}, "", "load"},
    };
    for (const Case& c : cases) {
        // The colour is looked up by category, not by kind: Move gives 2, and 2 gives the green
        // (0.35, 1, 0.35, 1). Categories 0 and 1 are both white.
        const uint8_t cat = ClientOrder::categoryOf(c.kind);
        EXPECT_EQ(cat, c.category) << int(c.kind);
        const ky::Vec4<float> col = ClientOrder::colorOf(cat);
        // Red and blue are enough to tell the colours in the table apart: (0.35, 0.35), (1, 1),
        // (1, 0) and (0, 1).
        EXPECT_FLOAT_EQ(col.x, c.colour.x) << int(c.kind);
        EXPECT_FLOAT_EQ(col.z, c.colour.z) << int(c.kind);
        EXPECT_EQ(ClientOrder::iconNameOf(c.kind), c.icon) << int(c.kind);
        if (c.type)
            EXPECT_STREQ(ClientOrder::typeNameOf(c.kind), c.type);
        else
            EXPECT_EQ(ClientOrder::typeNameOf(c.kind), nullptr) << int(c.kind);
    }
}

TEST_F(ClientOrders, JsonHasTypeTargetAndUnitsInOrder)
{
    // The units are given out of order, but a std::set holds them as 7, 8, 9, and the record must
    // follow that order.
    ClientOrder& move = make(OrderKind::Move, {9, 7, 8});
    ky::Json j = ky::Json::makeObject();
    move.writeToJson(j);
    EXPECT_EQ(j.get("type").toString(), "move");
    EXPECT_FALSE(j.has("target")) << "a spot without a planet";
    ASSERT_EQ(j.get("units").size(), 3u);
    EXPECT_EQ(j.get("units").at(0).toNumber(), 7);
    EXPECT_EQ(j.get("units").at(2).toNumber(), 9);

    ClientOrder& teleport = make(OrderKind::MassTeleport, {});
    // No planet with this id exists in the world; the record still carries the id as given.
    state(teleport).target.planetId = 3;
    state(teleport).target.data.setSphere(25);
    ky::Json t = ky::Json::makeObject();
    teleport.writeToJson(t);
    // MassTeleport has no type name, so the key is left out and the order logs the error, yet the
    // target is still written.
    EXPECT_FALSE(t.has("type"));
    EXPECT_EQ(log.count("Invalid order encountered during ClientOrder::writeToJson"), 1u);
    EXPECT_EQ(t.get("target").get("planet").toNumber(), 3);
    EXPECT_EQ(t.get("target").get("Radius").toNumber(), 25);
    EXPECT_FALSE(t.has("units"));
    // A fresh object shows that only the log message is held back the second time, not the record.
    ky::Json again = ky::Json::makeObject();
    teleport.writeToJson(again);
    EXPECT_EQ(again.get("target").get("planet").toNumber(), 3) << "written again";
    EXPECT_EQ(log.count("Invalid order encountered during ClientOrder::writeToJson"), 1u) << "logged once";
}

TEST_F(ClientOrders, SeenWhileItsArmyIsInVision)
{
    // Set before the orders are made: their first visibility is checked without a call to
    // updateObservability.
    world.viewer.visionArmyIds = {100};
    ClientOrder& mine = make(OrderKind::Move);
    EXPECT_EQ(mine.ownerArmyId(), 100u);
    EXPECT_TRUE(mine.isVisible());
    ClientOrder& none = make(OrderKind::Move, {});
    EXPECT_EQ(none.ownerArmyId(), client::ClientEntity::kNoArmy);
    EXPECT_FALSE(none.isVisible()) << "army -1 is not among the vision armies";
    world.viewer.visionArmyIds = {};
    // After the list changes, each order is told to work out its visibility again.
    mine.updateObservability();
    none.updateObservability();
    EXPECT_FALSE(mine.isVisible());
    EXPECT_TRUE(none.isVisible()) << "a viewer with no vision armies accepts army -1";
}

TEST_F(ClientOrders, DisplayOptionsDecideShownAndHighlighted)
{
    world.viewer.visionArmyIds = {100};
    ClientOrder& o = make(OrderKind::Build);
    struct Case {
        ClientOrder::DisplayOptions opts;
        int64_t marked;
        bool shown, highlighted;
    };
    ClientOrder::DisplayOptions always, ifSelected, modifier, never;
    // The order under test is a Build, so each option is set in both its order and its build
    // preview form.
    always.alwaysShowOrders = always.alwaysShowBuildPreviews = true;
    ifSelected = always;
    ifSelected.showOrdersIfSelected = ifSelected.showBuildPreviewsIfSelected = true;
    modifier.modifier = true;
    // Copied from the always-show options, so the last row proves that never wins over always,
    // even with a selected unit.
    never = always;
    never.neverShowOrders = never.neverShowBuildPreviews = true;
    // With the if-selected options the count decides: 0 hides the order although the always
    // options are on as well, and 1 shows it. The modifier alone shows an order that has no
    // selected unit.
    const Case cases[] = {{always, 0, true, true}, {ifSelected, 0, false, false}, {ifSelected, 1, true, true},
                          {modifier, 0, true, true}, {never, 1, false, false}};
    for (const Case& c : cases) {
        // Set by hand in place of the links that a selected unit would file.
        o.markedCount = c.marked;
        o.frameUpdate(1, 0, false, false);
        o.applyDisplayOptions(c.opts);
        EXPECT_EQ(o.isShown(), c.shown) << c.marked;
        EXPECT_EQ(o.isHighlighted(), c.highlighted) << c.marked;
    }
}

// The camera pass hands the order-display key to the options: where the
// settings do not always show orders, a selected unit's order shows while
// the key is held and goes when it is let go.
TEST_F(ClientOrders, TheOrderDisplayKeyShowsOrdersWhileHeld)
{
    world.viewer.visionArmyIds = {100};
    client::DisplaySettings display;
    display.showOrdersIfSelected = true;
    // The settings are a local of this test while the world outlives it, so the pointer is cleared
    // again at the end.
    world.viewer.display = &display;
    ClientOrder& o = make(OrderKind::Move);
    o.markedCount = 1;
    client::CameraPass pass;
    // The third pass repeats the first, to show that an order once shown does not stay shown.
    for (bool held : {false, true, false}) {
        client::ViewFlags flags;
        flags.selectionEmpty = false;
        flags.keyAction = held;
        o.frameUpdate(1, 0, false, false);
        o.updateCamera(pass, flags);
        EXPECT_EQ(o.isShown(), held) << (held ? "held" : "let go");
    }
    world.viewer.display = nullptr;
}

// A shown order marks its target with its command icon, a cell of the
// special atlas, in the planet's marker group: 10 across, lifted 4, at
// radius + 400 over a planet without its surface.
TEST_F(ClientOrders, TheCommandIconGoesToThePlanetsMarkerGroup)
{
    client::ClientIconAtlas special;
    // The index of an icon is its place in this list, so the move icon is 1 and "status_bar" takes
    // 0.
    special.handleIconList({"status_bar", "icons_command_move"}, 32);
    world.viewer.specialIconAtlas = &special;
    world.viewer.visionArmyIds = {100};
    client::PlanetState ps;
    ps.id = 50;
    client::ClientPlanet planet(world, ps, at(0));
    ClientOrder& o = make(OrderKind::Move);
    state(o).planet = 50;
    state(o).target.position = {0, 0, 10};
    // The planet id was written after the order was built, so the order has to be told that its
    // planet is there.
    o.onPlanetReady();
    EXPECT_EQ(o.iconIndex(), 1);
    showAlways(o);
    o.postUpdate();
    // postUpdate has staged the marker by now; the record is a flat row of floats, with the
    // position first, the size at 3, the texture corner at 8 and 9, and the lift at 10.
    const auto& staged = planet.iconGroups().direct->stagedRecords();
    ASSERT_EQ(staged.size(), 1u);
    const float* f = staged[0].f;
    // The target at (0, 0, 10) gives only a direction, +z, so the height shows up in the third
    // float and the 10 plays no part.
    EXPECT_FLOAT_EQ(f[2], planet.getOuterRadius()) << "no surface yet: above the target's direction";
    EXPECT_FLOAT_EQ(f[3], 10);
    EXPECT_FLOAT_EQ(f[10], 4.0f);
    const auto [u, v] = special.getIconUV(1);
    EXPECT_FLOAT_EQ(f[8], u);
    EXPECT_FLOAT_EQ(f[9], v);
    o.updateObservability();
    // The planet is a local and is destroyed before the fixture's order. An empty vision list no
    // longer matches army 100, so the second call hides the order.
    world.viewer.visionArmyIds = {};
    o.updateObservability();  // hidden before the planet goes
}

TEST(ClientOrderArcs, OneSegmentPerDegreeAndAQuarterNoneForOneDirection)
{
    // Without a planet there is no ground to follow, so the points keep the radius of the ends.
    // There is one point more than there are segments.
    const std::vector<ky::Vec3<float>> quarter = ClientOrder::surfaceArc(nullptr, {400, 0, 0}, {0, 400, 0});
    ASSERT_EQ(quarter.size(), 81u) << "ceil(pi / 2 x 50.92958) = 80 segments";
    for (const ky::Vec3<float>& p : quarter)
        EXPECT_NEAR(std::sqrt(dot(p, p)), 400, 0.01f);
    // The second end is twice the first: the lengths differ but the direction is the same, and
    // direction alone decides.
    EXPECT_TRUE(ClientOrder::surfaceArc(nullptr, {1, 2, 3}, {2, 4, 6}).empty());
    // Opposite ends span no plane, as their cross product is zero, and normalising that would give
    // NaN; hence the finite check on each point. Half a turn is 180 / 1.125 = 160 segments, so 161
    // points.
    const std::vector<ky::Vec3<float>> half = ClientOrder::surfaceArc(nullptr, {400, 0, 0}, {-400, 0, 0});
    ASSERT_EQ(half.size(), 161u);
    for (const ky::Vec3<float>& p : half)
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    // Point 80 of 0 to 160 is the middle, a quarter turn from both ends, so nothing of the x axis
    // is left in it.
    const ky::Vec3<float> mid = half[80];
    EXPECT_NEAR(std::fabs(mid.x), 0, 0.5f) << "the antipodal arc turns through a perpendicular";
}

TEST_F(ClientOrders, MultiPosOutlineNeedsThreePointsAndDropsADoubleBack)
{
    world.viewer.visionArmyIds = {100};
    ClientOrder& few = make(OrderKind::Move);
    state(few).target.data.setPositions({{0, 0, 400}, {10, 0, 400}});
    // Two frames, because the message must not come again when the outline is tried a second time.
    for (int i = 0; i < 2; ++i) {
        showAlways(few);
        few.postUpdate();
    }
    EXPECT_TRUE(few.outline().points.empty());
    EXPECT_EQ(log.count("Not enough target positions for MultiPos order, 2 < 3"), 1u) << "once per order";

    ClientOrder& back = make(OrderKind::Patrol);
    // The last two points run back along the first leg.
    state(back).target.data.setPositions({{0, 0, 400}, {100, 0, 400}, {100, 1, 400}, {50, 1, 400}});
    showAlways(back);
    back.postUpdate();
    // Four positions go in and two remain: the leg from x 100 to 50 runs against the first leg,
    // from 0 to 100.
    EXPECT_EQ(back.outline().points.size(), 2u);

    ClientOrder& square = make(OrderKind::Patrol);
    // Despite the name this is a triangle; no leg runs back along the first, so all three points
    // stay.
    state(square).target.data.setPositions({{0, 0, 400}, {100, 0, 400}, {50, 100, 400}});
    showAlways(square);
    square.postUpdate();
    ASSERT_EQ(square.outline().points.size(), 3u);
    EXPECT_FLOAT_EQ(square.outline().points[0].width, 5);
    EXPECT_FLOAT_EQ(square.outline().points[0].r, 0.35f);
    // Waypoints: its positions (the target only with area targets); each
    // leg a line, lifted 4 and 6 wide, its offset the running length / 30.
    ASSERT_EQ(square.queueLines().size(), 2u);
    const ClientOrder::LinePoint& p = square.queueLines()[0].points.front();
    EXPECT_FLOAT_EQ(p.width, 6);
    // Both legs have length, so the running length grows and the texture carries on along the
    // path.
    EXPECT_GT(square.queueLines()[1].textureOffset, square.queueLines()[0].textureOffset);
}

TEST_F(ClientOrders, AWaypointLegBetweenEqualDirectionsIsEmptyAndKeepsTheLength)
{
    world.viewer.visionArmyIds = {100};
    ClientOrder& o = make(OrderKind::Patrol);
    // The first two positions are equal, so the first leg has no arc. It still takes its place in
    // the list, which keeps leg numbers in step with the positions, and it adds nothing to the
    // length: 0 / 30 = 0.
    state(o).target.data.setPositions({{0, 0, 400}, {0, 0, 400}, {0, 100, 400}});
    showAlways(o);
    o.postUpdate();
    ASSERT_EQ(o.queueLines().size(), 2u);
    EXPECT_TRUE(o.queueLines()[0].points.empty()) << "still filled and added";
    EXPECT_FLOAT_EQ(o.queueLines()[0].textureOffset, 0);
    EXPECT_FALSE(o.queueLines()[1].points.empty());
}

}  // namespace
