#include "client/game/Holodeck.h"

#include <cmath>

#include "client/game/Client.h"
#include "client/game/ClientView.h"
#include "client/view/HolodeckCamera.h"
#include "client/viewpoint/ClientViewpoint.h"
#include "vorl/geometry/Frustum.h"

namespace client {

Holodeck::Holodeck(int32_t id, ClientView& view)
    : id(id), view(view), viewCamera(std::make_unique<HolodeckCamera>())
{
    ++view.holodeckCount;
}

Holodeck::~Holodeck()
{
    viewCamera.reset();
    camera.reset();
    --view.holodeckCount;
}

void Holodeck::setCamera(int32_t planetId, const ky::Vec3<float>& position, const ky::Quat<float>& orientation,
                         float halfTanX, float halfTanY, float nearDistance, float farDistance)
{
    Client* client = view.getClient();
    if (!client) {
        camera.reset();
        audioCameraSet = false;
        return;
    }
    bool finite = true;
    for (float v : {position.x, position.y, position.z, orientation.x, orientation.y, orientation.z, orientation.w,
                    halfTanX, halfTanY, nearDistance, farDistance})
        finite = finite && std::isfinite(v);
    // The viewpoint camera refuses such values itself (logged); the sounds
    // keep the last camera that had none.
    if (finite) {
        audioCamera = audioCameraFor(position, orientation, halfTanX, halfTanY, nearDistance, farDistance);
        audioPlanet = planetId;
        audioCameraSet = true;
    }
    if (!camera || cameraWorld != view.getWorldGeneration()) {
        camera.reset();  // a camera of a previous world frees its own record
        camera = client->getViewpoint().createCamera();
        cameraWorld = view.getWorldGeneration();
    }
    if (camera)
        camera->set(planetId, position, orientation, -halfTanX, -halfTanY, halfTanX, halfTanY, nearDistance,
                    farDistance);
}

void Holodeck::stopCamera()
{
    camera.reset();
    audioCameraSet = false;
}

WorldAudioCamera Holodeck::audioCameraFor(const ky::Vec3<float>& position, const ky::Quat<float>& orientation,
                                          float halfTanX, float halfTanY, float nearDistance, float farDistance)
{
    ky::Frustum frustum;
    frustum.position = position;
    frustum.orientation = orientation;
    frustum.tanLeft = -halfTanX;
    frustum.tanRight = halfTanX;
    frustum.tanBottom = -halfTanY;
    frustum.tanTop = halfTanY;
    frustum.nearDistance = nearDistance;
    frustum.farDistance = farDistance;
    frustum.setCornersFromCamera();
    frustum.planes.clear();
    frustum.reservePlanes();
    frustum.computePlanes();
    WorldAudioCamera c;
    for (const ky::Plane& plane : frustum.planes)
        c.frustum.push_back({plane.normal, plane.d});
    // Forward is the orientation's local -z.
    c.forward = ky::Quat<float>::rotate(orientation, ky::Vec3<float>{0, 0, -1});
    return c;
}

}  // namespace client
