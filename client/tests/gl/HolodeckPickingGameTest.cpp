// A holodeck's picks and drag selection over a real game on loopback: the
// `server` child plays the stock rules, "commander" controls army 0, and a
// full-window holodeck's planet camera looks at that army's commander. A
// drag rectangle around the commander's projected pixel selects it by
// every mode over the selection the drag began with, a cancel puts that
// selection back, and a click at the pixel picks it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "LoopbackClientGame.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/view/HolodeckCamera.h"

namespace {

using clienttest::LoopbackClientGame;
using Ids = std::vector<int32_t>;

constexpr const char kCommanderSpec[] = "/qv/units/commander/commander.json";

class HolodeckPickingGameTest : public LoopbackClientGame {
protected:
    static void SetUpTestSuite()
    {
        startGame("qvpicking-", clienttest::commanderTestScript(QV_SOURCE_DIR), 23);
        ASSERT_TRUE(runUntil([] {
            return world() && settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0 &&
                   unitOf(1, kCommanderSpec) >= 0 && game->findView(0)->arePlanetsReady() &&
                   world()->getWorld().findUnit(unitOf(0, kCommanderSpec))->getSpec();
        })) << server->text();
    }
    static void TearDownTestSuite() { stopGame(); }

    static client::ClientInterface& interface() { return game->getClientInterface(); }
    static client::ClientUnit& commander() { return *world()->getWorld().findUnit(unitOf(0, kCommanderSpec)); }

    // The window pixel the camera shows the point (its planet's frame) at.
    static std::pair<int32_t, int32_t> pixelOf(const client::Camera& camera, const ky::Vec3<float>& point)
    {
        const ky::Mat4& p = camera.getProjection();
        const ky::Vec3<float> v = ky::Mat4::inverse(camera.getCameraToWorld()).transformPoint(point);
        const client::CameraViewport& vp = camera.getViewport();
        const float x = p.m[0] * v.x / -v.z, y = p.m[5] * v.y / -v.z;
        return {vp.left + int32_t((x + 1) / 2 * float(vp.width())),
                vp.bottom - int32_t((y + 1) / 2 * float(vp.height()))};
    }
};

TEST_F(HolodeckPickingGameTest, ADragOverTheCommanderSelectsItByEveryMode)
{
    const int32_t id = int32_t(call("game.createHolodeck", {R"({"left": 0, "top": 0, "right": 1, "bottom": 1})"})
                                   .toNumber(-1));
    ASSERT_GE(id, 0);
    game->focusHolodeck(id);
    client::Holodeck& holodeck = *game->findHolodeck(id);
    client::Camera& camera = holodeck.getViewCamera().getCamera();
    ASSERT_TRUE(runUntil([&] { return !camera.isBlending() && camera.getViewport().right > 0; }));
    call("camera.focusPlanet", {0});
    ASSERT_TRUE(call("camera.setMode", {"planet"}).toBool(false));
    ASSERT_TRUE(runUntil([&] { return !camera.isBlending(); }));

    // Over the commander's planet, looking down at it.
    const int32_t own = commander().id();
    ASSERT_EQ(camera.activeController()->getPlanetId(), commander().planetId());
    camera.activeController()->lookAtPoint(commander().worldPosition(), 0);
    // Until the view settles with the commander well inside it.
    std::pair<int32_t, int32_t> last{-1000, -1000};
    ASSERT_TRUE(runUntil([&] {
        const std::pair<int32_t, int32_t> now = pixelOf(camera, commander().worldPosition());
        const bool still = now == last;
        last = now;
        return !camera.isBlending() && still && now.first > 40 && now.first < 280 && now.second > 40 &&
               now.second < 200;
    }, std::chrono::seconds(30)));
    frame();
    const auto [cx, cy] = pixelOf(camera, commander().worldPosition());
    ASSERT_EQ(holodeck.viewport.right, 320);
    ASSERT_TRUE(holodeck.isVisibleFromCamera(commander()));

    // A click at its pixel picks it, at every index (it is the only unit there).
    client::ClientEntity* picked = holodeck.pickEntity(cx, cy, 0);
    ASSERT_NE(picked, nullptr);
    EXPECT_EQ(picked->id(), own);
    EXPECT_EQ(holodeck.pickEntity(cx, cy, 1), picked);

    const client::Holodeck::DragRect around{cx - 12, cy - 12, cx + 12, cy + 12};
    struct Case {
        int32_t mode;
        Ids saved;
        Ids want;
    };
    const Case cases[] = {
        {client::SelectDefault, {}, {own}},
        {client::SelectRemove, {own}, {}},
        {client::SelectAdd, {}, {own}},
        {client::SelectToggle, {own}, {}},
        {client::SelectToggle, {}, {own}},
        {client::SelectDefault, {own}, {own}},
    };
    for (const Case& c : cases) {
        interface().selection.clear();
        holodeck.savedSelection = c.saved;
        Ids used;
        holodeck.updateDragSelect(c.mode, around, used);
        EXPECT_EQ(used, Ids{own}) << "mode " << c.mode;
        EXPECT_EQ(interface().selection.getIds(), c.want) << "mode " << c.mode;
        frame();
        EXPECT_EQ(world()->getWorld().findEntity(own)->selected, !c.want.empty()) << "mode " << c.mode;
    }

    // The drag's frames change the selection; a cancel ends with the one it
    // began with.
    holodeck.savedSelection = {};
    Ids used;
    holodeck.updateDragSelect(client::SelectDefault, around, used);
    ASSERT_EQ(interface().selection.getIds(), Ids{own});
    holodeck.updateDragSelect(client::SelectCancel, around, used);
    EXPECT_EQ(interface().selection.getIds(), Ids{});

    // Away from the commander (a corner of the screen looks past the
    // planet or at empty ground) the drag takes nothing.
    holodeck.updateDragSelect(client::SelectDefault, {0, 0, 20, 20}, used);
    EXPECT_EQ(used, Ids{});
    // The enemy's commander is never the player's to select.
    Ids onScreen;
    holodeck.forEachSelectableUnitOnScreen([&](client::ClientUnit& u) { onScreen.push_back(u.id()); });
    EXPECT_NE(std::find(onScreen.begin(), onScreen.end(), own), onScreen.end());
    EXPECT_EQ(std::find(onScreen.begin(), onScreen.end(), unitOf(1, kCommanderSpec)), onScreen.end());
    game->destroyHolodeck(id);
}

}  // namespace
