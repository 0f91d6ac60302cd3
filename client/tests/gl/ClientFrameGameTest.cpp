// What QV's window shows of a fight, in a real game: a `server` child on
// loopback (the stock rules with --test-config and the game tests' script,
// which gives the second army a skirmisher beside the commander on request)
// and the client game on Mesa at 320 x 240 with one holodeck over the whole
// window. The frame's worker steps the views beside the present, and their
// effect records reach the renderer's groups on the main thread before the
// next present: a round's trail shows in the window the renderer presented,
// where its particles are, and goes when it ends.
//
// One server and one client game for the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "gl/LoopbackClientGame.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/effects/ParticleEmitterSpec.h"
#include "client/effects/ParticleSystemSet.h"
#include "client/effects/ParticleWorld.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/view/HolodeckCamera.h"
#include "client/world/RenderDomain.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/SceneViewport.h"

namespace {

constexpr const char kCommanderSpec[] = "/qv/units/commander/commander.json";
constexpr const char kTrail[] = "/qv/effects/specs/trail.pfx";

// A planet controller that leaves the camera's pose alone: the test places
// the camera in the planet's frame (as it moves), where the planet's effects
// measure their distance to it.
class StillController final : public client::CameraController {
public:
    explicit StillController(const client::ClientPlanet& planet)
        : CameraController(client::kCameraPlanet), planet(planet)
    {
        setPlanetId(planet.id());
    }
    void update(float) override {}
    ky::Mat4 worldToFrame() const override { return planet.getInverseWorldMatrix(); }

private:
    const client::ClientPlanet& planet;
};

class ClientFrameGameTest : public clienttest::LoopbackClientGame {
protected:
    static void SetUpTestSuite()
    {
        startGame("qvframe-game-", clienttest::commanderTestScript(qvtest::sourceDir()), 17);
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

    // One frame of the game, then its camera through the view's steps and
    // into the holodeck's viewport, as the holodeck's frame hands them on.
    static void drawFrame()
    {
        frame();
        client::Camera& c = camera();
        view().updateCamera(c, c.getViewport());
        view().updateViewport(c, holodeck().getSceneViewport());
        holodeck().getSceneViewport()->setProjection(c.getProjection());
        holodeck().getSceneViewport()->setView(c.getViewMatrix());
    }
    // The window as the renderer presented it (blue, green, red, alpha;
    // top row first), a few frames on.
    static std::vector<uint8_t> capture()
    {
        vorl::ren::Renderer* renderer = game->getRenderer();
        renderer->setFrameCapture(true, 320, 240);
        for (int i = 0; i < 3; ++i)
            drawFrame();
        std::vector<uint8_t> pixels(320 * 240 * 4);
        renderer->readFrameCapture(pixels.data());
        return pixels;
    }
    // Captures until two in a row agree inside the rectangle (the
    // terrain's pages arrive over a few frames), the last of them.
    static std::vector<uint8_t> settledCapture(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
    {
        const auto same = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
            for (int32_t y = y0; y <= y1; ++y)
                for (int32_t x = x0; x <= x1; ++x)
                    if (brightness(a, x, y) != brightness(b, x, y))
                        return false;
            return true;
        };
        std::vector<uint8_t> last = capture(), next;
        EXPECT_TRUE(runUntil([&] {
            next = capture();
            const bool settled = same(next, last);
            last = next;
            return settled;
        }, std::chrono::seconds(90))) << "the window never settles";
        return last;
    }
    static int brightness(const std::vector<uint8_t>& px, int32_t x, int32_t y)
    {
        const uint8_t* p = &px[(size_t(y) * 320 + size_t(x)) * 4];
        return int(p[0]) + int(p[1]) + int(p[2]);
    }
    // The window pixel (top row first) of a point of the camera's frame
    // (the planet's) in this frame's camera; false behind it.
    static bool pixelOf(const ky::Vec3<float>& point, int32_t& x, int32_t& y)
    {
        client::Camera& c = camera();
        const ky::Mat4& proj = c.getProjection();
        const ky::Vec3<float> v = c.getViewMatrix().transformPoint(point);
        if (v.z >= 0)
            return false;
        const client::CameraViewport& vp = c.getViewport();
        x = vp.left + int32_t((proj.m[0] * v.x / -v.z + 1) / 2 * float(vp.width()));
        y = vp.top + int32_t((1 - (proj.m[5] * v.y / -v.z + 1) / 2) * float(vp.height()));
        return true;
    }

    // A trail of the planet's effects with at least two particles whose
    // ribbon spans `length` units or more (from its first particle to where
    // it is), or null.
    static vorl::ParticleSystem* trailOf(vorl::ParticleWorld& effects, float length)
    {
        for (size_t i = 0; i < effects.systemCount(); ++i) {
            vorl::ParticleSystem* s = effects.systemAt(i);
            if (!s || s->isKilled() || s->getSpec()->name != kTrail || s->getEmitters().empty())
                continue;
            const vorl::BaseParticleEmitter& e = *s->getEmitters().front();
            uint64_t cursor = 0;
            if (e.particleCount() >= 2 &&
                ky::length(e.nextParticlePosition(cursor, ky::Mat4()) - s->getWorldTransform().translation()) >= length)
                return s;
        }
        return nullptr;
    }

    inline static int32_t holodeckId = -1;
};

TEST_F(ClientFrameGameTest, ARoundsTrailShowsInTheWindowWhereItIsAndGoesWhenItEnds)
{
    ASSERT_GE(holodeckId, 0);
    ASSERT_TRUE(runUntil([] {
        client::Client* c = world();
        client::ClientPlanet* p = c ? c->getWorld().planetByIndex(0) : nullptr;
        return p && !p->busy && settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0 &&
               camera().getViewport().right > 0;
    }, std::chrono::seconds(240))) << server->text();
    client::ClientWorld& w = world()->getWorld();
    client::ClientPlanet& planet = *w.planetByIndex(0);
    vorl::ParticleWorld& effects = planet.getDefaultAspect()->getParticleWorld();
    camera().setController(std::make_shared<StillController>(planet), 0);

    // The viewer sees through the first army; an enemy beside the commander
    // starts the fight.
    const int32_t commander = unitOf(0, kCommanderSpec);
    call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
    frame();
    const int32_t armyId = w.armyEntityId(0);
    ASSERT_GE(armyId, 0);
    w.viewer.viewerArmyId = armyId;
    w.viewer.visionArmyIds = {armyId};
    w.updateObservability();
    const ky::Vec3<float> at = w.findUnit(commander)->unitState().pos;
    // The camera near the commander from the start (in the planet's frame,
    // its centre at the origin): effects farther than their end distance
    // from every camera do not start.
    {
        const ky::Vec3<float> out = ky::normalize(at);
        client::CameraPose& pose = camera().targetPose();
        pose.position = at + out * 40.0f;
        pose.forward = out * -1.0f;
        pose.up = ky::normalize(ky::cross(out, std::fabs(out.z) < 0.9f ? ky::Vec3<float>{0, 0, 1}
                                                                       : ky::Vec3<float>{1, 0, 0}));
    }
    std::ostringstream give;
    give << R"({"message_type": "test_give_enemy", "payload": {"position": [)" << at.x + 15 << ", " << at.y << ", "
         << at.z << "]}}";
    call("conn_send_message", {give.str()});

    // A trail of a few particles, held still: the displayed time stands, so
    // the effects stand too while the frames go on.
    ASSERT_TRUE(runUntil([&] { return trailOf(effects, 1) != nullptr; }, std::chrono::seconds(180)))
        << server->text();
    world()->pauseTimescope();
    frame();
    vorl::ParticleSystem* trail = trailOf(effects, 1);
    ASSERT_NE(trail, nullptr) << "the trail ended before the pause";
    // Its particles, then where it is (the ribbon's end), in the planet's
    // frame (a world-space ribbon of the planet's effects).
    std::vector<ky::Vec3<float>> points;
    const vorl::BaseParticleEmitter& ribbon = *trail->getEmitters().front();
    uint64_t cursor = 0;
    for (size_t i = 0; i < ribbon.particleCount(); ++i)
        points.push_back(ribbon.nextParticlePosition(cursor, ky::Mat4()));
    points.push_back(trail->getWorldTransform().translation());
    ASSERT_GE(points.size(), 3u);

    // The camera 20 units out from the trail's middle, looking down on it,
    // the trail running up the window.
    ky::Vec3<float> middle{0, 0, 0};
    for (const ky::Vec3<float>& p : points)
        middle = middle + p * (1.0f / float(points.size()));
    const ky::Vec3<float> out = ky::normalize(middle);
    ky::Vec3<float> along = points.back() - points.front();
    along = along - out * ky::dot(along, out);
    if (ky::length(along) < 1e-3f)
        along = ky::cross(out, std::fabs(out.z) < 0.9f ? ky::Vec3<float>{0, 0, 1} : ky::Vec3<float>{1, 0, 0});
    client::CameraPose& pose = camera().targetPose();
    pose.position = middle + out * 20.0f;
    pose.forward = out * -1.0f;
    pose.up = ky::normalize(along);

    // Once the camera is there: where the particles and the round land in
    // the window, with a margin for the ribbon's width.
    ASSERT_TRUE(runUntil([&] { return ky::length(camera().getCurrentPose().position - pose.position) < 1e-2f; }));
    drawFrame();
    int32_t x0 = 320, y0 = 240, x1 = -1, y1 = -1;
    for (const ky::Vec3<float>& p : points) {
        int32_t x = 0, y = 0;
        ASSERT_TRUE(pixelOf(p, x, y));
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    x0 = std::max(0, x0 - 8), y0 = std::max(0, y0 - 8), x1 = std::min(319, x1 + 8), y1 = std::min(239, y1 + 8);
    ASSERT_LE(x0, x1);
    ASSERT_LE(y0, y1);
    const std::vector<uint8_t> shown = settledCapture(x0, y0, x1, y1);

    // The trail ends; the same still window without it.
    vorl::ParticleSystemHandle held(trail);
    trail->kill();
    const std::vector<uint8_t> bare = settledCapture(x0, y0, x1, y1);
    EXPECT_FALSE(held) << "the world destroyed it";
    int changed = 0;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
            changed += std::abs(brightness(shown, x, y) - brightness(bare, x, y)) > 24;
    std::ostringstream where;
    for (const ky::Vec3<float>& q : points)
        where << " (" << q.x << ", " << q.y << ", " << q.z << ")";
    EXPECT_GE(changed, 12) << "the trail's pixels between (" << x0 << ", " << y0 << ") and (" << x1 << ", " << y1
                           << "), of its points" << where.str();
    world()->resumeTimescope();
}

}  // namespace
