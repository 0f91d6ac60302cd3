// A puppet placed through "worldview.puppet" in a real game, as the player
// sees it: a `server` child on loopback (the stock rules with
// --test-config) and the client game on Mesa at 320 x 240 joined to it,
// looking straight down at a point of the planet. The stock commander's
// model, drawn green through the ghost effect at four times its size,
// shows there from the view's next update; "worldview.getPuppet" answers
// the description; after "worldview.unPuppet" the ground is as before.
//
// One server and one client game for the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "gl/LoopbackClientGame.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientView.h"
#include "client/game/Holodeck.h"
#include "client/view/HolodeckCamera.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/SceneViewport.h"

namespace {

// A space controller that leaves the camera's pose alone (world
// coordinates).
class StillController final : public client::CameraController {
public:
    StillController() : CameraController(client::kCameraSpace) { setPlanetId(-1); }
    void update(float) override {}
    ky::Mat4 worldToFrame() const override { return ky::Mat4(); }
};

class ClientPuppetGameTest : public clienttest::LoopbackClientGame {
protected:
    static void SetUpTestSuite()
    {
        startGame("qvpuppet-game-", clienttest::commanderTestScript(qvtest::sourceDir()), 29);
        if (!game)
            return;
        holodeckId = int32_t(call("game.createHolodeck", {R"({"left": 0, "top": 0, "right": 1, "bottom": 1})"})
                                 .toNumber(-1));
        ASSERT_GE(holodeckId, 0);
        game->focusHolodeck(holodeckId);
        ASSERT_TRUE(runUntil([] {
            client::ClientPlanet* p = planet();
            return p && !p->busy && p->getTerrainComponent() && camera().getViewport().right > 0;
        }, std::chrono::seconds(240))) << server->text();
    }
    static void TearDownTestSuite() { stopGame(); }

    static client::Holodeck& holodeck() { return *game->findHolodeck(holodeckId); }
    static client::Camera& camera() { return holodeck().getViewCamera().getCamera(); }
    static client::ClientView& view() { return holodeck().getView(); }
    static client::ClientPlanet* planet()
    {
        client::Client* c = world();
        return c ? c->getWorld().planetByIndex(0) : nullptr;
    }
    static ky::Vec3<float> toWorld(const ky::Vec3<float>& p) { return planet()->getWorldMatrix().transformPoint(p); }

    // The camera 90 above the planet-frame point, looking straight down at
    // it, aimed again every frame as the planet moves; a few frames, then
    // the window as presented (BGRA bytes, top row first).
    static std::vector<uint8_t> capture()
    {
        vorl::ren::Renderer* renderer = game->getRenderer();
        renderer->setFrameCapture(true, 320, 240);
        for (int i = 0; i < 3; ++i) {
            const ky::Vec3<float> up = ky::normalize(toWorld(target) - planet()->getPosition());
            client::CameraPose& pose = camera().targetPose();
            pose.position = toWorld(target) + up * 90.0f;
            pose.forward = up * -1.0f;
            pose.up = ky::normalize(ky::cross(up, std::fabs(up.z) < 0.9f ? ky::Vec3<float>{0, 0, 1}
                                                                           : ky::Vec3<float>{1, 0, 0}));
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
    // Of the pixels within 12 of the window's centre, how many are green
    // (green above red and blue by more than 40).
    static int greenNearCentre(const std::vector<uint8_t>& pixels)
    {
        int n = 0;
        for (int y = 120 - 12; y <= 120 + 12; ++y)
            for (int x = 160 - 12; x <= 160 + 12; ++x) {
                const uint8_t* p = &pixels[(size_t(y) * 320 + size_t(x)) * 4];  // BGRA
                n += int(p[1]) - std::max(int(p[0]), int(p[2])) > 40;
            }
        return n;
    }

    // A binding's answer: JSON text, or its value.
    static ky::Json answer(const ky::Json& result)
    {
        return result.type() == ky::Json::TYPE_String ? ky::Json::parse(result.toString()) : result;
    }

    inline static int32_t holodeckId = -1;
    inline static ky::Vec3<float> target{0, 0, 0};
};

TEST_F(ClientPuppetGameTest, APuppetPlacedByThePageShowsOnThePlanetUntilItGoes)
{
    camera().setController(std::make_shared<StillController>(), 0);
    target = planet()->snapToSurface({0, 0, 400}, 0);
    const std::vector<uint8_t> before = capture();
    ASSERT_LT(greenNearCentre(before), 20) << "no green ground under the camera";

    const int32_t viewId = view().getId();
    std::ostringstream description;
    description << R"({"model": {"filename": "/qv/units/commander/commander.vexa"},
                       "material": {"shader": "qv_unit_ghost", "constants": {"GhostColor": [0, 1, 0, 1]}},
                       "location": {"planet": 0, "pos": [)"
                << target.x << ", " << target.y << ", " << target.z << R"(], "scale": 4}})";
    const ky::Json made =
        answer(call("worldview.puppet", {ky::Json(double(viewId)), ky::Json(description.str()), ky::Json(false)}));
    // One object asked, one answered.
    const double id = made.get("id").toNumber(-1);
    ASSERT_GE(id, 1);
    const int seen = greenNearCentre(capture());
    EXPECT_GT(seen, 40) << "the commander's model in green, four times its size";

    const ky::Json list = answer(call("worldview.getPuppet", {ky::Json(double(viewId)), ky::Json(id)}));
    const ky::Json asked = list.type() == ky::Json::TYPE_Array ? list.at(0) : list;
    EXPECT_EQ(asked.get("material").get("shader").toString(), "qv_unit_ghost");

    call("worldview.unPuppet", {ky::Json(double(viewId)), ky::Json(id), ky::Json(false)});
    EXPECT_LT(greenNearCentre(capture()), 20) << "gone with its description";
}

}  // namespace
