// The system editor view over the null renderer: its first camera and the
// UI messages of the frame ("camera_type", "time"), the clock, and the
// planet list (adds, attached planets, updates, readiness, the selected
// index) with the framed messages the UI receives.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "ClientLogCapture.h"
#include "EffectTestSupport.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/camera/PlanetCameraController.h"
#include "client/camera/SpaceCameraController.h"
#include "client/editor/SystemEditorPlanet.h"
#include "client/editor/SystemEditorView.h"
#include "client/effects/ParticleWorld.h"
#include "client/game/ClientContext.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "physics/celestial/CelestialBody.h"
#include "planet/PlanetBP.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/NullResources.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"

namespace {

using client::SystemEditorPlanet;
using client::SystemEditorView;

// The unit direction, rounded to 1e-4 so that exact axes compare equal.
ky::Vec3<float> direction(const ky::Vec3<float>& v)
{
    // A zero or NaN vector has no direction. The negated test catches both, since a NaN fails
    // every comparison, and the NaN returned in x then equals no expected axis, so the comparison
    // fails instead of passing by accident.
    const float n = ky::length(v);
    if (!(n > 0))
        return {std::nanf(""), 0, 0};
    // Adding 0.0f turns a negative zero into a plain zero, so a failed comparison doesn't print a
    // confusing "-0".
    auto r = [](float x) { return std::round(x * 1e4f) / 1e4f + 0.0f; };
    return {r(v.x / n), r(v.y / n), r(v.z / n)};
}

// A collection that keeps its draw-list flag.
class FlaggedCollection : public effects_test::MemoryParticleCollection {
public:
    using MemoryParticleCollection::MemoryParticleCollection;
    // Keeps the last flag it is given. The focus planet test reaches it through a dynamic_cast of
    // the planet's particle collection.
    void setPassFlag(bool flag) override { passFlag = flag; }
    bool passFlag = false;
};

// A renderer particle system that keeps the vectors it is told.
class KeptParametersSystem : public effects_test::MemoryParticleSystem {
public:
    // Makes flagged collections in place of the plain in-memory ones and also lists each in the
    // base's collections, under the same mutex that guards the parameters.
    ky::Ref<vorl::ren::ParticleGroupCollection> createGroupCollection(bool unsorted) override
    {
        std::lock_guard<std::mutex> hold(mutex);
        ky::Ref<FlaggedCollection> c(new FlaggedCollection(unsorted));
        collections.emplace_back(c.get());
        return c.get();
    }
    // A later value replaces an earlier one of the same name. To learn whether one particular
    // frame writes a parameter, a test has to clear the map before that frame.
    void setParameter(ky::StringRange name, const ky::Vec4<float>& value) override
    {
        std::lock_guard<std::mutex> hold(mutex);
        parameters[name.toString()] = value;
    }
    std::map<std::string, ky::Vec4<float>> parameters;
};

// The null renderer, its particle systems those above.
class ParticleKeepingRenderer : public vorl::ren::NullRenderer {
public:
    ky::Ref<vorl::ren::ParticleSystem> createParticleSystem(vorl::ren::Scene*, vorl::ren::LightingEnvironment*) override
    {
        // Each call returns a new system, so parameters kept for one particle world don't mix with
        // those of another. The scene and lighting arguments are ignored.
        return ky::Ref<vorl::ren::ParticleSystem>(new KeptParametersSystem);
    }
};

// Runs the view on the real media folders with a null renderer. What the view sends to the UI is
// collected in "sent", in order, which is what the tests mostly assert on.
class SystemEditorViewTest : public ::testing::Test {
protected:
    SystemEditorViewTest()
    {
        const std::filesystem::path root(qvtest::sourceDir());
        disk = vorl::createNativeFilesystem(false);
        // Both media folders are mounted at "/", so a path such as a biome's is looked up across
        // the two as if they were one tree.
        disk->mount((root / "server" / "media").string(), "/", false);
        disk->mount((root / "client" / "media").string(), "/", false);
        resources = std::make_unique<vorl::ResourceSystemImpl>(disk, pool);
        // The spec library works through the resource system, so that one is made first and, in
        // the destructor, released after it.
        context.specLib =
            std::make_unique<vorl::SpecLib>(disk, resources.get(), nullptr, &meshes, nullptr, pool, nullptr);
        // The callback stores a copy of each message through this. The view must therefore not
        // outlive the fixture's "sent" list.
        view = std::make_unique<SystemEditorView>(
            context, renderer, [this](const ky::Json& m) { sent.push_back(m); }, nullptr, nullptr);
        view->setViewport(0, 0, 320, 240);
    }
    // Takes things down in the reverse order of use: the view refers to the context and the
    // renderer, the spec library to the resources. The queue is run after the view has gone and
    // once more at the end, so that tasks left in it run while the disk and the other members
    // still exist.
    ~SystemEditorViewTest() override
    {
        view.reset();
        pool.run();
        context.specLib.reset();
        resources.reset();
        pool.run();
    }
    // The messages of a type sent so far.
    std::vector<ky::Json> of(const std::string& type) const
    {
        // Filters by "message_type" and keeps the order of sending, so the size counts the
        // messages of a type and the last element is the newest.
        std::vector<ky::Json> out;
        for (const ky::Json& m : sent)
            if (m.get("message_type").toString() == type)
                out.push_back(m);
        return out;
    }
    ky::Json last(const std::string& type) const
    {
        const std::vector<ky::Json> all = of(type);
        // With nothing sent yet this gives a default Json, because back() on an empty vector would
        // be undefined.
        return all.empty() ? ky::Json() : all.back();
    }
    ky::Json parse(const char* text) { return ky::Json::parse(text); }

    // Being the first member, the log capture is constructed before the others and destroyed after
    // them.
    ClientLogCapture log;
    ky::ThreadSafeTaskQueue pool;
    ky::Ref<vorl::Filesystem> disk;
    std::unique_ptr<vorl::ResourceSystemImpl> resources;
    vorl::NullMeshFactory meshes;
    ParticleKeepingRenderer renderer;
    client::ClientContext context;
    // Declared ahead of the view, so it is still alive if the view sends something while members
    // are being destroyed.
    std::vector<ky::Json> sent;
    std::unique_ptr<SystemEditorView> view;
};

// The camera isn't made by the constructor but by the first update. The steps build on each other:
// the paused frames must leave the clock at 0 for the 24 expected later.
TEST_F(SystemEditorViewTest, TheFirstFrameMakesASpaceCameraAndTheClockHoldsWhilePaused)
{
    EXPECT_FALSE(view->camera);
    EXPECT_TRUE(of("camera_type").empty());
    view->update(0.5f, {});
    ASSERT_TRUE(view->camera);
    ASSERT_TRUE(view->camera->activeController());
    EXPECT_EQ(view->camera->activeController()->getKind(), client::kCameraSpace);
    // Compared exactly, without a tolerance. As radians the value is 40 degrees.
    EXPECT_EQ(view->camera->fieldOfView, 0.6981317f);
    auto* space = dynamic_cast<client::SpaceCameraController*>(view->camera->activeController());
    ASSERT_TRUE(space);
    EXPECT_EQ(space->distanceGoal, 175000.0f) << "the whole system in view";
    ASSERT_EQ(of("camera_type").size(), 1u);
    EXPECT_EQ(last("camera_type").get("camera_type").toString(), "space");
    // The space view shows the stellar grid.
    EXPECT_TRUE(view->stellarGridShown);
    EXPECT_GT(view->world.gridSpacing, 0);

    ky::Json t = last("time");
    EXPECT_EQ(t.get("current_time").toNumber(), 0);
    view->update(0.5f, {});
    EXPECT_EQ(last("time").get("current_time").toNumber(), 0) << "paused";
    view->paused = false;
    // A quarter of a second at 96 units a second gives 0.25 × 96 = 24. The two paused frames of
    // 0.5 s add nothing, or the result would be 120.
    view->update(0.25f, {});
    t = last("time");
    EXPECT_NEAR(t.get("current_time").toNumber(), 24.0, 0.01) << "96 units a second";
    EXPECT_EQ(t.get("end_time").toNumber(), t.get("current_time").toNumber());
    EXPECT_EQ(t.get("location").type(), ky::Json::TYPE_Object);
}

// Contrasts the two ways into the list: an add overrides the velocity and limits the mass, while
// an update takes both as they are written.
TEST_F(SystemEditorViewTest, AddedPlanetsTakeAQuarterTurnVelocityAndTheMassLimit)
{
    view->addPlanet(parse(R"({"name": "A", "mass": 60000, "velocity_x": 5, "velocity_y": 7})"));
    view->addPlanet(parse(R"({"name": "B", "mass": 60000, "position_x": 0, "position_y": -30000})"));
    ASSERT_EQ(view->world.planets.size(), 2u);
    SystemEditorPlanet& a = *view->world.planets[0];
    SystemEditorPlanet& b = *view->world.planets[1];
    ASSERT_TRUE(a.body && b.body);
    // A quarter turn ahead of the position, whatever the entry says (the
    // celestial system then gives it its orbit's speed).
    EXPECT_EQ(direction(a.body->mVelocity), (ky::Vec3<float>{0, 1, 0}));
    // The quarter turn maps (x, y) to (-y, x). For B at (0, -30000) that is (30000, 0), so the
    // direction is +x. A has the default position on the +x axis and heads for +y, not along its
    // (5, 7).
    EXPECT_EQ(direction(b.body->mVelocity), (ky::Vec3<float>{1, 0, 0}));
    EXPECT_EQ(a.body->mWeight, 10000.0f);
    EXPECT_EQ(b.body->mWeight, 10000.0f);
    const ky::Json blueprint = last("system_blueprint");
    // One blueprint goes out per add, so the UI hears of each change without asking.
    ASSERT_EQ(of("system_blueprint").size(), 2u);
    EXPECT_EQ(blueprint.get("index").toNumber(), -1);
    EXPECT_EQ(blueprint.get("editing").toString(), "");
    EXPECT_EQ(blueprint.get("status").toString(), "");
    const ky::Json specs = blueprint.get("system").get("planet_specs");
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs.at(1).get("mass").toNumber(), 10000);
    EXPECT_EQ(specs.at(1).get("name").toString(), "B");

    // An update sets the entry's velocity and mass, unlimited; the thrust
    // is truncated.
    view->selectedPlanet = &b;
    // The update works on the selected planet, so the selection has to be set first. The same mass
    // of 60000 that the add cut to 10000 now stays.
    view->updatePlanetSpec(parse(R"({"name": "B", "mass": 60000, "position_x": 0, "position_y": -30000,
                                     "velocity_x": 3, "required_thrust_to_move": 2.7})"));
    EXPECT_EQ(b.body->mWeight, 60000.0f);
    EXPECT_EQ(b.config->mass, 60000.0f);
    EXPECT_EQ(b.config->required_thrust_power, 2.0f);
    // Two adds and one update make three messages: an update sends the whole system once as well.
    EXPECT_EQ(of("system_blueprint").size(), 3u);
    const ky::Json after = last("system_blueprint").get("system").get("planet_specs").at(1);
    EXPECT_EQ(after.get("mass").toNumber(), 60000);
    EXPECT_EQ(after.get("required_thrust_to_move").toNumber(), 2);
}

// While a planet is attached to the cursor, a further add replaces its entry and does not append a
// second planet. Adding twice therefore leaves a list of one.
TEST_F(SystemEditorViewTest, AnAttachedPlanetIsUpdatedByTheNextAdd)
{
    // The cursor at the origin: the reference point has no direction, so
    // the velocity is (0, 1, 0) rather than NaN.
    view->cursorPlanePosition = {0, 0, 0};
    view->addPlanet(parse(R"({"name": "First", "attachToMouse": false})"));
    ASSERT_EQ(view->world.planets.size(), 1u);
    SystemEditorPlanet* first = view->world.planets[0];
    // The entry says "attachToMouse": false and the planet is attached all the same, so the key's
    // presence counts here and not its value.
    EXPECT_EQ(view->attachedPlanet, first);
    EXPECT_EQ(view->selectedPlanet, first);
    EXPECT_EQ(direction(first->body->mVelocity), (ky::Vec3<float>{0, 1, 0}));
    view->addPlanet(parse(R"({"name": "Second"})"));
    ASSERT_EQ(view->world.planets.size(), 1u);
    // The same object carries the new name. The pointer taken before the second add is still
    // valid, which callers holding a selection rely on.
    EXPECT_EQ(first->config->name, "Second");
}

// Whether the parameters were rebuilt is read from the identity of the shared pointer, not from
// their values.
TEST_F(SystemEditorViewTest, UpdatesRebuildOnlyWhatChanged)
{
    view->addPlanet(parse(R"({"planet": {"biome": "earth", "radius": 400}})"));
    SystemEditorPlanet& p = *view->world.planets[0];
    view->selectedPlanet = &p;
    // Holding a reference keeps the old parameters alive. Their address can't be reused by new
    // ones, so comparing the pointers is reliable.
    const std::shared_ptr<PlanetBP> before = p.params;
    // Only the orbit changes: the parameters stay.
    view->updatePlanetSpec(parse(R"({"velocity_x": 2, "planet": {"biome": "earth", "radius": 400}})"));
    EXPECT_EQ(p.params, before);
    // An update writes the velocity straight to the body, with no quarter turn as in an add.
    EXPECT_EQ(p.body->mVelocity.x, 2.0f);
    // A new radius takes new parameters and a new placeholder.
    view->updatePlanetSpec(parse(R"({"planet": {"biome": "earth", "radius": 600}})"));
    ASSERT_NE(p.params, before);
    EXPECT_EQ(p.params->radius, 600.0f);
    EXPECT_TRUE(p.isReady());
    // "starting_planet" marks the spots and zones, nothing else.
    const std::shared_ptr<PlanetBP> mid = p.params;
    // Cleared by hand, so that the flag found set below can only come from the next update.
    p.spotsZonesDirty = false;
    view->updatePlanetSpec(parse(R"({"starting_planet": true, "planet": {"biome": "earth", "radius": 600}})"));
    EXPECT_EQ(p.params, mid);
    EXPECT_TRUE(p.spotsZonesDirty);
    EXPECT_TRUE(p.config->starting_planet);

    // No selection: logged, nothing sent. An index past the end: ignored.
    const size_t messages = sent.size();
    view->selectedPlanet = nullptr;
    view->updatePlanetSpec(parse(R"({"name": "x"})"));
    // The logged line carries the index, -1 for no selection, and the refused entry as compact
    // JSON.
    EXPECT_TRUE(log.contains("updatePlanetSpec with no selected planet -1 {\"name\":\"x\"}"));
    // With one planet in the list, 1 is the first index past its end. The unchanged message count
    // covers this call and the refused one above.
    view->updatePlanetSpecAt(1, parse(R"({"name": "x"})"));
    EXPECT_EQ(sent.size(), messages);
}

// The view remembers the readiness it last sent and stays quiet while it is the same. An empty
// system counts as ready, and the first call sends that even though nothing has changed yet.
TEST_F(SystemEditorViewTest, ReadinessIsSentWhenItChanges)
{
    view->updatePlanetsReady();
    ASSERT_EQ(of("planets_are_ready").size(), 1u);
    EXPECT_TRUE(last("planets_are_ready").get("ready").toBool());
    view->updatePlanetsReady();
    EXPECT_EQ(of("planets_are_ready").size(), 1u);
    view->addPlanet(parse("{}"));
    // One planet with navigation work pending is enough to make the whole system not ready.
    view->world.planets[0]->navGenPending = true;
    view->updatePlanetsReady();
    ASSERT_EQ(of("planets_are_ready").size(), 2u);
    // The fallback of true means a message without the "ready" key would fail here instead of
    // passing as false.
    EXPECT_FALSE(last("planets_are_ready").get("ready").toBool(true));
    view->world.planets[0]->navGenPending = false;
    view->updatePlanetsReady();
    EXPECT_TRUE(last("planets_are_ready").get("ready").toBool());
}

// With nothing selected, the index sent depends on the camera: -1 in the space view, otherwise the
// planet the camera belongs to.
TEST_F(SystemEditorViewTest, TheSelectedIndexFallsBackToThePlanetCamera)
{
    view->addPlanet(parse(R"({"name": "A"})"));
    view->addPlanet(parse(R"({"name": "B", "position_x": 40000})"));
    view->update(0.1f, {});
    view->selectedPlanet = nullptr;
    view->sendSelectedPlanetIndex();
    EXPECT_EQ(last("selected_planet_index").get("index").toNumber(), -1) << "space camera";
    SystemEditorPlanet* b = view->world.planets[1];
    // The controller is tied to B through the address of B's cameraView, and that is how the view
    // can find the planet from the camera.
    view->camera->setController(std::make_shared<client::PlanetCameraController>(&b->cameraView), 0);
    // The camera's change selects its planet and sends the index.
    EXPECT_EQ(view->selectedPlanet, b);
    EXPECT_EQ(last("selected_planet_index").get("index").toNumber(), 1);
    // The index message also tells the build state. B was never built, so it is a placeholder.
    EXPECT_EQ(last("selected_planet_index").get("status").toString(), "placeholder");
    EXPECT_EQ(last("camera_type").get("camera_type").toString(), "planet");
}

TEST_F(SystemEditorViewTest, TheFocusPlanetsIconsAreToldItsSizeAndDrawAfterTheOverlay)
{
    view->addPlanet(parse(R"({"name": "A", "planet": {"radius": 600}})"));
    SystemEditorPlanet* a = view->world.planets.at(0);
    // The icons go to the renderer's second draw list, from the start.
    auto* icons = dynamic_cast<FlaggedCollection*>(a->particles->collection());
    ASSERT_TRUE(icons);
    EXPECT_TRUE(icons->passFlag);
    auto* system =
        dynamic_cast<KeptParametersSystem*>(a->renderDomain->getAspect().getParticleWorld().getRenderSystem());
    ASSERT_TRUE(system);

    view->update(0.1f, {});
    ASSERT_TRUE(view->camera);
    // The frame before made the camera, so this is the first one that starts with it in place. In
    // the space view no planet is in focus and nothing is told.
    view->update(0.1f, {});
    EXPECT_FALSE(system->parameters.count("adjustment_parameters")) << "the space camera";

    view->camera->setController(std::make_shared<client::PlanetCameraController>(&a->cameraView), 0);
    auto* planetCamera = dynamic_cast<client::PlanetCameraController*>(view->camera->activeController());
    ASSERT_TRUE(planetCamera);
    // Only a fully built focus planet below the celestial band is told. The
    // camera is put at a distance within each band (the celestial band
    // last: it lets go of the planet).
    const struct {
        uint32_t status;
        const char* band;
        int32_t bandIndex;
        bool told;
    } cases[] = {{0, "orbital", 2, false}, {1, "orbital", 2, false}, {2, "orbital", 2, true},
                 {2, "air", 1, true},      {2, "celestial", 3, false}};
    for (const auto& c : cases) {
        // The status is set directly and nothing is built. The rows thus differ in just this
        // number and the camera's band.
        a->buildStatus = c.status;
        // The celestial band is reached by name, as it makes the camera let go of the planet. The
        // other two follow from the distance.
        if (c.bandIndex == 3) {
            ASSERT_TRUE(planetCamera->setZoomBand(c.band, false));
        } else {
            // The air band: the closest the camera comes (here above the
            // surface band's reach).
            const float d =
                c.bandIndex == 2 ? planetCamera->orbitalThreshold() * 1.1f + 1 : planetCamera->minDistance;
            // Goal and distance are set together. With the goal alone the camera would still be on
            // its way and could be in another band when the next frame is checked.
            planetCamera->zoomGoal = planetCamera->distance = d;
        }
        // This frame lets the camera work out its band from the new distance. The parameters are
        // then cleared, so what the following frame writes belongs to the settled band and not to
        // the change.
        view->update(0.1f, {});
        ASSERT_EQ(planetCamera->band, c.bandIndex) << c.band;
        system->parameters.clear();
        view->update(0.1f, {});
        const auto told = system->parameters.find("adjustment_parameters");
        ASSERT_EQ(told != system->parameters.end(), c.told) << c.status << " " << c.band;
        if (c.told) {
            // The third component is the planet's radius, 600 from the entry above.
            EXPECT_EQ(told->second, (ky::Vec4<float>{0, 0, 600, 1000})) << c.band;
        }
    }
    // Nothing was really built, so the planet returns to the placeholder status before the fixture
    // destroys it.
    a->buildStatus = 0;
}

// Covers the two ways the UI moves things directly: setting the clock, and giving all planets new
// positions in one text.
TEST_F(SystemEditorViewTest, TheClockIsSetAndPlanetsAreMoved)
{
    view->update(0.1f, {});
    const struct {
        double t;
        double shown;
    } times[] = {{1, 96}, {0, 0}, {2.5, 240}, {0.5, 48}};
    for (const auto& c : times) {
        view->setTime(c.t);
        // A step of zero sends the time without advancing it, so the value is exactly what setTime
        // left: 2.5 gives 2.5 × 96 = 240. The last row shows the clock can also be set backwards.
        view->update(0.0f, {});
        EXPECT_NEAR(last("time").get("current_time").toNumber(), c.shown, 1e-3) << c.t;
    }

    view->addPlanet(parse(R"({"name": "A"})"));
    view->addPlanet(parse(R"({"name": "B", "position_x": 40000})"));
    // One entry for two planets: a list whose length doesn't match is refused as a whole, and the
    // first planet isn't moved either.
    view->movePlanets(R"({"planets": [{}]})");
    EXPECT_TRUE(log.contains("SystemEditorView::movePlanets - Invalid planet list"));
    view->movePlanets(R"({"list": []})");
    EXPECT_TRUE(log.contains("SystemEditorView::movePlanets - Planets list not found"));
    view->movePlanets("{not json");
    EXPECT_EQ(view->world.planets[1]->body->mPosition.x, 40000.0f) << "refused texts change nothing";
    // Two entries for two planets are accepted and applied in list order.
    view->movePlanets(R"({"planets": [{"position_x": 25000, "position_y": 100, "velocity_x": 3}, {}]})");
    EXPECT_EQ(view->world.planets[0]->body->mPosition, (ky::Vec3<float>{25000, 100, 0}));
    EXPECT_EQ(view->world.planets[0]->body->mVelocity.x, 3.0f);
    // An empty entry takes the entry defaults.
    EXPECT_EQ(view->world.planets[1]->body->mPosition, (ky::Vec3<float>{20000, 0, 0}));
    // Keys left out don't keep the planet's old values. B stood at 40000 and is moved to the
    // default 20000, with no velocity.
    EXPECT_EQ(view->world.planets[1]->body->mVelocity, (ky::Vec3<float>{0, 0, 0}));
}

// The same call behaves differently by camera: in the space view the text isn't examined, in the
// planet view it is checked and a bad one changes nothing.
TEST_F(SystemEditorViewTest, LookingAtInTheSpaceAndThePlanetView)
{
    view->addPlanet(parse(R"({"name": "A"})"));
    view->update(0.1f, {});
    SystemEditorPlanet* a = view->world.planets[0];
    view->selectedPlanet = a;
    // The space view looks at the sun and deselects, whatever the text.
    view->cameraLookAt("{not json", false);
    EXPECT_EQ(view->selectedPlanet, nullptr);
    EXPECT_EQ(last("selected_planet_index").get("index").toNumber(), -1);

    view->camera->setController(std::make_shared<client::PlanetCameraController>(&a->cameraView), 0);
    // The first text lacks a location. In the second, 1e39 is beyond the largest float, about
    // 3.4e38, so the location can't be used. The third fails in parsing. Each has its own log
    // line.
    const struct {
        const char* text;
        const char* logged;
    } refused[] = {
        {R"({"zoom": "air"})", "client::SystemEditorView::cameraLookAt malformed message."},
        {R"({"location": [1, 1e39, 0]})", "client::SystemEditorView::cameraLookAt invalid location provided: "},
        {"{not json", "client::SystemEditorView::cameraLookAt: the argument is not JSON"},
    };
    for (const auto& r : refused) {
        view->cameraLookAt(r.text, false);
        EXPECT_TRUE(log.contains(r.logged)) << r.text;
    }
    EXPECT_EQ(view->selectedPlanet, a);
    // A preload makes and drops a planet: nothing joins the list.
    view->preloadPlanet(R"({"planet": {"biome": "ice"}})");
    EXPECT_EQ(view->world.planets.size(), 1u);
}

}  // namespace

namespace {

// The setters act on the selected planet and are silent without one. The values must show up both
// in the planet and in the entry written for the UI.
TEST_F(SystemEditorViewTest, TheLandingZoneSettingsGoToTheSelectedPlanetAndItsEntry)
{
    view->addPlanet(parse(R"({"name": "A", "planet": {"biome": "earth", "radius": 400}})"));
    SystemEditorPlanet& p = *view->world.planets[0];
    // Without a selection nothing changes.
    view->setLandingZoneSize(90);
    view->setLandingZonesPerArmy(3);
    view->setShuffleLandingZones(true);
    EXPECT_EQ(p.zoneSettings.size, 0.0f);
    EXPECT_EQ(p.zoneSettings.perArmy, 0);
    EXPECT_FALSE(p.params->shuffleLandingZones);

    view->selectedPlanet = &p;
    // The count arrives as a float and is cut towards zero, so 2.9 becomes 2 and -1.5 becomes -1.
    // NaN gives 0 and 1e20 is held at the largest int32; a bare cast of either would be undefined.
    // The final 4 is what the written entry is expected to hold.
    const struct {
        float perArmy;
        int32_t kept;
    } counts[] = {{2.9f, 2}, {-1.5f, -1}, {std::nanf(""), 0}, {1e20f, 2147483647}, {4, 4}};
    for (const auto& c : counts) {
        view->setLandingZonesPerArmy(c.perArmy);
        EXPECT_EQ(p.zoneSettings.perArmy, c.kept) << c.perArmy;
    }
    view->setLandingZoneSize(90);
    EXPECT_FALSE(p.navGenPending) << "a placeholder has no terrain to place zones on";
    view->sendSystemBlueprint();
    const ky::Json planet = last("system_blueprint").get("system").get("planet_specs").at(0).get("planet");
    EXPECT_EQ(planet.get("landingZonesPerArmy").toNumber(), 4);
    EXPECT_EQ(planet.get("landingZoneSize").toNumber(), 90);

    // The flag goes to new parameters: a build under way keeps its own.
    const std::shared_ptr<PlanetBP> before = p.params;
    view->setShuffleLandingZones(true);
    EXPECT_TRUE(p.params->shuffleLandingZones);
    // The setter puts a changed copy in place of the shared parameters. Anyone still holding the
    // old pointer sees no change under their hands, and the radius checked next shows the rest was
    // copied.
    EXPECT_FALSE(before->shuffleLandingZones);
    EXPECT_EQ(p.params->radius, 400.0f);
}

}  // namespace

namespace {

// Each step starts from the list the previous one left: ABCD, then BD, then DB, then empty. The
// expected strings depend on that order.
TEST_F(SystemEditorViewTest, PlanetsAreRemovedReorderedAndTheGridToggled)
{
    const char* names[] = {"A", "B", "C", "D"};
    for (const char* n : names)
        view->addPlanet(parse((std::string(R"({"name": ")") + n + R"("})").c_str()));
    view->update(0.1f, {});
    // The names in the world's own list, joined. Its partner below reads them from the last
    // blueprint sent, so comparing both shows that the UI was told of the change.
    auto order = [&] {
        std::string s;
        for (SystemEditorPlanet* p : view->world.planets)
            s += p->config->name;
        return s;
    };
    auto shown = [&] {
        std::string s;
        const ky::Json specs = last("system_blueprint").get("system").get("planet_specs");
        for (uint64_t i = 0; i < specs.size(); ++i)
            s += specs.at(i).get("name").toString();
        return s;
    };
    // The planet camera on C, then C and A go (in any order given, twice
    // or past the end): the camera goes with C.
    view->camera->setController(std::make_shared<client::PlanetCameraController>(&view->world.planets[2]->cameraView),
                                0);
    // The indices refer to the list before any removal: 0 and 2 are A and C. Removing 0 first and
    // then applying 2 to the shortened list would take D instead. The repeated 2 removes nothing
    // further and 9 is ignored.
    view->removePlanetsAt({0, 2, 9, 2});
    EXPECT_EQ(order(), "BD");
    EXPECT_EQ(shown(), "BD");
    // The camera's controller points into C, so it can't survive C's deletion. The next update
    // makes a fresh space camera.
    EXPECT_EQ(view->camera, nullptr);
    EXPECT_EQ(view->selectedPlanet, nullptr);
    view->update(0.1f, {});
    ASSERT_TRUE(view->camera);
    EXPECT_EQ(last("camera_type").get("camera_type").toString(), "space");

    // The planet at the given index goes to the front, which turns BD into DB.
    view->setStartPlanet(1);
    EXPECT_EQ(shown(), "DB");
    const size_t blueprints = of("system_blueprint").size();
    // Two planets remain, so 2 is past the end: nothing is moved and no blueprint is sent.
    view->setStartPlanet(2);
    EXPECT_EQ(of("system_blueprint").size(), blueprints);

    ASSERT_TRUE(view->stellarGridShown);
    view->toggleStellarGrid();
    EXPECT_FALSE(view->stellarGridShown);
    view->toggleStellarGrid();
    EXPECT_TRUE(view->stellarGridShown);

    // A selection is made first so that the null check at the end has something to prove. A
    // pointer left behind would refer to a deleted planet.
    view->selectedPlanet = view->world.planets[0];
    view->removeAllPlanets();
    EXPECT_TRUE(view->world.planets.empty());
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(view->camera, nullptr);
    EXPECT_EQ(view->selectedPlanet, nullptr);
}

}  // namespace
