// Numbers a unit file and the files it names bring, past their ranges: each
// is clamped (a NaN keeps its field) with one ERROR line naming the file,
// the key and the value, and the rest of the file loads as it would.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "nav/AgentSpec.h"
#include "physics/PhysicsSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "specs/tests/UnitSpecTestUtil.h"

namespace {

TEST(ContentNumbers, OutOfRangeNumbersAreClampedAndNamedTheRestLoads)
{
    spectest::SpecFixture f;
    spectest::LogCapture log;
    f.write("qv/tools/hostile_gun.json", R"({"tool_type": "TOOL_Weapon", "rate_of_fire": 1e39,
        "max_range": -1e300, "yaw_rate": 90, "ammo_id": "/qv/ammo/none.json"})");
    f.write("qv/units/hostile.json", R"({"max_health": 1e39, "build_metal_cost": 120,
        "production": {"energy": 1e39, "metal": 3}, "physics": {"radius": -1e39},
        "navigation": {"type": "land-small", "move_speed": 1e39, "brake": 7},
        "wait_to_rolloff_time": 1e39, "mesh_bounds": [1e39, 2, 2],
        "tools": [{"spec_id": "/qv/tools/hostile_gun.json"}]})");
    UnitSpec* u = loadSpec<UnitSpec>(*f.lib, "/qv/units/hostile.json", nullptr);
    ASSERT_NE(u, nullptr);

    struct Case {
        const char* what;
        float value;
        float expected;
        const char* line;  // the ERROR line's text
    };
    ASSERT_NE(u->physics, nullptr);
    ASSERT_NE(u->navigation, nullptr);
    ASSERT_EQ(u->tools.size(), 1u);
    ASSERT_NE(u->tools[0].toolSpec, nullptr);
    const ToolSpec& gun = *u->tools[0].toolSpec;
    const Case cases[] = {
        {"cost", u->max_health, 1e9f, "/qv/units/hostile.json: \"max_health\" = 1e+39 is outside the cost range"},
        {"rate", u->production.energy, 1e9f, "/qv/units/hostile.json: \"energy\" = 1e+39 is outside the cost range"},
        {"radius", u->physics->radius, -1e9f, "/qv/units/hostile.json: \"radius\" = -1e+39 is outside the radius"},
        {"speed", u->navigation->move_speed, 1e6f, "/qv/units/hostile.json: \"move_speed\" = 1e+39 is outside"},
        {"time", u->wait_to_rolloff_time, 1e7f, "\"wait_to_rolloff_time\" = 1e+39 is outside the time range"},
        // A vector reader narrows to float first: the line shows the infinity.
        {"vector", u->mesh_bounds.x, 1e9f, "\"mesh_bounds\" = inf is outside the other range"},
        {"tool rate", gun.rate_of_fire, 1e9f, "/qv/tools/hostile_gun.json: \"rate_of_fire\" = 1e+39 is outside"},
        {"tool range", gun.max_range, -1e9f, "/qv/tools/hostile_gun.json: \"max_range\" = -1e+300"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value, c.expected) << c.what;
        EXPECT_EQ(log.count(c.line), 1) << c.what << ": " << c.line;
    }
    // Everything in range reads as written.
    EXPECT_EQ(u->build_metal_cost, 120.0f);
    EXPECT_EQ(u->production.metal, 3.0f);
    EXPECT_EQ(u->navigation->brake, 7.0f);
    EXPECT_EQ(u->mesh_bounds.y, 2.0f);
    EXPECT_FLOAT_EQ(gun.yaw_rate, 90 * 0.017453292f);
}

}  // namespace
