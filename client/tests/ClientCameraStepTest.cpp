// client::Client's camera step: each entity of the update list gets its
// camera update with the camera's frustum in its own space (world space, the
// camera's focus planet frame, or the frame of the planet a unit stands on),
// units outside it only the cheap off-screen update (counted in the view
// profiler) while "debug.OffscreenUpdate" is on, and the interface's view
// flags are refreshed from the camera's controller.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CameraTestSupport.h"
#include "StreamFixture.h"
#include "ViewpointSupport.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "vorl/console/ConsoleRegistry.h"
#include "vorl/profiler/Profiler.h"

namespace {

using viewpointtest::at;

// A controller of a given kind that leaves the camera's pose alone.
class KindController final : public client::CameraController {
public:
    KindController(int32_t kind, int32_t planetId) : CameraController(kind) { setPlanetId(planetId); }
    void update(float) override {}
};

// A kind of the test's own (not a unit): records what its camera updates get.
class Probe final : public client::ClientEntity {
public:
    Probe(client::ClientWorld& world, const client::ViewpointObjectState& state) : ClientEntity(world, state, 2)
    {
        setInFrameList(true);
    }
    void updateCamera(const client::CameraPass& pass, const client::ViewFlags&) override
    {
        ++onScreen;
        frustumPosition = pass.frustum->position;
    }
    void updateCameraOffscreen(const client::CameraPass&, const client::ViewFlags&) override { ++offScreen; }
    bool intersectsFrustum(const ky::Frustum&) const override { return false; }
    int onScreen = 0, offScreen = 0;
    ky::Vec3<float> frustumPosition{};
};

// One client world, seen by a 320 × 240 camera at (0, -100, 0) looking
// along +y (near 1, far 2000 without a controller), with one planet 5000
// ahead of world space's origin.
struct CameraStep {
    streamtest::StreamFixture f;
    vorl::Profiler profiler;
    client::ClientInterface interface;
    client::Client client{nullptr, nullptr, &interface, nullptr, *f.viewer, profiler};
    camera_test::CameraRig rig;
    client::PlanetState planetState;
    std::unique_ptr<client::ClientPlanet> planet;
    std::vector<std::unique_ptr<client::UnitState>> unitStates;
    std::vector<std::unique_ptr<client::ClientUnit>> units;

    CameraStep()
    {
        planetState.id = 50;
        planetState.pos = {0, 5000, 0};
        planet = std::make_unique<client::ClientPlanet>(client.getWorld(), planetState, at(0));
    }
    // With a controller the pose is in its planet's frame.
    void useController(int32_t kind, int32_t planetId)
    {
        rig.camera.setController(std::make_shared<KindController>(kind, planetId), 0);
    }
    client::ClientUnit& unit(ky::Vec3<float> position, int32_t planetId)
    {
        auto s = std::make_unique<client::UnitState>();
        s->id = int32_t(100 + units.size());
        s->planet = planetId;
        s->pos = position;
        units.push_back(std::make_unique<client::ClientUnit>(client.getWorld(), *s, at(0), nullptr));
        unitStates.push_back(std::move(s));
        return *units.back();
    }
    // One camera step; the off-screen units it counted.
    int64_t step()
    {
        rig.camera.updateMatrices(rig.camera.targetPose());
        client.updateCamera(rig.camera);
        profiler.endFrame();
        const vorl::ProfileNode* frame = profiler.lastFrame();
        auto scope = frame->children.find(client::Client::kCameraScope);
        if (scope == frame->children.end())
            return -1;
        auto count = scope->second.counters.find(client::Client::kOffscreenCount);
        return count == scope->second.counters.end() ? 0 : count->second;
    }
};

TEST(ClientCameraStep, UnitsOutsideTheFrustumOfTheirSpaceGetTheOffscreenUpdate)
{
    // A unit's position is in the frame of the planet it stands on (the
    // planet is at (0, 5000, 0)); the camera's pose is in its focus planet's
    // frame.
    struct Case {
        const char* what;
        int32_t focus;  // -1: no controller
        ky::Vec3<float> position;
        int32_t planet;
        int64_t offscreen;
    };
    const Case cases[] = {
        {"in space ahead", -1, {0, 0, 0}, -1, 0},
        {"in space behind", -1, {0, -500, 0}, -1, 1},
        {"in space beyond the far plane", -1, {0, 2500, 0}, -1, 1},
        {"on the planet, at world space's origin", -1, {0, -5000, 0}, 50, 0},
        {"on the planet, at its centre", -1, {0, 0, 0}, 50, 1},
        {"on an unknown planet: world space", -1, {0, 0, 0}, 77, 0},
        {"in space, seen from the planet's frame", 50, {0, 0, 0}, -1, 1},
        {"on the focus planet, in its frame", 50, {0, 0, 0}, 50, 0},
    };
    for (const Case& c : cases) {
        CameraStep s;
        if (c.focus != -1)
            s.useController(client::kCameraSpace, c.focus);
        s.unit(c.position, c.planet);
        EXPECT_EQ(s.step(), c.offscreen) << c.what;
    }
}

TEST(ClientCameraStep, OtherKindsAndTheSwitchedOffVariableGetTheFullUpdate)
{
    CameraStep s;
    client::FeatureState fs;
    fs.id = 7;
    Probe probe(s.client.getWorld(), fs);
    s.unit({0, -500, 0}, -1);  // behind the camera
    s.unit({0, 0, 0}, -1);
    EXPECT_EQ(s.step(), 1);
    EXPECT_EQ(probe.onScreen, 1) << "only units are culled";
    EXPECT_EQ(probe.offScreen, 0);
    EXPECT_FLOAT_EQ(probe.frustumPosition.y, -100) << "a kind in space gets world space's frustum";

    // Through the console's "set", as a player types it.
    auto& registry = vorl::ConsoleRegistry::instance();
    ASSERT_TRUE(registry.runCommand("set", {"debug.OffscreenUpdate", "0"}));
    EXPECT_EQ(s.step(), 0);
    ASSERT_TRUE(registry.runCommand("set", {"debug.OffscreenUpdate", "on"}));
    EXPECT_EQ(s.step(), 1);

    // Seen from the planet's frame, world space's frustum is moved out by
    // the planet's position.
    s.useController(client::kCameraSpace, 50);
    s.step();
    EXPECT_FLOAT_EQ(probe.frustumPosition.y, 4900);
}

TEST(ClientCameraStep, ViewFlagsFollowTheControllerAndTheInterface)
{
    struct Case {
        int32_t kind;  // -1: no controller
        bool showLabels, hide, keyAction, selected;
        bool labelsVisible;
    };
    // The planet has no terrain: labels only in the debug planet mode.
    const Case cases[] = {
        {-1, true, false, false, false, false},
        {client::kCameraPlanet, true, false, true, true, false},
        {client::kCameraPlanetDebug, false, false, false, false, false},
        {client::kCameraPlanetDebug, true, false, false, true, true},
        {client::kCameraPlanetDebug, true, true, false, false, false},
        {client::kCameraSpace, true, false, false, false, false},
        {client::kCameraPov, true, false, true, false, false},
    };
    for (const Case& c : cases) {
        CameraStep s;
        if (c.kind != -1)
            s.useController(c.kind, 50);
        client::ViewFlags& flags = s.interface.viewFlags;
        flags.controllerMode[1] = true;  // stale: cleared by the step
        flags.labelsVisible = true;
        flags.showLabels = c.showLabels;
        flags.hideLabels[1] = c.hide;
        s.interface.cameraKeyAction[1] = c.keyAction;
        if (c.selected)
            s.interface.selection = {s.unit({0, 0, 0}, -1).id()};
        s.step();
        for (int32_t m = 0; m < 4; ++m)
            EXPECT_EQ(flags.controllerMode[m], m == c.kind) << c.kind << " mode " << m;
        EXPECT_EQ(flags.labelsVisible, c.labelsVisible) << c.kind;
        EXPECT_EQ(flags.keyAction, c.keyAction) << c.kind;
        EXPECT_EQ(flags.selectionEmpty, !c.selected) << c.kind;
    }
}

}  // namespace
