// The order lines of a real game: a real `server` (a child process on
// loopback, the stock rules with --test-config and the game tests' script)
// and the client game on Mesa at 320 x 240, with the interface's "always
// show orders" and "show orders if selected" on. The player's commander,
// selected and given two queued moves, shows the green line of the second
// leg on the ground between the two waypoints, seen from above; once
// another unit is selected instead, the line is gone.
//
// One server and one client game for the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "gl/LoopbackClientGame.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/entities/ClientOrder.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/ui/DisplaySettings.h"
#include "client/units/ClientUnit.h"
#include "client/view/HolodeckCamera.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/SceneViewport.h"

namespace orderlinestest {

constexpr const char kCommanderSpec[] = "/qv/units/commander/commander.json";
constexpr const char kSkirmisherSpec[] = "/qv/units/skirmisher/skirmisher.json";

// A space controller that leaves the camera's pose alone (world
// coordinates).
class StillController final : public client::CameraController {
public:
    StillController() : CameraController(client::kCameraSpace) { setPlanetId(-1); }
    void update(float) override {}
    ky::Mat4 worldToFrame() const override { return ky::Mat4(); }
};

class ClientOrderLinesGameTest : public clienttest::LoopbackClientGame {
protected:
    static void SetUpTestSuite()
    {
        startGame("qvorder-lines-", clienttest::commanderTestScript(qvtest::sourceDir()), 29);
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
    static client::ClientWorld& w() { return world()->getWorld(); }

    // The viewer is army 0 and shares its sight (set again each frame: the
    // world may forget it until the view has the player's vision controls).
    static void ownSight()
    {
        const int32_t armyId = w().armyEntityId(0);
        if (w().viewer.viewerArmyId == armyId && w().viewer.visionArmyIds == std::vector<int32_t>{armyId})
            return;
        w().viewer.viewerArmyId = armyId;
        w().viewer.visionArmyIds = {armyId};
        w().updateObservability();
    }
    // A few frames through the holodeck's camera, as the renderer presented
    // the last (BGRA bytes, top row first).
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
        const uint8_t* p = &pixels[(size_t(y) * 320 + size_t(x)) * 4];
        return int(p[1]) - std::max(int(p[0]), int(p[2]));  // BGRA
    }
    // Of the pixels on the segment's middle three fifths (its ends meet
    // the other lines), how many are greener by more than 40 in `after`
    // than in `before`, of how many.
    static std::pair<int, int> turnedGreen(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                                           const ky::Vec3<float>& from, const ky::Vec3<float>& to)
    {
        const auto a = pixelOf(from), b = pixelOf(to);
        const int steps = std::max(1, std::max(std::abs(b.first - a.first), std::abs(b.second - a.second)));
        std::pair<int, int> n{0, 0};
        for (int k = steps / 5; k <= steps - steps / 5; ++k) {
            const int32_t x = a.first + (b.first - a.first) * k / steps, y = a.second + (b.second - a.second) * k / steps;
            if (x < 0 || x >= 320 || y < 0 || y >= 240)
                continue;
            ++n.second;
            n.first += greenness(after, x, y) > greenness(before, x, y) + 40;
        }
        return n;
    }
    // A ground point `distance` from `at` along `side`.
    static ky::Vec3<float> ground(client::ClientPlanet& planet, const ky::Vec3<float>& at, const ky::Vec3<float>& side,
                                  float distance)
    {
        return planet.snapToSurface(at + side * distance, 0);
    }

    inline static int32_t holodeckId = -1;
};

TEST_F(ClientOrderLinesGameTest, TwoQueuedMovesShowTheirLegWhileTheUnitIsSelected)
{
    ASSERT_TRUE(runUntil([] {
        return world() && settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0 && !w().planets.empty();
    })) << server->text();
    call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
    client::DisplaySettings& display = game->getClientInterface().displaySettings;
    display.alwaysShowOrders = true;
    display.showOrdersIfSelected = true;
    ownSight();
    const int32_t commanderId = unitOf(0, kCommanderSpec);
    client::ClientUnit* commander = w().findUnit(commanderId);
    ASSERT_NE(commander, nullptr);
    client::ClientPlanet* planet = w().findPlanet(commander->planetId());
    ASSERT_NE(planet, nullptr);
    const ky::Vec3<float> at = commander->unitState().pos;
    const ky::Vec3<float> up = ky::normalize(at);
    const ky::Vec3<float> side =
        ky::normalize(ky::cross(up, std::fabs(up.z) < 0.9f ? ky::Vec3<float>{0, 0, 1} : ky::Vec3<float>{1, 0, 0}));

    // Another unit of the player's, to select instead later.
    std::ostringstream give;
    const ky::Vec3<float> aside = at - side * 40;
    give << R"({"message_type": "test_give_unit", "payload": {"spec": ")" << kSkirmisherSpec
         << R"(", "position": [)" << aside.x << ", " << aside.y << ", " << aside.z << "]}}";
    call("conn_send_message", {give.str()});
    ASSERT_TRUE(runUntil([] {
        ownSight();
        return unitOf(0, kSkirmisherSpec) >= 0;
    })) << server->text();
    const int32_t other = unitOf(0, kSkirmisherSpec);

    // Two queued moves: 60 and 140 along the side.
    const ky::Vec3<float> first = ground(*planet, at, side, 60), second = ground(*planet, at, side, 140);
    game->getClientInterface().selection = {commanderId};
    view().issueMove(planet, first, false, false, false);
    view().issueMove(planet, second, true, false, false);
    client::ClientOrder* leg = nullptr;
    uint32_t firstId = 0;
    ASSERT_TRUE(runUntil([&] {
        ownSight();
        const std::vector<uint32_t>& queue = commander->unitState().order_queue;
        if (queue.size() != 2)
            return false;
        firstId = queue[0];
        client::ClientOrder* a = client::findOrder(w(), int32_t(queue[0]));
        leg = client::findOrder(w(), int32_t(queue[1]));
        return a && leg && leg->isShown() && !leg->queueLines().empty() && !leg->lineGroups().empty();
    })) << server->text();
    // The commander's link: the second order runs after the first. Its
    // queue line runs from its target back to the first's, in the move
    // colour, lifted off the ground.
    EXPECT_EQ(leg->previousOrders.count(firstId), 1u);
    EXPECT_EQ(leg->markedCount, 1);
    const client::ClientOrder::Line& line = leg->queueLines().front();
    ASSERT_GE(line.points.size(), 2u);
    EXPECT_FLOAT_EQ(line.points.front().g, 1.0f);
    EXPECT_FLOAT_EQ(line.points.front().r, 0.35f);
    EXPECT_FLOAT_EQ(line.points.front().width, client::ClientOrder::kLineWidth);

    // Seen from above the leg's middle; the displayed time stands so the
    // commander does not walk on between the two pictures.
    call("time.pause", {0});
    frame();
    camera().setController(std::make_shared<StillController>(), 0);
    const ky::Mat4& toWorld = planet->getWorldMatrix();
    const ky::Vec3<float> a = toWorld.transformPoint(first + ky::normalize(first) * 4.0f);
    const ky::Vec3<float> b = toWorld.transformPoint(second + ky::normalize(second) * 4.0f);
    const ky::Vec3<float> mid = (a + b) * 0.5f;
    const ky::Vec3<float> over = ky::normalize(mid - toWorld.transformPoint({0, 0, 0}));
    const auto above = [&] {
        ownSight();
        client::CameraPose& pose = camera().targetPose();
        pose.position = mid + over * 120.0f;
        pose.forward = over * -1.0f;
        pose.up = ky::normalize(b - a);
    };
    const std::vector<uint8_t> shown = capture(above);
    ASSERT_TRUE(leg->isShown());

    // Another unit selected: the commander's orders are no longer pinned.
    game->getClientInterface().selection = {other};
    const std::vector<uint8_t> gone = capture(above);
    EXPECT_FALSE(leg->isShown());
    EXPECT_TRUE(leg->lineGroups().empty());
    const auto green = turnedGreen(gone, shown, a, b);
    EXPECT_GT(green.second, 10) << "the leg is off the picture";
    EXPECT_GT(green.first, green.second * 3 / 4) << green.first << " of " << green.second << " pixels along the leg";

    // Selected again: the same leg shows again.
    game->getClientInterface().selection = {commanderId};
    const std::vector<uint8_t> again = capture(above);
    EXPECT_TRUE(leg->isShown());
    const auto back = turnedGreen(gone, again, a, b);
    EXPECT_GT(back.first, back.second * 3 / 4) << back.first << " of " << back.second;
    call("time.resume", {0});
}

}  // namespace orderlinestest
