// client::ClientView::updateCamera: one holodeck camera's step of the view,
// before its scene list: the client's camera-dependent step (only its view
// flags for the view's frame camera, whose full step the view's update
// runs), the world's floaters placed for this camera, and the camera's
// shake offset.
//
// Floaters: with s = -2 tan(fov / 2) and the point's view-space coordinates
// (vx, vy, vz), one world unit there spans d = width / (s × vz) pixels and
// the point lies at (vx d + width / 2, height / 2 + vy d) in the holodeck's
// pixels (y up, as its overlay canvas draws). The camera looks along its
// -z, so a point with vz >= 0 is beside or behind it: that floater is
// hidden instead of drawn mirrored or at an infinite scale.
//
// Threads: the main thread (the holodecks' frame).
#include <cstdint>

#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "ky/Probe.h"

namespace client {

void ClientView::updateCamera(Camera& camera, const CameraViewport& viewport)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientView::updateCamera");
    static const uint32_t floatersZone = probe::registerZoneName("client::ClientView::updateCamera floaters");
    static const uint32_t shakeZone = probe::registerZoneName("client::ClientView::updateCamera camera shake");
    probe::ScopedZone scope(zone);

    if (!client) {
        camera.shakeOffset = {0, 0};
        return;
    }
    const float t = client->timescope().getTimescope().time;
    // The view's own step (update) runs the client's camera step for its
    // frame camera between the entities' update and post-update: for that
    // camera only the flags the scene list reads are refreshed here, so
    // that the entities' camera pass runs once a frame.
    if (&camera == frameCamera)
        client->refreshViewFlags(camera);
    else
        client->updateCamera(camera);
    const float width = float(viewport.right - viewport.left);
    const float height = float(viewport.bottom - viewport.top);

    ClientWorld& world = client->getWorld();
    {
        probe::ScopedZone floaters(floatersZone);
        const float s = std::tan(camera.fieldOfView * 0.5f) * -2.0f;
        const float* v = camera.getViewMatrix().m;
        for (ClientWorld::Floater& floater : world.floaters) {
            if (!floater.canvas)
                continue;
            const ky::Vec3<float>& p = floater.position;
            const float vx = v[0] * p.x + v[4] * p.y + v[8] * p.z + v[12];
            const float vy = v[1] * p.x + v[5] * p.y + v[9] * p.z + v[13];
            const float vz = v[2] * p.x + v[6] * p.y + v[10] * p.z + v[14];
            const float d = width / (s * vz);
            floater.canvas->hidden = !(vz < 0) || !std::isfinite(d);
            if (floater.canvas->hidden)
                continue;
            ky::Mat4 m;
            m.m[0] = d;
            m.m[5] = d;
            m.m[12] = vx * d + width * 0.5f;
            m.m[13] = height * 0.5f + vy * d;
            floater.canvas->transform = m;
        }
    }

    probe::ScopedZone shaking(shakeZone);
    // The shakes of the planet the camera's controller is bound to; none
    // (an empty list) gives (0, 0) and leaves the shake state as it was.
    static const std::vector<ky::Ref<CameraShake>> none;
    const CameraController* controller = camera.activeController();
    ClientPlanet* planet = controller ? world.findPlanet(controller->getPlanetId()) : nullptr;
    // The camera as drawn, in the controller's frame; the shakes are placed
    // in world space.
    ky::Vec3<float> eye = camera.getCameraToWorld().translation();
    if (controller)
        eye = ky::Mat4::affineInverse(controller->worldToFrame()).transformPoint(eye);
    camera.shakeOffset = shakeState.step(planet ? planet->cameraShakes : none, eye, t, client->timescope().paused,
                                         camera.shakeOffset, int32_t(width), int32_t(height), *sharedRandom);
}

}  // namespace client
