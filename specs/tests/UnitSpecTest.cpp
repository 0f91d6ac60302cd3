// Unit specs read from real files through the spec library: the keys in
// their order with their defaults and messages, tools, events, model entries
// with their navigation meshes, completeness and loadUnitSpec.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>

#include "ModelTestUtil.h"
#include "UnitSpecTestUtil.h"
#include "ky/Json.h"
#include "nav/AgentSpec.h"
#include "physics/PhysicsSpec.h"
#include "physics/collision/CollisionMesh.h"
#include "specs/AttachableSpec.h"
#include "specs/EventResponseSpec.h"
#include "specs/FactorySpec.h"
#include "specs/ShieldSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/ToolSpec.h"
#include "specs/TransporterSpec.h"
#include "specs/UnitSpec.h"

namespace {

// Shared set-up for the unit tests. Unlike the load itself, the log isn't reset by load(), so a
// test that counts lines or expects silence has to call log.clear() first.
struct UnitSpecTest : ::testing::Test {
    spectest::SpecFixture f;
    spectest::LogCapture log;
    int files = 0;

    // A unit spec file holding `json`, loaded by its path.
    UnitSpec* load(const std::string& json)
    {
        // The file is written by a path without a leading slash and loaded with one. The spec's id
        // is the form with the slash.
        std::string rel = "qv/units/u" + std::to_string(files++) + ".json";
        f.write(rel, json);
        return loadSpec<UnitSpec>(*f.lib, "/" + rel, nullptr);
    }
};

TEST_F(UnitSpecTest, CreatedSpecDefaults)
{
    UnitSpec s;
    EXPECT_EQ(s.mesh_bounds, (ky::Vec3<float>{10, 10, 10}));
    EXPECT_EQ(s.wreckage_mesh_bounds, (ky::Vec3<float>{10, 10, 10}));
    EXPECT_EQ(s.area_build_separation, 2.0f);
    EXPECT_EQ(s.alt_area_build_separation, 2.0f);
    EXPECT_TRUE(s.maintain_priority_target);
    EXPECT_EQ(s.wreckage_health_frac, 0.5f);
    EXPECT_EQ(s.attack_range_frac, 1.0f);
    EXPECT_EQ(s.nearby_target_tick_update_interval, 10);
    // -1 stands for no such tool. It stays that way after a parse that finds no matching tool, as
    // the tools test shows for the secondary weapon.
    EXPECT_EQ(s.primaryWeaponIndex, -1);
    EXPECT_EQ(s.secondaryWeaponIndex, -1);
    EXPECT_EQ(s.buildArmIndex, -1);
    EXPECT_EQ(s.area_build_type, TargetType::Invalid);
    EXPECT_EQ(s.alt_area_build_type, TargetType::Invalid);
    // This is the value before any parse. Parsing even an empty object replaces it with a radius
    // derived from the bounds, as the first row of the key table shows.
    EXPECT_EQ(s.influence_radius, 20.0f);
    EXPECT_EQ(s.recon.observable.sphere_radius, 5.0f);
    s.mesh_bounds = {4, 9, 30};
    // Only x and y are compared, so the answer is 9 although z is 30.
    EXPECT_EQ(s.maxHorizontalExtent(), 9.0f);
    // Called through the base type, the getter must still report the bounds just set on the unit.
    EXPECT_EQ(static_cast<EntitySpec&>(s).getMeshBounds(), (ky::Vec3<float>{4, 9, 30}));
}

TEST_F(UnitSpecTest, UnnamedSpecsAreRefused)
{
    UnitSpec s;
    // A try block is used so that the message can be compared too. ADD_FAILURE covers the case
    // where parse returns normally.
    try {
        UnitSpec::parse(s, "", ky::Json::parse("{}"), *f.lib, nullptr);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unit specs must be named");
    }
    // specFromJson turns the exception into a null result and a log line, so its callers must test
    // the pointer and needn't catch anything. Valid unit types don't make up for the missing name.
    EXPECT_EQ(specFromJson<UnitSpec>(*f.lib, "", ky::Json::parse(R"({"unit_types": ["Tank"]})"), nullptr), nullptr);
    EXPECT_TRUE(log.contains("unit specs must be named"));
}

// One row per key or key group: the file, what the spec holds, and the
// lines it logs (by the spec's path where it is named, "@").
TEST_F(UnitSpecTest, KeysDefaultsAndMessages)
{
    using Check = std::function<void(const UnitSpec&)>;
    // Each check gets the loaded spec, and an ASSERT inside it leaves only that lambda, so the log
    // checks in the loop below still run for the row.
    const struct {
        std::string json;
        Check check;
        std::vector<std::string> logged;
    } cases[] = {
        {"{}",
         [](const UnitSpec& s) {
             EXPECT_EQ(s.display_name, "{no display name}");
             EXPECT_EQ(s.unit_name, "{no unit name}");
             EXPECT_EQ(s.description, "{no description}");
             // With no key given, the offset is half the height of the mesh bounds: 10 / 2 = 5.
             // The row with bounds [2, 4, 6] gives 3 in the same way.
             EXPECT_EQ(s.icon_vertical_offset, 5.0f);
             // The derived placement size is the mesh's x and y plus a margin of 5.656854, so 10
             // becomes 15.656854.
             EXPECT_FLOAT_EQ(s.placement_size.x, 15.656854f);
             EXPECT_FLOAT_EQ(s.placement_size.y, 15.656854f);
             EXPECT_EQ(s.wreckage_mesh_bounds, (ky::Vec3<float>{10, 10, 10}));
             EXPECT_EQ(s.TEMP_texelinfo, 5.0f);
             EXPECT_EQ(s.factory_cooldown_time, 5.0f);
             // This default applies only when the key is absent. An unknown layer name gives 0
             // instead, as the "Moon" row shows.
             EXPECT_EQ(s.spawn_layers, 71);
             EXPECT_EQ(s.build_restrictions, 0);
             // Without observers the radius is the diagonal of the mesh bounds, the root of 10² +
             // 10² + 10². In the later row with bounds [3, 4, 0] that diagonal would be 5, so its
             // 62.5 shows that the recon observer items take part as well. That row also shows
             // that an influence_radius that isn't a number is reported and then derived as if it
             // were absent.
             EXPECT_EQ(s.influence_radius, std::sqrt(300.0f));
             EXPECT_TRUE(s.unit_types.empty());
             EXPECT_EQ(s.attachable, nullptr);
             EXPECT_EQ(s.physics, nullptr);
             EXPECT_TRUE(s.json.has("x") == false && s.json.type() == ky::Json::TYPE_Object);
         },
         {}},
        {R"({"display_name": "Tank"})",
         [](const UnitSpec& s) {
             // A missing unit_name takes the display name, while a missing description keeps its
             // placeholder.
             EXPECT_EQ(s.unit_name, "Tank");
             EXPECT_EQ(s.description, "{no description}");
         },
         {}},
        {R"({"display_group": -3, "display_index": 1500})",
         [](const UnitSpec& s) {
             // Values outside the range are moved to the nearest end and reported, so -3 becomes 0
             // and 1500 becomes 999.
             EXPECT_EQ(s.display_group, 0);
             EXPECT_EQ(s.display_index, 999);
         },
         {"Error in @ : Invalid display_group. Use integer values in [0 999]",
          "Error in @ : Invalid display_index. Use integer values in [0 999]"}},
        // Past the 32-bit range: limited all the same, not kept at the default.
        {R"({"display_group": 1e12, "display_index": -3e10})",
         [](const UnitSpec& s) {
             EXPECT_EQ(s.display_group, 999);
             EXPECT_EQ(s.display_index, 0);
         },
         {"Error in @ : Invalid display_group. Use integer values in [0 999]",
          "Error in @ : Invalid display_index. Use integer values in [0 999]"}},
        {R"({"display_group": 7.9, "display_index": "12"})",
         [](const UnitSpec& s) {
             // The fraction is cut off and not rounded, and a numeric string is accepted. Neither
             // counts as an error, so the row expects no message.
             EXPECT_EQ(s.display_group, 7);
             EXPECT_EQ(s.display_index, 12);
         },
         {}},
        {R"({"mesh_bounds": [2, 4, 6]})",
         [](const UnitSpec& s) {
             // The margin is added to each axis separately: 2 + 5.656854 for x and 4 + 5.656854
             // for y.
             EXPECT_FLOAT_EQ(s.placement_size.x, 7.656854f);
             EXPECT_FLOAT_EQ(s.placement_size.y, 9.656854f);
             EXPECT_EQ(s.icon_vertical_offset, 3.0f);
         },
         {}},
        {R"({"wreckage_mesh_bounds": true, "placement_size": [3, 5], "icon_vertical_offset": 1})",
         [](const UnitSpec& s) {
             // A value that is present but is no vector gives zeros and not the default of 10 per
             // axis. An explicit placement size is taken as written, without the margin.
             EXPECT_EQ(s.wreckage_mesh_bounds, (ky::Vec3<float>{0, 0, 0}));
             EXPECT_EQ(s.placement_size.x, 3.0f);
             EXPECT_EQ(s.placement_size.y, 5.0f);
             EXPECT_EQ(s.icon_vertical_offset, 1.0f);
         },
         {}},
        {R"({"area_build_separation": 4, "area_max_radius": 9, "area_build_pattern": [[true, false], 7]})",
         [](const UnitSpec& s) {
             // The alternate separation and pattern take over the main ones when their own keys
             // are absent. The alternate maximum radius doesn't, so the three can't share one
             // fallback rule.
             EXPECT_EQ(s.alt_area_build_separation, 4.0f);
             EXPECT_EQ(s.alt_area_max_radius, 0.0f) << "not area_max_radius";
             ASSERT_EQ(s.area_build_pattern.size(), 2u);
             EXPECT_EQ(s.area_build_pattern[0], (std::vector<bool>{true, false}));
             // An element that isn't an array becomes an empty row and isn't dropped, so the rows
             // after it would keep their positions.
             EXPECT_TRUE(s.area_build_pattern[1].empty());
             EXPECT_EQ(s.alt_area_build_pattern, s.area_build_pattern);
         },
         {}},
        {R"({"passive_health_regen": 2, "max_health": 300, "wreckage_health_frac": 0.25})",
         [](const UnitSpec& s) {
             // A positive value reads back as 0, while the negative one in the next row is kept as
             // written.
             EXPECT_EQ(s.passive_health_regen, 0.0f);
             EXPECT_EQ(s.max_health, 300.0f);
             EXPECT_EQ(s.wreckage_health_frac, 0.25f);
         },
         {}},
        {R"({"passive_health_regen": -1.5})",
         [](const UnitSpec& s) { EXPECT_EQ(s.passive_health_regen, -1.5f); }, {}},
        {R"({"rolloff_dirs": [[0, 3, 4], [0, 0, 0], 5]})",
         [](const UnitSpec& s) {
             // Directions are scaled to unit length: [0, 3, 4] has length 5 and gives 0.6 and 0.8.
             // An element that can't be used as a direction isn't removed, so all three remain.
             ASSERT_EQ(s.rolloff_dirs.size(), 3u);
             EXPECT_FLOAT_EQ(s.rolloff_dirs[0].y, 0.6f);
             EXPECT_FLOAT_EQ(s.rolloff_dirs[0].z, 0.8f);
             // A zero direction stays zero and doesn't turn into NaN, because a tiny amount is
             // added to the length before dividing.
             EXPECT_EQ(s.rolloff_dirs[1], (ky::Vec3<float>{0, 0, 0}));
             // A plain number fills all three axes before the scaling. The expected value repeats
             // the same arithmetic, since this comparison is exact.
             EXPECT_EQ(s.rolloff_dirs[2], (ky::Vec3<float>{5, 5, 5}) / (std::sqrt(75.0f) + 1.1754944e-38f));
         },
         {}},
        {R"({"rolloff_dirs": 5})", [](const UnitSpec& s) { EXPECT_TRUE(s.rolloff_dirs.empty()); },
         {"@: ignoring rolloffs, not an array"}},
        {R"({"spawn_layers": "Air", "guard_layer": "Orbital"})",
         [](const UnitSpec& s) {
             EXPECT_EQ(s.spawn_layers, 128);
             EXPECT_EQ(s.guard_layer, 256);
         },
         {}},
        {R"({"spawn_layers": "Moon", "guard_layer": "Moon"})",
         [](const UnitSpec& s) {
             // Both keys hold the unknown name, yet the loop below wants the message exactly once.
             // A change that made both keys report it would fail this row.
             EXPECT_EQ(s.spawn_layers, 0);
             EXPECT_EQ(s.guard_layer, 0);
         },
         {"@: Unknown layer: Moon"}},
        {R"({"consumption": {"energy": 12}, "production": 4, "storage": {"metal": "3", "energy": 1}})",
         [](const UnitSpec& s) {
             // A resource that isn't named counts as 0, and so does everything when the value is a
             // plain number, as for production.
             EXPECT_EQ(s.consumption.energy, 12.0f);
             EXPECT_EQ(s.consumption.metal, 0.0f);
             EXPECT_EQ(s.production.energy, 0.0f);
             EXPECT_EQ(s.storage.metal, 3.0f);
             EXPECT_EQ(s.storage.energy, 1.0f);
         },
         {}},
        {R"({"command_caps": ["ORDER_move", "Attack", 3, "Dance"], "unit_types": ["Tank", "Land"]})",
         [](const UnitSpec& s) {
             // The two known orders set one bit each, 0x20 and 0x01. The number and the unknown
             // name are reported and skipped without losing the others, and the ORDER_ prefix is
             // optional.
             EXPECT_EQ(s.command_caps, 0x21u);
             EXPECT_TRUE(s.unit_types.contains(UnitType::Tank) && s.unit_types.contains(UnitType::Land));
         },
         {"Invalid order type! Not a string.", "Invalid order type! Order type Dance not found."}},
        {R"({"build_restrictions": "MetalPlanet Thrustable", "armor_type": "AT_Air"})",
         [](const UnitSpec& s) {
             EXPECT_EQ(s.build_restrictions, 6);
             EXPECT_EQ(s.armor_type, ArmorType::Air);
         },
         {}},
        {R"({"build_restrictions": "MetalPlanet Soggy", "armor_type": "Paper"})",
         [](const UnitSpec& s) {
             // One unknown word voids the whole value: MetalPlanet alone would set a bit, but
             // together with Soggy the result is 0. Lists such as command_caps behave differently
             // and keep their valid members.
             EXPECT_EQ(s.build_restrictions, 0);
             EXPECT_EQ(s.armor_type, ArmorType::None);
         },
         {"planetPropertyRestrictionsFromString encountered unknown value [Soggy]",
          "armorTypeFromString encountered unknown value [Paper]"}},
        {R"({"area_build_type": "TARGETTYPE_Sphere", "buildable_types": "Tank | Bot",
             "buildable_projectiles": ["/qv/a.json", 3], "replaceable_units": ["/qv/b.json", "/qv/c.json"]})",
         [](const UnitSpec& s) {
             EXPECT_EQ(s.area_build_type, TargetType::Sphere);
             EXPECT_EQ(s.alt_area_build_type, TargetType::Sphere) << "takes area_build_type";
             EXPECT_EQ(s.buildable_types, "Tank | Bot");
             // List elements that aren't strings are converted to text, so 3 is kept as "3" and
             // logs nothing.
             EXPECT_EQ(s.buildable_projectiles, (std::vector<std::string>{"/qv/a.json", "3"}));
             EXPECT_EQ(s.replaceable_units.size(), 2u);
         },
         {}},
        {R"({"area_build_type": "Line", "alt_area_build_type": "rect", "death": {"decals": ["/qv/d.json"]},
             "spawn_unit_on_death": "/qv/w.json", "feature_requirements": ["Metal_Spot"],
             "show_in_orbital_layer": true, "system_velocity_multiplier": 2, "activates_control_point": true})",
         [](const UnitSpec& s) {
             EXPECT_EQ(s.area_build_type, TargetType::Line);
             // Here the alternate type has its own key and so doesn't follow area_build_type. The
             // lower-case name shows that letter case is ignored.
             EXPECT_EQ(s.alt_area_build_type, TargetType::Rect);
             EXPECT_EQ(s.deathDecals, std::vector<std::string>{"/qv/d.json"});
             EXPECT_EQ(s.spawn_unit_on_death, "/qv/w.json");
             EXPECT_NE(s.feature_requirements, 0);
             EXPECT_TRUE(s.show_in_orbital_layer && s.activates_control_point);
             // Showing the unit in the orbital layer must not switch on the orbital shell as a
             // side effect.
             EXPECT_FALSE(s.enable_orbital_shell);
             EXPECT_EQ(s.system_velocity_multiplier, 2.0f);
         },
         {}},
        {R"({"influence_radius": "big", "mesh_bounds": [3, 4, 0],
             "recon": {"observer": {"items": [{"layer": "surface_and_air", "radius": 100},
                                              {"layer": "orbital", "radius": 1000}]}}})",
         [](const UnitSpec& s) { EXPECT_EQ(s.influence_radius, 62.5f); },
         {"@: invalid value for influence_radius (\"big\") -- must be a number"}},
        {R"({"influence_radius": 7})", [](const UnitSpec& s) { EXPECT_EQ(s.influence_radius, 7.0f); }, {}},
        {R"({"events": {"fired": {"effect_scale": 3}, "dance": {}, "died": 4}})",
         [](const UnitSpec& s) {
             // Only "fired" survives. The unknown event name and the known one with a number for
             // its value are both dropped, and the row expects no message for either.
             ASSERT_EQ(s.events.size(), 1u);
             ASSERT_TRUE(s.events.count(UnitEvent::Fired));
             EXPECT_EQ(s.events.at(UnitEvent::Fired)->effect_scale, 3.0f);
         },
         {}},
        {R"({"events": []})", [](const UnitSpec& s) { EXPECT_TRUE(s.events.empty()); },
         {"@: ignoring events, not an object"}},
        {R"({"tools": {}})", [](const UnitSpec& s) { EXPECT_TRUE(s.tools.empty()); },
         {"@: ignoring tools, not an array"}},
    };
    for (const auto& c : cases) {
        log.clear();
        // Must be worked out before load(), which uses the counter for the file name and then
        // raises it.
        std::string path = "/qv/units/u" + std::to_string(files) + ".json";
        SCOPED_TRACE(c.json);
        UnitSpec* s = load(c.json);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->id, path);
        c.check(*s);
        // Taken by value because the "@" is replaced by this row's path, while the table itself is
        // const.
        for (std::string line : c.logged) {
            if (auto at = line.find('@'); at != std::string::npos)
                line.replace(at, 1, path);
            EXPECT_EQ(log.count(line), 1) << line;
        }
        // Only rows that expect no message demand a silent load. A row with expected lines doesn't
        // notice further ones.
        if (c.logged.empty()) {
            EXPECT_TRUE(log.all().empty()) << log.all().front();
        }
    }
}

TEST_F(UnitSpecTest, SubSpecReferences)
{
    f.write("qv/units/factory.json", R"({"store_units": true})");
    // A sub-spec may be a path to another file or an object written in place, and both forms are
    // mixed here. The transporter and the wreckage are the two that can't be loaded.
    UnitSpec* s = load(R"({"factory": "/qv/units/factory.json", "attachable": {"default_attach_bone": "b"},
        "transporter": 5, "transportable": {"size": 2}, "shield": {"radius": 900}, "physics": {"radius": 7},
        "navigation": {"type": "land_small"}, "wreckage": "/qv/none.json"})");
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->factory && s->attachable && s->transportable && s->shield && s->physics && s->navigation);
    EXPECT_TRUE(s->factory->store_units);
    // Loading the same path again returns the same object, so a change made through one holder
    // would be seen by every unit that names that file.
    EXPECT_EQ(s->factory, loadSpec<FactorySpec>(*f.lib, "/qv/units/factory.json", nullptr)) << "shared by path";
    EXPECT_EQ(s->attachable->default_attach_bone, "b");
    EXPECT_EQ(s->transportable->size, 2);
    // The file asks for 900, and the radius comes back limited to 200.
    EXPECT_EQ(s->shield->radius, 200.0f);
    EXPECT_EQ(s->physics->radius, 7.0f);
    EXPECT_EQ(s->transporter, nullptr) << "a number is no transporter";
    EXPECT_TRUE(log.contains("TransporterSpec::parse received non-object Json"));
    EXPECT_EQ(s->wreckage, nullptr) << "a missing file leaves the facet null";
    // An absent key leaves the pointer null as well, so null alone doesn't tell a failed reference
    // from one that was never given.
    EXPECT_EQ(s->orders, nullptr);
}

TEST_F(UnitSpecTest, ToolsCountOnlyLiveTools)
{
    f.write("qv/tools/gun.json", R"({"tool_type": "TOOL_Weapon", "ammo_capacity": 4})");
    f.write("qv/tools/arm.json", R"({"tool_type": "BuildArm"})");
    // This file exists and parses, but it has no tool type and is therefore incomplete. Units
    // treat it like a missing file, with the same message.
    f.write("qv/tools/none.json", R"({"ammo_capacity": 4})");
    UnitSpec* s = load(R"({"tools": [
        {"spec_id": "/qv/tools/missing.json", "primary_weapon": true},
        {"spec_id": "/qv/tools/gun.json", "muzzle_bone": ["a", "b"], "projectiles_per_fire": 5, "record_index": 9,
         "fire_event": "fired2", "aim_bone": "turret", "show_range": false},
        {"spec_id": "/qv/tools/none.json"},
        {"spec_id": "/qv/tools/arm.json", "muzzle_bone": 3},
        {"spec_id": "/qv/tools/gun.json", "secondary_weapon": true, "record_index": -4},
        {"spec_id": "/qv/tools/gun.json", "secondary_weapon": true, "muzzle_bone": "m", "record_index": 5e9,
         "projectiles_per_fire": -1e12}]})");
    ASSERT_TRUE(s);
    // Failed tools keep their entries, so positions in this vector match those in the JSON array.
    ASSERT_EQ(s->tools.size(), 6u);
    EXPECT_EQ(log.count("Unable to load tool spec: /qv/tools/missing.json"), 1);
    EXPECT_EQ(log.count("Unable to load tool spec: /qv/tools/none.json"), 1);
    // The weapon and build arm indices count only tools that loaded, so they aren't positions in
    // the vector. Entries 1, 3, 4 and 5 are live and are numbered 0, 1, 2 and 3. That makes the
    // first gun 0, the arm 1 and the first flagged secondary 2, although they sit at tools[1],
    // tools[3] and tools[4].
    EXPECT_EQ(s->primaryWeaponIndex, 0) << "the first weapon, since the flagged one failed";
    EXPECT_EQ(s->buildArmIndex, 1);
    EXPECT_EQ(s->secondaryWeaponIndex, 2);
    // The second flagged secondary is reported and ignored, and the first one keeps its place.
    EXPECT_EQ(log.count("More than one secondary weapon found in spec: " + s->id), 1);
    const UnitToolEntry& gun = s->tools[1];
    EXPECT_EQ(gun.muzzle_bone, (std::vector<std::string>{"a", "b"}));
    // The count can't exceed the number of muzzle bones: 5 is asked for, two bones are named, so 2
    // remains.
    EXPECT_EQ(gun.projectiles_per_fire, 2);
    // The index is kept within -1 and 3: the 9 here becomes 3, and the -4 of a later entry becomes
    // -1.
    EXPECT_EQ(gun.record_index, 3);
    EXPECT_EQ(gun.fire_event, UnitEvent::Fired2);
    EXPECT_EQ(gun.aim_bone, "turret");
    EXPECT_FALSE(gun.show_range);
    // This flag isn't written in the unit file; it follows from the ammo_capacity of 4 in
    // gun.json.
    EXPECT_TRUE(gun.hasAmmoCapacity);
    EXPECT_TRUE(s->tools[3].muzzle_bone.empty()) << "a number gives no bone";
    EXPECT_EQ(s->tools[3].projectiles_per_fire, 0);
    // An absent bone key gives one unnamed bone, and so one projectile. That differs from the
    // number 3 above, which gives no bone and therefore no projectile.
    EXPECT_EQ(s->tools[4].muzzle_bone, std::vector<std::string>{""});
    EXPECT_EQ(s->tools[4].projectiles_per_fire, 1);
    EXPECT_EQ(s->tools[4].record_index, -1);
    EXPECT_EQ(s->tools[5].muzzle_bone, std::vector<std::string>{"m"});
    EXPECT_EQ(s->tools[5].record_index, 3) << "past the 32-bit range, limited all the same";
    EXPECT_EQ(s->tools[5].projectiles_per_fire, 0);
    EXPECT_EQ(s->tools[0].toolSpec, nullptr);
    EXPECT_EQ(s->tools[0].spec_id, "/qv/tools/missing.json");

    log.clear();
    UnitSpec* two = load(R"({"tools": [{"spec_id": "/qv/tools/gun.json", "primary_weapon": true},
        {"spec_id": "/qv/tools/gun.json", "primary_weapon": true}]})");
    // With two flagged primaries the first one wins, and the conflict is reported once.
    EXPECT_EQ(two->primaryWeaponIndex, 0);
    EXPECT_EQ(log.count("More than one primary weapon found in spec: " + two->id), 1);
    UnitSpec* plain = load(R"({"tools": [{"spec_id": "/qv/tools/arm.json"}, {"spec_id": "/qv/tools/gun.json"},
        {"spec_id": "/qv/tools/gun.json"}]})");
    // Without any flag the first weapon becomes primary, with index 1 because the arm takes 0. The
    // second gun isn't promoted: a secondary weapon exists only if it is flagged.
    EXPECT_EQ(plain->primaryWeaponIndex, 1);
    EXPECT_EQ(plain->secondaryWeaponIndex, -1);
}

TEST_F(UnitSpecTest, ModelEntriesGiveOneNavMeshPerLayer)
{
    using spectest::TestPart;
    // A mesh counts as navigation geometry when its name ends in _nav, in any letter case. So
    // a_NAV is used and the mesh named "a" isn't. The bare name "nav" in plain.vexa lacks the
    // underscore and gives nothing for its layer.
    f.dir.write("qv/units/a.vexa", spectest::vexaFile({{"a", {spectest::quad(9, 0)}},
                                                     {"a_NAV", {spectest::quad(2, 0), spectest::quad(1, 3)}}}));
    f.dir.write("qv/units/b.vexa", spectest::vexaFile({{"b_nav", {spectest::quad(5, 0)}}}));
    f.dir.write("qv/units/plain.vexa", spectest::vexaFile({{"nav", {spectest::quad(5, 0)}}}));
    UnitSpec* s = load(R"({"unit_types": ["Structure"], "model": [
        {"filename": "/qv/units/a.vexa", "layer": "WL_LandHorizontal"},
        {"filename": "/qv/units/b.vexa", "layer": "LandHorizontal"},
        {"filename": "/qv/units/b.vexa", "layer": "Orbital"},
        {"filename": "/qv/units/plain.vexa", "layer": "Air"},
        {"filename": "/qv/units/missing.vexa", "layer": "WaterSurface"},
        {"filename": "", "layer": "Underwater"}]})");
    ASSERT_TRUE(s);
    // Entries without a usable navigation mesh stay in the model list, including the missing file
    // and the empty file name. Only the map of meshes is shorter.
    EXPECT_EQ(s->model.size(), 6u);
    ASSERT_EQ(s->navCollisionMeshes.size(), 2u);
    ASSERT_TRUE(s->navCollisionMeshes.count(WL_LandHorizontal) && s->navCollisionMeshes.count(WL_Orbital));
    const CollisionMesh& land = *s->navCollisionMeshes.at(WL_LandHorizontal);
    EXPECT_EQ(land.mLayers, WL_LandHorizontal);
    // The four triangles are the two quads of a_NAV. The mesh from b.vexa would have given 2, and
    // counting the visible mesh as well would have given 6.
    EXPECT_EQ(land.mTriangles.size(), 4u) << "the first mesh of the layer stays";
    EXPECT_EQ(s->navCollisionMeshes.at(WL_Orbital)->mTriangles.size(), 2u);
    EXPECT_EQ(log.count("multiple models in spec with nav collision meshes with the same 'layer' " + s->id +
                        " this is not supported."),
              1);

    // A single entry object, and a model whose part is hostile: that part is
    // refused, the spec still loads.
    TestPart hostile = spectest::quad(1, 0);
    // The index points far beyond the vertices of a quad, so building triangles from it would read
    // outside the vertex data.
    hostile.indices[2] = 500;
    f.dir.write("qv/units/bad.vexa", spectest::vexaFile({{"x_nav", {hostile, spectest::quad(1, 1)}}}));
    UnitSpec* one = load(R"({"model": {"filename": "/qv/units/bad.vexa", "layer": "Air"}})");
    ASSERT_TRUE(one);
    ASSERT_EQ(one->navCollisionMeshes.count(WL_Air), 1u);
    // The refused part adds nothing, and the two triangles come from the valid quad after it. One
    // bad part costs neither the mesh nor the layer.
    EXPECT_EQ(one->navCollisionMeshes.at(WL_Air)->mTriangles.size(), 2u);
    EXPECT_TRUE(log.contains("extractNavCollisionMesh: refusing part 0 of model x_nav: "));

    // An unknown vertex format ends the whole parse: the library hands out null.
    TestPart unknown = spectest::quad(1, 0);
    unknown.vertexFormat = 15;
    f.dir.write("qv/units/fmt.vexa", spectest::vexaFile({{"x_nav", {unknown}}}));
    log.clear();
    EXPECT_EQ(load(R"({"model": {"filename": "/qv/units/fmt.vexa", "layer": "Air"}})"), nullptr);
    EXPECT_TRUE(log.contains("unexpected vertex format"));
}

TEST_F(UnitSpecTest, CompletenessAndLoading)
{
    f.write("qv/units/tank.json", R"({"unit_types": ["Tank"]})");
    f.write("qv/units/none.json", R"({"unit_types": ["Blimp"]})");
    f.write("qv/units/empty.json", R"({"unit_types": []})");
    // The last argument only names the operation for the failure message, so a log line tells
    // which caller asked for the spec.
    UnitSpec* tank = loadUnitSpec(*f.lib, "/qv/units/tank.json", "Sim::createUnit");
    ASSERT_TRUE(tank);
    EXPECT_TRUE(tank->isComplete());
    EXPECT_EQ(log.count("Failed loading unit spec"), 0);

    // The unknown type "Blimp" leaves the set as empty as the [] file does, so both must fail with
    // the same message.
    for (const char* path : {"/qv/units/none.json", "/qv/units/empty.json"}) {
        // The second round asks for a path that has been loaded before. The refusal and both
        // messages must come again, and not only on the first request.
        for (int call = 0; call < 2; ++call) {
            log.clear();
            EXPECT_EQ(loadUnitSpec(*f.lib, path, "SimUnit::setDead"), nullptr);
            std::vector<std::string> lines = log.all();
            // Returns the position of the first line containing the text, or -1 if there is none,
            // so that the order of two messages can be compared.
            auto at = [&](const std::string& text) {
                for (size_t i = 0; i < lines.size(); ++i)
                    if (lines[i].find(text) != std::string::npos)
                        return int(i);
                return -1;
            };
            int complete = at(std::string("isComplete() check failed: Unit spec has no unit types! [") + path + "]");
            int failed = at(std::string("Failed loading unit spec [") + path +
                            "] during SimUnit::setDead.  Spec incomplete.");
            // Needed before the order check: if the first message were missing, its -1 would let
            // any position of the second one pass.
            EXPECT_GE(complete, 0) << path << " call " << call;
            // The reason from isComplete() has to stand before the loader's summary line.
            EXPECT_GT(failed, complete) << path << " call " << call;
        }
    }
    for (int call = 0; call < 2; ++call) {
        log.clear();
        EXPECT_EQ(loadUnitSpec(*f.lib, "/qv/units/gone.json", "BuildTask::plan/StartBuilding"), nullptr);
        // A missing file ends in "Spec not found." and not in "Spec incomplete.", so the two
        // causes can be told apart. Because the log is cleared in each round, a count of 1 means
        // that every call reports it.
        EXPECT_EQ(log.count("Failed loading unit spec [/qv/units/gone.json] during BuildTask::plan/StartBuilding.  "
                            "Spec not found."),
                  1);
    }
    UnitSpec noId;
    // A unit type is set by hand so that the missing id is the only thing left to fail.
    noId.unit_types.insert(uint8_t(UnitType::Tank));
    log.clear();
    EXPECT_FALSE(noId.isComplete());
    EXPECT_TRUE(log.contains("isComplete() check failed: Unit spec has no id!"));
}

}  // namespace

namespace {

// Paths from a mod's spec that climb out of the mount are refused by the
// filesystem; the facet they name stays empty and nothing escapes.
TEST_F(UnitSpecTest, ClimbingPathsAreRefused)
{
    UnitSpec* s = load(R"({"unit_types": ["Tank"], "model": {"filename": "/../../../etc/passwd.vexa", "layer": "Air"},
        "factory": "/../../etc/factory.json", "tools": [{"spec_id": "/qv/../../../tool.json"}]})");
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->navCollisionMeshes.empty());
    EXPECT_EQ(s->factory, nullptr);
    EXPECT_EQ(s->tools.at(0).toolSpec, nullptr);
    // The model, the factory and the tool each add one refusal. The tool's path begins with an
    // ordinary directory and only then climbs, going down one level and up three, so a check of
    // the first component alone would miss it.
    EXPECT_EQ(log.count("path must not climb above its mount point"), 3);
}

}  // namespace
