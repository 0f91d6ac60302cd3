// Client blips: who sees them (the observer's vision, not the observable
// army's), the frame list following a position that becomes finite, the
// ±5 leaf moving from the world's tree to a planet's, the icon staged in
// the observable army's colours on the right list, the missing army's
// warning, hostility and the interface record.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "ClientLogCapture.h"
#include "ViewpointSupport.h"
#include "client/entities/ClientBlip.h"
#include "client/entities/DirectIcons.h"
#include "client/entities/ParticleSystemDirect.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "client/ui/ClientIconAtlas.h"
#include "ky/Json.h"
#include "vorl/render/Texture.h"

namespace {

using client::ClientBlip;
using viewpointtest::at;

// Follows a blip from its state to the screen: who may see it, when it joins the frame list and
// the spatial tree, and which icon list it is staged on. The fixture makes two armies, 100 as the
// one observed and 101 as the observer. Tests alter the shared state or the viewer's vision and
// then notify the blip, as it does not notice such changes by itself. A frame is frameUpdate
// followed by postUpdate, after which the staged icons are counted.
class ClientBlips : public ::testing::Test {
protected:
    ClientBlips()
    {
        world.makeDirectSystems(nullptr);
        for (int i = 0; i < 2; ++i) {
            armies[i].id = 100 + i;
            armies[i].index = i;
            armies[i].primary_color = {255, 0, 0, 255};
            // The list is looked up by army index and is the same for both armies: index 0 (army
            // 100) is allied, index 1 (army 101) hostile.
            armies[i].allies = {DiplomaticState::Allied, DiplomaticState::Hostile};
            armyEntities.push_back(std::make_unique<client::ClientArmy>(world, armies[i]));
        }
        atlas.handleIconList({"blip"}, 32);
        world.viewer.iconAtlas = &atlas;
        state.id = 1;
        state.observable_army_id = 100;
        state.observer_army_id = 101;
        state.pos = {1, 2, 3};
    }
    // The world's strategic-icon group, with the world atlas's material.
    size_t stagedInSpace()
    {
        // The group is found by its material and technique together, so both must match those the
        // blip is staged with for the count to mean anything.
        return world.iconDirect
            ->getIconGroup(client::ClientPlanet::iconAtlasMaterial(&atlas, false), client::kStrategicIconTechnique)
            ->stagedCount();
    }

    ClientLogCapture log;
    client::ClientWorld world{nullptr, nullptr};
    client::ArmyState armies[2];
    std::vector<std::unique_ptr<client::ClientArmy>> armyEntities;
    client::ClientIconAtlas atlas;
    client::BlipState state;
};

TEST_F(ClientBlips, OnlyTheObserversVisionWithoutTheObservablesSeesIt)
{
    struct Case {
        std::vector<int32_t> vision;
        bool shown;
    };
    // Sharing the observed army's vision hides the blip even when the observer's is shared too, as
    // the second case shows.
    const Case cases[] = {{{101}, true}, {{100, 101}, false}, {{}, false}, {{100}, false}};
    for (const Case& c : cases) {
        world.viewer.visionArmyIds = c.vision;
        ClientBlip blip(world, state);
        EXPECT_EQ(blip.isShown(), c.shown) << c.vision.size();
        EXPECT_EQ(blip.updateIndex >= 0, c.shown);
        world.viewer.visionArmyIds = {101};
        // Needed because assigning the vision list tells the blip nothing. For the first case it
        // is a repeat and must leave the blip listed.
        blip.updateObservability();
        EXPECT_TRUE(blip.isShown()) << "recomputed on a vision change";
        EXPECT_GE(blip.updateIndex, 0);
    }
}

TEST_F(ClientBlips, APositionThatBecomesFiniteJoinsTheFrameListAndTheTree)
{
    world.viewer.visionArmyIds = {101};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Set before the blip is made, so that it starts outside the frame list.
    state.pos = {nan, 0, 0};
    ClientBlip blip(world, state);
    EXPECT_FALSE(blip.isShown());
    EXPECT_LT(blip.updateIndex, 0);
    state.pos = {10, 0, 0};
    blip.stateChanged(ClientBlip::kPlanetBit, at(1));
    EXPECT_LT(blip.updateIndex, 0) << "only the position bit joins";
    blip.stateChanged(ClientBlip::kPositionBit, at(1));
    EXPECT_GE(blip.updateIndex, 0);
    ASSERT_NE(blip.spatialLeaf(), nullptr);
    // Bit 31 is masked out, so nothing is claimed about it. Of the rest, 2 stays while 4 in space
    // becomes 8 on a planet.
    EXPECT_EQ(blip.spatialLeaf()->leaf.mask & ~(1u << 31), 2u | 4u) << "finite, in space";
    EXPECT_FLOAT_EQ(blip.spatialLeaf()->box.min.x, 5);
    EXPECT_FLOAT_EQ(blip.spatialLeaf()->box.max.x, 15);

    blip.frameUpdate(0, 0, false, false);
    blip.postUpdate();
    EXPECT_EQ(stagedInSpace(), 1u) << "in space: the world's list";

    client::PlanetState ps;
    ps.id = 50;
    // The blip's state names the planet by its id, 50, but the tree is known by this index, so the
    // two are given different values.
    ps.config_index = 3;
    client::ClientPlanet planet(world, ps, at(0));
    state.planet = 50;
    blip.stateChanged(ClientBlip::kPlanetBit, at(2));
    EXPECT_EQ(blip.treePlanetIndex(), 3) << "moved into the planet's tree";
    EXPECT_EQ(blip.spatialLeaf()->leaf.mask & ~(1u << 31), 2u | 8u);
    blip.frameUpdate(0, 0, false, false);
    blip.postUpdate();
    // The record from the first frame is still counted, so staging in space again would make this
    // 2.
    EXPECT_EQ(stagedInSpace(), 1u) << "nothing more in space";
    EXPECT_EQ(planet.iconGroups().strategic->stagedCount(), 0u) << "not with the units' icons";
    const auto& staged = planet.iconGroups().blip->stagedRecords();
    ASSERT_EQ(staged.size(), 1u) << "on the planet's blip list";
    EXPECT_FLOAT_EQ(staged[0].position[0], 10);
    EXPECT_FLOAT_EQ(staged[0].sizePx, 32);
    EXPECT_FLOAT_EQ(staged[0].primary[0], 1.0f) << "the observable army's colour";
    // The planet is declared after the blip and is destroyed first, so the blip is taken off it
    // while both exist.
    state.planet = -1;
    blip.stateChanged(ClientBlip::kPlanetBit, at(3));
}

TEST_F(ClientBlips, AMissingArmyWarnsAndStaysOut)
{
    world.viewer.visionArmyIds = {101};
    state.observable_army_id = 999;
    ClientBlip blip(world, state);
    EXPECT_EQ(log.count("ClientBlip received a blip but can't find army [999]"), 1u);
    EXPECT_LT(blip.updateIndex, 0);
    // With its own army missing the blip is hostile to nobody, not even to its observer.
    EXPECT_FALSE(blip.isHostileTo(101));
    ky::Json j = ky::Json::makeObject();
    blip.writeUiRecord(j);
    // The fallback of -1 keeps a missing field from passing as the expected 0.
    EXPECT_EQ(j.get("army").get("primary_color").get("r").toNumber(-1), 0) << "no colours of its own";
}

TEST_F(ClientBlips, HostilityAndTheInterfaceRecord)
{
    ClientBlip blip(world, state);
    EXPECT_FALSE(blip.isHostileTo(100)) << "its own army";
    EXPECT_TRUE(blip.isHostileTo(101));
    // The reverse of a blip without an army: here its own army is known and the other is not, and
    // that counts as hostile.
    EXPECT_TRUE(blip.isHostileTo(555)) << "no army";
    ky::Json j = ky::Json::makeObject();
    blip.writeUiRecord(j);
    std::vector<std::string> keys;
    for (auto it = j.object_begin(); it != j.object_end(); ++it)
        keys.push_back(it->first);
    // Comparing the whole key list also catches extra fields, and it relies on the object giving
    // its keys in sorted order.
    EXPECT_EQ(keys, (std::vector<std::string>{"army", "blip", "name"}));
    EXPECT_EQ(j.get("name").toString(), "Blip");
    EXPECT_TRUE(j.get("blip").toBool(false));
    EXPECT_EQ(j.get("army").get("primary_color").get("r").toNumber(), 1);
}

}  // namespace
