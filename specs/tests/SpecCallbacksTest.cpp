/*
 * Checks how specs are made from a reference in an owner's JSON, which is either an inline value
 * or the path of a file written beforehand, and how they are freed. Path references are compared
 * by address, to show that one path leads to one cached record. Null and values of the wrong kind
 * must give a null pointer, and the free callbacks must accept null.
 */
#include <gtest/gtest.h>

#include "vorl/tests/SpecTestUtil.h"
#include "ky/Json.h"
#include "nav/AgentSpec.h"
#include "nav/CostStampSpec.h"
#include "nav/StructureSpec.h"
#include "physics/PhysicsSpec.h"
#include "specs/OrbitalThrusterSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/TeleportableSpec.h"
#include "vorl/resources/CurveSpec.h"

namespace {

struct SpecCallbacksTest : spec_test::SpecFixture {
    // The value of "key" in the owner file at `path`, read as a reference.
    ky::Json value(const char* json) { return ky::Json::parse(json); }
};

TEST_F(SpecCallbacksTest, SmallSpecsAcceptOnlyObjects)
{
    EXPECT_TRUE(specFromJson<TeleportableSpec>(*lib, {}, value("{}"), nullptr));
    EXPECT_FALSE(specFromJson<TeleportableSpec>(*lib, {}, value("true"), nullptr));
    EXPECT_TRUE(log.contains("TeleportableSpec::parse received non-object Json"));

    OrbitalThrusterSpec* thruster = specFromJson<OrbitalThrusterSpec>(*lib, {}, value(R"({"power": 12})"), nullptr);
    ASSERT_TRUE(thruster);
    EXPECT_EQ(thruster->power, 12.0f);
    // An object without power is still a spec, with power 0, while the array in the check after it
    // is refused.
    thruster = specFromJson<OrbitalThrusterSpec>(*lib, {}, value("{}"), nullptr);
    ASSERT_TRUE(thruster);
    EXPECT_EQ(thruster->power, 0.0f);
    EXPECT_FALSE(specFromJson<OrbitalThrusterSpec>(*lib, {}, value("[12]"), nullptr));
    EXPECT_TRUE(log.contains("OrbitalThrusterSpec::parse received non-object Json"));

    // A null reference is no spec at all, and logs nothing.
    log.lines.clear();
    EXPECT_FALSE(specFromJson<TeleportableSpec>(*lib, {}, ky::Json(), nullptr));
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(SpecCallbacksTest, StructureAndStampReferencesShareOneCacheEntryByPath)
{
    write("/qv/stamps/base.json", R"({"cost": 6, "type_data": [{"move_type": "air"}]})");
    nav::StructureSpec* byPath =
        getStructureSpec(*lib, "/qv/units/a.json", value(R"({"cost_stamp": "/qv/stamps/base.json"})"), nullptr);
    ASSERT_TRUE(byPath && byPath->cost_stamp);
    // The same address, not just equal contents: the stamp named inside a structure and the one
    // read directly must meet in one cache entry.
    EXPECT_EQ(byPath->cost_stamp, getBuildStampSpec(*lib, "/qv/units/a.json", value(R"("/qv/stamps/base.json")"), nullptr));
    // An inline stamp is built from the value itself, so no owner path or file is needed here.
    nav::StructureSpec* inlineStamp = getStructureSpec(
        *lib, {}, value(R"({"cost_stamp": {"cost": 4, "type_data": [{"move_type": "hover"}]}})"), nullptr);
    ASSERT_TRUE(inlineStamp && inlineStamp->cost_stamp);
    EXPECT_EQ(inlineStamp->cost_stamp->cost, 4);
    // Without a stamp the structure is still made, and its cost_stamp is null, so users of the
    // field must check it.
    nav::StructureSpec* empty = getStructureSpec(*lib, {}, value("{}"), nullptr);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->cost_stamp);
    EXPECT_FALSE(getStructureSpec(*lib, {}, value("3"), nullptr));
}

TEST_F(SpecCallbacksTest, OwnerPathReachesTheMoverParse)
{
    // The spec is inline, so the path in the log line below can come only from the owner argument.
    nav::AgentSpec* agent =
        getAgentSpec(*lib, "/qv/units/fast.json", value(R"({"move_speed": 100, "brake": 1, "type": "hover"})"), nullptr);
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->type, MoveType::Hover);
    EXPECT_TRUE(log.contains("nav spec[/qv/units/fast.json] moveSpeed[100]"));

    write("/qv/physics/heavy.json", R"({"radius": 7, "type": "PT_Structure"})");
    PhysicsSpec* physics = getPhysicsSpec(*lib, "/qv/units/a.json", value(R"("/qv/physics/heavy.json")"), nullptr);
    ASSERT_TRUE(physics);
    EXPECT_EQ(physics->radius, 7.0f);
    EXPECT_EQ(physics->type, PT_Structure);
    // Loading the file directly must return the very record that the reference made.
    EXPECT_EQ(physics, loadSpec<PhysicsSpec>(*lib, "/qv/physics/heavy.json", nullptr));
}

TEST_F(SpecCallbacksTest, FreeCallbacksTakeNull)
{
    // Nothing is returned to check; these calls pass by not crashing.
    specCallbacks<TeleportableSpec>().free(nullptr);
    specCallbacks<OrbitalThrusterSpec>().free(nullptr);
    specCallbacks<nav::AgentSpec>().free(nullptr);
    specCallbacks<nav::StructureSpec>().free(nullptr);
    specCallbacks<PhysicsSpec>().free(nullptr);
    specCallbacks<vorl::CurveSpec>().free(nullptr);
    nav::freeCostStampSpec(nullptr);

    // A curve goes through its member parse.
    vorl::CurveSpec* curve = specFromJson<vorl::CurveSpec>(*lib, {}, value("[[0, 1], [2, 3]]"), nullptr);
    ASSERT_TRUE(curve);
    // Two pairs in the JSON give two entries in values.
    EXPECT_EQ(curve->values.size(), 2u);
}

}  // namespace
