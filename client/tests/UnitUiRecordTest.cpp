// The hover record of a unit over real specs (a gunship with a primary
// weapon and a builder with a build arm): the members each observability
// code lets through, health truncated, a reclaiming builder's negated
// metal, and the target whose record the details carry (the build target
// over the weapon target); payloads nested to the depth cap.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "UnitTestSupport.h"
#include "ViewpointSupport.h"
#include "client/game/ClientWorld.h"
#include "client/units/ClientUnit.h"
#include "client/units/UnitUiRecord.h"
#include "client/audio/NullAudioWrapper.h"
#include "client/entities/ClientAttachable.h"
#include "client/entities/ClientOrder.h"

namespace {

using client::ClientUnit;
using viewpointtest::at;

// Names come out in the order the object iterates them, so comparing the result with a list checks
// the order of the members as well as their presence.
std::vector<std::string> keys(const ky::Json& j)
{
    std::vector<std::string> out;
    for (auto it = j.object_begin(); it != j.object_end(); ++it)
        out.push_back(it->first);
    return out;
}

class UnitUiRecord : public unit_test::UnitSpecFixture {
protected:
    // The base fixture has already built the spec library by the time this body runs. The spec
    // files only need to be on disk before the first unit asks for them.
    UnitUiRecord()
    {
        write("/qv/ammo/shell.json", R"({"damage": 12, "splash_damage": 3})");
        write("/qv/tools/gun.json", R"({"tool_type": "TOOL_Weapon", "ammo_id": "/qv/ammo/shell.json",
            "rate_of_fire": 2, "reload_rate": 0.5, "ammo_capacity": 8})");
        write("/qv/tools/arm.json", R"({"tool_type": "TOOL_BuildArm",
            "construction_demand": {"energy": 20, "metal": 5}})");
        // projectiles_per_fire sits on the unit's tool entry, while damage and rate of fire come
        // from the ammo and tool specs it leads to; the expected dps draws on all three files.
        write("/qv/units/gunship/gunship.json", R"({"display_name": "Gunship", "unit_name": "gunship",
            "max_health": 120.5, "build_metal_cost": 300,
            "production": {"metal": 1, "energy": 2}, "consumption": {"metal": 3, "energy": 4},
            "tools": [{"spec_id": "/qv/tools/gun.json", "projectiles_per_fire": 1}]})");
        // The empty "attachable" object is what lets this unit take part in the nesting test. It
        // has no tools.
        write("/qv/units/carrier/carrier.json", R"({"display_name": "Carrier", "unit_name": "carrier",
            "max_health": 10, "attachable": {}})");
        write("/qv/units/builder/builder.json", R"({"display_name": "Builder", "unit_name": "builder",
            "max_health": 50, "build_metal_cost": 90,
            "tools": [{"spec_id": "/qv/tools/arm.json"}]})");
        // The world holds plain pointers to the queue and the library. Work posted to its main
        // queue waits until settle() drains it.
        world.mainQueue = &completions;
        world.specLib = lib.get();
        // The same id 100 is given to every unit made here and listed in the viewer's vision
        // armies, so the three have to change together.
        army.id = 100;
        army.index = 0;
        army.primary_color = {255, 0, 0, 255};
        army.secondary_color = {0, 0, 255, 255};
        armyEntity = std::make_unique<client::ClientArmy>(world, army);
        world.viewer.visionArmyIds = {100};
    }
    // Units and orders go first, while the world and the states they refer to still stand. The
    // queues are then drained before the members and the base's library are destroyed.
    ~UnitUiRecord() override
    {
        units.clear();
        orders.clear();
        settle();
    }
    // The state is owned by a unique_ptr, so its address holds when the vector grows and the
    // unit's reference stays good. The first settle() finishes the spec load, and only then is the
    // unit told that its observability changed.
    ClientUnit& make(int32_t id, const std::string& spec, uint32_t code)
    {
        auto s = std::make_unique<client::UnitState>();
        s->id = id;
        s->specid = spec;
        s->army = 100;
        s->health = 37.9f;
        s->observability_flags.setWord(0, code);
        states.push_back(std::move(s));
        units.push_back(std::make_unique<ClientUnit>(world, *states.back(), at(0), nullptr));
        settle();
        units.back()->stateChanged(ClientUnit::kObservabilityBit, at(0));
        return *units.back();
    }
    // The cast is well defined because make() creates every state as a non-const object. Writing
    // through it notifies nobody: a test that needs the unit to react calls stateChanged itself.
    client::UnitState& state(ClientUnit& u) { return const_cast<client::UnitState&>(u.unitState()); }
    // The two queues alternate because a job on one may post to the other. Eight rounds is a fixed
    // bound, so a longer chain of hand-overs would be left unfinished.
    void settle()
    {
        for (int i = 0; i < 8; ++i) {
            pool.run();
            completions.run();
        }
    }
    ky::Json record(const ClientUnit& u, bool details = true)
    {
        ky::Json j = ky::Json::makeObject();
        client::writeUnitUiRecord(world, u, j, details);
        return j;
    }

    ClientLogCapture log;
    ky::ThreadSafeTaskQueue completions;
    vorl::NullAudioWrapper audio;
    // Takes the address of audio, so audio has to be declared above it. The units and orders below
    // refer to the world and are destroyed before it.
    client::ClientWorld world{nullptr, &audio};
    client::ArmyState army;
    std::unique_ptr<client::ClientArmy> armyEntity;
    // Declared before units, and orderStates before orders, so that each state outlives the entity
    // built on it.
    std::vector<std::unique_ptr<client::UnitState>> states;
    std::vector<std::unique_ptr<ClientUnit>> units;
    std::vector<std::unique_ptr<client::OrderState>> orderStates;
    std::vector<std::unique_ptr<client::ClientOrder>> orders;
};

// Unseen: the army alone; remembered: identity, health and costs; in full
// vision the economy and the tools too.
TEST_F(UnitUiRecord, TheCodeDecidesWhatIsWritten)
{
    // Listed in the order the record writes them. Each level of vision adds members at the end, so
    // a prefix length is enough to describe a case.
    const std::vector<std::string> seen{"army",         "ghost",          "entity",         "spec_id",
                                        "name",         "unit_name",      "health",         "ammo_fraction",
                                        "metal_fraction", "metal_cost",   "production",     "consumption",
                                        "tool_details"};
    struct Case {
        uint32_t code;
        bool ghost;
        size_t members;  // the first so many of `seen`
    };
    // Code 5 contains the 4 that alone gives all thirteen members, yet yields only two, so the
    // codes are not simply additive. 3 | 8 gives the same ten as a plain 2.
    const Case cases[] = {{0, false, 2}, {5, false, 2}, {2, true, 10}, {3 | 8, true, 10}, {4, false, 13}};
    int32_t id = 1;
    for (const Case& c : cases) {
        ClientUnit& u = make(id++, "/qv/units/gunship/gunship.json", c.code);
        ASSERT_NE(u.getSpec(), nullptr);
        const ky::Json j = record(u);
        EXPECT_EQ(keys(j), std::vector<std::string>(seen.begin(), seen.begin() + long(c.members))) << c.code;
        // The fallback is the opposite of the expected value, so a missing member fails instead of
        // passing by default.
        EXPECT_EQ(j.get("ghost").toBool(!c.ghost), c.ghost) << c.code;
    }

    // The last case is the one in full vision; a case added after it would change the unit checked
    // from here on.
    const ky::Json j = record(*units.back());
    EXPECT_EQ(j.get("health").get("current").toNumber(), 37) << "37.9 truncated";
    EXPECT_DOUBLE_EQ(j.get("health").get("max").toNumber(), 120.5);
    EXPECT_EQ(j.get("name").toString(), "Gunship");
    EXPECT_EQ(j.get("metal_cost").toNumber(), 300);
    EXPECT_EQ(j.get("production").get("energy").toNumber(), 2);
    EXPECT_EQ(keys(j.get("army")), (std::vector<std::string>{"primary_color", "secondary_color"}));
    // The army's channel of 255 is written as 1, so colors in the record run from 0 to 1.
    EXPECT_EQ(j.get("army").get("primary_color").get("r").toNumber(), 1);
    const ky::Json tool = j.get("tool_details");
    EXPECT_EQ(keys(tool), (std::vector<std::string>{"ammo", "projectiles_per_fire", "rate_of_fire", "reload_rate",
                                                    "dps", "build_target", "weapon_target"}));
    EXPECT_EQ(tool.get("ammo").get("damage").toNumber(), 12);
    // The splash damage of 3 is not counted: 12 * 2 * 1 = 24.
    EXPECT_EQ(tool.get("dps").toNumber(), 24) << "2 shots a second of 12, one a shot";
    EXPECT_FALSE(tool.get("weapon_target").toBool(true));
    EXPECT_EQ(keys(record(*units.back(), false).get("tool_details")).size(), 6u) << "no weapon target without details";
}

// A builder whose first order is a reclaim writes its metal negated; a unit
// that both shoots and builds carries the build target's record.
TEST_F(UnitUiRecord, AReclaimingBuilderAndItsTargets)
{
    ClientUnit& builder = make(10, "/qv/units/builder/builder.json", 4);
    ClientUnit& other = make(11, "/qv/units/gunship/gunship.json", 4);
    // Code 2 makes this unit a remembered one, which is why its record is expected to be a ghost
    // further down.
    ClientUnit& shot = make(12, "/qv/units/gunship/gunship.json", 2);
    auto o = std::make_unique<client::OrderState>();
    o->id = 50;
    o->kind = OrderKind::Reclaim;
    orderStates.push_back(std::move(o));
    orders.push_back(std::make_unique<client::ClientOrder>(world, *orderStates.back()));
    // The queue holds order ids, so 50 has to match the order created above. These edits need no
    // stateChanged for the record to show them.
    state(builder).order_queue = {50};
    state(builder).build_target = 11;
    // The second slot is used, so a weapon target has to be found beyond the first one.
    state(builder).weapon_target[1] = 12;

    const ky::Json tool = record(builder).get("tool_details");
    // Only the metal changes sign. The arm's power stays at 5 and the energy at 20.
    EXPECT_EQ(tool.get("metal").toNumber(), -5);
    EXPECT_EQ(tool.get("build_arm_power").toNumber(), 5);
    EXPECT_EQ(tool.get("energy").toNumber(), 20);
    EXPECT_TRUE(tool.get("build_target").toBool(false));
    EXPECT_TRUE(tool.get("weapon_target").toBool(false));
    EXPECT_TRUE(tool.get("build_target_reclaiming").toBool(false));
    EXPECT_EQ(tool.get("target_details").get("entity").toNumber(), 11) << "the build target wins";
    EXPECT_TRUE(tool.get("target_details").get("tool_details").get("weapon_target").isNull())
        << "nested without details";

    // With no build target the details fall back to the weapon target, unit 12, and with no
    // reclaim order the metal is positive again.
    state(builder).build_target = -1;
    state(builder).order_queue = {};
    const ky::Json shooting = record(builder).get("tool_details");
    EXPECT_EQ(shooting.get("metal").toNumber(), 5);
    EXPECT_EQ(shooting.get("target_details").get("entity").toNumber(), 12);
    EXPECT_TRUE(shooting.get("target_details").get("ghost").toBool(false));
    (void)other;
    (void)shot;
}

// A unit carrying a unit carrying a unit ... ten deep: each payload is its
// own record with details, and the nesting stops at the depth cap (the
// record is written while the chain stands, whatever its length).
TEST_F(UnitUiRecord, NestedPayloadsStopAtTheDepthCap)
{
    constexpr int kChain = 10;
    // The chain has to be longer than the cap, or the first case would run out of units before the
    // cap could stop it.
    static_assert(kChain > client::kMaxUiRecordDepth);
    std::vector<ClientUnit*> chain;
    for (int i = 0; i < kChain; ++i) {
        ClientUnit& u = make(20 + i, "/qv/units/carrier/carrier.json", 4);
        if (i > 0) {
            state(u).attach_parent = 20 + i - 1;
            // Setting attach_parent alone does not link the units; this call makes the child act
            // on it. The parent already exists, since the chain is built from the outside in.
            u.stateChanged(ClientUnit::kParentBit, at(0));
        }
        chain.push_back(&u);
    }
    // Without this check a chain that never linked would show up only as wrong depths below.
    ASSERT_TRUE(chain[0]->attachable && chain[0]->attachable->firstChild());

    struct Case {
        int from;    // the record's unit in the chain
        int depth;   // the payload records nested in it
    };
    // The outer record counts toward the cap, hence the minus one. Starting at index 6, units 7, 8
    // and 9 remain, which gives 3; the last unit carries nothing.
    const Case cases[] = {{0, client::kMaxUiRecordDepth - 1}, {kChain - 4, 3}, {kChain - 1, 0}};
    for (const Case& c : cases) {
        ky::Json level = record(*chain[size_t(c.from)]);
        int depth = 0;
        for (; level.has("payload_details"); ++depth) {
            level = level.get("payload_details");
            // depth is raised after the body, so the first payload is read at depth 0: from index
            // 6 it is entity 20 + 6 + 0 + 1 = 27.
            EXPECT_EQ(level.get("entity").toNumber(), 20 + c.from + depth + 1);
            EXPECT_EQ(level.get("name").toString(), "Carrier");
        }
        EXPECT_EQ(depth, c.depth) << "from unit " << c.from;
    }
}

}  // namespace
