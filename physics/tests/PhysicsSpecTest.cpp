// World-layer, physics-type and shape text, and the physics spec's keys.

#include <gtest/gtest.h>

#include <cmath>

#include "ky/Json.h"
#include "physics/PhysicsSpec.h"
#include "physics/WorldLayer.h"

namespace {

// Pins how layer, type and shape text turns into enum values, and how a physics spec picks those
// values up from JSON. The text parsers return whether the text named something and write through
// their first argument, so the tests check both: a false return may still have changed the output.
// The spec tests then show the same rules at work behind JSON keys, starting from a default spec
// that absent keys leave as it was.
TEST(WorldLayer, TextAndNames)
{
    const struct {
        const char* text;
        bool found;
        int32_t value;
    } cases[] = {
        {"wl_anyground", true, 15}, {"WL_Land", true, 1},     {"AnyLand", true, 3},      {"LANDVERTICAL", true, 2},
        {"Lava", true, 512},        {"AirOrOrbital", true, 384}, {"AnyLayer", true, -1}, {"Landx", false, 0},
        {"Unpathable", false, 0},   {"Invalid", false, 0},    {"nullable", false, 77},   {"", false, 77},
    };
    for (const auto& c : cases) {
        // 1234 matches no expected value, so a parser that left its output unwritten would fail
        // the value check. Unknown text writes 0, while "nullable" and empty text write the
        // fallback 77.
        int32_t out = 1234;
        EXPECT_EQ(worldLayerFromString(out, c.text, 77), c.found) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
    EXPECT_STREQ(worldLayerName(3), "Unknown!") << "AnyLand parses but has no printed name";
    EXPECT_STREQ(worldLayerName(15), "AnyGround");
    EXPECT_STREQ(worldLayerName(0), "Invalid");
    // Names do not round-trip: this bit prints as Unpathable, yet the parser refuses that text in
    // the table above.
    EXPECT_STREQ(worldLayerName(1 << 30), "Unpathable");
    EXPECT_STREQ(worldLayerName(6), "Unknown!");

    // The result is the lowest layer bit both masks share: 384 and 256 share only 256. Lava is the
    // exception, giving 0 although both masks hold 512.
    EXPECT_EQ(firstCommonWorldLayer(WL_AnyGround, WL_AnySurface), 1);
    EXPECT_EQ(firstCommonWorldLayer(WL_Air, WL_Orbital), 0);
    EXPECT_EQ(firstCommonWorldLayer(WL_AirOrOrbital, WL_Orbital), 256);
    EXPECT_EQ(firstCommonWorldLayer(WL_Lava, WL_Lava), 0);
    EXPECT_EQ(firstCommonWorldLayer(WL_AnyLayer, WL_AnyLayer), 1);
}

TEST(WorldLayer, TypesAndShapes)
{
    int32_t type = PT_Structure;
    EXPECT_FALSE(physicsTypeFromString(type, "Hovercraft", PT_None));
    EXPECT_EQ(type, PT_Structure) << "a type text naming nothing leaves the value";
    EXPECT_TRUE(physicsTypeFromString(type, "pt_projectile", PT_None));
    EXPECT_EQ(type, PT_Projectile);
    // Null text also returns false but does write the fallback, so the return value alone cannot
    // tell whether the output changed.
    EXPECT_FALSE(physicsTypeFromString(type, "NULL", PT_Mobile));
    EXPECT_EQ(type, PT_Mobile);
    int32_t shape = PS_Sphere;
    EXPECT_TRUE(physicsShapeFromString(shape, "PS_Box"));
    EXPECT_EQ(shape, PS_Box);
    EXPECT_FALSE(physicsShapeFromString(shape, "Cone"));
    EXPECT_EQ(shape, PS_Box);
}

PhysicsSpec parsed(const char* json)
{
    // Parsing writes over a default-built spec, which is why "{}" yields the defaults.
    PhysicsSpec spec;
    PhysicsSpec::parse(spec, ky::Json::parse(json));
    return spec;
}

TEST(PhysicsSpec, KeysReplaceDefaults)
{
    PhysicsSpec d = parsed("{}");
    EXPECT_EQ(d.type, PT_Mobile);
    EXPECT_EQ(d.radius, 3.0f);
    EXPECT_EQ(d.collisionLayers, WL_AnyGround);
    EXPECT_EQ(d.collideWithTypes, -1);
    EXPECT_TRUE(d.syncRadiusToExtents);

    // Values come in mixed JSON forms on purpose: gravity as a string, a flag as 0.
    PhysicsSpec s = parsed(R"({"type": "Structure", "radius": 12, "shape": "PS_Box", "sync_radius_to_extents": false,
        "collision_layers": "WL_AnyWater", "air_friction": 0.5, "gravity_scalar": "2", "orient_interp_rate": 180,
        "ignore_gravity": true, "add_to_spatial_db": false, "allow_pushing": 0, "push_sideways": false,
        "allow_underground": true, "underwater": true, "collide_with_types": ["Mobile", "Structure"]})");
    EXPECT_EQ(s.type, PT_Structure);
    EXPECT_EQ(s.radius, 12.0f);
    EXPECT_EQ(s.shape, PS_Box);
    EXPECT_TRUE(s.syncRadiusToExtents) << "a box always syncs its radius";
    EXPECT_EQ(s.collisionLayers, WL_AnyWater);
    EXPECT_FLOAT_EQ(s.airFriction, 0.5f);
    EXPECT_FLOAT_EQ(s.gravityScale, 2.0f);
    // The key is in degrees per second and the field in radians, so 180 becomes pi.
    EXPECT_NEAR(s.orientationRate, 3.1415927f, 1e-6f);
    EXPECT_TRUE(s.ignoreGravity);
    EXPECT_FALSE(s.addToSpatialDb);
    EXPECT_FALSE(s.allowPushing);
    EXPECT_FALSE(s.pushSideways);
    EXPECT_TRUE(s.allowUnderground);
    EXPECT_TRUE(s.underwater);
    EXPECT_EQ(s.collideWithTypes, PT_Mobile | PT_Structure);

    EXPECT_EQ(parsed(R"({"collide_with_types": []})").collideWithTypes, -1) << "an empty array keeps the mask";
    // A non-empty array builds its mask from 0 and skips entries that name no type.
    EXPECT_EQ(parsed(R"({"collide_with_types": [7]})").collideWithTypes, 0) << "only bad entries: collides with nothing";
    EXPECT_EQ(parsed(R"({"collide_with_types": ["Projectile", "Teapot", 3]})").collideWithTypes, PT_Projectile);
    EXPECT_EQ(parsed(R"({"collision_layers": "Sideways"})").collisionLayers, 0) << "a name for nothing: mask 0";
    // Null keeps the default layers, unlike the unknown name above, which clears them.
    EXPECT_EQ(parsed(R"({"collision_layers": null, "type": "Teapot"})").collisionLayers, WL_AnyGround);
    EXPECT_EQ(parsed(R"({"type": "Teapot"})").type, PT_Mobile);
}

}  // namespace
