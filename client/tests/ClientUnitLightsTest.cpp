// A client unit's lights, in the lighting environment of its planet's main
// aspect (a renderer whose environments keep every light and what was set
// on it): the five range lights bound to the planet's layer fields, sized by
// the spec's recon items and tools, placed on the ground point and reaching
// up to the planet's outer radius, switched by sight, selection and the
// show-mobile-ranges flag; the headlights and lamps on their bones, lit only
// while the unit is whole, alive and powered; the headlight's projection;
// and the release when the unit goes out of view.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "EffectTestSupport.h"
#include "UnitTestSupport.h"
#include "ViewpointSupport.h"
#include "client/audio/NullAudioWrapper.h"
#include "client/entities/ClientArmy.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientWorld.h"
#include "client/units/ClientUnit.h"
#include "client/world/RenderDomain.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "trelproto/records/OrderKind.h"
#include "vorl/render/Texture.h"
#include "vorl/tests/RecordingRenderer.h"

namespace {

using client::ClientUnit;
using viewpointtest::at;

class KeptField : public vorl::ren::LightDistanceField {
public:
    void releaseLayer() override {}
    void setEnabled(bool) override {}
    void setSortKey(float) override {}
    void setResolution(float, bool) override {}
    void setPrecision(int32_t) override {}
    void setRange(float, float) override {}
    void setResolve(bool) override {}
    void setMaterial(vorl::Material) override {}
    void invalidate() override {}
    vorl::ren::LightLayer* getResolver() override { return this; }
};

// Everything a light was told, as it is now.
class KeptLight : public vorl::ren::LightInstance {
public:
    void releaseLight() override { released = true; }
    void setEnabled(bool e) override { enabled = e; }
    void setDiffuse(const ky::Vec4<float>& c) override { diffuse = c; }
    void setSpecular(const ky::Vec4<float>&) override {}
    void setDirection(float, float, float) override {}
    void setPosition(float x, float y, float z) override { position = {x, y, z}; }
    void setTransform(const ky::Mat4& m, const ky::Mat4&, int32_t) override { transform = m, transformed = true; }
    void setSweep(float x, float y, float z) override { sweep = {x, y, z}; }
    void setRadius(float r) override { radius = r; }
    void setShadowMap(vorl::ren::ShadowMap* m) override { shadowMap = m; }
    void setGobo(vorl::Texture*) override {}
    void setInstanced(bool) override {}
    void setLayer(vorl::ren::LightLayer* l) override { layer = l; }
    void setDebug(bool) override {}

    bool enabled = true, released = false, transformed = false;
    ky::Vec4<float> diffuse{0, 0, 0, 0};
    ky::Vec3<float> position{-1, -1, -1}, sweep{0, 0, 0};
    float radius = -1;
    ky::Mat4 transform;
    vorl::ren::LightLayer* layer = nullptr;
    vorl::ren::ShadowMap* shadowMap = nullptr;
};

class KeptShadowMap : public vorl::ren::ShadowMap {
public:
    explicit KeptShadowMap(int32_t s) : size(s) {}
    ky::Ref<vorl::Texture> getTexture() override { return nullptr; }
    void setFeedback(bool) override {}
    const int32_t size;
};

class KeptEnvironment : public vorl::ren::LightingEnvironment {
public:
    ky::Ref<vorl::Texture> createAmbientLookup(const ky::Vec4<float>[4]) override { return nullptr; }
    void setAmbient(const ky::Vec3<float>&, const ky::Vec3<float>&, vorl::Texture*) override {}
    ky::Ref<vorl::ren::ShadowMap> createShadowMap(int32_t, int32_t width, int32_t) override
    {
        return ky::Ref<vorl::ren::ShadowMap>(new KeptShadowMap(width));
    }
    ky::Ref<vorl::ren::LightDistanceField> createDistanceField(ky::StringRange) override
    {
        return ky::Ref<vorl::ren::LightDistanceField>(new KeptField);
    }
    ky::Ref<vorl::ren::LightInstance> createLight() override
    {
        ky::Ref<KeptLight> l(new KeptLight);
        lights.push_back(l);
        return l.get();
    }
    ky::Ref<vorl::ren::FogInstance> createFog() override { return nullptr; }
    void setPrimaryLight(vorl::ren::LightInstance*) override {}
    void setPrimaryFog(vorl::ren::FogInstance*) override {}

    // Made and not yet released, in creation order.
    std::vector<KeptLight*> live() const
    {
        std::vector<KeptLight*> out;
        for (const auto& l : lights)
            if (!l->released)
                out.push_back(l.get());
        return out;
    }
    std::vector<ky::Ref<KeptLight>> lights;
};

class LightScene : public vorl::test::RecordingScene {
public:
    using RecordingScene::RecordingScene;
    ky::Ref<vorl::ren::LightingEnvironment> createLightingEnvironment() override
    {
        ky::Ref<KeptEnvironment> e(new KeptEnvironment);
        environments.push_back(e);
        return e.get();
    }
    std::vector<ky::Ref<KeptEnvironment>> environments;
};

class LightRenderer : public vorl::test::RecordingRenderer {
public:
    ky::Ref<vorl::ren::Scene> createScene() override
    {
        ky::Ref<LightScene> s(new LightScene(*this, NullRenderer::createScene()));
        lightScenes.push_back(s);
        return s.get();
    }
    std::vector<ky::Ref<LightScene>> lightScenes;
};

bool near(const ky::Vec3<float>& a, const ky::Vec3<float>& b)
{
    return std::fabs(a.x - b.x) < 1e-3f && std::fabs(a.y - b.y) < 1e-3f && std::fabs(a.z - b.z) < 1e-3f;
}

class ClientUnitLights : public unit_test::UnitSpecFixture {
protected:
    ClientUnitLights()
    {
        effects_test::VexaBuilder b;
        ky::Ref<vorl::AnimSkeleton> s(new vorl::AnimSkeleton);
        vorl::AnimBone root;
        root.name = "root";
        root.parent = -1;
        s->bones = {root};
        b.r->skeletons.push_back(s);
        b.model("tank", b.mesh({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {0, 1, 2}), {0, 1, 2}, s.get());
        write("/qv/units/tank/tank.vexa", b.bytes());
        write("/qv/tools/gun.json", R"({"tool_type": "TOOL_Weapon", "max_range": 100,
                                        "target_layers": ["WL_LandHorizontal"]})");
        write("/qv/tools/short_gun.json", R"({"tool_type": "TOOL_Weapon", "max_range": 60,
                                              "target_layers": ["WL_LandHorizontal"]})");
        write("/qv/tools/lance.json", R"({"tool_type": "TOOL_Weapon", "max_range": 300,
                                          "target_layers": ["WL_Orbital"]})");
        write("/qv/tools/arm.json", R"({"tool_type": "TOOL_BuildArm", "max_range": 24,
                                        "construction_demand": {"energy": 100, "metal": 40}})");
        // Sight from a small powered item and a larger unpowered one; a
        // hidden weapon range; a tool file that is not there.
        write("/qv/units/rover/rover.json", R"({
            "unit_types": ["UNITTYPE_Tank", "UNITTYPE_Mobile"], "strategic_icon_priority": 1,
            "recon": {"observer": {"items": [{"radius": 50, "uses_energy": true}, {"radius": 80},
                                             {"radius": 200, "channel": "radar", "uses_energy": true},
                                             {"radius": 900, "layer": "orbital"}]}},
            "energy_efficiency_requirement": 0.5,
            "tools": [{"spec_id": "/qv/tools/gun.json"}, {"spec_id": "/qv/tools/short_gun.json"},
                      {"spec_id": "/qv/tools/gun.json", "show_range": false},
                      {"spec_id": "/qv/tools/lance.json"}, {"spec_id": "/qv/tools/arm.json"},
                      {"spec_id": "/qv/tools/missing.json"}],
            "model": {"filename": "/qv/units/tank/tank.vexa"}
        })");
        // A structure whose larger sight item needs power.
        write("/qv/units/tower/tower.json", R"({
            "unit_types": ["UNITTYPE_Structure"], "strategic_icon_priority": 1,
            "recon": {"observer": {"items": [{"radius": 120, "uses_energy": true}, {"radius": 40}]}},
            "energy_efficiency_requirement": 0.5,
            "tools": [{"spec_id": "/qv/tools/gun.json"}],
            "model": {"filename": "/qv/units/tank/tank.vexa"}
        })");
        write("/qv/units/shadowlamp/shadowlamp.json", R"({
            "unit_types": ["UNITTYPE_Structure"], "strategic_icon_priority": 1,
            "headlights": [{"offset": [1, 0, 0], "far_distance": 10, "shadow_resolution": 256},
                           {"offset": [-1, 0, 0], "far_distance": 10, "shadow_resolution": -3},
                           {"offset": [0, 1, 0], "far_distance": 10}],
            "model": {"filename": "/qv/units/tank/tank.vexa"}
        })");
        write("/qv/units/lamp/lamp.json", R"({
            "unit_types": ["UNITTYPE_Structure"], "strategic_icon_priority": 1,
            "lamps": [{"offset": [0, 0, 2], "radius": 5, "color": [1, 0.5, 0.25], "intensity": 2}],
            "headlights": [{"offset": [1, 0, 0], "near_width": 2, "near_height": 1, "near_distance": 1,
                            "far_distance": 10}],
            "model": {"filename": "/qv/units/tank/tank.vexa"}
        })");
        world.mainQueue = &completions;
        world.specLib = lib.get();
        client::WorldScene scene;
        scene.renderer = &renderer;
        scene.noSun = true;
        world.setupScene(scene);
        army.id = 100;
        army.index = 0;
        armyEntity = std::make_unique<client::ClientArmy>(world, army);
        world.viewer.visionArmyIds = {100};
        planetState.id = 5;
        planet = std::make_unique<client::ClientPlanet>(world, planetState, at(0));
        // The planet's layer fields, as its set-up makes them.
        aspect = planet->getDefaultAspect();
        for (size_t layer : {size_t(client::ClientWorld::LayerFow), size_t(client::ClientWorld::LayerRadar),
                             size_t(client::ClientWorld::LayerTool),
                             size_t(client::ClientWorld::LayerToolOrbitalCoverage),
                             client::ClientWorld::LayerOrderKinds + size_t(OrderKind::Build)})
            aspect->getDistanceField(world.layerName(layer).get());
        environment = static_cast<KeptEnvironment*>(&aspect->getLightingEnvironment());
        fieldLights = environment->live().size();  // each field's own resolve light
    }
    ~ClientUnitLights() override
    {
        units.clear();
        planet.reset();
        settle();
    }

    // A whole, healthy unit of the army on the planet at `pos`, seen.
    ClientUnit& make(const std::string& spec, ky::Vec3<float> pos)
    {
        auto s = std::make_unique<client::UnitState>();
        s->id = int32_t(10 + units.size());
        s->specid = spec;
        s->army = 100;
        s->planet = 5;
        s->pos = pos;
        s->health = s->max_health = 10;
        s->built_frac = 1;
        states.push_back(std::move(s));
        units.push_back(std::make_unique<ClientUnit>(world, *states.back(), at(0), nullptr));
        ClientUnit& u = *units.back();
        settle();
        see(u, 4);
        return u;
    }
    client::UnitState& state(ClientUnit& u) { return const_cast<client::UnitState&>(u.unitState()); }
    void see(ClientUnit& u, uint32_t code)
    {
        state(u).observability_flags.setWord(0, code);
        u.stateChanged(ClientUnit::kObservabilityBit, at(0));
    }
    void settle()
    {
        for (int i = 0; i < 8; ++i) {
            pool.run();
            completions.run();
        }
    }
    static KeptLight* kept(const ky::Ref<vorl::ren::LightInstance>& l) { return static_cast<KeptLight*>(l.get()); }
    vorl::ren::LightLayer* field(size_t layer) const
    {
        return aspect->findDistanceField(world.layerName(layer).get());
    }

    ClientLogCapture log;
    ky::ThreadSafeTaskQueue completions;
    vorl::NullAudioWrapper audio;
    LightRenderer renderer;
    client::ClientWorld world{nullptr, &audio};
    client::ArmyState army;
    std::unique_ptr<client::ClientArmy> armyEntity;
    client::PlanetState planetState;  // the planet reads it for its life
    std::unique_ptr<client::ClientPlanet> planet;
    client::RenderDomain::Aspect* aspect = nullptr;
    KeptEnvironment* environment = nullptr;
    size_t fieldLights = 0;
    std::vector<std::unique_ptr<client::UnitState>> states;
    std::vector<std::unique_ptr<ClientUnit>> units;
};

// The ranges the spec gives, each light in its world key's field; the
// vision light on whenever the army is in sight, the others only while
// selected (a mobile unit's only with the show-mobile-ranges flag).
TEST_F(ClientUnitLights, RangeLightsAreSizedByTheSpecAndSwitchedBySightAndSelection)
{
    ClientUnit& u = make("/qv/units/rover/rover.json", {0, 0, 300});
    ASSERT_NE(u.getSpec(), nullptr);
    EXPECT_TRUE(log.contains("Unable to load tool spec: /qv/tools/missing.json"));
    ASSERT_TRUE(u.visionLight && u.radarLight && u.weaponRangeLight && u.buildRangeLight && u.orbitalRangeLight);
    EXPECT_EQ(environment->live().size(), fieldLights + 5);
    EXPECT_FLOAT_EQ(u.visionRadius, 80) << "the larger item, unpowered";
    EXPECT_FALSE(u.visionNeedsPower);
    EXPECT_FLOAT_EQ(u.radarRadius, 200);
    EXPECT_TRUE(u.radarNeedsPower);
    EXPECT_FLOAT_EQ(u.orbitalRange, 300);
    EXPECT_FLOAT_EQ(kept(u.weaponRangeLight)->radius, 100) << "the largest shown weapon range";
    EXPECT_FLOAT_EQ(kept(u.buildRangeLight)->radius, 24);
    EXPECT_FLOAT_EQ(u.buildEffectRate, 2) << "40 metal / 20";
    EXPECT_EQ(kept(u.visionLight)->layer, field(client::ClientWorld::LayerFow));
    EXPECT_EQ(kept(u.radarLight)->layer, field(client::ClientWorld::LayerRadar));
    EXPECT_EQ(kept(u.weaponRangeLight)->layer, field(client::ClientWorld::LayerTool));
    EXPECT_EQ(kept(u.orbitalRangeLight)->layer, field(client::ClientWorld::LayerToolOrbitalCoverage));
    EXPECT_EQ(kept(u.buildRangeLight)->layer,
              field(client::ClientWorld::LayerOrderKinds + size_t(OrderKind::Build)));

    struct Case {
        bool selected, showMobile, inVision;
        float health;
        const char* on;  // vision, radar, weapon, build, orbital
    };
    const Case cases[] = {
        {false, false, true, 10, "10000"},
        {true, false, true, 10, "10000"},  // mobile: needs the flag
        {true, true, true, 10, "11111"},
        {false, true, true, 10, "10000"},
        {true, true, false, 10, "00000"},  // the army out of sight
        {true, true, true, 0, "00000"},    // dead
    };
    for (const Case& c : cases) {
        world.viewer.showMobileRanges = c.showMobile;
        world.viewer.visionArmyIds = c.inVision ? std::vector<int32_t>{100} : std::vector<int32_t>{};
        state(u).health = c.health;
        u.frameUpdate(1, 0.1f, true, c.selected);
        std::string on;
        for (const auto* l : {&u.visionLight, &u.radarLight, &u.weaponRangeLight, &u.buildRangeLight,
                              &u.orbitalRangeLight})
            on += kept(*l)->enabled ? '1' : '0';
        EXPECT_EQ(on, c.on) << c.selected << c.showMobile << c.inVision << c.health;
    }
    // Placed on the ground point (the unit's own point: this planet has no
    // terrain) and reaching up to the planet's outer radius, 0 + 400.
    const KeptLight& vision = *kept(u.visionLight);
    EXPECT_TRUE(near(vision.position, {0, 0, 300}));
    EXPECT_TRUE(near(vision.sweep, {0, 0, 100}));
    EXPECT_FLOAT_EQ(vision.radius, 80);
    EXPECT_TRUE(near(kept(u.weaponRangeLight)->position, {0, 0, 300}));
    EXPECT_FLOAT_EQ(kept(u.orbitalRangeLight)->radius, 300.0f / 400.0001f * 300) << "scaled by height";
    EXPECT_FLOAT_EQ(kept(u.radarLight)->radius, 200) << "full efficiency";

    // Out of view: every light released.
    see(u, 0);
    EXPECT_EQ(environment->live().size(), fieldLights);
    EXPECT_FALSE(u.visionLight);
}

// A structure's ranges show whenever it is selected; its powered sight
// scales with the army's efficiency between the requirement and 1.
TEST_F(ClientUnitLights, AStructuresRangesNeedNoFlagAndPoweredSightScales)
{
    ClientUnit& u = make("/qv/units/tower/tower.json", {0, 0, 500});
    ASSERT_NE(u.getSpec(), nullptr);
    EXPECT_FLOAT_EQ(u.visionRadius, 120);
    EXPECT_TRUE(u.visionNeedsPower) << "from the item that gave the largest radius";
    world.viewer.showMobileRanges = false;
    u.frameUpdate(1, 0.1f, true, true);
    EXPECT_TRUE(kept(u.weaponRangeLight)->enabled);
    EXPECT_TRUE(near(kept(u.visionLight)->sweep, {0, 0, 0})) << "above the outer radius: no lift";
    EXPECT_FLOAT_EQ(kept(u.visionLight)->radius, 120) << "efficiency 1";

    struct Case {
        float efficiency, requirement, radius;
    };
    const Case cases[] = {{1, 0.5f, 120}, {0.75f, 0.5f, 60}, {0.5f, 0.5f, 0}, {1, 1, 120}, {1, 0, 120},
                          {0.25f, 0, 30}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(ClientUnit::poweredRadius(120, c.efficiency, c.requirement), c.radius)
            << c.efficiency << " " << c.requirement;
}

// Lamps and headlights: made with their colours (headlights only while the
// option is not "off"), placed from the unit's transform after animation,
// lit only while the unit is whole, alive and powered.
TEST_F(ClientUnitLights, LampsAndHeadlightsFollowTheUnitAndItsState)
{
    client::RendererSwitches& options = client::rendererSwitches();
    const client::RendererSwitches saved = options;
    options.headlights = false;
    ClientUnit& dark = make("/qv/units/lamp/lamp.json", {0, 0, 300});
    EXPECT_TRUE(dark.headlights.empty()) << "headlights off";
    EXPECT_EQ(dark.lamps.size(), 1u);
    options.headlights = true;
    ClientUnit& u = make("/qv/units/lamp/lamp.json", {10, 0, 300});
    options = saved;
    ASSERT_EQ(u.lamps.size(), 1u);
    ASSERT_EQ(u.headlights.size(), 1u);
    const KeptLight& lamp = *kept(u.lamps[0]);
    EXPECT_FLOAT_EQ(lamp.radius, 5);
    EXPECT_FLOAT_EQ(lamp.diffuse.x, 2);
    EXPECT_FLOAT_EQ(lamp.diffuse.z, 0.5f);

    struct Case {
        float built, health;
        bool on;
    };
    for (const Case& c : {Case{1, 10, true}, Case{0.5f, 10, false}, Case{1, 0, false}, Case{1, 10, true}}) {
        state(u).built_frac = c.built;
        state(u).health = c.health;
        u.postUpdate();
        EXPECT_EQ(kept(u.lamps[0])->enabled, c.on) << c.built << " " << c.health;
        EXPECT_EQ(kept(u.headlights[0])->enabled, c.on) << c.built << " " << c.health;
    }
    EXPECT_TRUE(near(lamp.position, {10, 0, 302})) << "the offset from the unit";
    EXPECT_TRUE(kept(u.headlights[0])->transformed);

    // Out of view, both go.
    see(u, 0);
    EXPECT_TRUE(u.lamps.empty());
    EXPECT_TRUE(u.headlights.empty());
}

// Under the "trel" headlights option a headlight with a shadow resolution
// joins the world's shadow-casting lights with a map of that size (a
// resolution outside 1..8192 is listed with none, logged once); one
// without stays out, as does every headlight under "on". Out of view the
// unit's lights leave the list and their maps go.
TEST_F(ClientUnitLights, TrelHeadlightsWithAShadowResolutionCastShadows)
{
    client::RendererSwitches& options = client::rendererSwitches();
    const client::RendererSwitches saved = options;
    options.headlights = true;
    options.extraBrightHeadlights = false;
    ClientUnit& plain = make("/qv/units/shadowlamp/shadowlamp.json", {0, 0, 300});
    EXPECT_EQ(plain.headlights.size(), 3u);
    EXPECT_TRUE(world.shadowCastingLights().empty()) << "only \"trel\" gives headlights shadows";
    options.extraBrightHeadlights = true;
    ClientUnit& u = make("/qv/units/shadowlamp/shadowlamp.json", {10, 0, 300});
    options = saved;
    ASSERT_EQ(u.headlights.size(), 3u);
    const std::vector<client::ClientWorld::ShadowCastingLight> listed = world.shadowCastingLights();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].light.get(), u.headlights[0].get());
    EXPECT_EQ(listed[0].resolution, 256);
    EXPECT_NE(listed[0].environment, nullptr);
    ASSERT_NE(kept(u.headlights[0])->shadowMap, nullptr);
    EXPECT_EQ(kept(u.headlights[0])->shadowMap, listed[0].map.get());
    EXPECT_EQ(static_cast<const KeptShadowMap*>(listed[0].map.get())->size, 256);
    EXPECT_EQ(listed[1].map, nullptr);
    EXPECT_EQ(listed[1].light.get(), u.headlights[1].get());
    EXPECT_EQ(listed[1].resolution, -3);
    EXPECT_EQ(kept(u.headlights[1])->shadowMap, nullptr);
    EXPECT_EQ(kept(u.headlights[2])->shadowMap, nullptr);

    const KeptLight* first = kept(u.headlights[0]);
    ky::Ref<vorl::ren::LightInstance> hold = u.headlights[0];
    see(u, 0);
    EXPECT_TRUE(u.headlights.empty());
    EXPECT_TRUE(world.shadowCastingLights().empty());
    EXPECT_EQ(first->shadowMap, nullptr) << "the map goes with the listing";
}

// The headlight looks down its bone's -z with -y up, from its offset: the
// near rectangle fills clip space, the near and far planes map to -1 and 1.
TEST(ClientUnitHeadlight, TheProjectionSpansTheNearRectangleAndTheDepthRange)
{
    client::HeadlightSpec h;
    h.offset = {1, 2, 3};
    h.nearWidth = 2;
    h.nearHeight = 1;
    h.nearDistance = 1;
    h.farDistance = 10;
    const ky::Mat4 m = ClientUnit::headlightTransform(h, ky::Mat4::fromTranslation({5, 0, 0}));
    struct Case {
        ky::Vec3<float> point;  // from the light's eye (6, 2, 3)
        ky::Vec3<float> ndc;
    };
    const Case cases[] = {
        {{0, 0, -1}, {0, 0, -1}},
        {{0, 0, -10}, {0, 0, 1}},
        {{-1, 0, -1}, {1, 0, -1}},   // the bone's -x is the light's right
        {{0, -0.5f, -1}, {0, 1, -1}},  // its -y is up
        {{2, 1, -2}, {-1, -1, 0.1111111f}},
    };
    for (const Case& c : cases) {
        const ky::Vec4<float> clip = m * ky::Vec4<float>{6 + c.point.x, 2 + c.point.y, 3 + c.point.z, 1};
        const ky::Vec3<float> ndc{clip.x / clip.w, clip.y / clip.w, clip.z / clip.w};
        EXPECT_TRUE(near(ndc, c.ndc)) << c.point.x << " " << c.point.y << " " << c.point.z << ": " << ndc.x << " "
                                      << ndc.y << " " << ndc.z;
    }
}

}  // namespace
