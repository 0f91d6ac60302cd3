// The strategic manager's production needs: another fabber while the
// fabber-to-factory ratio is below the personality's, another factory where
// the bases have room for it and the preferred kind first; and the build
// conditions that ask them.
#include <gtest/gtest.h>

#include <string>

#include "ai/BaseManager.h"
#include "ai/BuildCondition.h"
#include "specs/UnitSpecSet.h"
#include "StrategyTestSupport.h"

namespace {

using strattest::World;
using unittest::ground;

constexpr const char* kTankFactory = "/qv/units/needs_test_tank_factory.json";
constexpr const char* kTankFabber = "/qv/units/needs_test_tank_fabber.json";
constexpr const char* kBotFactory = "/qv/units/needs_test_bot_factory.json";
constexpr const char* kBody = R"("spawn_layers": "WL_LandHorizontal", "physics": {"type": "Structure", "radius": 1},
    "mesh_bounds": [2, 2, 2])";

World::Options needsWorld(const std::string& personality = "")
{
    World::Options o;
    o.personality = personality;
    o.files = {
        {kTankFactory, std::string(R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Factory", "UNITTYPE_Construction",
            "UNITTYPE_Tank", "UNITTYPE_Basic"], "max_health": 100, "build_metal_cost": 50, )") + kBody + "}"},
        {kBotFactory, std::string(R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Factory", "UNITTYPE_Construction",
            "UNITTYPE_Bot", "UNITTYPE_Basic"], "max_health": 100, "build_metal_cost": 50, )") + kBody + "}"},
        {kTankFabber, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Fabber", "UNITTYPE_Tank", "UNITTYPE_Basic"],
            "max_health": 100, "build_metal_cost": 50})"},
        {"/qv/units/unit_list.json", std::string(R"({"units": [")") + kTankFactory + R"(", ")" + kBotFactory +
                                         R"(", ")" + kTankFabber + R"("]})"},
        {"/qv/ai/unit_maps/needs.json", std::string(R"({"unit_map": {"BasicVehicleFactory": {"spec_id": ")") +
                                            kTankFactory + R"("}, "BasicBotFactory": {"spec_id": ")" + kBotFactory +
                                            R"("}}})"},
    };
    return o;
}

bool ask(World& w, const char* type, bool boolean = false)
{
    BuildConditionSpec s;
    s.test_type = type;
    s.boolean = boolean;
    BuildConditionList list;
    return list.acquire(&w.brain(), s)->performConditionCheck(nullptr, &w.manager(), w.manager().mainBase(), nullptr);
}

TEST(ProductionNeeds, AFabberWhileTheRatioToFactoriesIsLow)
{
    World w(needsWorld());
    StrategicManager& s = w.strategy();
    constexpr uint8_t kTank = 4, kBot = 5;
    // No factory of the kind: no fabber for it.
    EXPECT_FALSE(s.needFabber(kTank, true));
    w.spawn(w.own(), kTankFactory, ground(0, 0));
    w.fullUpdate();
    // The first fabber of a kind is wanted while a factory makes it; the
    // default ratio is 1.5 fabbers a factory.
    EXPECT_TRUE(s.needFabber(kTank, true));
    EXPECT_TRUE(ask(w, "NeedBasicVehicleFabber"));
    EXPECT_FALSE(s.needFabber(kTank, false));  // no advanced tank fabber exists
    EXPECT_FALSE(s.needFabber(kBot, true));    // nor a bot fabber
    w.spawn(w.own(), kTankFabber, ground(5, 0));
    EXPECT_TRUE(s.needFabber(kTank, true));  // 1 / 1 < 1.5
    w.spawn(w.own(), kTankFabber, ground(6, 0));
    EXPECT_FALSE(s.needFabber(kTank, true));  // 2 / 1
    // The answer stands whatever the condition's boolean says.
    EXPECT_FALSE(ask(w, "NeedBasicVehicleFabber", true));
}

TEST(ProductionNeeds, AFactoryWhereTheBasesHaveRoomThePreferredKindFirst)
{
    World w(needsWorld());
    StrategicManager& s = w.strategy();
    constexpr uint8_t kTank = 4, kBot = 5, kAir = 38;
    w.spawn(w.own(), unittest::kCommander, ground(0, 0));
    w.fullUpdate();
    BaseManager* main = w.manager().mainBase();
    ASSERT_NE(main, nullptr);
    // Vehicles are the default opening: until the army has a vehicle
    // factory, only the vehicle factory is wanted.
    // The flags come from the base's site search; here, a base with room for each kind.
    main->canPlaceVehicleFactory = main->canPlaceBotFactory = main->canPlaceAirFactory = true;
    main->canDeployLand = true;
    EXPECT_EQ(s.preferredBaseLayer(), kTank);
    EXPECT_TRUE(s.preferredFactorySpecs().any());
    EXPECT_TRUE(s.needFactory(kTank, true, false));
    EXPECT_FALSE(s.needFactory(kBot, true, false));
    EXPECT_FALSE(s.needFactory(kAir, true, false));  // no air factory exists
    EXPECT_TRUE(ask(w, "NeedBasicLandFactory"));
    EXPECT_TRUE(ask(w, "NeedBasicVehicleFactory"));

    // No room for vehicles, or no way out for land units: no vehicle factory.
    for (auto [room, deploy] : {std::pair{false, true}, std::pair{true, false}}) {
        main->canPlaceVehicleFactory = room;
        main->canDeployLand = deploy;
        EXPECT_FALSE(s.needFactory(kTank, true, false)) << room << deploy;
    }
    main->canPlaceVehicleFactory = true;
    main->canDeployLand = true;

    // With a vehicle factory standing the mix decides: vehicles 0.45 and bots
    // 0.25 of 0.9 (air has room too); one tank factory of one is all
    // factories, so neither share reaches the total.
    w.spawn(w.own(), kTankFactory, ground(10, 0));
    EXPECT_FALSE(s.needFactory(kTank, true, false));
    EXPECT_TRUE(s.needFactory(kBot, true, false));  // bots: no bot factory yet, share 0
}

}  // namespace
