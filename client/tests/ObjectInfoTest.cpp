// The kinds' infos sampled directly: states from their histories, change
// masks, event windows, validity intervals, and histories that cannot be
// sampled.
#include <gtest/gtest.h>

#include "ViewpointSupport.h"
#include "client/viewpoint/ObjectStates.h"
#include "history/FactoryObjectBindingHistory.h"
#include "history/PlayerHistory.h"

namespace {

using namespace viewpointtest;
using client::QVObjectInfoFactory;

template <class S> const S& stateOf(const client::ViewpointObjectInfo& info)
{
    return static_cast<const S&>(info.state());
}

TEST(ObjectInfo, EveryKindGetsItsInfoAndNothingElseDoes)
{
    QVObjectInfoFactory factory;
    auto unitHistory = fullUnit(5, 0);
    auto info = factory.createInfo(*unitHistory, at(1));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->emptyCurve(), nullptr);
    const auto& s = stateOf<client::UnitState>(*info);
    EXPECT_EQ(s.id, 5);
    EXPECT_EQ(s.spawn, 0.0f);
    EXPECT_EQ(s.retire, -1.0f);
    EXPECT_EQ(s.history, unitHistory.get());
    EXPECT_EQ(s.specid, "/qv/units/tank/tank.json");
    EXPECT_EQ(s.planet, 1);
    EXPECT_EQ(s.attach_parent, -1);
    EXPECT_EQ(s.health, 100.0f);
    // A factory binding has an info (no curves: nothing ever changes).
    FactoryObjectBindingHistory binding(nullptr, 9, 0, 3, 4, 1);
    auto bound = factory.createInfo(binding, at(1));
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(stateOf<client::FactoryObjectBindingState>(*bound).entity_b, 4);
    EXPECT_EQ(bound->update(at(2, 1)), 0u);
    EXPECT_EQ(bound->validInterval(500), (std::pair<int32_t, int32_t>{0, -1}));
}

TEST(ObjectInfo, AHistoryWithACurveWithoutKeysNamesItInsteadOfStopping)
{
    QVObjectInfoFactory factory;
    UnitHistory bare(nullptr, 3, 0, "/qv/units/tank/tank.json", 0);  // nothing recorded yet
    auto info = factory.createInfo(bare, at(1));
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->emptyCurve(), "planet");
    auto full = fullUnit(4, 0);
    auto good = factory.createInfo(*full, at(1));
    full->health.clear();  // a delta that took every key away
    good->update(at(2, 1));
    EXPECT_STREQ(good->emptyCurve(), "health");
}

TEST(ObjectInfo, AUnitsVelocityIsItsPositionsSlopeBetweenKeysAndZeroOutside)
{
    auto u = fullUnit(5, 0, {0, 0, 0});
    u->pos.appendSegment(u.get(), kNoted, 1000, {0, 0, 0}, 2000, {10, 0, 0});
    QVObjectInfoFactory factory;
    const struct {
        float time;
        float vx;
    } cases[] = {{0.5f, 0}, {1.5f, 0.01f}, {2.5f, 0}};
    for (const auto& c : cases) {
        auto info = factory.createInfo(*u, at(c.time));
        EXPECT_FLOAT_EQ(stateOf<client::UnitState>(*info).velocity.x, c.vx) << c.time;
    }
    auto info = factory.createInfo(*u, at(0.5f));
    EXPECT_EQ(info->update(at(1.5f, 1)) & (uint64_t(1) << 6), uint64_t(1) << 6) << "velocity is bit 6";
}

TEST(ObjectInfo, ChangeMasksNameExactlyTheFieldsThatChanged)
{
    QVObjectInfoFactory factory;
    auto order = fullOrder(5, 0);
    TargetMessage moved;
    moved.position = {1, 2, 3};
    order->target.appendStep(order.get(), kNoted, 1000, moved);
    auto info = factory.createInfo(*order, at(0.5f));
    EXPECT_EQ(info->update(at(1.5f, 1)), uint64_t(1) << 1) << "the order's target is bit 1 alone";
    EXPECT_EQ(info->update(at(1.6f, 0.1f)), 0u);

    auto planet = fullPlanet(6, 0);
    PlanetWeaponInfo firing;
    firing.state = PlanetWeaponState(1);
    planet->weaponInfo.appendStep(planet.get(), kNoted, 1000, firing);
    auto planetInfo = factory.createInfo(*planet, at(0.5f));
    EXPECT_EQ(planetInfo->update(at(1.5f, 1)), uint64_t(1) << 9) << "only the weapon's state changed";

    // A retire time that arrives while the army lives: the state's retire in
    // seconds, no bit.
    auto army = fullArmy(1, 0, 0, "red");
    auto armyInfo = factory.createInfo(*army, at(1));
    army->setRetireTime(5000);
    EXPECT_EQ(armyInfo->update(at(1.1f, 0.1f)), 0u);
    EXPECT_EQ(stateOf<client::ArmyState>(*armyInfo).retire, 5.0f);
}

TEST(ObjectInfo, EventWindowsReportEachEventOnceAndNothingWhenSeekingOrPlayingBack)
{
    QVObjectInfoFactory factory;
    auto p = fullProjectile(7, 0);
    p->events.appendEvent(p.get(), kNoted, 700, AmmoEvent::Fired);
    auto info = factory.createInfo(*p, at(1.0f));  // 300 units after the event
    const auto& s = stateOf<client::ProjectileState>(*info);
    ASSERT_EQ(s.events.newEvents().size(), 1u);
    EXPECT_EQ(s.events.newEvents()[0].value, AmmoEvent::Fired);
    const uint64_t eventsBit = uint64_t(1) << 7;
    EXPECT_EQ(info->update(at(1.1f, 0.1f)) & eventsBit, 0u);
    EXPECT_TRUE(s.events.newEvents().empty());
    p->events.appendEvent(p.get(), kNoted, 1150, AmmoEvent::Collided);
    EXPECT_EQ(info->update(at(1.2f, 0.1f)) & eventsBit, eventsBit);
    ASSERT_EQ(s.events.newEvents().size(), 1u);
    EXPECT_EQ(s.events.newEvents()[0].value, AmmoEvent::Collided);
    // A seek and a step backward report nothing.
    p->events.appendEvent(p.get(), kNoted, 1250, AmmoEvent::Died);
    EXPECT_EQ(info->update(at(1.3f, 0.1f, true)) & eventsBit, 0u);
    EXPECT_TRUE(s.events.newEvents().empty());
    EXPECT_EQ(info->update(at(1.25f, -0.05f)) & eventsBit, 0u);
    EXPECT_TRUE(s.events.newEvents().empty());

    // A chat line that arrives late, dated before lines already reported,
    // is reported once.
    PlayerHistory player(nullptr, 2, 0, "anna", 0);
    player.chat.appendEvent(&player, kNoted, 900, std::string("gl hf"));
    auto chat = factory.createInfo(player, at(1.0f));
    player.chat.appendEvent(&player, kNoted, 850, std::string("hi"));
    EXPECT_EQ(chat->update(at(1.05f, 0.05f)), 1u);
    const auto& ps = stateOf<client::PlayerState>(*chat);
    ASSERT_EQ(ps.chat.newEvents().size(), 1u);
    EXPECT_EQ(ps.chat.newEvents()[0].value, "hi");
    EXPECT_EQ(chat->update(at(1.1f, 0.05f)), 0u);
}

TEST(ObjectInfo, ValidIntervalsHoldWhileEveryCurveHoldsItsValue)
{
    QVObjectInfoFactory factory;
    // Standing between two keys of the same position (the straight run from
    // the spawn folds into one): holds until the next key of any curve.
    auto still = fullUnit(5, 0);
    still->pos.appendSegment(still.get(), kNoted, 1000, {0, 0, 100}, 3000, {0, 0, 100});
    still->health.appendSegment(still.get(), kNoted, 2000, {100.0f}, 2500, {50.0f});
    auto info = factory.createInfo(*still, at(1.2f));
    EXPECT_EQ(info->validInterval(1200), (std::pair<int32_t, int32_t>{0, 2000}));
    // Moving: the state changes now.
    auto moving = fullUnit(6, 0);
    moving->pos.appendSegment(moving.get(), kNoted, 1000, {0, 0, 100}, 3000, {30, 0, 100});
    auto movingInfo = factory.createInfo(*moving, at(1.2f));
    EXPECT_EQ(movingInfo->validInterval(1200), (std::pair<int32_t, int32_t>{1200, 1200}));
    // Before the spawn and after the retire.
    auto late = fullUnit(7, 4000);
    late->setRetireTime(6000);
    auto lateInfo = factory.createInfo(*late, at(5));
    EXPECT_EQ(lateInfo->validInterval(3000), (std::pair<int32_t, int32_t>{-1, 4000}));
    EXPECT_EQ(lateInfo->validInterval(7000), (std::pair<int32_t, int32_t>{6000, -1}));
    // New events keep it for one unit, so they leave the list at the next sample.
    auto p = fullProjectile(8, 0);
    p->events.appendEvent(p.get(), kNoted, 900, AmmoEvent::Fired);
    auto pInfo = factory.createInfo(*p, at(1.0f));
    EXPECT_EQ(pInfo->validInterval(1000).second, 1001);
}

}  // namespace
