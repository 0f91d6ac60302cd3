// A unit's links to the orders of its queue (client::OrderLinks), which the
// orders draw their lines from: the walk files one member record per
// order (the order before it, the first order's subgroup, the selection)
// with the counts the lines read; a selection change moves the selected
// counts; an order not in the world yet stops the walk until it comes; a
// queue change, a unit that is no longer the player's or in sight, and the
// unit's end take it out of every order again.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "ClientLogCapture.h"
#include "ViewpointSupport.h"
#include "client/entities/ClientArmy.h"
#include "client/entities/ClientOrder.h"
#include "client/game/ClientWorld.h"
#include "client/units/ClientUnit.h"

namespace orderlinkstest {

using client::ClientOrder;
using client::OrderLinks;
using viewpointtest::at;

class ClientOrderLinks : public ::testing::Test {
protected:
    ClientOrderLinks()
    {
        army.id = 100;
        army.index = 0;
        armyEntity = std::make_unique<client::ClientArmy>(world, army);
        world.viewer.visionArmyIds = {100};
        unitState.id = 7;
        unitState.army = 100;
        unitState.health = 1;
        unitState.orient = {0, 0, 0, 1};
        unit = std::make_unique<client::ClientUnit>(world, unitState, at(0), nullptr);
    }
    ClientOrder& make(int32_t id)
    {
        auto s = std::make_unique<client::OrderState>();
        s->id = id;
        s->kind = OrderKind::Move;
        s->units = {7};
        states.push_back(std::move(s));
        orders.push_back(std::make_unique<ClientOrder>(world, *states.back()));
        return *orders.back();
    }
    // Whether the order holds no trace of the unit.
    static bool clear(const ClientOrder& o)
    {
        for (const auto& [key, list] : o.subgroups)
            if (!list.empty())
                return false;
        return o.members.empty() && o.previousOrders.empty() && o.markedCount == 0;
    }

    ClientLogCapture log;
    client::ClientWorld world{nullptr, nullptr};
    client::ArmyState army;
    std::unique_ptr<client::ClientArmy> armyEntity;
    client::ClientUnitSpec spec;
    client::UnitState unitState;
    std::unique_ptr<client::ClientUnit> unit;
    std::vector<std::unique_ptr<client::OrderState>> states;
    std::vector<std::unique_ptr<ClientOrder>> orders;
};

TEST_F(ClientOrderLinks, TheWalkFilesEachOrderOfTheQueueAndFollowsTheSelection)
{
    ClientOrder& first = make(201);
    ClientOrder& second = make(202);
    OrderLinks links;
    links.refresh(world, *unit, {201, 202}, 3, true, true);
    ASSERT_EQ(first.members.count(unit.get()), 1u);
    const ClientOrder::Member& a = first.members.at(unit.get());
    EXPECT_EQ(a.previousOrder, -1);
    EXPECT_EQ(a.subgroup, 3);
    EXPECT_EQ(a.marked, 1);
    EXPECT_EQ(first.subgroups.at(3), std::vector<client::ClientUnit*>{unit.get()});
    EXPECT_TRUE(first.previousOrders.empty());
    const ClientOrder::Member& b = second.members.at(unit.get());
    EXPECT_EQ(b.previousOrder, 201);
    EXPECT_EQ(b.subgroup, -1) << "only the first order has the subgroup";
    EXPECT_EQ(second.previousOrders.at(201), 1);
    EXPECT_TRUE(second.subgroups.empty());
    EXPECT_EQ(first.markedCount, 1);
    EXPECT_EQ(second.markedCount, 1);

    // Deselected, then selected again: only the selected counts move.
    links.refresh(world, *unit, {201, 202}, 3, true, false);
    EXPECT_EQ(first.markedCount, 0);
    EXPECT_EQ(second.markedCount, 0);
    EXPECT_EQ(second.members.at(unit.get()).marked, 0);
    EXPECT_EQ(second.previousOrders.at(201), 1);
    links.refresh(world, *unit, {201, 202}, 3, true, true);
    EXPECT_EQ(second.markedCount, 1);
    EXPECT_EQ(first.subgroups.at(3).size(), 1u) << "walked again, filed once";

    // The queue changed: out of every order, then walked again.
    links.invalidate(world, *unit);
    EXPECT_TRUE(clear(first));
    EXPECT_TRUE(clear(second));
    links.refresh(world, *unit, {202}, 3, true, true);
    EXPECT_TRUE(clear(first));
    EXPECT_EQ(second.members.at(unit.get()).previousOrder, -1);
    EXPECT_EQ(second.subgroups.at(3).size(), 1u);

    // No longer the player's (or not in sight): released.
    links.refresh(world, *unit, {202}, 3, false, true);
    EXPECT_TRUE(clear(second));
}

TEST_F(ClientOrderLinks, AnOrderNotInTheWorldYetStopsTheWalkUntilItComes)
{
    ClientOrder& first = make(201);
    OrderLinks links;
    links.refresh(world, *unit, {201, 205, 206}, 0, true, false);
    EXPECT_EQ(first.members.size(), 1u);
    ClientOrder& later = make(206);
    ClientOrder& missing = make(205);
    links.refresh(world, *unit, {201, 205, 206}, 0, true, false);
    EXPECT_EQ(missing.members.at(unit.get()).previousOrder, 201);
    EXPECT_EQ(later.previousOrders.at(205), 1);
    EXPECT_EQ(first.members.size(), 1u);
}

TEST_F(ClientOrderLinks, AUnitThatEndsLeavesItsOrders)
{
    ClientOrder& first = make(201);
    ClientOrder& second = make(202);
    unitState.order_queue = {201, 202};
    unitState.observability_flags.setWord(0, 4);
    unit->onSpecLoaded(&spec);
    unit->updateObservability();
    ASSERT_EQ(unit->visibility(), 4);
    // The unit's own frame step walks its queue while it is the player's
    // and in plain sight.
    unit->frameUpdate(0, 0, true, true);
    EXPECT_EQ(second.markedCount, 1);
    EXPECT_EQ(second.previousOrders.at(201), 1);
    unit.reset();
    EXPECT_TRUE(clear(first));
    EXPECT_TRUE(clear(second));
}

}  // namespace orderlinkstest
