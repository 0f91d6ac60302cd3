// The selection commands on screen through a holodeck's camera over a real
// built planet of a view's world on a real stream: which units each command
// takes (on screen, live, the player's unless spectating, by types and
// idleness), the engineer cue, type filters with their modes, the watch
// list's idle units by filter, and the refusals without a holodeck or with
// a bad mode.
#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "ViewWorldFixture.h"
#include "client/audio/NullAudioWrapper.h"
#include "client/ui/WatchList.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "client/view/SelectionCommands.h"

namespace {

using client::SelectionCommands;
using Ids = std::vector<int32_t>;

UnitTypeSet types(std::initializer_list<UnitType> list)
{
    UnitTypeSet set;
    for (UnitType t : list)
        set.insert(uint8_t(t));
    return set;
}

// The silent back end, with the cues it was asked to play.
class CueLog : public vorl::NullAudioWrapper {
public:
    void playCue(ky::StringRange cue) override { cues.push_back(cue.toString()); }
    std::vector<std::string> cues;
};

struct SelectionOnScreen : viewworldtest::ViewWorldFixture {
    SelectionOnScreen() : ViewWorldFixture(qvtest::sourceDir() + "/server/media/qv/specs/nav.json")
    {
        planet = finishedPlanet(500);  // an id apart from the units'
        frames(1);
        call("camera.focusPlanet", "[0]");
        frames(40);
        call("camera.setMode", R"(["planet"])");
        frames(100);
        for (int32_t index : {0, 1}) {
            client::ArmyState& a = armyStates.emplace_back();
            a.id = 100 + index;
            a.index = index;
        }
        for (client::ArmyState& a : armyStates)
            armies.push_back(std::make_unique<client::ClientArmy>(world(), a));
        tank.unit_types = types({UnitType::Mobile, UnitType::Offense, UnitType::Land});
        fighter.unit_types = types({UnitType::Mobile, UnitType::Offense, UnitType::Air});
        boat.unit_types = types({UnitType::Mobile, UnitType::Offense, UnitType::Naval});
        hover.unit_types = types({UnitType::Mobile, UnitType::Offense, UnitType::Land, UnitType::Air});
        fabber.unit_types = types({UnitType::Mobile, UnitType::Fabber, UnitType::Land});
        factory.unit_types = types({UnitType::Structure, UnitType::Factory});
        commander.unit_types = types({UnitType::Mobile, UnitType::Offense, UnitType::Commander, UnitType::Land});
        // Where the camera looks, on the planet's near side.
        const ky::Ray ray = cam().getCamera().screenPointToRay({160, 120});
        seen = ray.origin + ray.direction * (ky::length(ray.origin) - 100);
        interface.setPlayerArmy(0);
    }
    ~SelectionOnScreen() override
    {
        units.clear();
        armies.clear();
    }
    client::ClientUnit& unit(int32_t id, const client::ClientUnitSpec& spec, int32_t army = 100, bool onScreen = true)
    {
        client::UnitState& s = unitStates.emplace_back();
        s.id = id;
        s.army = army;
        s.health = 10;
        s.observability_flags.setWord(0, 0x44);  // both armies see it live
        // Off screen: as far to the camera's side as it is from the planet.
        s.pos = onScreen ? seen : seen + cam().getCamera().getCameraToWorld().transformDir({1, 0, 0}) * 3000.0f;
        units.push_back(std::make_unique<client::ClientUnit>(world(), s, viewpointtest::at(0), nullptr));
        units.back()->onSpecLoaded(&spec);
        return *units.back();
    }
    client::UnitState& state(client::ClientUnit& u) { return const_cast<client::UnitState&>(u.unitState()); }
    SelectionCommands::Scope scope() { return {interface, &view, &cam().getCamera(), &audio}; }
    void populate()
    {
        unit(1, tank);
        unit(2, fighter);
        unit(3, boat);
        unit(4, hover);
        unit(5, fabber);
        state(unit(6, fabber)).order_queue = {77};  // busy
        unit(7, factory);
        state(unit(8, factory)).build_queue.emplace_back();  // busy
        unit(9, commander);
        unit(10, tank, 101);        // the enemy's
        unit(11, tank, 100, false);  // off screen
        state(unit(12, tank)).health = 0;
        // What may be selected is what the viewer sees: both armies' vision,
        // through the focused holodeck's frame and the view's step.
        interface.setArmyIdList({100, 101});
        interface.armies.setVisionFlags({true, true});
        frames(1);
        view.update(0);
    }

    ClientLogCapture log;
    CueLog audio;
    std::unique_ptr<client::ClientPlanet> planet;
    ky::Vec3<float> seen;
    std::deque<client::ArmyState> armyStates;
    std::vector<std::unique_ptr<client::ClientArmy>> armies;
    client::ClientUnitSpec tank, fighter, boat, hover, fabber, factory, commander;
    std::deque<client::UnitState> unitStates;
    std::vector<std::unique_ptr<client::ClientUnit>> units;
};

TEST_F(SelectionOnScreen, EachCommandTakesItsUnitsOnScreen)
{
    populate();
    const std::string engineer = SelectionCommands::kEngineerCue;
    struct Case {
        SelectionCommands::OnScreen kind;
        bool spectating;
        Ids want;
        bool cue;
    };
    using K = SelectionCommands::OnScreen;
    const Case cases[] = {
        {K::Combat, false, {1, 2, 3, 4}, false},
        {K::LandCombat, false, {1, 4}, false},
        {K::AirCombat, false, {2, 4}, false},
        {K::NavalCombat, false, {3}, false},
        {K::Fabbers, false, {5, 6}, true},
        {K::IdleFabber, false, {5}, true},
        {K::Factories, false, {7, 8}, false},
        {K::IdleFactories, false, {7}, false},
        {K::Combat, true, {1, 2, 3, 4, 10}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        interface.setPlayerArmy(c.spectating ? -1 : 0);
        interface.selection = {99};
        audio.cues.clear();
        SelectionCommands::selectOnScreen(c.kind, scope());
        EXPECT_EQ(interface.selection, c.want);
        EXPECT_EQ(audio.cues, c.cue ? std::vector<std::string>{engineer} : std::vector<std::string>{});
    }
}

TEST_F(SelectionOnScreen, NoFabberNoCue)
{
    populate();
    state(*units[4]).health = 0;
    state(*units[5]).health = 0;
    SelectionCommands::selectOnScreen(SelectionCommands::OnScreen::Fabbers, scope());
    EXPECT_TRUE(interface.selection.empty());
    EXPECT_TRUE(audio.cues.empty());
}

TEST_F(SelectionOnScreen, TypeFiltersAndModes)
{
    populate();
    const UnitTypeSet none;
    const UnitTypeSet combat = types({UnitType::Mobile, UnitType::Offense});
    const UnitTypeSet landAir = types({UnitType::Land, UnitType::Air});
    struct Case {
        UnitTypeSet required, excluded;
        int32_t mode;
        Ids want;
    };
    const Case cases[] = {
        // A mixed selection keeps its mobile units (the world selection's
        // refresh): the factories go.
        {none, none, client::SelectDefault, {1, 2, 3, 4, 5, 6, 9}},
        // An empty R filters nothing, whatever E holds.
        {none, landAir, client::SelectDefault, {1, 2, 3, 4, 5, 6, 9}},
        {types({UnitType::Factory}), none, client::SelectDefault, {7, 8}},
        {combat, none, client::SelectDefault, {1, 2, 3, 4, 9}},
        // Dropped only with every excluded type: the hover unit, not the tank.
        {combat, landAir, client::SelectDefault, {1, 2, 3, 9}},
        // "add" keeps the previous selection in front; others replace it.
        {types({UnitType::Naval}), none, client::SelectAdd, {42, 5, 3}},
        {types({UnitType::Naval}), none, client::SelectToggle, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        interface.selection = {42, 5};
        SelectionCommands::selectUnitsOnScreenWithTypeFilter(c.required, c.excluded, c.mode, scope());
        EXPECT_EQ(interface.selection, c.want);
    }
    // Inverted: lacking a required type and holding every excluded one.
    interface.selection = {1, 2, 4, 5, 7};
    SelectionCommands::filterSelectionByType(combat, types({UnitType::Land}), true, scope());
    EXPECT_EQ(interface.selection, (Ids{5}));
    EXPECT_EQ(SelectionCommands::mergeSelection({3, 5}, {5, 7}), (Ids{3, 5, 7}));
    EXPECT_EQ(SelectionCommands::mergeSelection({3, 3}, {7, 3}), (Ids{3, 3, 7}));
}

// The idle fabbers and factories on screen are the watch list's, per
// filter (the planet id its idle counts are kept under): a busy unit the
// list still holds is taken, an idle one it does not hold is not, one off
// screen never; a filter without an entry takes nothing.
TEST_F(SelectionOnScreen, IdleUnitsOnScreenAreTheWatchListsByFilter)
{
    populate();
    client::WatchList watch;
    world().viewer.watchList = [&watch] { return &watch; };
    auto idle = [](std::map<int32_t, client::UnitCounts>& map, int32_t planet, std::initializer_list<int32_t> ids) {
        for (int32_t id : ids) {
            client::WatchUnit u;
            u.id = id;
            map[planet].add(u);
        }
    };
    idle(watch.idleFabbers, 500, {6, 11});
    idle(watch.idleFactories, 500, {8});
    idle(watch.idleFactories, 501, {7, 8});
    const UnitTypeSet none;
    struct Case {
        bool fabbers;
        int32_t filter;
        UnitTypeSet required, excluded;
        int32_t mode;
        Ids want;
    };
    const Case cases[] = {
        {true, 500, none, none, client::SelectDefault, {6}},
        {true, 501, none, none, client::SelectDefault, {}},
        {false, 500, none, none, client::SelectDefault, {8}},
        {false, 501, none, none, client::SelectDefault, {7, 8}},
        {false, 501, types({UnitType::Factory}), types({UnitType::Structure, UnitType::Factory}),
         client::SelectDefault, {}},
        {true, 500, types({UnitType::Fabber}), none, client::SelectAdd, {42, 5, 6}},
        {true, 500, types({UnitType::Air}), none, client::SelectDefault, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.filter) + (c.fabbers ? " fabbers" : " factories"));
        interface.selection = {42, 5};
        SelectionCommands::selectIdleOnScreenWithTypeFilter(c.fabbers, c.filter, c.required, c.excluded, c.mode,
                                                            scope());
        EXPECT_EQ(interface.selection, c.want);
    }
    // From a page, the filter number first; a bad mode changes nothing.
    frames(1);
    interface.selection = {1};
    call("select.idleFactoriesOnScreenWithTypeFilter", R"([501, [], [], "add"])");
    EXPECT_EQ(interface.selection, (Ids{1, 7, 8}));
    call("select.idleFabbersOnScreenWithTypeFilter", R"([500, [], [], "cancel"])");
    EXPECT_TRUE(log.contains(
        "client::ClientInterface::selectIdleFabbersOnScreenWithTypeFilter error: Invalid selection mode 'cancel'"));
    EXPECT_EQ(interface.selection, (Ids{1, 7, 8}));
    interface.commands.callBinding("select.idleFabbersOnScreenWithTypeFilter",
                                   ky::Json::parse(R"([500, [], [], "default"])"), interface, nullptr, &audio);
    EXPECT_TRUE(log.contains("client::ClientInterface::selectIdleFabbersOnScreenWithTypeFilter no holodeck"));
    world().viewer.watchList = nullptr;
}

TEST_F(SelectionOnScreen, PagesReachThemThroughTheFocusedHolodeck)
{
    populate();
    frames(1);
    call("select.allLandCombatUnitsOnScreen", "[]");
    EXPECT_EQ(interface.selection, (Ids{1, 4}));
    call("select.unitsOnScreenWithTypeFilter", R"(["[\"UNITTYPE_Factory\"]", [], "add"])");
    EXPECT_EQ(interface.selection, (Ids{1, 4, 7, 8}));
    // A bad mode is refused before anything changes.
    call("select.unitsOnScreenWithTypeFilter", R"([[], [], "cancel"])");
    EXPECT_TRUE(log.contains(
        "client::ClientInterface::selectUnitsOnScreenWithTypeFilter error: Invalid selection mode 'cancel'"));
    EXPECT_EQ(interface.selection, (Ids{1, 4, 7, 8}));
    // Without a holodeck the interface's bindings refuse them, logged.
    interface.commands.callBinding("select.allFabbersOnScreen", ky::Json::parse("[]"), interface, nullptr, &audio);
    EXPECT_TRUE(log.contains("client::ClientInterface::selectAllFabbersOnScreen no holodeck"));
    EXPECT_EQ(interface.selection, (Ids{1, 4, 7, 8}));
    EXPECT_TRUE(audio.cues.empty());
}

}  // namespace
