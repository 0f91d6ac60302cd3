/*
 * Checks how ammo JSON becomes an AmmoSpec, and separately which loaded specs isComplete accepts.
 * Nearly every test writes its JSON to a fresh path through the fixture, loads it through the spec
 * library, then compares fields and the captured log. Loading is lenient: odd values are
 * converted, dropped or replaced by initial ones, so an incomplete spec still loads and only
 * isComplete refuses it. Since the log is emptied at each load, a test must look at it before
 * loading the next spec.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "vorl/tests/SpecTestUtil.h"
#include "ky/Json.h"
#include "specs/AmmoSpec.h"
#include "specs/EventResponseSpec.h"
#include "specs/DamageVolumeSpec.h"
#include "specs/PlanetWeaponSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/StageSpec.h"

namespace {

struct AmmoSpecTest : spec_test::SpecFixture {
    AmmoSpec* ammo(const std::string& json)
    {
        // The library hands back the same object for a path it has already loaded, so each call
        // needs a path of its own: a0_ammo.json, then a1_ammo.json and so on.
        std::string path = "/qv/ammo/a" + std::to_string(n++) + "_ammo.json";
        write(path, json);
        // Cleared after the write and before the load, so that the log holds only what this load
        // reports.
        log.lines.clear();
        return loadSpec<AmmoSpec>(*lib, path, nullptr);
    }
    // Starts at 0 for each test, because gtest builds a new fixture every time; InitialRecord
    // relies on this when it expects a0 in the id.
    int n = 0;
};

TEST_F(AmmoSpecTest, InitialRecord)
{
    AmmoSpec* a = ammo("{}");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->id, "/qv/ammo/a0_ammo.json");
    EXPECT_TRUE(a->model.isNull());
    EXPECT_EQ(a->display_name, "{no display name}");
    EXPECT_EQ(a->description, "{no description}");
    EXPECT_EQ(a->ammo_type, AmmoType::None);
    EXPECT_EQ(a->flight_type, FlightType::None);
    // An absent layer gives 128, not 0; 0 is what an unknown layer name gives, as EnumerationTexts
    // shows.
    EXPECT_EQ(a->flight_layer, 128);
    EXPECT_EQ(a->interplanetary_type, InterplanetaryType::None);
    EXPECT_EQ(a->damage_target, DamageTarget::HitPoints);
    EXPECT_EQ(a->full_damage_splash_radius, 0.0f);
    EXPECT_EQ(a->local_forward, (ky::Vec3<float>{0, -1, 0}));
    EXPECT_EQ(a->collision_check, CollisionCheck::Enemies);
    EXPECT_EQ(a->collision_response, CollisionResponse::Impact);
    EXPECT_EQ(a->collision_bounds, 1.0f);
    EXPECT_EQ(a->cruise_height, 8.0f);
    EXPECT_EQ(a->stage_on_planet_handoff, -1);
    // These four keys read as the text "null" when absent, while the effect and unit paths below
    // stay empty. Code that asks whether one is set must therefore test for the right one of the
    // two.
    EXPECT_EQ(a->fx_beam_spec, "null");
    EXPECT_EQ(a->fx_collision_spec, "null");
    EXPECT_EQ(a->audio_loop, "null");
    EXPECT_EQ(a->collision_audio, "null");
    EXPECT_EQ(a->sim_fire_effect, "");
    EXPECT_EQ(a->spawn_unit_on_death, "");
    // Negative when absent, which keeps a missing cost distinct from a cost of 0.
    EXPECT_EQ(a->build_metal_cost, -1.0f);
    EXPECT_EQ(a->influence_radius, 20.0f);
    EXPECT_EQ(a->recon.observable.layer, ReconItemLayer::SurfaceAndAir);
    EXPECT_EQ(a->recon.observable.sphere_radius, 5.0f);
    EXPECT_TRUE(a->recon.observer.empty());
    EXPECT_FALSE(a->planet_impact_spec || a->damage_volume || !a->stages.empty());
    EXPECT_TRUE(log.lines.empty()) << log.all();

    // A spec without an id is refused before its keys are read: the JSON says 3, yet damage is
    // still 0 after the throw.
    AmmoSpec direct;
    EXPECT_THROW(AmmoSpec::parse(direct, {}, ky::Json::parse(R"({"damage": 3})"), *lib, nullptr),
                 std::runtime_error);
    EXPECT_EQ(direct.damage, 0.0f);
    // The same refusal through specFromJson comes back as a null pointer and a log line instead of
    // an exception.
    EXPECT_FALSE(specFromJson<AmmoSpec>(*lib, {}, ky::Json::parse("{}"), nullptr));
    EXPECT_TRUE(log.contains("ammo specs must be named"));
}

TEST_F(AmmoSpecTest, KeysAndConversions)
{
    // Values deliberately mix types, letter case and optional prefixes: "ammo_PROJECTILE" and
    // "FLIGHT_seeking" carry a prefix, "metal" has none, and 1 and "yes" stand for true.
    AmmoSpec* a = ammo(R"({"model": {"filename": "/qv/ammo/shell.vexa"}, "display_name": 5, "description": "boom",
        "has_notifications": 1, "ammo_type": "ammo_PROJECTILE", "flight_type": "FLIGHT_seeking",
        "flight_layer": "WL_Orbital", "interplanetary_type": "INTER_System", "physics": "/qv/physics/shell.json",
        "damage_target": "metal", "damage": 10, "splash_damage": 4, "splash_radius": 12, "lifetime": 5,
        "initial_velocity": 100, "max_velocity": 200, "accel_rate": 9, "local_forward": [0, 0, 1], "turn_rate": 180,
        "ground_target_area_spread": 3, "splash_damage_orbital": true, "splash_damages_allies": "yes",
        "spawn_unit_on_death": "/qv/units/mine.json", "spawn_unit_on_death_with_velocity": true,
        "collision_check": "Ground", "collision_response": "destroy", "collision_bounds": 2, "cruise_height": 30,
        "stage_on_planet_handoff": 2.9, "fx_trail": {"a": 1}, "fx_beam_spec": "/qv/fx/beam.pfx",
        "audio_loop": false, "build_metal_cost": 50, "atrophy_rate": 0.5, "atrophy_cool_down": 2,
        "sim_fire_effect": "/qv/fx/fire.json", "sim_impact_effect": "/qv/fx/hit.json",
        "system_velocity_multiplier": 2, "gravwell_velocity_multiplier": 3, "burn_damage": 6, "burn_radius": 7,
        "influence_radius": 40, "signal_type": "nuke", "recon": {"observable": {"show_ghost": true}}})");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->model.get("filename").toString(), "/qv/ammo/shell.vexa");
    EXPECT_EQ(a->display_name, "5");
    EXPECT_EQ(a->description, "boom");
    EXPECT_TRUE(a->has_notifications);
    EXPECT_EQ(a->ammo_type, AmmoType::Projectile);
    EXPECT_EQ(a->flight_type, FlightType::Seeking);
    EXPECT_EQ(a->flight_layer, 256);
    EXPECT_EQ(a->interplanetary_type, InterplanetaryType::System);
    EXPECT_EQ(a->physics.toString(), "/qv/physics/shell.json");
    EXPECT_EQ(a->damage_target, DamageTarget::Metal);
    EXPECT_EQ(a->damage, 10.0f);
    EXPECT_EQ(a->splash_damage, 4.0f);
    EXPECT_EQ(a->splash_radius, 12.0f);
    EXPECT_EQ(a->full_damage_splash_radius, 12.0f);  // absent: the splash radius
    EXPECT_EQ(a->lifetime, 5.0f);
    EXPECT_EQ(a->initial_velocity, 100.0f);
    EXPECT_EQ(a->max_velocity, 200.0f);
    EXPECT_EQ(a->accel_rate, 9.0f);
    EXPECT_EQ(a->local_forward, (ky::Vec3<float>{0, 0, 1}));
    // The file gives degrees and the record holds radians: 180 becomes pi.
    EXPECT_EQ(a->turn_rate, 3.1415927f);
    EXPECT_EQ(a->ground_target_area_spread, 3.0f);
    EXPECT_TRUE(a->splash_damage_orbital && a->splash_damages_allies && a->spawn_unit_on_death_with_velocity);
    EXPECT_EQ(a->spawn_unit_on_death, "/qv/units/mine.json");
    EXPECT_EQ(a->collision_check, CollisionCheck::Ground);
    EXPECT_EQ(a->collision_response, CollisionResponse::Destroy);
    EXPECT_EQ(a->collision_bounds, 2.0f);
    EXPECT_EQ(a->cruise_height, 30.0f);
    // The fraction is cut off, not rounded: 2.9 gives 2.
    EXPECT_EQ(a->stage_on_planet_handoff, 2);
    EXPECT_EQ(a->fx_trail.get("a").toNumber(), 1.0);
    EXPECT_EQ(a->fx_beam_spec, "/qv/fx/beam.pfx");
    // A value that is not text is kept as its JSON text, so false does not mean "no sound" here
    // but becomes the string "false".
    EXPECT_EQ(a->audio_loop, "false");
    EXPECT_EQ(a->build_metal_cost, 50.0f);
    EXPECT_EQ(a->atrophy_rate, 0.5f);
    EXPECT_EQ(a->atrophy_cool_down, 2.0f);
    EXPECT_EQ(a->sim_fire_effect, "/qv/fx/fire.json");
    EXPECT_EQ(a->sim_impact_effect, "/qv/fx/hit.json");
    EXPECT_EQ(a->system_velocity_multiplier, 2.0f);
    EXPECT_EQ(a->gravwell_velocity_multiplier, 3.0f);
    EXPECT_EQ(a->burn_damage, 6.0f);
    EXPECT_EQ(a->burn_radius, 7.0f);
    EXPECT_EQ(a->influence_radius, 40.0f);
    EXPECT_EQ(a->signal_type, "nuke");
    EXPECT_TRUE(a->recon.observable.show_ghost);
    EXPECT_TRUE(log.lines.empty()) << log.all();
}

TEST_F(AmmoSpecTest, EnumerationTexts)
{
    // Enumerations are held as plain ints, so the rows pin the numeric values as well as the
    // names.
    struct Case {
        const char* json;
        int ammoType, flightType, flightLayer, inter, handoff;
    };
    // A bare prefix such as "AMMO_" names nothing and gives None. None is 0 for the ammo type but
    // 4 for the flight type, where 0 is Ballistic. For the layer, the text "null" gives 128 like
    // an absent key, while "Sky" and the number 128 both give 0. The handoff is cut towards zero,
    // so -0.5 gives 0, and 1e12, too large for a 32-bit int, gives -1.
    const Case cases[] = {
        {R"({"ammo_type": "AMMO_"})", 0, 4, 128, 0, -1},
        {R"({"ammo_type": "pbaoe", "flight_type": "FLIGHT_"})", 1, 4, 128, 0, -1},
        {R"({"ammo_type": "AMMO_beam", "flight_type": "staged"})", 2, 3, 128, 0, -1},
        {R"({"ammo_type": "None", "flight_type": "None", "flight_layer": "Sky"})", 0, 4, 0, 0, -1},
        {R"({"flight_type": "ballistic", "flight_layer": "null", "interplanetary_type": "gravwell"})", 0, 0, 128, 1, -1},
        {R"({"flight_layer": 128, "interplanetary_type": "INTER_"})", 0, 4, 0, 0, -1},
        {R"({"stage_on_planet_handoff": -0.5})", 0, 4, 128, 0, 0},
        {R"({"stage_on_planet_handoff": 1e12})", 0, 4, 128, 0, -1},
    };
    for (const Case& c : cases) {
        AmmoSpec* a = ammo(c.json);
        ASSERT_TRUE(a) << c.json;
        EXPECT_EQ(int(a->ammo_type), c.ammoType) << c.json;
        EXPECT_EQ(int(a->flight_type), c.flightType) << c.json;
        EXPECT_EQ(a->flight_layer, c.flightLayer) << c.json;
        EXPECT_EQ(int(a->interplanetary_type), c.inter) << c.json;
        EXPECT_EQ(a->stage_on_planet_handoff, c.handoff) << c.json;
        // Unknown names in these keys pass silently, unlike unknown armour names in
        // ArmorDamageMap, which are logged.
        EXPECT_TRUE(log.lines.empty()) << c.json << "\n" << log.all();
    }
}

TEST_F(AmmoSpecTest, SubSpecsByPathOrInline)
{
    write("/qv/ammo/stage_climb.json", R"({"climb_angle": 90})");
    write("/qv/ammo/volume.json", R"({"initial_radius": 4})");
    AmmoSpec* a = ammo(R"({"stages": ["/qv/ammo/stage_climb.json", {"die_here": true}, "/qv/ammo/missing.json", 3],
        "damage_volume": "/qv/ammo/volume.json", "planet_impact_spec": {"delay_time": 2}})");
    ASSERT_TRUE(a);
    // The missing file gives nothing; the number is an inline spec that reads
    // no key, so a stage of initial values.
    ASSERT_EQ(a->stages.size(), 3u);
    // Compares pointers: a stage named by path is the library's shared object, not a copy owned by
    // this ammo.
    EXPECT_EQ(a->stages[0], loadSpec<StageSpec>(*lib, "/qv/ammo/stage_climb.json", nullptr));
    EXPECT_EQ(a->stages[0]->climb_angle, 1.5707964f);
    EXPECT_TRUE(a->stages[1]->die_here);
    EXPECT_TRUE(a->stages[2]->apply_thrust && !a->stages[2]->die_here);
    ASSERT_TRUE(a->damage_volume);
    EXPECT_EQ(a->damage_volume->initial_radius, 4.0f);
    ASSERT_TRUE(a->planet_impact_spec);
    EXPECT_EQ(a->planet_impact_spec->delay_time, 2.0f);

    // An object where the stage array belongs gives no stages, and a missing damage volume file
    // leaves a null pointer; neither stops the ammo from loading.
    AmmoSpec* none = ammo(R"({"stages": {"die_here": true}, "damage_volume": "/qv/ammo/none.json"})");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->stages.empty());
    EXPECT_FALSE(none->damage_volume);
}

TEST_F(AmmoSpecTest, ImpactDecals)
{
    AmmoSpec* a = ammo(R"({"impact_decals": ["/qv/decals/a.json", 4, "/qv/decals/b.json", null]})");
    ASSERT_TRUE(a);
    // Entries that are not strings are skipped with one log line each, and the remaining paths
    // keep their order.
    EXPECT_EQ(a->impact_decals, (std::vector<std::string>{"/qv/decals/a.json", "/qv/decals/b.json"}));
    EXPECT_EQ(log.count("Invalid impact decal! Not a string."), 2);
    EXPECT_TRUE(ammo(R"({"impact_decals": "/qv/decals/a.json"})")->impact_decals.empty());
}

TEST_F(AmmoSpecTest, CompletenessChecksInOrder)
{
    struct Case {
        const char* json;
        const char* logged;  // "" when complete
    };
    // The % stands for the spec's id. Stages can replace a flight type, but only stages that
    // loaded count, so a list with just a missing file fails as if it were empty. Destroy needs
    // the Target check, which must be written out because the initial check is Enemies. The
    // gravity rule concerns Ballistic flight and sees only an inline physics object: a path
    // passes, and so does a value of 0.
    const Case cases[] = {
        {R"({})", "AmmoSpec::isComplete check failed.  Ammo spec has no ammo_type! [%]"},
        {R"({"ammo_type": "AMMO_"})", "AmmoSpec::isComplete check failed.  Ammo spec has no ammo_type! [%]"},
        {R"({"ammo_type": "Projectile"})", "AmmoSpec::isComplete check failed.  Projectile ammo spec has no flight_type! [%]"},
        {R"({"ammo_type": "Projectile", "stages": [{}]})", ""},
        {R"({"ammo_type": "Projectile", "stages": ["/qv/ammo/missing_stage.json"]})",
         "AmmoSpec::isComplete check failed.  Projectile ammo spec has no flight_type! [%]"},
        {R"({"ammo_type": "Beam"})", ""},
        {R"({"ammo_type": "Beam", "collision_response": "Destroy"})",
         "AmmoSpec::isComplete check failed. Invalid combination CollisionResponse=Destroy and CollisionCheck!=Target [%]"},
        {R"({"ammo_type": "Beam", "collision_response": "Destroy", "collision_check": "Target"})", ""},
        {R"({"ammo_type": "Projectile", "flight_type": "Ballistic", "physics": {"ignore_gravity": true}})",
         "AmmoSpec::isComplete check failed. Invalid combination flight_type=FLIGHT_Ballistic and ignore_gravity==true [%]"},
        {R"({"ammo_type": "Projectile", "flight_type": "Direct", "physics": {"ignore_gravity": true}})", ""},
        {R"({"ammo_type": "Projectile", "flight_type": "Ballistic", "physics": "/qv/physics/floaty.json"})", ""},
        {R"({"ammo_type": "Projectile", "flight_type": "Ballistic", "physics": {"ignore_gravity": 0}})", ""},
    };
    for (const Case& c : cases) {
        AmmoSpec* a = ammo(c.json);
        ASSERT_TRUE(a) << c.json;
        // Drops what loading itself logged, such as a missing stage file, so the count below
        // covers isComplete alone.
        log.lines.clear();
        std::string expected = c.logged;
        // The id differs for each row because the path counter advances, so it is filled in here;
        // rows that expect success have no % to replace.
        if (size_t at = expected.find('%'); at != std::string::npos)
            expected.replace(at, 1, a->id);
        EXPECT_EQ(a->isComplete(), expected.empty()) << c.json;
        if (expected.empty()) {
            EXPECT_TRUE(log.lines.empty()) << c.json << "\n" << log.all();
        } else {
            // Exactly one line, as the checks stop at the first failure.
            ASSERT_EQ(log.lines.size(), 1u) << c.json << "\n" << log.all();
            EXPECT_NE(log.lines[0].find(" ERROR " + expected + "\n"), std::string::npos) << log.all();
        }
    }
    // Built directly because parsing refuses a spec without an id, so no loaded spec can reach
    // this check.
    AmmoSpec unnamed;
    log.lines.clear();
    EXPECT_FALSE(unnamed.isComplete());
    EXPECT_TRUE(log.contains("AmmoSpec::isComplete check failed.  Ammo spec has no id!\n"));
}

TEST(AmmoSpecPathTest, IsAmmoSpecPath)
{
    EXPECT_TRUE(isAmmoSpecPath("/qv/units/tank/tank_ammo.json"));
    // The name need not end the path, but its letter case matters, as the next line shows.
    EXPECT_TRUE(isAmmoSpecPath("/qv/units/tank/tank_ammo.json.bak"));
    EXPECT_FALSE(isAmmoSpecPath("/qv/units/tank/tank_AMMO.json"));
    EXPECT_FALSE(isAmmoSpecPath("/qv/units/tank/tank.json"));
    EXPECT_FALSE(isAmmoSpecPath(""));
    EXPECT_FALSE(isAmmoSpecPath(ky::StringRange()));
}

}  // namespace

namespace {

TEST_F(AmmoSpecTest, ArmorDamageMap)
{
    struct Case {
        const char* map;
        std::map<ArmorType, float> expected;
        const char* logged;
    };
    // "AT_Air" and "air" name the same type, and the first value, 2, stays. Scales convert
    // leniently: "0.5" gives 0.5, true gives 1 and an array gives 0. An unknown name is logged and
    // skipped without losing the other entries, while a map that is not an object is ignored
    // silently.
    const Case cases[] = {
        {R"({"AT_Air": 2, "air": 3})", {{ArmorType::Air, 2.0f}}, ""},
        {R"({"Commander": "0.5", "at_structure": true, "Hover": [1]})",
         {{ArmorType::Commander, 0.5f}, {ArmorType::Structure, 1.0f}, {ArmorType::Hover, 0.0f}}, ""},
        {R"({"Tank": 4, "Bot": 1})", {{ArmorType::Bot, 1.0f}}, "armorTypeFromString encountered unknown value [Tank]"},
        {R"([["Air", 2]])", {}, ""},
    };
    for (const Case& c : cases) {
        AmmoSpec* a = ammo(std::string(R"({"armor_damage_map": )") + c.map + "}");
        ASSERT_TRUE(a) << c.map;
        EXPECT_EQ(a->armor_damage_map, c.expected) << c.map;
        if (*c.logged)
            EXPECT_TRUE(log.contains(c.logged)) << c.map << "\n" << log.all();
        else
            EXPECT_TRUE(log.lines.empty()) << c.map << "\n" << log.all();
    }
}

TEST_F(AmmoSpecTest, EventsAndUnitSideSubSpecs)
{
    write("/qv/ammo/fired_response.json", R"({"audio_cue": "/qv/sounds/fire"})");
    // Event names take an optional prefix in any letter case, so "Died" and "died" collide.
    AmmoSpec* a = ammo(R"({"events": {"ammoevent_fired": {"audio_cue": "/qv/sounds/boom"}, "collided": null,
        "splashed": {"audio_cue": "x"}, "Died": {"effect_spec": "/qv/fx/die.json"}, "died": {"audio_cue": "second"},
        "child_attached": "/qv/ammo/fired_response.json"},
        "attachable": {}, "transporter": "/qv/ammo/missing_transporter.json"})");
    ASSERT_TRUE(a) << log.all();
    // Only Fired and Died remain: the null response, "splashed" and the response given by path add
    // no entry.
    ASSERT_EQ(a->events.size(), 2u);
    ASSERT_TRUE(a->events.count(AmmoEvent::Fired));
    EXPECT_EQ(a->events.at(AmmoEvent::Fired)->audio_cue, "/qv/sounds/boom");
    ASSERT_TRUE(a->events.count(AmmoEvent::Died));
    EXPECT_EQ(a->events.at(AmmoEvent::Died)->effect_spec, "/qv/fx/die.json");  // the first one wins
    EXPECT_FALSE(a->events.count(AmmoEvent::ChildAttached));  // a path is not an object
    // An empty object is enough to make the sub-spec present, whereas a path to a missing file
    // leaves it null.
    EXPECT_TRUE(a->attachable);
    EXPECT_FALSE(a->transporter);

    AmmoSpec* odd = ammo(R"({"events": ["fired"]})");
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->events.empty());
    // Unlike a stage list or armour map of the wrong kind, this is reported, with the spec's id in
    // front.
    EXPECT_TRUE(log.contains(odd->id + ": ignoring events, not an object")) << log.all();
}

}  // namespace
