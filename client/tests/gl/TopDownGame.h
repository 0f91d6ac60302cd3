// A loopback game (LoopbackClientGame) seen through one holodeck whose
// camera hangs `height` above a point of planet 0 (planet frame), looking
// straight down at it, so that models are specks and strategic icons show:
// frames through that camera, their capture, and where a planet-frame
// point lands in the window.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "gl/LoopbackClientGame.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/game/Holodeck.h"
#include "client/view/HolodeckCamera.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/SceneViewport.h"

namespace clienttest {

// A controller that leaves the camera's pose alone and names the planet it
// looks at, so that the view draws the planet's icon layers: as a space
// camera, the strategic icons; as a free planet camera, also the blips' and
// the features'. Like the game's planet cameras it works in that planet's
// frame (world space without one): the client culls and poses the planet's
// units in it. TopDownGame hands it poses in world space and carries them
// into its frame each frame.
class PlanetStillController final : public client::CameraController {
public:
    explicit PlanetStillController(int32_t planetId, int32_t kind = client::kCameraSpace) : CameraController(kind)
    {
        setPlanetId(planetId);
    }
    void update(float) override {}
    ky::Mat4 worldToFrame() const override;
};

class TopDownGame : public LoopbackClientGame {
protected:
    // The suite's game (LoopbackClientGame::startGame, with its content
    // overlay) with a holodeck over the whole window, once planet 0 has its
    // terrain.
    static void startTopDown(const std::string& name, const std::string& script, int seed,
                             const std::string& contentOverlay = {})
    {
        startGame(name, script, seed, contentOverlay);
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
        // A suite starts from the fixture's camera, whatever one that ran
        // before it in this process left.
        beforeFrame = nullptr;
        target = {0, 0, 0};
        height = kStartHeight;
    }

    static client::Holodeck& holodeck() { return *game->findHolodeck(holodeckId); }
    static client::Camera& camera() { return holodeck().getViewCamera().getCamera(); }
    static client::ClientView& view() { return holodeck().getView(); }
    static client::ClientPlanet* planet()
    {
        client::Client* c = world();
        return c ? c->getWorld().planetByIndex(0) : nullptr;
    }
    static ky::Vec3<float> toWorld(const ky::Vec3<float>& p) { return planet()->getWorldMatrix().transformPoint(p); }

    // The camera `height` above `target`, aimed again every frame as the
    // planet moves (`beforeFrame` runs first, when set).
    static void drawFrame()
    {
        const ky::Vec3<float> up = ky::normalize(toWorld(target) - planet()->getPosition());
        client::CameraPose& pose = camera().targetPose();
        pose.position = toWorld(target) + up * height;
        pose.forward = up * -1.0f;
        pose.up = ky::normalize(ky::cross(up, std::fabs(up.z) < 0.9f ? ky::Vec3<float>{0, 0, 1}
                                                                       : ky::Vec3<float>{1, 0, 0}));
        if (beforeFrame)
            beforeFrame();
        // The poses above are in world space; the camera takes them in its
        // controller's frame.
        const ky::Mat4 toFrame = worldToFrame();
        pose.position = toFrame.transformPoint(pose.position);
        pose.forward = ky::normalize(toFrame.transformDir(pose.forward));
        pose.up = ky::normalize(toFrame.transformDir(pose.up));
        frame();
        client::Camera& c = camera();
        view().updateCamera(c, c.getViewport());
        view().updateViewport(c, holodeck().getSceneViewport());
        holodeck().getSceneViewport()->setProjection(c.getProjection());
        holodeck().getSceneViewport()->setView(c.getViewMatrix());
    }
    // The window a few frames on (BGRA bytes, top row first).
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
    // The frame the camera's controller works in, from world space (the
    // identity without a controller or planet).
    static ky::Mat4 worldToFrame()
    {
        const client::CameraController* controller = camera().activeController();
        return controller ? controller->worldToFrame() : ky::Mat4();
    }
    // A world-space point in this frame's camera (view) space.
    static ky::Vec3<float> toView(const ky::Vec3<float>& world)
    {
        return camera().getViewMatrix().transformPoint(worldToFrame().transformPoint(world));
    }
    // The window pixel of a planet-frame point in this frame's camera.
    static std::pair<int32_t, int32_t> pixelOf(const ky::Vec3<float>& local)
    {
        client::Camera& c = camera();
        const ky::Mat4& proj = c.getProjection();
        const ky::Vec3<float> v = toView(toWorld(local));
        const client::CameraViewport& vp = c.getViewport();
        const float x = proj.m[0] * v.x / -v.z, y = proj.m[5] * v.y / -v.z;
        return {vp.left + int32_t((x + 1) / 2 * float(vp.width())),
                vp.top + int32_t((1 - (y + 1) / 2) * float(vp.height()))};
    }
    // RGB of the pixel (the capture is BGRA).
    static std::array<int, 3> rgb(const std::vector<uint8_t>& pixels, int32_t x, int32_t y)
    {
        const uint8_t* p = &pixels[(size_t(std::clamp(y, 0, 239)) * 320 + size_t(std::clamp(x, 0, 319))) * 4];
        return {int(p[2]), int(p[1]), int(p[0])};
    }
    // A linear colour channel as the window shows it (sRGB-encoded, 0-255).
    static int encodeSrgb(float linear)
    {
        const float k = std::clamp(linear, 0.0f, 1.0f);
        const float e = k <= 0.0031308f ? 12.92f * k : 1.055f * std::pow(k, 1 / 2.4f) - 0.055f;
        return int(std::lround(e * 255));
    }

    inline static int32_t holodeckId = -1;
    inline static ky::Vec3<float> target{0, 0, 0};
    static constexpr float kStartHeight = 500;
    inline static float height = kStartHeight;
    inline static std::function<void()> beforeFrame;

    friend class PlanetStillController;
};

inline ky::Mat4 PlanetStillController::worldToFrame() const
{
    client::Client* c = TopDownGame::game ? TopDownGame::world() : nullptr;
    const client::ClientPlanet* p = c ? c->getWorld().findPlanet(getPlanetId()) : nullptr;
    return p ? p->getInverseWorldMatrix() : ky::Mat4();
}

}  // namespace clienttest
