// A client planet's navigation debug drawing on Mesa, over a real built
// planet with the stock nav spec: switched on, its scene shows the nav
// cells and the units' shapes (a solid blue box standing on the ground
// where a box unit stands); switched off, the frame is the one before,
// pixel for pixel. The units the shapes and the registry's boxes are made
// for, by physics shape, type and planet. A rebuild of the planet while
// the drawing is on binds the drawer to the new nav world and draws the
// same again; a planet destroyed with its drawing on takes it along (the
// sanitized build checks both for freed memory and leaks).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "PlanetBuildSupport.h"
#include "gl/ModelSceneFixture.h"
#include "client/effects/RenderWorld.h"
#include "client/game/ClientView.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "nav/NavWorld.h"
#include "nav/debug/NavDebugDraw.h"
#include "physics/PhysicsSpec.h"
#include "physics/collision/CollisionMesh.h"
#include "vorl/threads/ThreadPool.h"

namespace {

using V3 = ky::Vec3<float>;
using Frame = std::vector<uint8_t>;

constexpr int kView = 96;
constexpr float kExtent = 130;  // the view's half width, in planet units (radius 100)
constexpr int32_t kPlanetId = 3;

std::string stockNavSpec()
{
    std::ifstream in(qvtest::sourceDir() + "/server/media/qv/specs/nav.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

UnitTypeSet types(std::initializer_list<UnitType> list)
{
    UnitTypeSet set;
    for (UnitType t : list)
        set.insert(uint8_t(t));
    return set;
}

class PlanetNavDebugDraw : public modelscene::ModelScene {
protected:
    static void TearDownTestSuite() { planettest::releaseSmallPlanet(); }
    PlanetNavDebugDraw() : ModelScene(qvtest::sourceDir())
    {
        windowWidth = windowHeight = kView;
        boxPhysics.shape = PS_Box;
        boxUnit.physics = &boxPhysics;
        boxUnit.mesh_bounds = {40, 40, 20};
        boxUnit.unit_types = types({UnitType::Mobile, UnitType::Land});
        spherePhysics.radius = 6;
        sphereUnit.physics = &spherePhysics;
        sphereUnit.mesh_bounds = {8, 10, 12};
        sphereUnit.unit_types = types({UnitType::Mobile, UnitType::Land});
        structure = sphereUnit;
        structure.unit_types = types({UnitType::Structure});
        bare.unit_types = types({UnitType::Mobile});
    }
    void SetUp() override
    {
        ModelScene::SetUp();
        if (!rasterizer)
            return;
        // The fixture's bare planet makes way for a built one of index 0.
        planet.reset();
        write("/qv/specs/nav.json", stockNavSpec());
        world->planetBuilders = {planettest::smallBuiltPlanet()};
        world->backgroundQueue = &background;
        planet = std::make_unique<client::ClientPlanet>(*world, planetState, modelscene::at(0));
        finish();
        ASSERT_NE(planet->getNavWorld(), nullptr);
        top = planet->snapToSurface({0, 0, 100}, 0);
    }
    void TearDown() override
    {
        units.clear();
        ModelScene::TearDown();
    }
    // The build's completion, the finishing on the pool, the cost stamps.
    void finish()
    {
        main.run();
        planet->finishEvent().wait();
        main.run();
    }
    client::ClientUnit& unit(int32_t id, const client::ClientUnitSpec& spec, V3 pos, int32_t on = kPlanetId)
    {
        client::UnitState& s = unitStates.emplace_back();
        s.id = id;
        s.planet = on;
        s.pos = pos;
        s.orient = ky::Quat<float>{0, 0, 0, 1};
        s.health = 10;
        s.built_frac = 1;
        units.push_back(std::make_unique<client::ClientUnit>(*world, s, modelscene::at(0), nullptr));
        units.back()->onSpecLoaded(&spec);
        entities.push_back(units.back().get());
        return *units.back();
    }
    // One frame of the client's steps that reach the drawing (the planet's
    // frame update, the camera step's boxes, the view's shapes, the render
    // world), then the picture, looking down the planet's z axis.
    Frame frame()
    {
        planet->frameUpdate(0, 0, false, false);
        planet->storeNavDebugBoxes(entities);
        client::ClientView::drawNavDebugUnitShapes(*planet, entities);
        client::RenderDomain::Aspect& aspect = *planet->getDefaultAspect();
        aspect.getRenderWorld().update();
        if (!viewport) {
            viewport = renderer->createSceneViewport(0, 0, kView, kView, &aspect.getScene());
            viewport->setColor({0, 0, 0, 1});
            viewport->setProjection(
                ky::Mat4::orthographic(1, -kExtent, kExtent, -kExtent, kExtent, -1000, 1000));
            viewport->setRenderChain(chain.get());
            renderer->clearViewports();
            renderer->addViewport(viewport.get());
        }
        for (int i = 0; i < 2; ++i) {
            renderer->beginFrame();
            renderer->present();
        }
        Frame pixels(size_t(kView * kView * 4));
        gl().glFinish();
        gl().glReadPixels(0, 0, kView, kView, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    static int differing(const Frame& a, const Frame& b)
    {
        int n = 0;
        for (size_t i = 0; i + 3 < a.size(); i += 4)
            n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
        return n;
    }
    // The pixel over the planet point (x, y).
    static modelscene::Px pixelOver(const Frame& f, float x, float y)
    {
        const int px = std::clamp(int((x / kExtent + 1) * 0.5f * kView), 0, kView - 1);
        const int py = std::clamp(int((y / kExtent + 1) * 0.5f * kView), 0, kView - 1);
        const size_t i = size_t(py * kView + px) * 4;
        return {f[i], f[i + 1], f[i + 2], f[i + 3]};
    }
    bool drawerBound() const
    {
        return planet->getNavDebugDraw() && planet->getNavWorld()->state->debugDraw == planet->getNavDebugDraw();
    }

    vorl::ThreadPool background{2, "BGTaskQueue"};
    V3 top;
    PhysicsSpec boxPhysics, spherePhysics;
    client::ClientUnitSpec boxUnit, sphereUnit, structure, bare;
    std::deque<client::UnitState> unitStates;
    std::vector<std::unique_ptr<client::ClientUnit>> units;
    std::vector<client::ClientEntity*> entities;
};

TEST_F(PlanetNavDebugDraw, OnShowsTheNavCellsAndTheUnitsShapesOffShowsNone)
{
    unit(10, boxUnit, top);
    const Frame before = frame();
    const modelscene::Px ground = pixelOver(before, top.x, top.y);
    EXPECT_EQ(planet->getNavDebugDraw(), nullptr);

    planet->setNavDebugDraw(true);
    NavDebugDraw* drawer = planet->getNavDebugDraw();
    ASSERT_NE(drawer, nullptr);
    const Frame on = frame();
    EXPECT_TRUE(drawerBound());
    EXPECT_FALSE(drawer->voxelBoxInstances.empty()) << "the nav cells are drawn";
    // The box unit's solid shape stands over the ground where it stands, in
    // the drawing's blue, lit.
    const modelscene::Px shape = pixelOver(on, top.x, top.y);
    EXPECT_GT(shape[2], 2 * std::max(shape[0], uint8_t(8))) << modelscene::text(shape);
    EXPECT_GT(shape[2], shape[1]) << modelscene::text(shape);
    EXPECT_NE(modelscene::text(shape), modelscene::text(ground));
    EXPECT_GT(differing(before, on), kView * kView / 20) << "cells all over the planet's disc";

    planet->setNavDebugDraw(true);
    EXPECT_EQ(planet->getNavDebugDraw(), drawer) << "a drawing it has is kept";
    EXPECT_EQ(differing(on, frame()), 0);

    planet->setNavDebugDraw(false);
    EXPECT_EQ(planet->getNavDebugDraw(), nullptr);
    EXPECT_EQ(planet->getNavWorld()->state->debugDraw, nullptr);
    EXPECT_EQ(planet->navDebugItem(10), nullptr);
    EXPECT_EQ(differing(before, frame()), 0) << "nothing of the drawing is left";
}

TEST_F(PlanetNavDebugDraw, TheUnitsDrawnByShapeTypeAndPlanet)
{
    planet->setNavDebugDraw(true);
    ASSERT_NE(planet->getNavDebugDraw(), nullptr);
    const V3 east = planet->snapToSurface({60, 0, 80}, 0);
    struct Case {
        const char* what;
        int32_t id;
        const client::ClientUnitSpec* spec;
        V3 pos;
        int32_t planet;
        bool shape;  // a solid shape filed under its id
        bool box;    // its box in the registry
    };
    const Case cases[] = {
        {"a box unit: a shape, no registry box", 20, &boxUnit, top, kPlanetId, true, false},
        {"a sphere unit: both", 21, &sphereUnit, east, kPlanetId, true, true},
        {"a structure: neither", 22, &structure, east, kPlanetId, false, false},
        {"no physics: neither", 23, &bare, east, kPlanetId, false, false},
        {"on another planet: neither", 24, &sphereUnit, east, 99, false, false},
    };
    for (const Case& c : cases)
        unit(c.id, *c.spec, c.pos, c.planet);
    frame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vorl::RenderComponent* shape = planet->navDebugItem(c.id);
        EXPECT_EQ(shape != nullptr, c.shape);
        EXPECT_EQ(nav::debugBoxes().count(c.id) == 1, c.box);
        if (shape) {
            EXPECT_EQ(shape->transform, units[size_t(&c - cases)]->worldTransform());
        }
    }
    // The sphere unit's box: half its bounds, standing on its ground.
    const ky::OBB& box = nav::debugBoxes().at(21);
    EXPECT_EQ(box.halfExtents, (V3{4, 5, 6}));
    EXPECT_EQ(box.center, (east + V3{0, 0, 6}));

    // A unit that moves takes its shape along; one that goes drops its
    // shape and its box.
    unitStates[0].pos = top + V3{0, 0, 5};
    entities.erase(entities.begin() + 1);
    frame();
    EXPECT_EQ(planet->navDebugItem(20)->transform, units[0]->worldTransform());
    EXPECT_EQ(planet->navDebugItem(21), nullptr);
    EXPECT_EQ(nav::debugBoxes().count(21), 0u);

    entities.insert(entities.begin() + 1, units[1].get());
    frame();
    ASSERT_EQ(nav::debugBoxes().count(21), 1u);
    planet->setNavDebugDraw(false);
    EXPECT_EQ(nav::debugBoxes().count(21), 0u) << "the registry's boxes go with the drawer";
}

TEST_F(PlanetNavDebugDraw, ARebuildWithTheDrawingOnRedrawsItOverTheNewNavWorld)
{
    unit(30, boxUnit, top);
    planet->setNavDebugDraw(true);
    NavDebugDraw* drawer = planet->getNavDebugDraw();
    const Frame on = frame();
    ASSERT_TRUE(drawerBound());

    // The builder's completion again: a new physics and nav world replace
    // the ones the drawer is bound to.
    planet->onBuildComplete();
    finish();
    EXPECT_EQ(planet->getNavDebugDraw(), drawer);
    const Frame again = frame();
    EXPECT_TRUE(drawerBound()) << "bound to the new world";
    EXPECT_EQ(differing(on, again), 0) << "the same planet drawn again";

    // Destroyed with its drawing on: the drawer goes first, while the nav
    // world it names and its scene still exist.
    units.clear();
    entities.clear();
    planet.reset();
}

}  // namespace
