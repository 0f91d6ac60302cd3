// The client view's unit queries over a world on a real stream: the type,
// army, planet and health filters, and "any army" only while spectating.
#include <gtest/gtest.h>

#include <algorithm>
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

// The queries walk the units' flat records, which must answer as the units
// themselves do, in the unit list's order, through removals from the middle
// and the end and through state changes (a death, a move to another
// planet; the army is fixed at a unit's making).
TEST_F(ViewUnitQueries, TheRecordsFollowTheUnitsThroughRemovalsAndChanges)
{
    const client::ClientUnitSpec* specs[] = {&tank, &fabber, &fighter};
    for (int32_t i = 0; i < 12; ++i)
        unit(20 + i, 100 + i % 2, 5 + i % 3, specs[i % 3]);
    // The answer from the units, their states and specs, walked in the
    // unit list's order.
    auto walk = [&](int32_t armyId, int32_t planet, const UnitTypeSet& required) {
        std::vector<int32_t> out;
        for (client::ClientEntity* e : world().unitList) {
            const client::ClientUnit* u = e->asUnit();
            const client::UnitState& s = u->unitState();
            const UnitTypeSet t = u->getSpec() ? u->getSpec()->unit_types : UnitTypeSet();
            if (u->getSpec() && s.health > 0 && s.army == armyId && (planet == -1 || s.planet == planet) &&
                (t.lo & required.lo) == required.lo && (t.hi & required.hi) == required.hi)
                out.push_back(u->id());
        }
        return out;
    };
    auto check = [&](const char* when) {
        interface.setPlayerArmy(0);
        for (int32_t planet : {-1, 5, 6})
            for (const UnitTypeSet& required : {UnitTypeSet(), types({UnitType::Mobile, UnitType::Offense})}) {
                std::vector<int32_t> found;
                view.findUnitsByTypeFlags(0, planet, required, UnitTypeSet(), found);
                EXPECT_EQ(found, walk(100, planet, required)) << when << ", planet " << planet;
                found.clear();
                view.findUnitsWithTypeFlags(1, planet, required, found);
                EXPECT_EQ(found, walk(101, planet, required)) << when << ", planet " << planet;
            }
        EXPECT_EQ(world().unitRecords.size(), world().unitList.size()) << when;
    };
    check("made");
    // Removed from the middle, the front and the end: the last unit moves
    // into each hole, in the records as in the unit list.
    for (size_t at : {size_t(3), size_t(0), units.size() - 1}) {
        units.erase(units.begin() + std::ptrdiff_t(at));
        check("removed");
    }
    // Their states change as a stream applies them.
    auto change = [&](client::ClientUnit& u, uint64_t bits, auto edit) {
        edit(const_cast<client::UnitState&>(u.unitState()));
        u.stateChanged(bits, viewpointtest::at(1));
    };
    change(*units[2], client::ClientUnit::kHealthBit, [](client::UnitState& s) { s.health = 0; });
    change(*units[4], client::ClientUnit::kPlanetBit, [](client::UnitState& s) { s.planet = 6; });
    check("changed");
    // A unit made before its spec answers nothing until the spec arrives.
    unit(40, 100, 5, nullptr);
    check("no spec yet");
    units.back()->onSpecLoaded(&tank);
    check("spec arrived");
    std::vector<int32_t> found;
    view.findUnitsByTypeFlags(0, 5, UnitTypeSet(), UnitTypeSet(), found);
    EXPECT_NE(std::find(found.begin(), found.end(), 40), found.end());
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
