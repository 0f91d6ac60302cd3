// The "unit_specs" payload over a small unit list read through a real spec
// library: each unit's record, what factories build (never NoBuild types),
// weapon figures, and the ammunition they build beside the units; the
// bridge's delivery of its cached text to panels that are not ready yet.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ClientLogCapture.h"
#include "UnitTestSupport.h"
#include "client/game/ClientContext.h"
#include "client/ui/UIBridge.h"
#include "client/ui/UnitSpecFeed.h"
#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "specs/UnitTypeDB.h"

namespace {

class UnitSpecFeedTest : public unit_test::UnitSpecFixture {
protected:
    UnitSpecFeedTest()
    {
        write("/qv/units/unit_list.json", R"({"units": ["/qv/units/tank.json", "/qv/units/factory.json",
            "/qv/units/hover.json", "/qv/units/lab.json"]})");
        write("/qv/units/tank.json", R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Land"],
            "display_name": "Tank", "unit_name": "T1", "description": "Rolls.", "build_metal_cost": 50,
            "max_health": 200, "si_name": "tank_icon", "command_caps": ["ORDER_Move", "ORDER_Attack"],
            "tools": [{"spec_id": "/qv/tools/gun.json", "muzzle_bone": ["a", "b", "c"], "projectiles_per_fire": 3}],
            "navigation": {"type": "land-small", "move_speed": 12, "turn_in_place": true}})");
        write("/qv/tools/gun.json", R"({"tool_type": "TOOL_Weapon", "rate_of_fire": 2, "ammo_id": "/qv/ammo/shell.json"})");
        write("/qv/ammo/shell.json", R"({"damage": 100, "display_name": "Shell"})");
        write("/qv/units/factory.json", R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Factory"],
            "buildable_types": "Mobile", "production": {"metal": 2, "energy": 5},
            "buildable_projectiles": ["/qv/ammo/missile.json", "/qv/ammo/missing.json"]})");
        write("/qv/units/hover.json", R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_NoBuild"]})");
        write("/qv/units/lab.json", R"({"unit_types": ["UNITTYPE_Structure"], "buildable_types": "Titan",
            "buildable_projectiles": ["/qv/ammo/missile.json"]})");
        write("/qv/ammo/missile.json", R"({"display_name": "Missile", "damage": 500, "build_metal_cost": 300})");
        context.specLib = std::move(lib);
        context.plainUnitTypes = std::make_unique<UnitTypeDB>(*context.specLib, "/qv/units/unit_list.json", queue);
        context.taggedUnitTypes = std::make_unique<UnitTypeDB>(*context.specLib, "/qv/units/unit_list.json", queue);
    }
    ~UnitSpecFeedTest() override
    {
        context.taggedUnitTypes.reset();
        context.plainUnitTypes.reset();
        pool.run();
        context.specLib.reset();
    }

    ClientLogCapture log;
    ky::ThreadSafeTaskQueue queue;
    client::ClientContext context;
};

TEST_F(UnitSpecFeedTest, UnitsAndTheirProjectilesSideBySide)
{
    const ky::Json payload = client::unitSpecsPayload(context);
    const ky::Json tank = payload.get("/qv/units/tank.json");
    EXPECT_EQ(tank.get("name").toString(), "Tank");
    EXPECT_EQ(tank.get("unit_name").toString(), "T1");
    EXPECT_EQ(tank.get("cost").toNumber(0), 50);
    EXPECT_EQ(tank.get("max_health").toNumber(0), 200);
    EXPECT_EQ(tank.get("sicon_override").toString(), "tank_icon");
    EXPECT_FALSE(tank.get("structure").toBool(true));
    EXPECT_EQ(tank.get("commands").toString(), R"(["Move","Attack"])");
    EXPECT_NE(tank.get("types").toString().find("\"UNITTYPE_Mobile\""), std::string::npos) << tank.toString();
    // Weapon figures: 100 damage x 2 shots a second x 3 a shot.
    EXPECT_EQ(tank.get("projectiles_per_fire").toNumber(0), 3);
    EXPECT_EQ(tank.get("rate_of_fire").toNumber(0), 2);
    EXPECT_EQ(tank.get("damage").toNumber(0), 100);
    EXPECT_EQ(tank.get("dps").toNumber(0), 600);
    EXPECT_FALSE(tank.has("ammo_demand")) << "no ammunition demand: no ammo keys";
    EXPECT_FALSE(tank.has("build"));
    EXPECT_EQ(tank.get("navigation").get("moveSpeed").toNumber(0), 12);
    EXPECT_TRUE(tank.get("navigation").get("turnInPlace").toBool(false));
    EXPECT_EQ(tank.get("production").toString(), R"({"metal":0,"energy":0})");

    // The factory builds the mobile units that are not NoBuild; its missing
    // projectile stays listed without a record.
    const ky::Json factory = payload.get("/qv/units/factory.json");
    EXPECT_EQ(factory.get("build").toString(), R"(["/qv/units/tank.json"])") << factory.toString();
    EXPECT_EQ(factory.get("projectiles").toString(), R"(["/qv/ammo/missile.json","/qv/ammo/missing.json"])");
    EXPECT_EQ(factory.get("projectile_specs").size(), 1u);
    EXPECT_EQ(factory.get("production").toString(), R"({"metal":2,"energy":5})");
    EXPECT_TRUE(factory.get("structure").toBool(false));
    EXPECT_FALSE(factory.has("dps"));
    // An expression that selects nothing gives no "build".
    EXPECT_FALSE(payload.get("/qv/units/lab.json").has("build"));
    EXPECT_TRUE(payload.has("/qv/units/hover.json"));

    // The projectile beside the units, once for both that build it.
    const ky::Json missile = payload.get("/qv/ammo/missile.json");
    EXPECT_TRUE(missile.get("projectile").toBool(false)) << payload.toString();
    EXPECT_EQ(missile.get("name").toString(), "Missile");
    EXPECT_EQ(missile.get("damage").toNumber(0), 500);
    EXPECT_EQ(missile.get("cost").toNumber(0), 300);
    EXPECT_FALSE(payload.has("/qv/ammo/missing.json"));
}

// Without a game the cached text is "{}"; asked for every panel (-1)
// before any page is ready, each panel with a page queues it for when it
// is (a page-less one has nobody to give it to); one panel's id reaches
// that panel alone; an id that names no panel delivers nothing.
TEST(UnitSpecDelivery, EveryPageOrOneAndThoseNotReadyQueueIt)
{
    ky::ThreadSafeTaskQueue queue;
    client::UIBridge::Services services;
    services.uiQueue = &queue;
    services.clock = [] { return 100.0; };
    client::UIBridge bridge(services);
    bridge.resize(320, 240);
    bridge.rebuildUnitSpecs();
    ASSERT_EQ(bridge.createPanel(ky::Json::parse(R"({"src": "coui://ui/a.html"})"), 0), 0);
    ASSERT_EQ(bridge.createPanel(ky::Json::parse(R"({"src": "coui://ui/b.html"})"), 0), 1);
    ASSERT_EQ(bridge.createPanel(ky::Json::parse(R"({"name": "no page"})"), 0), 2);
    struct Step {
        int64_t panel;
        size_t queued[3];
    };
    const Step steps[] = {{-1, {1, 1, 0}}, {1, {1, 2, 0}}, {7, {1, 2, 0}}, {2, {1, 2, 0}}};
    for (const Step& s : steps) {
        bridge.sendUnitSpecs(s.panel);
        for (uint64_t p = 0; p < 3; ++p)
            EXPECT_EQ(bridge.getQueuedCount(p), s.queued[p]) << "sent to " << s.panel << ", panel " << p;
    }
}

}  // namespace
