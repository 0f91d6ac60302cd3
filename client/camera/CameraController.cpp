#include "client/camera/CameraController.h"

#include <cmath>

#include "client/camera/CameraPlanet.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraOwner.h"
#include "ky/Log.h"

namespace client {

std::string_view cameraControllerKindName(int32_t kind)
{
    switch (kind) {
    case kCameraPlanet:
        return "planet";
    case kCameraPlanetFree:
        return "planet_free";
    case kCameraPlanetDebug:
        return "planet_debug";
    case kCameraSpace:
        return "space";
    case kCameraSpaceFree:
        return "space_free";
    case kCameraPov:
        return "pov";
    default:
        return "unknown_controller";
    }
}

CameraPlanet* CameraOwner::findPlanet(int32_t id)
{
    if (id < 0)
        return nullptr;
    for (CameraPlanet* p : getPlanets())
        if (p && p->entityId() == id)
            return p;
    return nullptr;
}

CameraController::CameraController(int32_t kind, CameraPlanet* planet)
    : kind(kind), planetId(planet ? planet->entityId() : -1)
{
}

CameraController::~CameraController() = default;

void CameraController::activate(CameraController*) {}

void CameraController::deactivate(CameraController*) {}

void CameraController::handleKeys(std::span<const int32_t>, float) {}

void CameraController::lookAt(const ky::Vec3<float>&, bool, const ky::Quat<float>&, const ky::Vec3<float>&, int32_t)
{
}

void CameraController::lookAtPoint(const ky::Vec3<float>& target, int32_t mode)
{
    lookAt(target, false, ky::Quat<float>{}, ky::Vec3<float>{}, mode);
}

bool CameraController::pickSurface(const ky::Ray&, ky::Vec3<float>&, ky::Quat<float>&, int32_t, float, bool)
{
    return false;
}

bool CameraController::pickSurfacePoint(const ky::Ray&, ky::Vec3<float>&, bool)
{
    return false;
}

CameraPlanet* CameraController::findPlanet(int32_t id) const
{
    if (id < 0 || !camera || !camera->getListener())
        return nullptr;
    return camera->getListener()->findPlanet(id);
}

CameraPlanet* CameraController::planet() const
{
    return findPlanet(planetId);
}

bool acceptCameraInput(std::string_view operation, float value)
{
    if (std::isfinite(value))
        return true;
    KY_LOG(Error) << "client::CameraController::" << operation << ": refused, " << value << " is not a finite number";
    return false;
}

bool raySphereHit(const ky::Vec3<float>& centre, float radius, const ky::Ray& ray, ky::Vec3<float>& outPoint,
                  ky::Quat<float>& outOrientation)
{
    // |o + t d - c|² = r² with o moved into the sphere's frame.
    const ky::Vec3<float> o = ray.origin - centre;
    const ky::Vec3<float> d = ray.direction;
    const float a = ky::dot(d, d);
    if (!(a > 0))
        return false;
    const float b = 2 * ky::dot(o, d);
    const float c = ky::dot(o, o) - radius * radius;
    const float disc = b * b - 4 * a * c;
    if (!(disc >= 0))
        return false;
    const float root = std::sqrt(disc);
    float t = (-b - root) / (2 * a);
    if (t < -0.001f)
        t = (-b + root) / (2 * a);
    if (t < -0.001f)
        return false;
    const ky::Vec3<float> local = o + d * t;
    outPoint = local + centre;
    outOrientation = ky::Quat<float>::fromTo({0, 0, 1}, local);
    return true;
}

}  // namespace client
