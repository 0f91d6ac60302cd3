// Client unit specs from real spec and model files: the client's keys and
// their defaults, models per layer with "qv_unit" materials over their
// companion textures, the audio loop records, the asynchronous fetch (also
// cancelled, and on real worker threads), unit type names and ping specs.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "UnitTestSupport.h"
#include "client/units/ClientUnitSpec.h"
#include "client/units/PingSpec.h"
#include "client/units/SpecFetch.h"
#include "client/units/UnitTypeNames.h"
#include "client/units/UnitVexaMemo.h"
#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/render/Mesh.h"
#include "vorl/resources/Material.h"
#include "vorl/threads/ThreadPool.h"

namespace {

using client::ClientUnitSpec;

// Shared base for the spec tests that need files. The inherited fixture supplies the spec library,
// the disk it reads, the log capture and the texture pool, so a test can check the loaded record,
// the lines logged while loading and the identity of a texture.
class UnitSpecs : public unit_test::UnitSpecFixture {
protected:
    // The file must be written before the library is asked for it. The library hands out one
    // record for a path (the fetch test below compares the pointers), so each case uses a path of
    // its own. Callers assert on the result because a spec that cannot load comes back null.
    const ClientUnitSpec* load(const std::string& path, const std::string& json)
    {
        write(path, json);
        return ClientUnitSpec::get(*lib, path);
    }
};

// Only the quaternion components need a tolerance, since they come out of sines and cosines. The
// other figures are compared exactly, so a changed default cannot hide behind rounding.
constexpr float kEps = 1e-6f;

TEST_F(UnitSpecs, TheClientKeysAndTheirDefaults)
{
    const ClientUnitSpec* bare = load("/qv/units/bare/bare.json", R"({"unit_types": ["UNITTYPE_Tank"]})");
    ASSERT_TRUE(bare) << log.all();
    // Leaving the priority out is reported once but does not fail the load: the record still comes
    // back, with 1 as its priority.
    EXPECT_EQ(log.count("UnitSpec[/qv/units/bare/bare.json] does not have a strategic_icon_priority set!"), 1)
        << log.all();
    EXPECT_EQ(bare->strategicIconPriority, 1.0f);
    EXPECT_EQ(bare->selectionBiasScale, 5.0f);
    EXPECT_EQ(bare->lodHidePixelSize, 32.0f);
    EXPECT_EQ(bare->hasDeathEffects, 0.0f);
    EXPECT_TRUE(bare->notOrbital);
    EXPECT_FALSE(bare->hasSiName);
    EXPECT_EQ(bare->selectionIcon.diameter, 40.0f);
    EXPECT_EQ(bare->selectionIcon.inverseThickness, 1.0f);
    EXPECT_EQ(bare->selectionIcon.verticalOffset, 1.45f);
    EXPECT_TRUE(bare->selectionResponse.usesDefault);
    EXPECT_TRUE(bare->fxOffsets.empty());
    EXPECT_TRUE(bare->headlights.empty());
    EXPECT_TRUE(bare->orbitalOffsets.empty());
    EXPECT_TRUE(bare->models.empty());

    // Drops the bare spec's complaint about its missing priority. Without this, the check below
    // that no such line was logged would fail on the earlier load.
    log.lines.clear();
    // Keys count only as spelt here: 2.5 under "selection_bais_scale" and 8 under
    // "lod_hide_pixelsize" replace the defaults 5 and 32. Most values differ from the defaults
    // checked above, so a key that was not read shows up as a mismatch.
    const ClientUnitSpec* s = load("/qv/units/full/full.json", R"({
        "unit_types": ["UNITTYPE_Orbital", "UNITTYPE_Mobile"],
        "strategic_icon_priority": 3, "selection_bais_scale": 2.5, "lod_hide_pixelsize": 8,
        "has_death_effects": true, "si_name": "orbital_fighter",
        "replaceable_units": ["/qv/units/a.json", "/qv/units/b.json"],
        "audio": {"selection_response": {"cue": "/SE/Select/full"}, "command_response": {}},
        "selection_icon": {"diameter": 60, "thickness": 4},
        "fx_offsets": {"type": "moving_FORWARD", "filename": "/qv/effects/trail.pfx", "bone": "bone_root",
                       "offset": [1, 2, 3], "orientation": [90, 0, 0]},
        "headlights": [{}, {"color": [1, 0.5, 0, 1], "intensity": 2, "near_width": 3, "shadow_resolution": 512.9,
                            "bone": "bone_light"}],
        "lamps": {"radius": 4, "color": [0, 1, 0, 1], "intensity": 0.5},
        "orbital_offset": [
            {"view_type": "Selected ally", "enabled": true, "scale": 3, "color_at_ground": [1, 0.5]},
            {"view_type": "Ally Enemy bogus", "uv_factor": 7},
            {"enabled": true}
        ]
    })");
    ASSERT_TRUE(s) << log.all();
    EXPECT_FALSE(log.contains("strategic_icon_priority")) << log.all();
    EXPECT_EQ(s->strategicIconPriority, 3.0f);
    EXPECT_EQ(s->selectionBiasScale, 2.5f);
    EXPECT_EQ(s->lodHidePixelSize, 8.0f);
    EXPECT_EQ(s->hasDeathEffects, 1.0f);
    EXPECT_FALSE(s->notOrbital);
    EXPECT_TRUE(s->hasSiName);
    EXPECT_EQ(s->siName, "orbital_fighter");
    EXPECT_EQ(s->replaceable_units.size(), 2u);

    EXPECT_FALSE(s->selectionResponse.usesDefault);
    EXPECT_EQ(s->selectionResponse.cue, "/SE/Select/full");
    EXPECT_FALSE(s->commandResponse.usesDefault) << "an object without a cue still defines the response";
    EXPECT_EQ(s->commandResponse.cue, "");
    EXPECT_TRUE(s->singleSelectionResponse.usesDefault);

    EXPECT_EQ(s->selectionIcon.diameter, 60.0f);
    // The thickness is kept as its reciprocal: 4 becomes 1 / 4 = 0.25. The vertical offset, which
    // this object leaves out, still gets its default, so a partly filled object is fine.
    EXPECT_EQ(s->selectionIcon.inverseThickness, 0.25f);
    EXPECT_EQ(s->selectionIcon.verticalOffset, 1.45f);

    // One object is a one-element list; its rotation is stored conjugated.
    ASSERT_EQ(s->fxOffsets.size(), 1u);
    const client::FxOffset& fx = s->fxOffsets[0];
    // Letter case does not matter for this value: "moving_FORWARD" is recognised. The audio loop
    // flags further down are stricter and refuse a name in the wrong case.
    EXPECT_EQ(fx.type, client::FxOffsetType::MovingForward);
    EXPECT_EQ(fx.filename, "/qv/effects/trail.pfx");
    EXPECT_EQ(fx.offset, (ky::Vec3<float>{1, 2, 3}));
    EXPECT_EQ(fx.scale, 1.0f);
    // Yaw 90° about y: the read quaternion is (0, sin 45°, 0, cos 45°).
    EXPECT_NEAR(fx.orientation.y, -std::sqrt(0.5f), kEps);
    // Conjugating negates x, y and z and leaves w alone, so (0, 0.7071, 0, 0.7071) is held as y =
    // -0.7071, w = 0.7071. The sign of y is what tells the stored form from the one read; w would
    // pass either way.
    EXPECT_NEAR(fx.orientation.w, std::sqrt(0.5f), kEps);

    ASSERT_EQ(s->headlights.size(), 2u);
    // An empty object in the list is still a headlight, made wholly of defaults, and it keeps its
    // place, so the filled-in one is at index 1.
    const client::HeadlightSpec& h0 = s->headlights[0];
    EXPECT_EQ(h0.farDistance, 10.0f);
    EXPECT_EQ(h0.nearWidth, 1.0f);
    EXPECT_EQ(h0.color, (ky::Vec4<float>{1, 1, 1, 1}));
    // The pool gives back the same texture for the same name, so comparing pointers proves which
    // gobo file was chosen by default.
    EXPECT_EQ(h0.gobo.get(), texturePool->getTexture("/qv/effects/textures/gobo/spotlight_gobo.vexa").get());
    const client::HeadlightSpec& h1 = s->headlights[1];
    // Intensity is multiplied into all four channels, alpha included: (1, 0.5, 0, 1) x 2 = (2, 1,
    // 0, 2). The lamp below follows the same rule with 0.5, which gives (0, 0.5, 0, 0.5).
    EXPECT_EQ(h1.color, (ky::Vec4<float>{2, 1, 0, 2}));
    EXPECT_EQ(h1.nearWidth, 3.0f);
    // The fraction is cut off, not rounded: 512.9 gives 512, where rounding would give 513.
    EXPECT_EQ(h1.shadowResolution, 512);
    EXPECT_EQ(h1.bone, "bone_light");
    ASSERT_EQ(s->lamps.size(), 1u);
    EXPECT_EQ(s->lamps[0].radius, 4.0f);
    EXPECT_EQ(s->lamps[0].color, (ky::Vec4<float>{0, 0.5f, 0, 0.5f}));

    // Views 1 and 2 from the first entry; the second adds Enemy only; the
    // third names no view and is dropped.
    using View = client::OrbitalOffsetView;
    // A view_type is a list of names separated by spaces, matched without regard to case ("ally"),
    // and a word that names no view, such as "bogus", is passed over without losing the rest of
    // its entry.
    ASSERT_EQ(s->orbitalOffsets.size(), 3u);
    const client::OrbitalOffsetSpec& selected = s->orbitalOffsets.at(View::Selected);
    EXPECT_TRUE(selected.enabled);
    EXPECT_EQ(selected.scale, 3.0f);
    EXPECT_EQ(selected.uvFactor, 0.0f) << "the parse overwrites the record default";
    // Two of the four components were given; the missing ones are filled with 1, so [1, 0.5]
    // becomes (1, 0.5, 1, 1).
    EXPECT_EQ(selected.colorAtGround, (ky::Vec4<float>{1, 0.5f, 1, 1}));
    EXPECT_EQ(selected.colorAtUnit, (ky::Vec4<float>{0, 0, 0, 1}));
    EXPECT_EQ(s->orbitalOffsets.at(View::Ally).scale, 3.0f) << "the first entry for a view wins";
    EXPECT_EQ(s->orbitalOffsets.at(View::Enemy).uvFactor, 7.0f);
}

// Values that are not what a key expects: defaults, cleared lists and the
// fx offset type's two errors.
TEST_F(UnitSpecs, OddValuesFallBackAndAreLogged)
{
    // One row per odd input. The type is compared only when the row leaves at least one fx offset,
    // so in rows with none it is a filler.
    struct Case {
        const char* json;
        const char* logged;  // empty: nothing at ERROR
        size_t fxOffsets, headlights;
        float inverseThickness;
        client::FxOffsetType type;
    };
    // A number where a list belongs leaves the list empty, while {} counts as a list of one. A bad
    // or missing fx type is logged, yet the offset stays, with type None. A thickness of 0 has no
    // reciprocal and gives 1.0, the same as no thickness at all.
    const Case kCases[] = {
        {R"("fx_offsets": 5, "headlights": 5)", "", 0, 0, 1.0f, client::FxOffsetType::None},
        {R"("fx_offsets": [{}], "headlights": {})", "Unknown type (TYPE_Null) for fx offset type, must be TYPE_String",
         1, 1, 1.0f, client::FxOffsetType::None},
        {R"("fx_offsets": [{"type": "Sideways"}])", "Unknown value (Sideways) for fx offset type", 1, 0, 1.0f,
         client::FxOffsetType::None},
        {R"("fx_offsets": [{"type": 3}])", "Unknown type (TYPE_Number) for fx offset type", 1, 0, 1.0f,
         client::FxOffsetType::None},
        {R"("fx_offsets": [{"type": "phasing"}], "selection_icon": {"thickness": 0})", "", 1, 0, 1.0f,
         client::FxOffsetType::Phasing},
        {R"("selection_icon": {"diameter": 9})", "", 0, 0, 1.0f, client::FxOffsetType::None},
    };
    int n = 0;
    for (const Case& c : kCases) {
        log.lines.clear();
        const std::string path = "/qv/units/odd" + std::to_string(n++) + ".json";
        // The priority is supplied in every row so that its missing-key message stays out of the
        // log, which the last check searches.
        const ClientUnitSpec* s =
            load(path, std::string(R"({"strategic_icon_priority": 1, "unit_types": ["UNITTYPE_Bot"], )") + c.json +
                           "}");
        ASSERT_TRUE(s) << c.json << log.all();
        EXPECT_EQ(s->fxOffsets.size(), c.fxOffsets) << c.json;
        EXPECT_EQ(s->headlights.size(), c.headlights) << c.json;
        EXPECT_EQ(s->selectionIcon.inverseThickness, c.inverseThickness) << c.json;
        if (!s->fxOffsets.empty()) {
            EXPECT_EQ(s->fxOffsets[0].type, c.type) << c.json;
        }
        // Tests the first character: an empty expectation means the load must log no error at all,
        // which is stronger than not looking.
        if (*c.logged)
            EXPECT_TRUE(log.contains(c.logged)) << c.json << log.all();
        else
            EXPECT_FALSE(log.contains("ERROR")) << c.json << log.all();
    }
}

// A base spec's thickness survives a derived spec that leaves it out; the
// audio loops of the base are kept or replaced by name, bad ones are logged;
// an empty loop object removes a loop already held.
TEST_F(UnitSpecs, AudioLoopsAndInheritedValues)
{
    // The base is only written, never loaded by the test itself; it is reached through the derived
    // file's "base_spec", so it must be on disk before the load.
    write("/qv/units/base.json", R"({
        "unit_types": ["UNITTYPE_Tank"], "strategic_icon_priority": 1,
        "selection_icon": {"thickness": 2},
        "audio": {"loops": {
            "move": {"cue": "/SE/Movement/tank_loop", "flag": "vel_changed",
                     "should_start_func": "is_moving", "should_stop_func": "is_not_moving"},
            "build": {"cue": "/SE/Build/loop", "flag": "build_target_changed",
                      "should_start_func": "has_build_target", "should_stop_func": "no_build_target"},
            "charge": {"cue": "/SE/Charge/loop", "flag": "weapon_current_ammo_changed",
                       "should_start_func": "is_charging", "should_stop_func": "is_not_charging",
                       "interplanetary": true}
        }}
    })");
    const ClientUnitSpec* s = load("/qv/units/derived.json", R"({
        "base_spec": "/qv/units/base.json",
        "selection_icon": {"diameter": 50},
        "audio": {"loops": {
            "move": {"cue": "/SE/Movement/fast_loop", "flag": "vel_changed",
                     "should_start_func": "is_moving", "should_stop_func": "is_not_moving"},
            "bad": {"cue": "/SE/x", "flag": "Pos_Changed"},
            "missing": {"cue": "/SE/y"},
            "number": 7
        }}
    })");
    ASSERT_TRUE(s) << log.all();
    // The derived file has its own "selection_icon" object but no thickness in it, so the base's 1
    // / 2 = 0.5 must stay. Falling back to the default here would give 1.0 and lose the inherited
    // value.
    EXPECT_EQ(s->selectionIcon.inverseThickness, 0.5f);
    EXPECT_EQ(s->selectionIcon.diameter, 50.0f);

    // The base brings move, build and charge. Of the derived file's four entries, "move" replaces
    // the one of that name and the other three are refused, so the count stays at 3.
    ASSERT_EQ(s->audioLoops.size(), 3u) << "bad, missing and number never stored";
    const client::UnitAudioLoopSpec& move = s->audioLoops.at("move");
    EXPECT_EQ(move.cue, "/SE/Movement/fast_loop");
    EXPECT_EQ(move.flags, 0x40u);
    EXPECT_EQ(move.startFunc, "is_moving");
    EXPECT_FALSE(move.interplanetary);
    const client::UnitAudioLoopSpec& charge = s->audioLoops.at("charge");
    // This is bit 34, beyond what 32 bits can hold, so the flags have to stay 64 bits wide
    // wherever they are passed on.
    EXPECT_EQ(charge.flags, 0x400000000u);
    EXPECT_TRUE(charge.interplanetary);
    // A name with capitals is refused, since flag names must match exactly. An entry with no flag
    // takes the same path and is reported as [null].
    EXPECT_TRUE(log.contains(
        "ClientUnitSpec::parse - Error! Unknown audio loop flag - [Pos_Changed]  [/qv/units/derived.json]"))
        << log.all();
    EXPECT_TRUE(
        log.contains("ClientUnitSpec::parse - Error! Unknown audio loop flag - [null]  [/qv/units/derived.json]"))
        << log.all();

    // Flag names that the records above do not use, each standing for a single bit. The values are
    // written out so that a renumbered flag fails here.
    const std::pair<const char*, uint64_t> kFlags[] = {
        {"planet_changed", 0x1},         {"pos_changed", 0x20},
        {"orient_changed", 0x80},        {"health_changed", 0x400},
        {"max_health_changed", 0x800},   {"built_frac_changed", 0x1000},
        {"movement_stance_changed", 0x2000}, {"build_stance_changed", 0x4000},
        {"enable_changed", 0x8000},      {"order_queue_changed", 0x10000},
        {"build_queue_changed", 0x20000}, {"events_changed", 0x40000},
        {"observability_flags", 0x100000}, {"weapon_stance_changed", 0x2000000},
    };
    for (const auto& [name, bit] : kFlags) {
        uint64_t out = 0;
        EXPECT_TRUE(client::parseAudioLoopFlag(name, out)) << name;
        EXPECT_EQ(out, bit) << name;
    }
    // The record belongs to the library and is const, so the parse works on a copy. It starts with
    // three loops: {} removes "build", and {} for the unheld "ghost" changes nothing, which leaves
    // two.
    std::map<std::string, client::UnitAudioLoopSpec> held = s->audioLoops;
    client::parseUnitAudioLoops(ky::Json::parse(R"({"build": {}, "ghost": {}})"), "/qv/units/x.json", held);
    EXPECT_EQ(held.size(), 2u);
    EXPECT_EQ(held.count("build"), 0u);

    // The trailing space makes the name unknown. On failure the output must be left as it was, so
    // it starts at 99, a value that a reset to 0 would give away.
    uint64_t untouched = 99;
    EXPECT_FALSE(client::parseAudioLoopFlag("pos_changed ", untouched));
    EXPECT_EQ(untouched, 99u);
}

// Gives an empty material when the entry has no mesh or the mesh has no material groups, so a test
// can assert on the result rather than crash on the way to it.
vorl::Material firstMaterial(const vorl::AnimationComponentSpec& entry)
{
    if (entry.meshEntries.empty() || !entry.meshEntries[0].mesh || !entry.meshEntries[0].mesh->materialGroups() ||
        entry.meshEntries[0].mesh->materialGroups()->empty())
        return {};
    return entry.meshEntries[0].mesh->materialGroups()->front().material;
}

TEST_F(UnitSpecs, ModelsTakeUnitMaterialsOverTheirCompanionTextures)
{
    // The number sets the model's size, which getMeshBounds reports later: 4 gives (4, 4, 0). Each
    // model has a different size so that the bounds tell which one was measured. The one written
    // with false has no companion textures.
    writeModel("/qv/units/tank/tank.vexa", 4);
    writeModel("/qv/units/tank/tank_water.vexa", 9);
    writeModel("/qv/units/tank/plain.vexa", 2, false);
    effects_test::VexaBuilder walk;
    {
        ky::Ref<vorl::Animation> a(new vorl::Animation);
        a->name = "walk";
        a->boneNames = {"root"};
        a->frameCount = 2;
        a->rateNumerator = 10;
        a->rateDenominator = 1;
        // One transform per bone per frame: 1 bone x 2 frames = 2. The rotations are then set to
        // the identity, because a quaternion of all zeros is not a rotation.
        a->transforms.resize(2);
        for (auto& t : a->transforms)
            t.rotation = {0, 0, 0, 1};
        walk.r->animations.push_back(a);
    }
    write("/qv/units/tank/tank_anim_walk.vexa", walk.bytes());

    // One object: filed under the spawn layers (71 without the key).
    const ClientUnitSpec* single = load("/qv/units/tank/tank.json", R"({
        "unit_types": ["UNITTYPE_Tank"], "strategic_icon_priority": 1,
        "model": {"filename": "/qv/units/tank/tank.vexa", "walk_speed": 12, "animtree": "/qv/anim/tank.json",
                  "animations": {"walk": "/qv/units/tank/tank_anim_walk.vexa"}}
    })");
    ASSERT_TRUE(single) << log.all();
    ASSERT_EQ(single->models.size(), 1u);
    ASSERT_EQ(single->models.count(71), 1u);
    const vorl::AnimationComponentSpec& entry = single->models.at(71);
    EXPECT_EQ(entry.walkSpeed, 12.0f);
    EXPECT_EQ(entry.lodNear, 1000.0f);
    EXPECT_EQ(entry.lodFar, 5000.0f);
    EXPECT_EQ(entry.animations.count("walk"), 1u) << log.all();
    EXPECT_EQ(single->animTree, "/qv/anim/tank.json");
    const vorl::Material m = firstMaterial(entry);
    ASSERT_TRUE(m) << log.all();
    EXPECT_EQ(m->shaderName(), "qv_unit");
    const auto& textures = m->parameters().textures;
    for (const auto& [param, file] :
         {std::pair{"DiffuseTexture", "/qv/units/tank/tank_diffuse.vexa"},
          std::pair{"MaterialTexture", "/qv/units/tank/tank_material.vexa"},
          std::pair{"MaskTexture", "/qv/units/tank/tank_mask.vexa"}}) {
        ASSERT_EQ(textures.count(param), 1u) << param;
        // This check has to stand beside the pointer comparison: if the texture had failed to load
        // on both sides, two null pointers would compare equal and the next line would pass.
        EXPECT_TRUE(textures.at(param)) << param;
        EXPECT_EQ(textures.at(param).get(), texturePool->getTexture(file).get()) << param;
    }
    EXPECT_EQ(single->getMeshBounds(), (ky::Vec3<float>{4, 4, 0}));

    // An array: each entry under its "layer" (none: 0); the lowest key is
    // measured; an entry without a companion diffuse keeps the model's own
    // material; the last entry's missing "animtree" empties it; a missing
    // filename loads nothing (and no file called "null").
    log.lines.clear();
    const ClientUnitSpec* layered = load("/qv/units/tank/layered.json", R"({
        "unit_types": ["UNITTYPE_Naval"], "strategic_icon_priority": 1, "mesh_bounds": [7, 7, 7],
        "model": [
            {"layer": "WL_WaterSurface", "filename": "/qv/units/tank/tank_water.vexa", "animtree": "/qv/a.json"},
            {"layer": "WL_LandHorizontal", "filename": "/qv/units/tank/tank.vexa"},
            {"filename": "/qv/units/tank/plain.vexa"},
            {"layer": "WL_Air", "walk_speed": 3}
        ]
    })");
    ASSERT_TRUE(layered) << log.all();
    // The entry with no filename is counted too. It has no mesh, but its walk speed is kept under
    // its layer.
    ASSERT_EQ(layered->models.size(), 4u);
    // A model that can be measured takes precedence over the spec's own "mesh_bounds", so the 7,
    // 7, 7 written above must not come back.
    EXPECT_EQ(layered->getMeshBounds(), (ky::Vec3<float>{2, 2, 0})) << "layer 0 holds the plain model";
    EXPECT_EQ(firstMaterial(layered->models.at(0))->shaderName(), "model_own");
    EXPECT_EQ(firstMaterial(layered->models.at(64))->shaderName(), "qv_unit");
    // Every entry sets the one animation tree of the spec, in list order. The first names
    // "/qv/a.json", but the later ones name none, so it ends up empty.
    EXPECT_EQ(layered->animTree, "");
    const vorl::AnimationComponentSpec& air = layered->models.at(128);
    EXPECT_TRUE(air.meshEntries.empty());
    EXPECT_EQ(air.walkSpeed, 3.0f);
    EXPECT_FALSE(log.contains("null_diffuse")) << log.all();

    // No model at all: the spec's own bounds.
    const ClientUnitSpec* none = load("/qv/units/none.json", R"({"unit_types": ["UNITTYPE_Tank"],
        "strategic_icon_priority": 1, "mesh_bounds": [3, 5, 7], "model": {"walk_speed": 2}})");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->models.at(71).walkSpeed, 2.0f);
    // The entry exists but holds no mesh to measure, and that is when the file's own "mesh_bounds"
    // are used.
    EXPECT_EQ(none->getMeshBounds(), (ky::Vec3<float>{3, 5, 7}));
}

TEST(UnitCompanionTextures, NamesFollowTheLastComponentsExtension)
{
    // An extension starts at the last dot of the last path component. The dot in "tank.v2" belongs
    // to a directory, and the leading dot of ".hidden" is part of the name, so neither is cut.
    // Only the final ".vexa" leaves "..a.b.vexa".
    const std::pair<const char*, const char*> kCases[] = {
        {"/qv/units/tank/tank.vexa", "/qv/units/tank/tank_diffuse.vexa"},
        {"/qv/units/tank.v2/tank", "/qv/units/tank.v2/tank_diffuse.vexa"},
        {"/qv/units/.hidden", "/qv/units/.hidden_diffuse.vexa"},
        {"/qv/units/..a.b.vexa", "/qv/units/..a.b_diffuse.vexa"},
        {"plain.vexa", "plain_diffuse.vexa"},
        {"", "_diffuse.vexa"},
    };
    for (const auto& [path, want] : kCases)
        EXPECT_EQ(client::unitCompanionTextureName(path, "diffuse"), want) << path;
}

// The fetch delivers on the completion queue only, null for a spec that
// cannot load; a cancel before delivery keeps the callback from running.
TEST_F(UnitSpecs, FetchDeliversOnTheCompletionQueueUnlessCancelled)
{
    write("/qv/units/f.json", R"({"unit_types": ["UNITTYPE_Tank"], "strategic_icon_priority": 1})");
    // Both stages are run by hand: pool.run() does the loads, and completions.run() does the
    // deliveries. That lets the test look between them and cancel at an exact point.
    ky::ThreadSafeTaskQueue completions;
    std::vector<const ClientUnitSpec*> got;
    ky::Ref<vorl::SpecFetch> good = ClientUnitSpec::fetchAsync(
        *lib, "/qv/units/f.json", [&](const ClientUnitSpec* s) { got.push_back(s); }, completions);
    ky::Ref<vorl::SpecFetch> missing = ClientUnitSpec::fetchAsync(
        *lib, "/qv/units/none.json", [&](const ClientUnitSpec* s) { got.push_back(s); }, completions);
    bool cancelledRan = false;
    ky::Ref<vorl::SpecFetch> cancelledEarly = ClientUnitSpec::fetchAsync(
        *lib, "/qv/units/f.json", [&](const ClientUnitSpec*) { cancelledRan = true; }, completions);
    bool lateRan = false;
    ky::Ref<vorl::SpecFetch> cancelledLate = ClientUnitSpec::fetchAsync(
        *lib, "/qv/units/f.json", [&](const ClientUnitSpec*) { lateRan = true; }, completions);
    cancelledEarly->cancel();
    completions.run();
    EXPECT_TRUE(got.empty()) << "nothing before the loader ran";
    pool.run();  // the loader queue
    cancelledLate->cancel();  // loaded, delivery queued, not yet run
    EXPECT_TRUE(got.empty()) << "nothing on the loader's thread";
    completions.run();
    ASSERT_EQ(got.size(), 2u);
    // The delivered pointer is the library's own record, not a copy, so a later get for that path
    // returns the same address. The results arrive in the order the fetches were made: the good
    // one, then null for the missing file.
    EXPECT_EQ(got[0], ClientUnitSpec::get(*lib, "/qv/units/f.json"));
    EXPECT_NE(got[0], nullptr);
    EXPECT_EQ(got[1], nullptr);
    EXPECT_FALSE(cancelledRan);
    EXPECT_FALSE(lateRan);

    // A caller that drops its reference without cancelling still hears back.
    const ClientUnitSpec* dropped = nullptr;
    // The returned reference is dropped at once, so the queued work itself has to keep the fetch
    // alive until its callback has run.
    ClientUnitSpec::fetchAsync(*lib, "/qv/units/f.json", [&](const ClientUnitSpec* s) { dropped = s; },
                               completions);
    pool.run();
    completions.run();
    EXPECT_EQ(dropped, got[0]);
}

// Loader and completion queues on real threads: fetches cancelled from the
// test thread while their loads and deliveries run, and one cancelled from
// inside its own callback. A callback that ran after its cancel returned
// would count in `late`.
TEST_F(UnitSpecs, CancelIsABarrierAcrossThreads)
{
    write("/qv/units/t.json", R"({"unit_types": ["UNITTYPE_Tank"], "strategic_icon_priority": 1})");
    // One loader thread: a task queued after the fetches runs after their loads.
    auto loaders = std::make_unique<vorl::ThreadPool>(1, "SpecLoader");
    auto deliveries = std::make_unique<vorl::ThreadPool>(2, "SpecDelivery");
    // The fixture's library loads on a queue the test pumps by hand. This second one shares its
    // disk and factories but loads on the real loader thread.
    auto threaded = std::make_unique<vorl::SpecLib>(disk, resources.get(), nullptr, &meshFactory, &textureFactory,
                                                    *loaders, texturePool.get());
    std::atomic<int> delivered{0}, late{0};
    std::vector<ky::Ref<vorl::SpecFetch>> kept;
    for (int round = 0; round < 200; ++round) {
        // Shared with the callback, which may run on a delivery thread after this round of the
        // loop has ended.
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        ky::Ref<vorl::SpecFetch> f = ClientUnitSpec::fetchAsync(
            *threaded, "/qv/units/t.json",
            [&, cancelled](const ClientUnitSpec* s) {
                if (cancelled->load())
                    ++late;
                if (s)
                    ++delivered;
            },
            *deliveries);
        if (round % 2) {
            // The mark is set only once cancel() has returned. A callback already running must
            // finish before that, so one that sees the mark ran too late. Setting it before the
            // cancel would count callbacks that are allowed to run.
            f->cancel();
            cancelled->store(true);
        }
        kept.push_back(f);
    }
    std::mutex assigned;
    ky::Ref<vorl::SpecFetch> self;
    std::atomic<bool> selfRan{false};
    {
        // The delivery can begin on another thread before fetchAsync's result has been assigned.
        // Holding the mutex over the assignment makes the callback wait until `self` is set.
        std::lock_guard<std::mutex> hold(assigned);  // the callback reads `self`
        self = ClientUnitSpec::fetchAsync(
            *threaded, "/qv/units/t.json",
            [&](const ClientUnitSpec*) {
                std::lock_guard<std::mutex> wait(assigned);
                self->cancel();  // inside its own delivery: the lock is recursive
                // Set after the cancel, so it also shows that cancelling from inside the callback
                // returned instead of deadlocking.
                selfRan = true;
            },
            *deliveries);
    }
    std::promise<void> loadsDone;
    loaders->enqueue([&] { loadsDone.set_value(); });
    // Once this returns, every load has queued its delivery. Taking the delivery pool down sooner
    // could leave a load with no pool to deliver to.
    loadsDone.get_future().wait();
    deliveries.reset();  // runs what the loads queued, then joins
    EXPECT_EQ(late.load(), 0);
    EXPECT_EQ(delivered.load(), 100);
    EXPECT_TRUE(selfRan.load());
    // The library was given a reference to the loader pool, so it goes first and the pool after
    // it.
    threaded.reset();
    loaders.reset();
}

TEST(UnitTypeNames, ValuesAndSetsPrintTheirNames)
{
    const std::pair<uint8_t, const char*> kNames[] = {
        {0, "UNITTYPE_Commander"}, {12, "UNITTYPE_Structure"}, {39, "UNITTYPE_Orbital"},
        {64, "UNITTYPE_Interplanetary"}, {67, "UNITTYPE_RadarJammer"},
    };
    for (const auto& [value, name] : kNames)
        EXPECT_EQ(client::unitTypeToString(value), name);

    spec_test::LogCapture log;
    // 67 is still a name and 68 is not. An unknown value gives "Invalid" and logs a line on each
    // call, hence a count of 2.
    EXPECT_EQ(client::unitTypeToString(68), "Invalid");
    EXPECT_EQ(client::unitTypeToString(255), "Invalid");
    EXPECT_EQ(log.count("unitTypeToString : unhandled case"), 2) << log.all();

    UnitTypeSet set;
    for (uint8_t t : {64, 0, 39, 100})  // 100 names nothing and is never reported
        set.insert(t);
    std::ostringstream text;
    client::unitTypeSetToJson(set).write(text);
    // Names come out in order of value (0, 39, 64), not in the order of insertion (64, 0, 39). 100
    // is left out instead of appearing as "Invalid".
    EXPECT_EQ(text.str(), R"(["UNITTYPE_Commander","UNITTYPE_Orbital","UNITTYPE_Interplanetary"])");
    const ky::Json empty = client::unitTypeSetToJson(UnitTypeSet());
    // An empty set still has to be an array: a null would not do for a reader that walks the list.
    EXPECT_EQ(empty.type(), ky::Json::TYPE_Array);
    EXPECT_EQ(empty.size(), 0u);
}

TEST_F(UnitSpecs, PingSpecsKeepWhatTheyDoNotName)
{
    write("/qv/pings/base.json", R"({"audio_cue": "/SE/Ping/base", "effect_spec": "/qv/effects/ping.pfx"})");
    write("/qv/pings/alert.json", R"({"base_spec": "/qv/pings/base.json", "audio_cue": "/SE/Ping/alert"})");
    const client::PingSpec* alert = lib->get<client::PingSpec>("/qv/pings/alert.json");
    ASSERT_TRUE(alert) << log.all();
    EXPECT_EQ(alert->path, "/qv/pings/alert.json");
    EXPECT_EQ(alert->audioCue, "/SE/Ping/alert");
    // The alert file does not name an effect, so this value comes from its base, while the cue it
    // does name replaces the base's.
    EXPECT_EQ(alert->effectSpec, "/qv/effects/ping.pfx");

    // Parses three times into one object, as happens when a spec is laid over another. The second
    // leaves out the effect, which therefore stays "/qv/effects/a.pfx"; the array is not an object
    // and changes nothing.
    client::PingSpec ping;
    ping.parse(ky::Json::parse(R"({"effect_spec": "/qv/effects/a.pfx", "audio_cue": "/SE/a"})"));
    ping.parse(ky::Json::parse(R"({"audio_cue": "/SE/b"})"));
    ping.parse(ky::Json::parse(R"(["not", "an", "object"])"));
    EXPECT_EQ(ping.effectSpec, "/qv/effects/a.pfx");
    EXPECT_EQ(ping.audioCue, "/SE/b");
}

}  // namespace
