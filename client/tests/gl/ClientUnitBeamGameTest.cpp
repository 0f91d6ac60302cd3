// The ground beam of a hovering unit over a real `server` (a child process
// on loopback, the stock rules with --test-config and the game tests'
// script) and the client game on Mesa at 320 x 240: the player's own stock
// interceptor, seen on its planet, gets the beam of its spec's
// "Unselected" entry from the ground point up to itself in the army's
// colour; selected, the "Selected" entry's, which a camera beside it sees
// as green pixels along the beam until the unit goes out of sight; a unit
// whose spec has no entry (the commander) gets none.
//
// One server and one client game for the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "cmake/TestPaths.h"
#include "gl/LoopbackClientGame.h"
#include "client/entities/ClientArmy.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientView.h"
#include "client/game/Holodeck.h"
#include "client/units/ClientUnit.h"
#include "client/view/HolodeckCamera.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/SceneViewport.h"
#include "physics/world/PhysicsWorld.h"

namespace {

constexpr const char kCommanderSpec[] = "/qv/units/commander/commander.json";
constexpr const char kInterceptorSpec[] = "/qv/units/interceptor/interceptor.json";

// A space controller that leaves the camera's pose alone (world
// coordinates).
class StillController final : public client::CameraController {
public:
    StillController() : CameraController(client::kCameraSpace) { setPlanetId(-1); }
    void update(float) override {}
    ky::Mat4 worldToFrame() const override { return ky::Mat4(); }
};

class ClientUnitBeamGameTest : public clienttest::LoopbackClientGame {
protected:
    static void SetUpTestSuite()
    {
        startGame("qvbeam-game-", clienttest::commanderTestScript(qvtest::sourceDir()), 23);
        if (!game)
            return;
        holodeckId = int32_t(call("game.createHolodeck", {R"({"left": 0, "top": 0, "right": 1, "bottom": 1})"})
                                 .toNumber(-1));
        ASSERT_GE(holodeckId, 0);
        game->focusHolodeck(holodeckId);
    }
    static void TearDownTestSuite() { stopGame(); }

    static client::Holodeck& holodeck() { return *game->findHolodeck(holodeckId); }
    static client::Camera& camera() { return holodeck().getViewCamera().getCamera(); }
    static client::ClientView& view() { return holodeck().getView(); }

    // This frame's camera through the view's steps into the holodeck's
    // viewport, a few frames on, as the renderer presented it (BGRA bytes,
    // top row first).
    static std::vector<uint8_t> capture(const std::function<void()>& everyFrame)
    {
        vorl::ren::Renderer* renderer = game->getRenderer();
        renderer->setFrameCapture(true, 320, 240);
        for (int i = 0; i < 3; ++i) {
            everyFrame();
            frame();
            client::Camera& c = camera();
            view().updateCamera(c, c.getViewport());
            view().updateViewport(c, holodeck().getSceneViewport());
            holodeck().getSceneViewport()->setProjection(c.getProjection());
            holodeck().getSceneViewport()->setView(c.getViewMatrix());
        }
        std::vector<uint8_t> pixels(320 * 240 * 4);
        renderer->readFrameCapture(pixels.data());
        return pixels;
    }
    // The window pixel of a world point in this frame's camera.
    static std::pair<int32_t, int32_t> pixelOf(const ky::Vec3<float>& world)
    {
        client::Camera& c = camera();
        const ky::Mat4& proj = c.getProjection();
        const ky::Vec3<float> v = c.getViewMatrix().transformPoint(world);
        const client::CameraViewport& vp = c.getViewport();
        const float x = proj.m[0] * v.x / -v.z, y = proj.m[5] * v.y / -v.z;
        return {vp.left + int32_t((x + 1) / 2 * float(vp.width())),
                vp.top + int32_t((1 - (y + 1) / 2) * float(vp.height()))};
    }
    static int greenness(const std::vector<uint8_t>& pixels, int32_t x, int32_t y)
    {
        const uint8_t* p = &pixels[(size_t(std::clamp(y, 0, 239)) * 320 + size_t(std::clamp(x, 0, 319))) * 4];
        return int(p[1]) - std::max(int(p[0]), int(p[2]));  // BGRA
    }
    // Of the pixels within 2 of the segment, how many turned green (by more
    // than 40) from `before` to `after`, of how many.
    static std::pair<int, int> turnedGreen(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                                           const ky::Vec3<float>& from, const ky::Vec3<float>& to)
    {
        std::vector<std::array<int32_t, 2>> seen;
        const auto a = pixelOf(from), b = pixelOf(to);
        const int steps = std::max(1, std::max(std::abs(b.first - a.first), std::abs(b.second - a.second)));
        for (int k = 0; k <= steps; ++k)
            for (int32_t dy = -2; dy <= 2; ++dy)
                for (int32_t dx = -2; dx <= 2; ++dx)
                    seen.push_back({a.first + (b.first - a.first) * k / steps + dx,
                                    a.second + (b.second - a.second) * k / steps + dy});
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        std::pair<int, int> n{0, 0};
        for (const auto& [x, y] : seen) {
            if (x < 0 || x >= 320 || y < 0 || y >= 240)
                continue;
            ++n.second;
            n.first += greenness(after, x, y) > greenness(before, x, y) + 40;
        }
        return n;
    }

    inline static int32_t holodeckId = -1;
};

bool near(const ky::Vec3<float>& a, const ky::Vec3<float>& b, float d)
{
    return std::fabs(a.x - b.x) < d && std::fabs(a.y - b.y) < d && std::fabs(a.z - b.z) < d;
}

TEST_F(ClientUnitBeamGameTest, AnOwnHoveringUnitHasTheBeamOfItsSelection)
{
    ASSERT_TRUE(runUntil([] { return world() && settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0; }))
        << server->text();
    call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
    // The viewer is army 0 and shares its sight (the client view hands
    // these to its world once it has the player's vision controls; until
    // then the world may forget them, so they are set again each frame).
    client::ClientWorld& w = world()->getWorld();
    const int32_t armyId = w.armyEntityId(0);
    const auto ownSight = [&] {
        if (w.viewer.viewerArmyId == armyId && w.viewer.visionArmyIds == std::vector<int32_t>{armyId})
            return;
        w.viewer.viewerArmyId = armyId;
        w.viewer.visionArmyIds = {armyId};
        w.updateObservability();
    };
    ownSight();
    client::ClientUnit* commander = world()->getWorld().findUnit(unitOf(0, kCommanderSpec));
    ASSERT_NE(commander, nullptr);
    const ky::Vec3<float> at = commander->unitState().pos;
    std::ostringstream give;
    give << R"({"message_type": "test_give_unit", "payload": {"spec": ")" << kInterceptorSpec
         << R"(", "position": [)" << at.x + 20 << ", " << at.y << ", " << at.z << "]}}";
    call("conn_send_message", {give.str()});
    client::ClientUnit* u = nullptr;
    ASSERT_TRUE(runUntil([&] {
        ownSight();
        const int32_t id = unitOf(0, kInterceptorSpec);
        u = id >= 0 ? world()->getWorld().findUnit(id) : nullptr;
        client::ClientPlanet* planet = u ? world()->getWorld().findPlanet(u->planetId()) : nullptr;
        return u && u->getSpec() && u->visibility() == 4 && planet && planet->getPhysicsWorld() && u->groundBeam;
    })) << (u ? "code " + std::to_string(u->visibility()) + ", beam view " + std::to_string(u->groundBeamViewNow())
              : std::string("no unit")) << "\n" << server->text();
    const client::OrbitalOffsetSpec& unselected =
        u->getSpec()->orbitalOffsets.at(client::OrbitalOffsetView::Unselected);
    const client::OrbitalOffsetSpec& selected = u->getSpec()->orbitalOffsets.at(client::OrbitalOffsetView::Selected);

    // From just above the ground point up to just below the unit, along the
    // unit's direction from the planet's centre.
    ownSight();
    frame();
    EXPECT_EQ(u->groundBeamView, int32_t(client::OrbitalOffsetView::Unselected));
    ASSERT_EQ(u->groundBeam->nodes.size(), 2u);
    const ky::Vec3<float> p = u->worldPosition(), up = ky::normalize(p), g = u->groundPoint();
    const vorl::BeamNode& low = u->groundBeam->nodes[0];
    const vorl::BeamNode& high = u->groundBeam->nodes[1];
    EXPECT_TRUE(near({low.x, low.y, low.z}, g + up * unselected.offsetFromGround, 0.05f))
        << low.x << " " << low.y << " " << low.z;
    EXPECT_TRUE(near({high.x, high.y, high.z}, p - up * unselected.offsetFromUnit, 0.05f))
        << high.x << " " << high.y << " " << high.z;
    EXPECT_FLOAT_EQ(low.width, unselected.scale);
    EXPECT_FLOAT_EQ(u->groundBeam->uvLength, unselected.uvFactor);
    // Team-coloured: the army's primary colour times the entry's.
    const client::ClientArmy* army = world()->getWorld().findArmy(u->unitState().army);
    ASSERT_NE(army, nullptr);
    const client::Color4b c = army->armyState().primary_color;
    const client::LinearColor primary =
        client::srgbColorToLinear(uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24);
    EXPECT_FLOAT_EQ(low.r, unselected.colorAtGround.x * primary.r);
    EXPECT_FLOAT_EQ(low.g, unselected.colorAtGround.y * primary.g);
    EXPECT_FLOAT_EQ(high.a, unselected.colorAtUnit.w * primary.a);

    // Selected: the "Selected" entry, untinted.
    ASSERT_TRUE(call("select.byIds", {"[" + std::to_string(u->id()) + "]"}).toBool(false));
    ASSERT_TRUE(runUntil([&] {
        ownSight();
        return u->groundBeamView == int32_t(client::OrbitalOffsetView::Selected);
    }));
    ASSERT_EQ(u->groundBeam->nodes.size(), 2u);
    EXPECT_FLOAT_EQ(u->groundBeam->nodes[0].width, selected.scale);
    EXPECT_FLOAT_EQ(u->groundBeam->nodes[0].g, selected.colorAtGround.y);
    EXPECT_FLOAT_EQ(u->groundBeam->nodes[1].a, selected.colorAtUnit.w);

    // Seen from beside it: the beam's green along it while the unit is in
    // sight, none once it is not (nothing writes the beam then).
    client::ClientPlanet* planet = w.findPlanet(u->planetId());
    ASSERT_NE(planet, nullptr);
    camera().setController(std::make_shared<StillController>(), 0);
    const auto nodeAt = [&](size_t i) {
        const vorl::BeamNode& n = u->groundBeam->nodes[i];
        return planet->getWorldMatrix().transformPoint({n.x, n.y, n.z});
    };
    ky::Vec3<float> bottom, top;
    const auto besideTheBeam = [&] {
        bottom = nodeAt(0);
        top = nodeAt(1);
        const ky::Vec3<float> mid = (bottom + top) * 0.5f, along = ky::normalize(top - bottom);
        const ky::Vec3<float> side = ky::normalize(ky::cross(along, std::fabs(along.z) < 0.9f ? ky::Vec3<float>{0, 0, 1}
                                                                                            : ky::Vec3<float>{1, 0, 0}));
        const float reach = ky::length(top - bottom) + 10;
        client::CameraPose& pose = camera().targetPose();
        pose.position = mid + side * reach;
        pose.forward = side * -1.0f;
        pose.up = along;
    };
    // Once it has risen: a beam of a few units at least.
    ASSERT_TRUE(runUntil([&] {
        ownSight();
        return u->groundBeam && u->groundBeam->nodes.size() == 2 && ky::length(nodeAt(1) - nodeAt(0)) > 4;
    }, std::chrono::seconds(60))) << "the interceptor stays on the ground";
    // The displayed time stands while the pixels are read: a flying unit
    // moves on between the frame that places the camera and the one that
    // is read (a sanitized build's frames are long), and the beam drawn
    // is then not where the check looks.
    call("time.pause", {0});
    frame();
    // Up to five rounds of shown, then hidden: under a loaded sanitized run
    // a round's frames can miss the beam (it read 0 of 300 once in CI); one
    // round that shows it, and loses it once hidden, is what is judged.
    std::pair<int, int> green{0, 0};
    float shownLength = 0;
    for (int round = 0; round < 5 && !(green.second > 0 && green.first > green.second / 4); ++round) {
        const std::vector<uint8_t> shown = capture([&] {
            ownSight();
            besideTheBeam();
        });
        const ky::Vec3<float> shownBottom = bottom, shownTop = top;
        w.viewer.visionArmyIds = {};
        w.updateObservability();
        ASSERT_EQ(u->groundBeamViewNow(), -1);
        const std::vector<uint8_t> gone = capture([] {});
        green = turnedGreen(gone, shown, shownBottom, shownTop);
        shownLength = ky::length(shownTop - shownBottom);
    }
    EXPECT_GT(green.first, green.second / 4) << green.first << " of " << green.second << " pixels along the beam, "
                                             << shownLength << " long";
    ownSight();
    call("time.resume", {0});
    call("select.empty");

    // The commander's spec has no entry: no beam.
    frame();
    EXPECT_EQ(commander->groundBeamViewNow(), -1);
    EXPECT_FALSE(commander->groundBeam);
}

}  // namespace
