// The camera tests' own owner and planets: a client::CameraOwner that
// records what the cameras tell it, a sphere planet answering ray casts
// exactly, and a camera stepped frame by frame with keys held.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/camera/CameraPlanet.h"
#include "client/camera/Camera.h"
#include "client/camera/CameraController.h"
#include "client/camera/CameraOwner.h"
#include "client/game/CameraTuning.h"
#include "ky/Quat.h"

namespace camera_test {

// A round planet of one radius: ray casts meet the sphere of its radius.
class SpherePlanet : public client::CameraPlanet {
public:
    SpherePlanet(int32_t id, float r, ky::Vec3<float> at = {}, bool bare = false)
        : id(id), r(r), at(at), bare(bare)
    {
    }
    std::optional<client::PlanetRayHit> rayCast(const ky::Ray& ray, int32_t, float) const override
    {
        ky::Vec3<float> point;
        ky::Quat<float> orientation;
        // In the planet's frame: its centre at the origin.
        if (!client::raySphereHit({0, 0, 0}, r, ray, point, orientation))
            return std::nullopt;
        return client::PlanetRayHit{point, ky::normalize(point)};
    }
    ky::Vec3<float> position() const override { return at; }
    ky::Quat<float> orientation() const override { return {}; }
    ky::Mat4 worldTransform() const override { return ky::Mat4::fromTranslation(at); }
    ky::Mat4 inverseWorldTransform() const override { return ky::Mat4::fromTranslation(-at); }
    float radius() const override { return r; }
    bool isReady() const override { return ready; }
    float outerRadius() const override { return r + 400; }
    bool usesBareRadius() const override { return bare; }
    bool isAlive() const override { return true; }
    int32_t entityId() const override { return id; }
    void setHovered(bool on) override { hovered = on; }

    int32_t id;
    float r;
    ky::Vec3<float> at;
    bool bare;
    bool ready = true;
    bool hovered = false;
};

class TestOwner : public client::CameraOwner {
public:
    std::vector<client::CameraPlanet*> getPlanets() override { return planets; }
    void onSpaceCameraActivated() override { events.push_back("space began"); }
    void onSpaceCameraDeactivated() override { events.push_back("space ended"); }
    void onCameraTypeChanged(std::string_view kind) override { kinds.emplace_back(kind); }
    void onCameraMovementChanged(const client::CameraMovementState& f) override { movements.push_back(f); }
    bool isTracking() override { return tracking; }
    void stopTracking() override { ++trackingStops; }
    void onZoomLevelChanged(std::string_view band) override { bands.emplace_back(band); }
    void onFocusPlanetChanged(client::CameraPlanet* p) override { focusChanges.push_back(p ? p->entityId() : -1); }
    bool canFocusPlanet(client::CameraPlanet* p) override { return !p || p->entityId() != refusedPlanet; }
    void setSunHovered(bool on) override { sunHovered = on; }

    std::vector<client::CameraPlanet*> planets;
    std::vector<std::string> events;
    std::vector<std::string> kinds;
    std::vector<client::CameraMovementState> movements;
    std::vector<std::string> bands;
    std::vector<int32_t> focusChanges;
    bool tracking = false;
    int trackingStops = 0;
    int32_t refusedPlanet = -2;
    bool sunHovered = false;
};

// The camera settings back at their start values for each test.
struct TuningReset {
    TuningReset() { reset(); }
    ~TuningReset() { reset(); }
    static void reset()
    {
        client::CameraTuning& t = client::cameraTuning();
        t.mousePanSpeed = t.keyPanSpeed = t.zoomSpeed = t.friction = 1.0f;
        t.edgeScroll = false;
        t.planetPoleLock = false;
    }
};

// A 320 × 240 view with its owner, stepped as the holodeck does: keys to
// the active controller, then the camera's update.
struct CameraRig {
    TuningReset tuning;
    TestOwner owner;
    client::Camera camera{nullptr, &owner, {0, 0, 320, 240}, client::Camera::kDefaultFieldOfView};

    void step(float dt, std::vector<int32_t> held = {})
    {
        if (client::CameraController* c = camera.activeController())
            c->handleKeys(held, dt);
        camera.update(dt);
    }
    void run(float seconds, float dt = 0.01f, std::vector<int32_t> held = {})
    {
        for (int i = 0, n = int(std::lround(seconds / dt)); i < n; ++i)
            step(dt, held);
    }
    void pointAt(int32_t x, int32_t y) { camera.onPointerMoved(x, y); }
};

inline float angleDeg(const ky::Vec3<float>& a, const ky::Vec3<float>& b)
{
    return ky::angleBetween(a, b) / 0.017453292f;
}

}  // namespace camera_test
