// Building previews on Mesa: a ghost whose structure spec has a model of the
// unit material draws that model, tinted by its placement state through
// the stock "qv_unit_ghost" effect (white buildable, 1, 0.2, 0.2 and red
// for the other states), in the place of its box, and nothing while
// hidden; read back in pixels of an orthographic view straight down onto
// the planet's main aspect. Around it: the spec's size filling a box given
// without one (and the planet's preview tree following), the failed spec's
// ERROR line with the box kept, a preview destroyed while its fetch is on
// the way never called back, the model entry chosen by world layer, the
// 1 % enlargement of a ghost snapped to a feature, the projector's box over
// the footprint, and the "Preview" beam of an orbital spec.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "cmake/TestPaths.h"
#include "gl/ModelSceneFixture.h"
#include "client/effects/BeamParticleGroup.h"
#include "client/view/BuildingPreview.h"
#include "physics/WorldLayer.h"
#include "vorl/canvas/Canvas.h"

namespace {

using modelscene::Px;
using modelscene::text;
using V3 = ky::Vec3<float>;

constexpr const char kTower[] = "/qv/units/tower/tower.json";        // a model of the unit material
constexpr const char kOwn[] = "/qv/units/own/own.json";              // a model of its own material
constexpr const char kPlain[] = "/qv/units/plain/plain.json";        // no model
constexpr const char kOrbital[] = "/qv/units/orbital/orbital.json";  // a "Preview" beam
constexpr const char kDark[] = "/qv/units/dark/dark.json";           // the same beam, disabled

class BuildingPreviewDraw : public modelscene::ModelScene {
protected:
    BuildingPreviewDraw() : ModelScene(qvtest::sourceDir()) {}
    void SetUp() override
    {
        ModelScene::SetUp();
        if (!rasterizer)
            return;
        write(kTower, R"({"unit_types": ["UNITTYPE_Structure"], "spawn_layers": "WL_LandHorizontal",
                          "placement_size": [16, 16], "mesh_bounds": [16, 16, 6], "TEMP_texelinfo": 7,
                          "model": {"filename": "/qv/units/tower/tower.vexa"}})");
        writeUnitModel("/qv/units/own/own.vexa", false);
        write(kOwn, R"({"unit_types": ["UNITTYPE_Structure"], "placement_size": [16, 16], "mesh_bounds": [16, 16, 6],
                        "model": {"filename": "/qv/units/own/own.vexa"}})");
        write(kPlain, R"({"unit_types": ["UNITTYPE_Structure"], "placement_size": [6, 4], "mesh_bounds": [6, 4, 10]})");
        const char* beam = R"("orbital_offset": {"view_type": "Preview", "enabled": %s, "effect": "particle_transparent",
                             "texture": "", "uv_factor": 3, "scale": 5, "offset_from_unit": 2, "offset_from_ground": 1,
                             "color_at_ground": [0, 1, 0, 1], "color_at_unit": [0, 0, 1, 1]})";
        auto orbital = [&](const char* enabled) {
            char b[1024];
            std::snprintf(b, sizeof b, beam, enabled);
            return std::string(R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Orbital"], "spawn_layers": "WL_Orbital",
                                   "placement_size": [4, 4], "mesh_bounds": [4, 4, 4], )") + b + "}";
        };
        write(kOrbital, orbital("true"));
        write(kDark, orbital("false"));
    }

    // A preview over the planet's centre, its axes the planet's.
    std::unique_ptr<client::BuildingPreview> preview(const char* spec, const V3& half = {8, 8, 3})
    {
        ky::OBB box;
        box.halfExtents = half;
        ky::CriticalSectionLock guard(planet->lock);
        return std::make_unique<client::BuildingPreview>(*world, *planet, box, spec, 0, TargetMessage(), 0);
    }
};

TEST_F(BuildingPreviewDraw, TheModelShowsInItsGhostColourInPlaceOfTheBox)
{
    auto ghost = preview(kTower);
    ASSERT_NE(ghost->getLook(), nullptr);
    EXPECT_FALSE(ghost->getLook()->hidden) << "the box while the spec loads";
    settle();
    ASSERT_NE(ghost->getSpec(), nullptr);
    ASSERT_TRUE(ghost->getComponent()->visible);
    ghost->setPlacementState(0);
    EXPECT_TRUE(ghost->getLook()->hidden) << "the model in its ghost material stands in for the box";
    struct Case {
        int32_t state;
        bool shown;
        const char* what;
    };
    // Drawn at alpha 0.5 over black (0.5 of full red reads back as 55):
    // the pale red's 0.1 green and blue are a trace, none in the red.
    for (const Case& c : {Case{2, true, "red"}, Case{0, true, "white"}, Case{1, true, "pale red"},
                          Case{2, false, "nothing"}, Case{0, true, "white"}}) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << ", " << c.what);
        ghost->setVisible(c.shown);
        ghost->setPlacementState(c.state);
        const Px p = draw();
        if (c.shown) {
            EXPECT_EQ(ghost->getGhostColor(), client::BuildingPreview::ghostColorOf(c.state));
        }
        if (!c.shown) {
            EXPECT_TRUE(p[0] < 8 && p[1] < 8 && p[2] < 8) << text(p);
            EXPECT_TRUE(ghost->getComponent()->getInstances().empty()) << "a hidden model lets its instances go";
        } else if (c.state == 2) {
            EXPECT_TRUE(p[0] > 40 && p[1] == 0 && p[2] == 0) << text(p);
        } else if (c.state == 1) {
            EXPECT_TRUE(p[0] > 40 && p[1] > 0 && p[1] < p[0] / 4 && p[1] == p[2]) << text(p);
        } else {
            EXPECT_TRUE(p[0] > 40 && p[0] == p[1] && p[0] == p[2]) << text(p);
        }
        EXPECT_TRUE(ghost->getLook()->hidden) << "the box never shows over the model";
    }
    // The box of a spec that gave the preview no size had its own: kept.
    EXPECT_EQ(ghost->getBox().halfExtents, (V3{8, 8, 3}));
}

// A model of another material keeps its own look: the tinted box stays over
// it, so the placement state still shows.
TEST_F(BuildingPreviewDraw, AModelOfItsOwnMaterialKeepsTheBox)
{
    auto ghost = preview(kOwn);
    settle();
    ASSERT_NE(ghost->getSpec(), nullptr);
    for (int32_t state : {0, 2}) {
        ghost->setPlacementState(state);
        EXPECT_TRUE(ghost->getComponent()->visible);
        EXPECT_FALSE(ghost->getLook()->hidden) << "state " << state;
    }
    ghost->setVisible(false);
    EXPECT_TRUE(ghost->getLook()->hidden);
    EXPECT_FALSE(ghost->getComponent()->visible);
}

TEST_F(BuildingPreviewDraw, ASizelessBoxTakesTheSpecsSizeAndTheTreeFollows)
{
    auto sized = preview(kPlain, {0, 0, 0});
    auto owned = preview(kPlain, {1, 1, 1});
    settle();
    ASSERT_NE(sized->getSpec(), nullptr);
    EXPECT_EQ(sized->getBox().halfExtents, (V3{3, 2, 5})) << "half the placement size, half the mesh height";
    EXPECT_EQ(owned->getBox().halfExtents, (V3{1, 1, 1})) << "the owner's size stays";
    // A spec without a model: the box stays the look.
    EXPECT_FALSE(sized->getLook()->hidden);
    int found = 0;
    ky::AABB probe;
    probe.min = {2.5f, 1.5f, 4.5f};
    probe.max = {2.9f, 1.9f, 4.9f};
    ky::CriticalSectionLock guard(planet->lock);
    planet->previewTree.queryBox(probe, [&](client::BuildingPreview* g) {
        found += g == sized.get() ? 1 : g == owned.get() ? 100 : 1000;
        return true;
    }, ~0u);
    EXPECT_EQ(found, 1) << "the tree holds the new bounds";
}

TEST_F(BuildingPreviewDraw, AFailedSpecIsLoggedAndAFetchOfAGoneGhostNeverCallsBack)
{
    auto missing = preview("/qv/units/none/none.json");
    settle();
    EXPECT_TRUE(log.contains("BuildingPreview::loadSpec failed to load [/qv/units/none/none.json]"));
    EXPECT_EQ(missing->getSpec(), nullptr);
    EXPECT_FALSE(missing->getLook()->hidden) << "the box stays";
    missing->setPlacementState(2);
    EXPECT_FALSE(missing->getComponent()->visible);

    // Loaded on the loader, the delivery waits on the main queue while the
    // ghost goes.
    auto gone = preview(kTower);
    pool.run();
    gone.reset();
    main.run();
    settle();
    SUCCEED() << "no call into a destroyed preview (the sanitizers would say)";
}

TEST_F(BuildingPreviewDraw, TheOrbitalPreviewBeamRunsFromTheGroundUpToTheGhost)
{
    auto lit = preview(kOrbital, {2, 2, 2});
    auto dark = preview(kDark, {2, 2, 2});
    settle();
    ASSERT_NE(lit->getSpec(), nullptr);
    ASSERT_NE(dark->getSpec(), nullptr);
    EXPECT_EQ(dark->getBeam(), nullptr) << "a disabled entry makes no beam";
    ASSERT_NE(lit->getBeam(), nullptr);
    ky::OBB box;
    box.center = {0, 0, 300};
    box.halfExtents = {2, 2, 2};
    lit->setBox(box);
    const vorl::BeamParticleGroup& beam = *lit->getBeam();
    ASSERT_EQ(beam.nodes.size(), 2u);
    EXPECT_FLOAT_EQ(beam.uvLength, 3);
    // No ground to snap to on this bare planet: the ground end is the
    // point itself; the top end stops 2 short of the ghost's centre.
    EXPECT_FLOAT_EQ(beam.nodes[1].z, 298);
    for (const vorl::BeamNode& n : beam.nodes)
        EXPECT_FLOAT_EQ(n.width, 5);
    EXPECT_EQ(beam.nodes[0].g, 1) << "green at the ground";
    EXPECT_EQ(beam.nodes[1].b, 1) << "blue at the ghost";
    lit->setVisible(false);
    EXPECT_FALSE(beam.enabled);
    lit->setVisible(true);
    EXPECT_TRUE(beam.enabled);
}

TEST(BuildingPreviewRules, TheModelEntryByWorldLayer)
{
    std::map<int32_t, vorl::AnimationComponentSpec> two;
    two[WL_LandHorizontal];
    two[WL_WaterSurface];
    std::map<int32_t, vorl::AnimationComponentSpec> one;
    one[WL_WaterSurface];
    const std::map<int32_t, vorl::AnimationComponentSpec> none;
    struct Case {
        const std::map<int32_t, vorl::AnimationComponentSpec>* models;
        int32_t ground, spawn, key;
    };
    for (const Case& c : {Case{&two, WL_WaterSurface | WL_Seafloor, WL_WaterSurface | WL_LandHorizontal,
                               WL_WaterSurface},
                          Case{&two, WL_LandHorizontal, WL_WaterSurface, WL_LandHorizontal},  // none common: lowest
                          Case{&two, 0, WL_AnySurface, WL_LandHorizontal},                  // no voxel
                          Case{&one, WL_LandHorizontal, WL_LandHorizontal, WL_WaterSurface},
                          Case{&none, WL_LandHorizontal, WL_LandHorizontal, -1}}) {
        SCOPED_TRACE(testing::Message() << "ground " << c.ground << ", spawn " << c.spawn);
        EXPECT_EQ(client::BuildingPreview::chooseLayer(*c.models, c.ground, c.spawn), c.key);
    }
}

TEST(BuildingPreviewRules, TheGhostsTransformAndItsProjector)
{
    ky::OBB box;
    box.center = {0, 0, 100};
    box.axes[0] = {0, 1, 0};
    box.axes[1] = {-1, 0, 0};
    box.axes[2] = {0, 0, 1};
    for (bool snapped : {false, true}) {
        const ky::Mat4 m = client::BuildingPreview::modelTransform(box, snapped);
        const float s = snapped ? 1.01f : 1.0f;
        EXPECT_FLOAT_EQ(m.transformPoint({1, 0, 0}).y, s) << "x along the box's first axis";
        EXPECT_FLOAT_EQ(m.transformPoint({0, 0, 1}).z, 100 + s);
        EXPECT_EQ(m.translation(), box.center);
    }
    // In light space inside -1..1 on every axis is lit.
    auto lit = [](const ky::Mat4& light, const V3& p) {
        const ky::Vec4<float> q = light * ky::Vec4<float>{p.x, p.y, p.z, 1};
        return std::fabs(q.x / q.w) <= 1 && std::fabs(q.y / q.w) <= 1 && std::fabs(q.z / q.w) <= 1;
    };
    struct Case {
        float height;
        V3 point;
        bool inside;
    };
    // A footprint of 8 (across the box's first axis, world y) by 4.
    for (const Case& c : {Case{6, {0, 0, 100}, true}, Case{6, {1.9f, 3.9f, 97}, true},
                          Case{6, {0, 4.2f, 100}, false}, Case{6, {2.2f, 0, 100}, false},
                          Case{6, {0, 0, 93}, false},   // below its far end
                          Case{6, {0, 0, 105}, false},  // above its near end
                          Case{1, {0, 0, 99.5f}, true}}) {  // a low one still has its box
        SCOPED_TRACE(testing::Message() << "height " << c.height << " at " << c.point.x << " " << c.point.y << " "
                                        << c.point.z);
        EXPECT_EQ(lit(client::BuildingPreview::projectorMatrix(box, {8, 4}, c.height), c.point), c.inside);
    }
    EXPECT_EQ(client::BuildingPreview::ghostColorOf(7), (ky::Vec4<float>{0, 0, 0, 1}));
}

}  // namespace
