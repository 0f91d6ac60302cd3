// The viewer's vision over a client world on a real stream: the vision
// bits and mask make the vision set, the armies' diplomacy its allies;
// the view's step hands the set and the player army to its world, whose
// units show what the set sees; an army's diplomacy change comes back to
// the interface through the focused holodeck's frame.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "StreamFixture.h"
#include "ViewpointSupport.h"
#include "client/tests/HolodeckTestSupport.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "client/view/HolodeckCamera.h"
#include "vorl/profiler/Profiler.h"

namespace {


using Ids = std::set<int32_t>;

constexpr DiplomaticState H = DiplomaticState::Hostile, A = DiplomaticState::Allied, E = DiplomaticState::AlliedEco,
                          S = DiplomaticState::Self;

// Armies 100, 101 and 102 at indexes 0, 1 and 2.
class ViewVision : public ::testing::Test {
protected:
    ViewVision()
    {
        view.attachClientWorld(*f.viewer);
        for (int32_t index : {0, 1, 2}) {
            client::ArmyState& a = armyStates.emplace_back();
            a.id = 100 + index;
            a.index = index;
        }
        for (client::ArmyState& a : armyStates)
            armies.push_back(std::make_unique<client::ClientArmy>(world(), a));
    }
    ~ViewVision() override
    {
        units.clear();
        armies.clear();
    }
    client::ClientWorld& world() { return view.getClient()->getWorld(); }
    client::InterfaceArmies& vision() { return interface.armies; }
    // Army index `index`'s states toward the three indexes.
    void diplomacy(int32_t index, std::vector<DiplomaticState> states)
    {
        armyStates[size_t(index)].allies = std::move(states);
    }
    // A unit of army 100 whose observability codes are, per army index, the
    // nibbles of `codes` (index 0 lowest).
    client::ClientUnit& unit(int32_t id, uint32_t codes)
    {
        client::UnitState& s = unitStates.emplace_back();
        s.id = id;
        s.army = 100;
        s.health = 10;
        s.observability_flags.setWord(0, codes);
        units.push_back(std::make_unique<client::ClientUnit>(world(), s, viewpointtest::at(0), nullptr));
        units.back()->onSpecLoaded(&spec);
        return *units.back();
    }

    streamtest::StreamFixture f;
    vorl::Profiler profiler;
    client::ClientInterface interface;
    client::ClientView view{0, &interface, nullptr, profiler, nullptr, nullptr};
    std::deque<client::ArmyState> armyStates;
    std::vector<std::unique_ptr<client::ClientArmy>> armies;
    client::ClientUnitSpec spec;
    std::deque<client::UnitState> unitStates;
    std::vector<std::unique_ptr<client::ClientUnit>> units;
};

TEST_F(ViewVision, BitsMaskAndDiplomacyMakeTheSets)
{
    struct Case {
        std::vector<bool> bits, mask;
        std::vector<DiplomaticState> diplomacy0;  // army index 0's states
        Ids vision, allies;
        bool full;
    };
    const Case cases[] = {
        {{true, true, true}, {true, true, true}, {S, H, H}, {100, 101, 102}, {}, true},
        {{true, false, false}, {true, true, true}, {S, H, H}, {100}, {}, false},
        {{true, false, false}, {true, true, true}, {S, A, E}, {100}, {101, 102}, true},
        {{true, false, false}, {true, true, true}, {S, A, H}, {100}, {101}, false},
        // A mask shorter than the bits hides the armies past its end.
        {{true, true, false}, {false}, {S, A, H}, {}, {}, false},
        {{false, false, false}, {true, true, true}, {S, A, A}, {}, {}, false},
    };
    interface.setArmyIdList({100, 101, 102});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bits));
        diplomacy(0, c.diplomacy0);
        vision().setVisionFlags(c.bits);
        if (c.mask.size() != c.bits.size())
            vision().setVisionFlagsMask(c.mask);
        EXPECT_TRUE(vision().visionDirty());
        const uint64_t generation = vision().visionGeneration();
        vision().updateVision(interface, world());
        EXPECT_FALSE(vision().visionDirty());
        EXPECT_EQ(vision().visionGeneration(), generation + 1);
        EXPECT_EQ(vision().visionArmyIds(), c.vision);
        EXPECT_EQ(vision().alliesOfVision(), c.allies);
        EXPECT_EQ(vision().hasFullVision(), c.full);
        for (int32_t id : {100, 101, 102})
            EXPECT_EQ(vision().isArmyInVision(id), c.vision.contains(id) || c.allies.contains(id)) << id;
    }
}

TEST_F(ViewVision, AListOfIndexesNamesTheWorldsArmies)
{
    // A page's list that names no army of the world: the index's army.
    interface.setArmyIdList({0, 1, 2});
    vision().setVisionFlags({false, true, false});
    vision().updateVision(interface, world());
    EXPECT_EQ(vision().visionArmyIds(), Ids{101});
}

TEST_F(ViewVision, ASetNamedBeforeTheWorldsArmiesArriveIsWorkedOutAgain)
{
    // The page's list by index comes before the stream's armies: the set
    // waits for them instead of keeping an id no army of the world has
    // (no unit would ever be seen, nor selectable).
    armies.clear();
    interface.setArmyIdList({0, 1, 2});
    vision().setVisionFlags({false, true, false});
    vision().updateVision(interface, world());
    EXPECT_TRUE(vision().visionDirty());
    const uint64_t waiting = vision().visionGeneration();
    vision().updateVision(interface, world());
    EXPECT_EQ(vision().visionGeneration(), waiting) << "nothing changed: the world is not told again";
    for (client::ArmyState& a : armyStates)
        armies.push_back(std::make_unique<client::ClientArmy>(world(), a));
    vision().updateVision(interface, world());
    EXPECT_FALSE(vision().visionDirty());
    EXPECT_EQ(vision().visionArmyIds(), Ids{101});
    EXPECT_EQ(vision().visionGeneration(), waiting + 1);
}

TEST_F(ViewVision, TheArmyListComesFromTheWorldOrIsWaitedFor)
{
    // No list from the game state: the world's armies by index.
    vision().setVisionFlags({false, true});
    vision().updateVision(interface, world());
    EXPECT_EQ(interface.getArmyIdList(), (std::vector<int32_t>{100, 101, 102}));
    EXPECT_EQ(vision().visionFlags().size(), 3u) << "the flags follow the list";
    EXPECT_EQ(vision().visionArmyIds(), (Ids{101}));
    // A list shorter than the bits: the sets keep what they had.
    interface.setArmyIdList({100});
    vision().setVisionFlags({true, true, true});
    vision().updateVision(interface, world());
    EXPECT_TRUE(vision().visionDirty());
    EXPECT_EQ(vision().visionArmyIds(), (Ids{101}));
    // A longer list later is noticed without new bits.
    interface.setArmyIdList({100, 101, 102});
    vision().updateVision(interface, world());
    EXPECT_FALSE(vision().visionDirty());
    EXPECT_EQ(vision().visionArmyIds(), (Ids{100, 101, 102}));
}

TEST_F(ViewVision, TheViewsStepShowsTheWorldWhatTheSetSees)
{
    // Army index 0 sees the unit live (4), index 1 not at all (0).
    client::ClientUnit& u = unit(7, 0x04);
    interface.setArmyIdList({100, 101, 102});
    interface.setPlayerArmy(1);
    view.update(0);
    EXPECT_EQ(world().viewer.viewerArmyId, 101);
    EXPECT_EQ(int(u.visibility()), 0);
    struct Step {
        std::vector<bool> bits;
        std::vector<int32_t> worldSet;
        int visibility;
    };
    const Step steps[] = {
        {{true, false, false}, {100}, 4},
        {{false, true, false}, {101}, 0},
        {{true, true, false}, {100, 101}, 4},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::PrintToString(s.bits));
        const int before = u.visibility();
        vision().setVisionFlags(s.bits);
        vision().updateVision(interface, world());
        EXPECT_EQ(int(u.visibility()), before) << "the world's thread takes it in the view's step";
        view.update(0);
        EXPECT_EQ(world().viewer.visionArmyIds, s.worldSet);
        EXPECT_EQ(int(u.visibility()), s.visibility);
    }
    interface.setPlayerArmy(-1);
    view.update(0);
    EXPECT_EQ(world().viewer.viewerArmyId, -1) << "spectating";
}

TEST_F(ViewVision, AnArmysDiplomacyChangeReachesTheInterface)
{
    client::Holodeck holodeck{0, view};
    holodeck.placement = {0, 0, 1, 1};
    interface.setArmyIdList({100, 101, 102});
    interface.setPlayerArmy(0);
    vision().setVisionFlags({true, false, false});
    holodecktest::frame(holodeck, true);
    view.update(0);
    EXPECT_EQ(vision().alliesOfVision(), Ids{});
    // The viewer's army allies with 102: its state change asks for the
    // flags again on the views' thread, the next frame recomputes.
    diplomacy(0, {S, H, A});
    armies[0]->stateChanged(client::ClientArmy::kDiplomacyBit, viewpointtest::at(1));
    EXPECT_EQ(vision().alliesOfVision(), Ids{}) << "the main thread takes it in its frame";
    holodecktest::frame(holodeck, true);
    EXPECT_EQ(vision().alliesOfVision(), Ids{102});
    EXPECT_EQ(vision().visionArmyIds(), Ids{100});
    std::vector<bool> none;
    EXPECT_FALSE(view.takeArmyVisionFlags(none)) << "taken once";
}

}  // namespace
