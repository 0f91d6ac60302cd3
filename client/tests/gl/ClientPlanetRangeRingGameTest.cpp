// A planet's layer distance fields in a real game: a `server` child process
// on loopback (the stock rules with --test-config and the game tests'
// script) and the client game on Mesa at 320 x 240. Every planet sets up
// its fifteen fields (the fog of war first, then the range rings) with the
// stock "fog_of_war" and "range_ring" effects; the player's own commander,
// selected with the mobile units' ranges shown, lights the ring of its
// blaster's range on the ground round it in the tool layer's red, seen from
// above, and the ring goes with the selection. An attack order on an area
// round the commander draws its circle in the attack layer's red while the
// orders are shown, and not once they are hidden or the order goes; a line
// attack lights a capsule along its line, and a move through area targets
// one circle per target (at most one per unit).
//
// One server and one client game for the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/entities/ClientOrder.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientInterface.h"
#include "client/ui/DisplaySettings.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/units/ClientUnit.h"
#include "client/view/HolodeckCamera.h"
#include "client/world/RenderDomain.h"
#include "gl/LoopbackClientGame.h"
#include "trelproto/records/OrderKind.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/SceneViewport.h"

namespace {

constexpr const char kCommanderSpec[] = "/qv/units/commander/commander.json";
constexpr float kBlasterRange = 70;  // /qv/tools/commander_blaster.json

// A space controller that leaves the camera's pose alone (world
// coordinates).
class StillController final : public client::CameraController {
public:
    StillController() : CameraController(client::kCameraSpace) { setPlanetId(-1); }
    void update(float) override {}
    ky::Mat4 worldToFrame() const override { return ky::Mat4(); }
};

class ClientPlanetRangeRingGameTest : public clienttest::LoopbackClientGame {
protected:
    static void SetUpTestSuite()
    {
        startGame("qvrings-game-", clienttest::commanderTestScript(qvtest::sourceDir()), 29);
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

    // A few frames through the view's steps into the holodeck's viewport,
    // as the renderer presented the last (BGRA bytes, top row first).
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
    // The window pixel of a world point in this frame's camera, or (-1, -1)
    // behind it.
    static std::pair<int32_t, int32_t> pixelOf(const ky::Vec3<float>& world)
    {
        client::Camera& c = camera();
        const ky::Mat4& proj = c.getProjection();
        const ky::Vec3<float> v = c.getViewMatrix().transformPoint(world);
        if (!(v.z < 0))
            return {-1, -1};
        const client::CameraViewport& vp = c.getViewport();
        const float x = proj.m[0] * v.x / -v.z, y = proj.m[5] * v.y / -v.z;
        return {vp.left + int32_t((x + 1) / 2 * float(vp.width())),
                vp.top + int32_t((1 - (y + 1) / 2) * float(vp.height()))};
    }
    // Red over the other two channels (BGRA).
    static int redness(const std::vector<uint8_t>& pixels, int32_t x, int32_t y)
    {
        const uint8_t* p = &pixels[(size_t(std::clamp(y, 0, 239)) * 320 + size_t(std::clamp(x, 0, 319))) * 4];
        return int(p[2]) - std::max(int(p[0]), int(p[1]));
    }

    inline static int32_t holodeckId = -1;
};

TEST_F(ClientPlanetRangeRingGameTest, ASelectedUnitsRangeAndAnAreaOrderLightTheirRingsOnTheGround)
{
    ASSERT_TRUE(runUntil([] { return world() && settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0; }))
        << server->text();
    call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
    client::ClientWorld& w = world()->getWorld();
    const int32_t armyId = w.armyEntityId(0);
    // The viewer is army 0 and sees with it (set again each frame: the world
    // may forget them until the view hands them over); the commander is a
    // mobile unit, whose ranges show with that view option.
    const auto ownSight = [&] {
        w.viewer.showMobileRanges = true;
        if (w.viewer.viewerArmyId == armyId && w.viewer.visionArmyIds == std::vector<int32_t>{armyId})
            return;
        w.viewer.viewerArmyId = armyId;
        w.viewer.visionArmyIds = {armyId};
        w.updateObservability();
    };
    ownSight();
    client::ClientUnit* u = w.findUnit(unitOf(0, kCommanderSpec));
    ASSERT_NE(u, nullptr);
    client::ClientPlanet* planet = nullptr;
    ASSERT_TRUE(runUntil([&] {
        ownSight();
        planet = w.findPlanet(u->planetId());
        return u->getSpec() && planet && planet->getPhysicsWorld() && planet->getSunLight();
    })) << server->text();

    // The fifteen fields, one per layer key.
    client::RenderDomain* domain = planet->renderDomainIfMade();
    ASSERT_NE(domain, nullptr);
    for (const client::ClientPlanet::LayerField& row : client::ClientPlanet::kLayerFieldTable)
        EXPECT_NE(domain->getAspect().findDistanceField(w.layerName(row.layer).get()), nullptr) << row.value;

    // From above the commander's ground point, the ring's circle in view.
    camera().setController(std::make_shared<StillController>(), 0);
    call("time.pause", {0});
    frame();
    const ky::Vec3<float> g = planet->getWorldMatrix().transformPoint(u->groundPoint());
    const ky::Vec3<float> centre = planet->getWorldMatrix().transformPoint({0, 0, 0});
    const ky::Vec3<float> up = ky::normalize(g - centre);
    const ky::Vec3<float> east =
        ky::normalize(ky::cross(up, std::fabs(up.z) < 0.9f ? ky::Vec3<float>{0, 0, 1} : ky::Vec3<float>{1, 0, 0}));
    const ky::Vec3<float> north = ky::cross(east, up);
    const auto above = [&] {
        ownSight();
        client::CameraPose& pose = camera().targetPose();
        pose.position = g + up * 260.0f;
        pose.forward = up * -1.0f;
        pose.up = north;
    };
    const std::vector<uint8_t> unselected = capture(above);

    // The ground just inside the blaster's range round the unit (the
    // ring's band reaches 10 units in from the edge), and between the
    // build arm's ring (30) and that band.
    const ky::Mat4 toPlanet = planet->getInverseWorldMatrix(), toWorld = planet->getWorldMatrix();
    const auto groundAt = [&](float reach, float angle) {
        const ky::Vec3<float> p = g + (east * std::cos(angle) + north * std::sin(angle)) * reach;
        return toWorld.transformPoint(planet->snapToSurface(toPlanet.transformPoint(p), 0));
    };
    struct Count {
        int changed = 0, same = 0, seen = 0;
    };
    // Of 24 directions round the unit, in how many some ground from
    // `from` to `to` units away turned redder than without the selection
    // (by more than 30), and in how many all of it stayed as it was. The
    // menu page covers part of the view, so not every direction shows.
    const auto compare = [&](const std::vector<uint8_t>& pixels, float from, float to) {
        Count n;
        for (int k = 0; k < 24; ++k) {
            bool changed = false, same = true, seen = false;
            for (float reach = from; reach <= to; reach += 1) {
                const auto [x, y] = pixelOf(groundAt(reach, float(k) * 2 * float(M_PI) / 24));
                if (x < 0 || x >= 320 || y < 0 || y >= 240)
                    continue;
                seen = true;
                const int d = redness(pixels, x, y) - redness(unselected, x, y);
                changed = changed || d > 30;
                same = same && std::abs(d) < 12;
            }
            n.seen += seen;
            n.changed += seen && changed;
            n.same += seen && same;
        }
        return n;
    };
    const Count plain = compare(capture(above), kBlasterRange - 12, kBlasterRange + 2);
    EXPECT_GE(plain.seen, 20);
    EXPECT_GT(plain.same, plain.seen * 3 / 4) << "the ground changes by itself";

    // Selected: the ring is lit once the view has the selection.
    ASSERT_TRUE(call("select.byIds", {"[" + std::to_string(u->id()) + "]"}).toBool(false));
    std::vector<uint8_t> selected;
    Count ring;
    EXPECT_TRUE(runUntil([&] {
        selected = capture(above);
        ring = compare(selected, kBlasterRange - 12, kBlasterRange + 2);
        return ring.changed > ring.seen / 2;
    }, std::chrono::seconds(60))) << ring.changed << " of " << ring.seen << " ring pixels turned red";
    const Count inside = compare(selected, 40, 50);
    EXPECT_GT(inside.same, inside.seen * 3 / 4)
        << inside.same << " of " << inside.seen << " pixels inside stayed as they were";

    // Deselected, the ring goes.
    call("select.empty");
    Count gone;
    EXPECT_TRUE(runUntil([&] {
        gone = compare(capture(above), kBlasterRange - 12, kBlasterRange + 2);
        return gone.same > gone.seen * 3 / 4;
    }, std::chrono::seconds(60))) << gone.same << " of " << gone.seen << " ring pixels back";

    // An area attack round the commander, of radius 45, the commander's
    // own (as the client mirrors the server's orders): its circle shows
    // with the orders and goes when they are hidden, and with the order.
    constexpr float kAreaRadius = 45;
    client::DisplaySettings& display = game->getClientInterface().displaySettings;
    const client::DisplaySettings before = display;
    display.alwaysShowOrders = true;
    display.showOrdersIfSelected = false;
    display.neverShowOrders = false;
    client::OrderState attack;
    attack.id = 900001;
    attack.kind = OrderKind::Attack;
    attack.planet = planet->id();
    attack.units = {uint32_t(u->id())};
    attack.target.planetId = uint32_t(planet->id());
    attack.target.position = u->groundPoint();
    attack.target.data.setSphere(kAreaRadius);
    auto order = std::make_unique<client::ClientOrder>(w, attack);
    Count area;
    EXPECT_TRUE(runUntil([&] {
        area = compare(capture(above), kAreaRadius - 12, kAreaRadius + 2);
        return area.changed > area.seen / 2;
    }, std::chrono::seconds(60))) << area.changed << " of " << area.seen << " area pixels turned red";
    EXPECT_NE(order->targetShape(), nullptr);
    const Count middle = compare(capture(above), 10, 20);
    EXPECT_GT(middle.same, middle.seen * 3 / 4)
        << middle.same << " of " << middle.seen << " pixels inside the area stayed as they were";
    display.alwaysShowOrders = false;
    Count hidden;
    EXPECT_TRUE(runUntil([&] {
        hidden = compare(capture(above), kAreaRadius - 12, kAreaRadius + 2);
        return hidden.same > hidden.seen * 3 / 4;
    }, std::chrono::seconds(60))) << hidden.same << " of " << hidden.seen << " area pixels back while hidden";
    display.alwaysShowOrders = true;
    EXPECT_TRUE(runUntil([&] {
        area = compare(capture(above), kAreaRadius - 12, kAreaRadius + 2);
        return area.changed > area.seen / 2;
    }, std::chrono::seconds(60))) << "shown again: " << area.changed << " of " << area.seen;
    order.reset();
    Count left;
    EXPECT_TRUE(runUntil([&] {
        left = compare(capture(above), kAreaRadius - 12, kAreaRadius + 2);
        return left.same > left.seen * 3 / 4;
    }, std::chrono::seconds(60))) << left.same << " of " << left.seen << " area pixels back once the order went";

    // A line attack 80 long through the commander's ground point, west to
    // east: the capsule of radius 10 along it draws its ring's band just
    // inside its edge (6 to 9 units either side of the line), not 20 to 30
    // units off it, and goes with the order.
    client::OrderState line = attack;
    line.id = 900002;
    line.target.position = toPlanet.transformPoint(groundAt(40, float(M_PI)));
    line.target.data.setLine(toPlanet.transformPoint(groundAt(40, 0)));
    order = std::make_unique<client::ClientOrder>(w, line);
    // Of the ground points `side` units north or south of the line, 30 west
    // to 30 east, how many turned redder and how many stayed.
    struct Tally {
        int changed = 0, same = 0, seen = 0;
    };
    const auto besideLine = [&](const std::vector<uint8_t>& pixels, std::initializer_list<float> sides) {
        Tally t;
        for (float side : sides)
            for (float along = -30; along <= 30; along += 3)
                for (float sign : {1.0f, -1.0f}) {
                    const float b = side * sign;
                    const auto [x, y] = pixelOf(groundAt(std::sqrt(along * along + b * b), std::atan2(b, along)));
                    if (x < 0 || x >= 320 || y < 0 || y >= 240)
                        continue;
                    const int d = redness(pixels, x, y) - redness(unselected, x, y);
                    ++t.seen;
                    t.changed += d > 30;
                    t.same += std::abs(d) < 12;
                }
        return t;
    };
    Tally band, off;
    EXPECT_TRUE(runUntil([&] {
        const std::vector<uint8_t> pixels = capture(above);
        band = besideLine(pixels, {6, 7, 8, 9});
        off = besideLine(pixels, {20, 25, 30});
        return band.seen > 0 && band.changed > band.seen / 2 && off.same > off.seen * 3 / 4;
    }, std::chrono::seconds(60))) << band.changed << " of " << band.seen << " pixels beside the line turned red; "
                                  << off.same << " of " << off.seen << " off it stayed";
    EXPECT_NE(order->targetShape(), nullptr);
    order.reset();
    EXPECT_TRUE(runUntil([&] {
        band = besideLine(capture(above), {6, 7, 8, 9});
        return band.same > band.seen * 3 / 4;
    }, std::chrono::seconds(60))) << band.same << " of " << band.seen << " line pixels back once the order went";

    // A move through three area targets by two units (the commander
    // first): one circle per area target, at most one per unit.
    client::OrderState move;
    move.id = 900003;
    move.kind = OrderKind::Move;
    move.planet = planet->id();
    move.units = {uint32_t(u->id()), uint32_t(u->id()) + 100000};
    move.target = attack.target;
    move.target.data.setPositions({toPlanet.transformPoint(groundAt(20, 0)), toPlanet.transformPoint(groundAt(20, 2)),
                                   toPlanet.transformPoint(groundAt(20, 4))});
    for (float angle : {0.0f, 2.0f, 4.0f}) {
        TargetMessage area = attack.target;
        area.position = toPlanet.transformPoint(groundAt(20, angle));
        area.data.setSpot();
        move.area_targets.push_back(area);
    }
    order = std::make_unique<client::ClientOrder>(w, move);
    EXPECT_TRUE(runUntil([&] {
        (void)capture(above);
        return order->areaShapes().size() == 2;
    }, std::chrono::seconds(60))) << order->areaShapes().size() << " area circles";
    (void)capture(above);
    EXPECT_EQ(order->areaShapes().size(), 2u) << "made once";
    EXPECT_EQ(order->targetShape(), nullptr) << "no target shape for a MultiPos target";
    order.reset();
    display = before;
    call("time.resume", {0});
}

}  // namespace
