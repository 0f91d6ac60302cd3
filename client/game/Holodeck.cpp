#include "client/game/Holodeck.h"

#include "client/game/Client.h"
#include "client/game/ClientView.h"
#include "client/view/HolodeckCamera.h"
#include "client/viewpoint/ClientViewpoint.h"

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
        return;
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
}

}  // namespace client
