// The interface's armies: control bits make the highest controlled army
// the player army (none: spectating) once a world exists and the army list
// covers the bits; the vision mask hides what it does not cover; bit
// vectors from the server are capped.
#include <gtest/gtest.h>

#include <vector>

#include "client/game/ClientInterface.h"
#include "vorl/tests/LogCapture.h"

namespace {

TEST(InterfaceArmies, ControlBitsMakeThePlayerArmy)
{
    const struct {
        std::vector<bool> control;
        int32_t player;
    } kCases[] = {
        {{}, -1}, {{false, false}, -1}, {{true, false}, 0}, {{true, false, true}, 2}, {{false, true, false}, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.control));
        client::ClientInterface interface;
        interface.setArmyIdList({10, 11, 12});
        // Starts on army 1 so that each case shows whether the update replaced it. For {true,
        // false, true} the highest set bit is 2, so the player goes from 1 to 2; for {false, true,
        // false} the result is 1 again and nothing changes hands.
        interface.setPlayerArmy(1);
        // A probe for the clearing that goes with a change of army: id 5 survives only in the case
        // that ends on army 1.
        interface.selection = {5};
        interface.armies.setControlFlags(c.control);
        interface.armies.update(interface, false);
        EXPECT_EQ(interface.getPlayerArmy(), 1) << "no world: nothing yet";
        interface.armies.update(interface, true);
        EXPECT_EQ(interface.getPlayerArmy(), c.player);
        EXPECT_EQ(interface.isObserver(), c.player == -1);
        EXPECT_EQ(interface.selection.empty(), c.player != 1) << "kept only while the army stays";
        EXPECT_FALSE(interface.armies.controlDirty());
    }
}

TEST(InterfaceArmies, WaitsForAnArmyListCoveringTheBits)
{
    client::ClientInterface interface;
    interface.setArmyIdList({10});
    // The highest set bit is index 1, but the list holds a single id, so that index names no army
    // yet. The update keeps the bits pending, and the later one applies them without another
    // setControlFlags call.
    interface.armies.setControlFlags({false, true});
    interface.armies.update(interface, true);
    EXPECT_EQ(interface.getPlayerArmy(), -1);
    EXPECT_TRUE(interface.armies.controlDirty());
    interface.setArmyIdList({10, 11});
    interface.armies.update(interface, true);
    EXPECT_EQ(interface.getPlayerArmy(), 1);
}

TEST(InterfaceArmies, VisionMaskAndCaps)
{
    vorl::test::LogCapture log;
    client::InterfaceArmies armies;
    armies.setVisionFlags({true, true, true});
    EXPECT_EQ(armies.visionArmies(), (std::set<int32_t>{0, 1, 2}));
    EXPECT_TRUE(log.contains("client::ClientInterface::setVisionFlags"));
    EXPECT_TRUE(log.contains(" 2 1"));
    armies.setVisionFlagsMask({true, false});
    // The mask is one entry shorter than the flags: army 1 is hidden by its false entry, army 2 by
    // having no entry at all.
    EXPECT_EQ(armies.visionArmies(), (std::set<int32_t>{0})) << "the short mask hides the rest";
    armies.setVisionFlags({true, true, true});
    EXPECT_EQ(armies.visionArmies(), (std::set<int32_t>{0, 1, 2})) << "new flags reset the mask";
    armies.setControlFlags(std::vector<bool>(100000, true));
    EXPECT_EQ(armies.controlFlags().size(), client::InterfaceArmies::kMaxArmies);
    EXPECT_TRUE(log.contains("client::ClientInterface::setControlFlags: 100000 bits, only the first 256 kept"));
}

}  // namespace
