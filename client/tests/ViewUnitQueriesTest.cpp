// The client view's unit queries over a world on a real stream: the type,
// army, planet and health filters, and "any army" only while spectating.
#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <memory>
#include <vector>

#include "StreamFixture.h"
#include "ViewpointSupport.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "specs/UnitType.h"
#include "vorl/profiler/Profiler.h"

namespace {

UnitTypeSet types(std::initializer_list<UnitType> list)
{
    UnitTypeSet set;
    for (UnitType t : list)
        set.insert(uint8_t(t));
    return set;
}

class ViewUnitQueries : public ::testing::Test {
protected:
    ViewUnitQueries()
    {
        view.attachClientWorld(*f.viewer);
        for (int32_t index : {0, 1}) {
            client::ArmyState& a = armyStates.emplace_back();
            a.id = 100 + index;
            a.index = index;
        }
        for (client::ArmyState& a : armyStates)
            armies.push_back(std::make_unique<client::ClientArmy>(world(), a));
        tank.unit_types = types({UnitType::Mobile, UnitType::Offense, UnitType::Land, UnitType::Tank});
        fabber.unit_types = types({UnitType::Mobile, UnitType::Fabber, UnitType::Land});
        fighter.unit_types = types({UnitType::Mobile, UnitType::Offense, UnitType::Air, UnitType::Custom4});
    }
    ~ViewUnitQueries() override
    {
        units.clear();
        armies.clear();
    }
    client::ClientWorld& world() { return view.getClient()->getWorld(); }
    // Army 100 is index 0, army 101 index 1; a null spec never loads.
    void unit(int32_t id, int32_t army, int32_t planet, const client::ClientUnitSpec* spec, float health = 10)
    {
        auto s = std::make_unique<client::UnitState>();
        s->id = id;
        s->army = army;
        s->planet = planet;
        s->health = health;
        unitStates.push_back(std::move(s));
        units.push_back(std::make_unique<client::ClientUnit>(world(), *unitStates.back(), viewpointtest::at(0), nullptr));
        if (spec)
            units.back()->onSpecLoaded(spec);
    }

    streamtest::StreamFixture f;
    vorl::Profiler profiler;
    client::ClientInterface interface;
    client::ClientView view{0, &interface, nullptr, profiler, nullptr, nullptr};
    std::deque<client::ArmyState> armyStates;
    std::vector<std::unique_ptr<client::ClientArmy>> armies;
    client::ClientUnitSpec tank, fabber, fighter;
    std::vector<std::unique_ptr<client::UnitState>> unitStates;
    std::vector<std::unique_ptr<client::ClientUnit>> units;
};

TEST_F(ViewUnitQueries, TypesArmyPlanetAndHealthFilter)
{
    unit(1, 100, 5, &tank);
    unit(2, 100, 5, &fabber);
    unit(3, 100, 6, &fighter);
    unit(4, 101, 5, &tank);
    unit(5, 100, 5, &tank, 0);  // dead
    unit(6, 100, 5, nullptr);   // no spec
    unit(7, 100, -1, &fighter);  // in space
    unit(8, 101, 6, &fabber);
    const UnitTypeSet none;
    const UnitTypeSet combat = types({UnitType::Mobile, UnitType::Offense});
    struct Case {
        bool spectating;
        int32_t army, planet;
        UnitTypeSet required, excluded;
        std::vector<int32_t> want;
    };
    const Case cases[] = {
        {false, 0, -1, none, none, {1, 2, 3, 7}},
        {false, 0, 5, none, none, {1, 2}},
        {false, 1, -1, none, none, {4, 8}},
        {false, 0, -1, combat, none, {1, 3, 7}},
        {false, 0, -1, combat, types({UnitType::Air}), {1}},
        {false, 0, -1, combat, types({UnitType::Air, UnitType::Naval}), {1}},
        {false, 0, 6, types({UnitType::Air, UnitType::Custom4}), none, {3}},
        {false, 0, -1, types({UnitType::Fabber, UnitType::Offense}), none, {}},
        // Army -1 is any army only for a spectator.
        {false, -1, -1, none, none, {}},
        {true, -1, -1, none, none, {1, 2, 3, 4, 7, 8}},
        {true, -1, 5, combat, none, {1, 4}},
        {true, 1, -1, none, none, {4, 8}},
        {false, 7, -1, none, none, {}},  // an index with no army
    };
    for (const Case& c : cases) {
        interface.setPlayerArmy(c.spectating ? -1 : 0);
        std::vector<int32_t> by{99}, with;
        view.findUnitsByTypeFlags(c.army, c.planet, c.required, c.excluded, by);
        std::vector<int32_t> appended{99};  // appended after what `out` held
        appended.insert(appended.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(by, appended) << "army " << c.army << " planet " << c.planet;
        if (c.excluded.empty()) {
            view.findUnitsWithTypeFlags(c.army, c.planet, c.required, with);
            EXPECT_EQ(with, c.want) << "army " << c.army << " planet " << c.planet;
        }
    }
}

TEST_F(ViewUnitQueries, NothingWithoutAWorld)
{
    client::ClientView empty{1, &interface, nullptr, profiler, nullptr, nullptr};
    std::vector<int32_t> out;
    interface.setPlayerArmy(-1);
    empty.findUnitsByTypeFlags(-1, -1, UnitTypeSet(), UnitTypeSet(), out);
    EXPECT_TRUE(out.empty());
}

}  // namespace
