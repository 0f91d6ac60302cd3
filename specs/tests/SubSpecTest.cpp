// The unit's sub-specs, the transporter and burnable specs and their text
// readers, read through the spec library from files and inline JSON.

#include <gtest/gtest.h>

#include <cmath>

#include "UnitSpecTestUtil.h"
#include "ky/Json.h"
#include "physics/WorldLayer.h"
#include "specs/ArmorType.h"
#include "specs/AttachableSpec.h"
#include "specs/BurnableSpec.h"
#include "specs/DeathWeaponSpec.h"
#include "specs/EventResponseSpec.h"
#include "specs/FactorySpec.h"
#include "specs/OrdersSpec.h"
#include "specs/PlanetPropertyRestrictions.h"
#include "specs/ScrollingUVSpec.h"
#include "specs/ShieldSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/TeleporterSpec.h"
#include "specs/TransporterSpec.h"
#include "specs/UseableSpec.h"
#include "specs/WreckageSpec.h"
#include "vorl/resources/CurveSpec.h"

namespace {

// gtest builds a new fixture for each test, so the log starts empty there, but its lines pile up
// within a test. Checks that count lines or expect silence depend on what ran before them, which
// is why the loops call log.clear().
struct SubSpecTest : ::testing::Test {
    spectest::SpecFixture f;
    spectest::LogCapture log;

    // Reads the text as a value written inside an owner, with an empty owner path and no watcher.
    // The result is null when the type refuses the value, so a test that dereferences it at once
    // relies on the JSON being accepted. The tests never free it.
    template <class T>
    T* inlineSpec(const char* json)
    {
        return specFromJson<T>(*f.lib, "", ky::Json::parse(json), nullptr);
    }
};

TEST_F(SubSpecTest, NonObjectsAreRefusedWithTheirTypeName)
{
    // The spec type is a template argument and can't be picked at run time, so each row holds a
    // captureless lambda that names it. The lambdas convert to plain function pointers, and void*
    // gives them one return type, as the loop only asks whether a record came back.
    const struct {
        const char* type;
        void* (*read)(SubSpecTest&);
    } cases[] = {
        {"FactorySpec", [](SubSpecTest& t) -> void* { return t.inlineSpec<FactorySpec>("5"); }},
        {"OrdersSpec", [](SubSpecTest& t) -> void* { return t.inlineSpec<OrdersSpec>("[]"); }},
        {"AttachableSpec", [](SubSpecTest& t) -> void* { return t.inlineSpec<AttachableSpec>("true"); }},
        {"TeleporterSpec", [](SubSpecTest& t) -> void* { return t.inlineSpec<TeleporterSpec>("1"); }},
        {"MassTeleporterSpec", [](SubSpecTest& t) -> void* { return t.inlineSpec<MassTeleporterSpec>("[1]"); }},
        {"UseableSpec", [](SubSpecTest& t) -> void* { return t.inlineSpec<UseableSpec>("2"); }},
        {"EventResponseSpec", [](SubSpecTest& t) -> void* { return t.inlineSpec<EventResponseSpec>("3"); }},
        {"WreckageSpec", [](SubSpecTest& t) -> void* { return t.inlineSpec<WreckageSpec>("4"); }},
        {"ShieldSpec", [](SubSpecTest& t) -> void* { return t.inlineSpec<ShieldSpec>("[]"); }},
        {"DeathWeaponSpec", [](SubSpecTest& t) -> void* { return t.inlineSpec<DeathWeaponSpec>("6"); }},
        {"ScrollingUVSpec", [](SubSpecTest& t) -> void* { return t.inlineSpec<ScrollingUVSpec>("7"); }},
        {"TransporterSpec", [](SubSpecTest& t) -> void* { return t.inlineSpec<TransporterSpec>("[8]"); }},
        {"TransportableSpec", [](SubSpecTest& t) -> void* { return t.inlineSpec<TransportableSpec>("5"); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.read(*this), nullptr) << c.type;
        // The log is not cleared between rows, and the text for TeleporterSpec is also part of the
        // one for MassTeleporterSpec. TeleporterSpec must therefore stay ahead in the table, or
        // the other type's line could satisfy its check.
        EXPECT_TRUE(log.contains(std::string(c.type) + "::parse received non-object Json")) << c.type;
    }
    // The two that take any value.
    BurnableSpec* burnable = inlineSpec<BurnableSpec>("9");
    // A bare number has no members to read, so the record is made with its defaults, here a
    // spread_chance of 0.2.
    ASSERT_TRUE(burnable);
    EXPECT_EQ(burnable->spread_chance, 0.2f);
    CameraShakeSpec* shake = inlineSpec<CameraShakeSpec>("9");
    ASSERT_TRUE(shake);
    EXPECT_EQ(shake->duration, 0.0f);
    EXPECT_EQ(shake->interval, nullptr);
}

TEST_F(SubSpecTest, FactoryOrdersAndAttachment)
{
    // An empty object gives the defaults. Among the flags only pass_on_orders starts as true, so
    // the file below has to turn it off to show that it is read.
    FactorySpec* d = inlineSpec<FactorySpec>("{}");
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->store_units || d->hide_deploy_projectile || d->hide_stored_units);
    EXPECT_TRUE(d->pass_on_orders);
    EXPECT_EQ(d->default_build_stance, BuildStance::Normal);
    EXPECT_TRUE(d->deploy_projectile.empty() && d->initial_build_spec.empty());
    EXPECT_TRUE(d->spawn_points.empty() && d->default_ammo.empty());

    // Written without the leading slash and loaded with it. The values mix good and bad kinds: the
    // 3 among the spawn points is skipped, a default_ammo that is a string and not a list leaves
    // the list empty, and the number 1 counts as true.
    f.write("qv/factory.json", R"({"store_units": true, "deploy_projectile": "/qv/ammo/a.json",
        "spawn_points": ["bone_a", 3, "bone_b"], "default_ammo": "x", "initial_build_spec": "/qv/u.json",
        "default_build_stance": "CONTINUOUS", "hide_stored_units": 1, "pass_on_orders": false})");
    FactorySpec* s = loadSpec<FactorySpec>(*f.lib, "/qv/factory.json", nullptr);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->store_units);
    EXPECT_EQ(s->deploy_projectile, "/qv/ammo/a.json");
    EXPECT_EQ(s->spawn_points, (std::vector<std::string>{"bone_a", "bone_b"}));
    EXPECT_TRUE(s->default_ammo.empty());
    EXPECT_EQ(s->initial_build_spec, "/qv/u.json");
    EXPECT_EQ(s->default_build_stance, BuildStance::Continuous);
    EXPECT_TRUE(s->hide_stored_units);
    EXPECT_FALSE(s->pass_on_orders);
    // Case is ignored, as CONTINUOUS above shows, but spaces are not trimmed: "continuous " is no
    // known stance and ends as Normal, as does a number.
    for (const char* stance : {R"({"default_build_stance": "Normal"})", R"({"default_build_stance": "continuous "})",
                               R"({"default_build_stance": 1})"})
        EXPECT_EQ(inlineSpec<FactorySpec>(stance)->default_build_stance, BuildStance::Normal) << stance;

    const struct {
        const char* json;
        OrderHandlerType type;
        bool logs;
    } handlers[] = {
        {"{}", OrderHandlerType::Default, false},
        {R"({"handler_type": "FACTORY"})", OrderHandlerType::Factory, false},
        {R"({"handler_type": "Inert"})", OrderHandlerType::Inert, false},
        {R"({"handler_type": "lazy"})", OrderHandlerType::Default, true},
    };
    for (const auto& c : handlers) {
        // Cleared so that the check for the unknown value sees only this row's lines. The spec is
        // read twice per row, so that line may be there twice, which contains() does not mind.
        log.clear();
        ASSERT_TRUE(inlineSpec<OrdersSpec>(c.json));
        EXPECT_EQ(inlineSpec<OrdersSpec>(c.json)->handler_type, c.type) << c.json;
        EXPECT_EQ(log.contains("orderHandlerTypeFromString encountered unknown value: [lazy]"), c.logs) << c.json;
    }

    AttachableSpec* a = inlineSpec<AttachableSpec>("{}");
    EXPECT_EQ(a->default_attach_bone, "bone_root");
    EXPECT_TRUE(a->offsets.empty());
    // An offset can take three forms. A single number fills all three axes, so 2 gives {2, 2, 2};
    // a short list leaves the rest at 0; an object sets the axes it names. An offsets value that
    // is itself a list gives no entries.
    a = inlineSpec<AttachableSpec>(R"({"default_attach_bone": "hook", "offsets": {"b1": 2, "b2": [1, 2],
        "b3": {"z": 4}}})");
    EXPECT_EQ(a->default_attach_bone, "hook");
    ASSERT_EQ(a->offsets.size(), 3u);
    EXPECT_EQ(a->offsets["b1"], (ky::Vec3<float>{2, 2, 2}));
    EXPECT_EQ(a->offsets["b2"], (ky::Vec3<float>{1, 2, 0}));
    EXPECT_EQ(a->offsets["b3"], (ky::Vec3<float>{0, 0, 4}));
    EXPECT_TRUE(inlineSpec<AttachableSpec>(R"({"offsets": [1, 2]})")->offsets.empty());
}

TEST_F(SubSpecTest, OrderCapabilities)
{
    uint32_t mask = 0x100;  // ORed into, never cleared here
    orderTypeMaskFromJson(ky::Json::parse(R"(["ORDER_move", "Attack", 3, "Dance", "AttackMove"])"), mask);
    // The two known names add 0x21 to the 0x100 already there. The number and the two unknown
    // names add nothing and are each logged, and the entries after them are still read.
    EXPECT_EQ(mask, 0x121u);
    EXPECT_EQ(log.count("Invalid order type! Not a string."), 1);
    EXPECT_TRUE(log.contains("Invalid order type! Order type Dance not found."));
    EXPECT_TRUE(log.contains("Invalid order type! Order type AttackMove not found."));
    uint32_t untouched = 7;
    // A bare string is not taken as a list of one, so the mask stays as it was.
    orderTypeMaskFromJson(ky::Json::parse(R"("Move")"), untouched);
    EXPECT_EQ(untouched, 7u);
}

TEST_F(SubSpecTest, TeleportersAndUseables)
{
    TeleporterSpec* t = inlineSpec<TeleporterSpec>("{}");
    EXPECT_EQ(t->type, TeleporterType::Land);
    EXPECT_EQ(t->energy_demand, 500.0f);
    EXPECT_EQ(t->radius, 25.0f);
    // The type matches whatever its case, and a radius given as text is read as a number.
    EXPECT_EQ(inlineSpec<TeleporterSpec>(R"({"type": "ORBITAL", "radius": "30"})")->type, TeleporterType::Orbital);
    EXPECT_EQ(inlineSpec<TeleporterSpec>(R"({"type": "ORBITAL", "radius": "30"})")->radius, 30.0f);
    // An unknown type is logged and the default Land stays; the spec is not refused.
    EXPECT_EQ(inlineSpec<TeleporterSpec>(R"({"type": "warp"})")->type, TeleporterType::Land);
    EXPECT_TRUE(log.contains("teleporterTypeFromString encountered unknown value: [warp]"));

    MassTeleporterSpec* m = inlineSpec<MassTeleporterSpec>("{}");
    EXPECT_EQ(m->unit_cap, 0);
    // A missing target_types reads as the four letters null, not as empty text, so an empty() test
    // would not detect it.
    EXPECT_EQ(m->target_types, "null");
    EXPECT_EQ(m->radius, 75.0f);
    EXPECT_EQ(m->phasing_health_frac, 0.1f);
    EXPECT_EQ(m->energy_cost, 10000.0f);
    // The fraction is cut off toward zero: 2.9 gives 2 here, and -2.9 gives -2 further down.
    m = inlineSpec<MassTeleporterSpec>(R"({"unit_cap": 2.9, "target_types": "Mobile - Air", "fixup_radius": 3})");
    EXPECT_EQ(m->unit_cap, 2);
    EXPECT_EQ(m->target_types, "Mobile - Air");
    EXPECT_EQ(m->fixup_radius, 3.0f);
    // Out of range for 32 bits: the default rather than undefined behaviour.
    EXPECT_EQ(inlineSpec<MassTeleporterSpec>(R"({"unit_cap": 1e300})")->unit_cap, 0);
    // -1e10 lies below the smallest 32-bit value, -2147483648, so the default 0 is used.
    EXPECT_EQ(inlineSpec<MassTeleporterSpec>(R"({"unit_cap": -1e10})")->unit_cap, 0);
    EXPECT_EQ(inlineSpec<MassTeleporterSpec>(R"({"unit_cap": -2.9})")->unit_cap, -2);

    // The USEABLE_ prefix is optional and matches in any case. What remains is looked up, so a
    // bare prefix is logged as an empty name. A missing type reads as null and is logged as
    // unknown, unlike a missing type in a teleporter. Both fall back to Transport.
    const struct {
        const char* json;
        UseableType type;
        const char* logged;  // null: nothing
    } useables[] = {
        {R"({"type": "USEABLE_teleporter"})", UseableType::Teleporter, nullptr},
        {R"({"type": "useable_TELEPORTER"})", UseableType::Teleporter, nullptr},
        {R"({"type": "Teleporter"})", UseableType::Teleporter, nullptr},
        {R"({"type": "transport"})", UseableType::Transport, nullptr},
        {"{}", UseableType::Transport, "useableTypeFromString encountered unknown value [null]"},
        {R"({"type": "USEABLE_"})", UseableType::Transport, "useableTypeFromString encountered unknown value []"},
    };
    for (const auto& c : useables) {
        // The rows without a log text expect an entirely empty log, so lines from earlier rows
        // must go first.
        log.clear();
        UseableSpec* u = inlineSpec<UseableSpec>(c.json);
        ASSERT_TRUE(u) << c.json;
        EXPECT_EQ(u->type, c.type) << c.json;
        EXPECT_EQ(u->range, 10.0f);
        if (c.logged)
            EXPECT_TRUE(log.contains(c.logged)) << c.json;
        else
            EXPECT_TRUE(log.all().empty()) << c.json;
    }
}

TEST_F(SubSpecTest, EventResponsesAndCameraShakes)
{
    EventResponseSpec* e = inlineSpec<EventResponseSpec>("{}");
    ASSERT_TRUE(e);
    // As with target_types, a missing cue or effect is the text null, not an empty string. The
    // missing shake, by contrast, is a null pointer.
    EXPECT_EQ(e->audio_cue, "null");
    EXPECT_EQ(e->effect_spec, "null");
    EXPECT_EQ(e->effect_scale, 1.0f);
    EXPECT_TRUE(e->effect_world_aligned);
    EXPECT_FALSE(e->effect_world_scaled || e->audio_interplanetary);
    EXPECT_EQ(e->camera_shake, nullptr);

    // Both files must exist before the specs that name them are read. The curve is named twice, by
    // the inline shake's width and by the interval in shake.json, which the address check below
    // relies on.
    f.write("qv/curves/w.json", "[[0, 1], [1, 3]]");
    f.write("qv/shake.json", R"({"duration": 2, "interval": "/qv/curves/w.json"})");
    // The three curves of this shake use three forms: interval is a plain number and becomes a
    // curve with one value, width names a file, and height is an inline list of pairs. The second
    // number of a pair is what lands in values, so [[0, 4]] gives {4}.
    e = inlineSpec<EventResponseSpec>(R"({"audio_cue": "/qv/boom", "effect_scale": 2, "camera_shake": {
        "duration": 0.5, "min_falloff_dist": 10, "max_falloff_dist": 80, "interval_variance": 0.1,
        "interval": 0.2, "width": "/qv/curves/w.json", "height": [[0, 4]]}})");
    ASSERT_TRUE(e && e->camera_shake);
    EXPECT_EQ(e->audio_cue, "/qv/boom");
    EXPECT_EQ(e->effect_scale, 2.0f);
    // This reference is used again after more specs are loaded, so the shake must stay alive and
    // in place while the library grows.
    const CameraShakeSpec& s = *e->camera_shake;
    EXPECT_EQ(s.duration, 0.5f);
    EXPECT_EQ(s.min_falloff_dist, 10.0f);
    EXPECT_EQ(s.max_falloff_dist, 80.0f);
    EXPECT_EQ(s.interval_variance, 0.1f);
    ASSERT_TRUE(s.interval && s.width && s.height);
    EXPECT_EQ(s.interval->values, std::vector<float>{0.2f});
    EXPECT_EQ(s.width->values, (std::vector<float>{1, 3}));
    EXPECT_EQ(s.height->values, std::vector<float>{4});

    EventResponseSpec* byPath = inlineSpec<EventResponseSpec>(R"({"camera_shake": "/qv/shake.json"})");
    ASSERT_TRUE(byPath->camera_shake);
    EXPECT_EQ(byPath->camera_shake->duration, 2.0f);
    EXPECT_EQ(byPath->camera_shake->interval, s.width) << "a curve by path is one shared record";
    // A path without a file behind it leaves camera_shake null, but the response around it is
    // still made.
    EXPECT_EQ(inlineSpec<EventResponseSpec>(R"({"camera_shake": "/qv/none.json"})")->camera_shake, nullptr);
    // The number 5 still makes a shake with defaults, since that type takes any value. Only a
    // failed path or a missing member gives null here.
    CameraShakeSpec* zero = inlineSpec<EventResponseSpec>(R"({"camera_shake": 5})")->camera_shake;
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->duration, 0.0f);
}

TEST_F(SubSpecTest, WreckageShieldDeathWeaponScrollingUV)
{
    WreckageSpec* w = inlineSpec<WreckageSpec>(R"({"collision_types": ["Mobile", "PT_structure", 3, "Boat"],
        "remove_ground_cost_stamp": true})");
    ASSERT_TRUE(w);
    // 5 is 4 | 1, one bit for each of the two known names. Mobile is given without the PT_ prefix
    // and PT_structure with it; 3 and Boat add no bits.
    EXPECT_EQ(w->collision_types, 5);
    EXPECT_TRUE(w->remove_ground_cost_stamp);
    EXPECT_TRUE(log.contains("Invalid physics type! Type Boat not found."));
    // An exact count: one line for the 3 and one for Boat, so the known names must log nothing.
    EXPECT_EQ(log.all().size(), 2u) << "the number is logged too";
    // A single name outside a list is not read, and the mask stays 0.
    EXPECT_EQ(inlineSpec<WreckageSpec>(R"({"collision_types": "Mobile"})")->collision_types, 0);

    // The radius is capped at 200 from above only: 350 becomes 200, while -4 stays -4 and a
    // missing radius is 0. 1e39 is too large for a float and must still end at the cap.
    const struct {
        const char* json;
        float radius;
    } shields[] = {
        {R"({"radius": 350})", 200}, {R"({"radius": 150})", 150}, {R"({"radius": 200})", 200},
        {"{}", 0},                   {R"({"radius": -4})", -4},   {R"({"radius": 1e39})", 200},
    };
    for (const auto& c : shields)
        EXPECT_EQ(inlineSpec<ShieldSpec>(c.json)->radius, c.radius) << c.json;
    ShieldSpec* sh = inlineSpec<ShieldSpec>(R"({"energy_demand": 12, "max_health": 900})");
    EXPECT_EQ(sh->energy_demand, 12.0f);
    EXPECT_EQ(sh->max_health, 900.0f);

    // The defaults are empty paths, not the text null that an event response uses for its missing
    // cue.
    DeathWeaponSpec* d = inlineSpec<DeathWeaponSpec>("{}");
    EXPECT_TRUE(d->ground_ammo_spec.empty() && d->air_ammo_spec.empty());
    EXPECT_EQ(d->air_height_threshold, 0.0f);
    d = inlineSpec<DeathWeaponSpec>(R"({"ground_ammo_spec": "/qv/g.json", "air_ammo_spec": "/qv/a.json",
        "air_height_threshold": 30})");
    EXPECT_EQ(d->ground_ammo_spec, "/qv/g.json");
    EXPECT_EQ(d->air_ammo_spec, "/qv/a.json");
    EXPECT_EQ(d->air_height_threshold, 30.0f);

    // The field does not hold the number as written: a scroll_rate of 5 ends as 0.5. A uv_split
    // that is not given is -1, while 0.25 is kept as it is.
    ScrollingUVSpec* uv = inlineSpec<ScrollingUVSpec>(R"({"scroll_rate": 5})");
    EXPECT_EQ(uv->scroll_rate, 0.5f);
    EXPECT_EQ(uv->uv_split, -1.0f);
    EXPECT_EQ(inlineSpec<ScrollingUVSpec>(R"({"uv_split": 0.25})")->uv_split, 0.25f);
}

TEST_F(SubSpecTest, ArmourAndRestrictionText)
{
    // The AT_ prefix is optional and case does not matter. An unknown name returns false, logs the
    // name without its prefix, and leaves the output alone.
    const struct {
        const char* text;
        bool found;
        ArmorType value;
        const char* logged;
    } armour[] = {
        {"AT_Air", true, ArmorType::Air, nullptr},   {"air", true, ArmorType::Air, nullptr},
        {"AIR", true, ArmorType::Air, nullptr},      {"at_hover", true, ArmorType::Hover, nullptr},
        {"None", true, ArmorType::None, nullptr},    {"AT_", false, ArmorType::Bot, "unknown value []"},
        {"Tank", false, ArmorType::Bot, "armorTypeFromString encountered unknown value [Tank]"},
    };
    for (const auto& c : armour) {
        log.clear();
        // Seeded with Bot, which no successful row expects, so a reader that returned true without
        // writing its output would fail.
        ArmorType out = ArmorType::Bot;
        EXPECT_EQ(armorTypeFromString(c.text, out), c.found) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
        if (c.logged)
            EXPECT_TRUE(log.contains(c.logged)) << c.text;
        else
            EXPECT_TRUE(log.all().empty()) << c.text;
    }

    // The rows fix the bits: Terrainless is 1, MetalPlanet 2 and Thrustable 4, so the first two
    // together give 3. None adds nothing and may stand among the others. Empty text is valid and
    // gives 0, but a double space makes an empty word, which fails.
    const struct {
        const char* text;
        bool ok;
        int32_t flags;
        const char* logged;
    } restrictions[] = {
        {"Terrainless MetalPlanet", true, 3, nullptr},
        {"MetalPlanet Thrustable", true, 6, nullptr},
        {"None", true, 0, nullptr},
        {"", true, 0, nullptr},
        {"terrainless none THRUSTABLE", true, 5, nullptr},
        {"Terrainless  MetalPlanet", false, 0, "planetPropertyRestrictionsFromString encountered unknown value []"},
        {"MetalPlanet Gassy", false, 0, "planetPropertyRestrictionsFromString encountered unknown value [Gassy]"},
    };
    for (const auto& c : restrictions) {
        log.clear();
        // 99 is no row's result, so the output must be written each time. Unlike the armour
        // reader, a failure sets it to 0, even when a valid name such as MetalPlanet came first.
        int32_t out = 99;
        EXPECT_EQ(planetPropertyRestrictionsFromString(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.flags) << c.text;
        // Log lines are checked only for the failing rows; the others may log without failing the
        // test.
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.text;
        }
    }
}

TEST_F(SubSpecTest, TransportersAndBurnables)
{
    TransporterSpec* t = inlineSpec<TransporterSpec>("{}");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->capacity, 1);
    EXPECT_EQ(t->load_range, 10.0f);
    EXPECT_EQ(t->chase_range, 20.0f);
    EXPECT_TRUE(t->transportable_unit_types.empty() && t->transporter_attach_bone.empty() &&
                t->transportable_attach_offset.empty());
    // -1 has all 32 bits set, so a transporter that names no layers has none masked out.
    EXPECT_EQ(t->transportable_layers, -1);

    // A list replaces the default mask with the bits of its names: 129 is 128 | 1. An empty list
    // therefore gives 0, not -1, and so does a list with only an unknown name. A value that is not
    // a list keeps -1. Capacity drops its fraction and also accepts a number written as text.
    const struct {
        const char* json;
        int32_t capacity, layers;
    } cases[] = {
        {R"({"transportable_layers": ["LandHorizontal", "WL_Air"]})", 1, 129},
        {R"({"transportable_layers": []})", 1, 0},
        {R"({"transportable_layers": ["Moon"]})", 1, 0},
        {R"({"transportable_layers": "Air"})", 1, -1},
        {R"({"capacity": 3.9})", 3, -1},
        {R"({"capacity": "4"})", 4, -1},
    };
    for (const auto& c : cases) {
        log.clear();
        TransporterSpec* s = inlineSpec<TransporterSpec>(c.json);
        ASSERT_TRUE(s) << c.json;
        EXPECT_EQ(s->capacity, c.capacity) << c.json;
        EXPECT_EQ(s->transportable_layers, c.layers) << c.json;
        // This covers the unknown layer Moon too: it is dropped silently, where the order and
        // physics type readers log such names.
        EXPECT_TRUE(log.all().empty()) << c.json;
    }
    TransporterSpec* texts = inlineSpec<TransporterSpec>(R"({"transportable_unit_types": "Mobile & Land",
        "transporter_attach_bone": "bone_hook", "transportable_attach_offset": 3})");
    EXPECT_EQ(texts->transportable_unit_types, "Mobile & Land");
    EXPECT_EQ(texts->transporter_attach_bone, "bone_hook");
    // The offset is held as text, so the number 3 is turned into "3" and not refused.
    EXPECT_EQ(texts->transportable_attach_offset, "3");

    EXPECT_EQ(inlineSpec<TransportableSpec>(R"({"size": 2})")->size, 2);
    EXPECT_EQ(inlineSpec<TransportableSpec>("{}")->size, 1);

    // Only two fields are given, so the others show their defaults of 1; the 0.5 replaces the
    // default spread_chance of 0.2.
    f.write("qv/burn.json", R"({"damage": 30, "spread_chance": 0.5})");
    BurnableSpec* b = loadSpec<BurnableSpec>(*f.lib, "/qv/burn.json", nullptr);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->damage, 30.0f);
    EXPECT_EQ(b->spread_chance, 0.5f);
    EXPECT_EQ(b->resistance, 1.0f);
    EXPECT_EQ(b->burn_duration, 1.0f);
    EXPECT_EQ(b->damage_radius, 1.0f);
}

}  // namespace
