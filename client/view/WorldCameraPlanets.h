// client::WorldCameraPlanets: the planets of a client world as the cameras
// see them (client::CameraPlanet), one record per live planet, made, kept
// and dropped as the world's planets come and go.
//
// Records hold the world's planet (a client::AbstractPlanet) only between
// two syncs: the holodeck camera syncs on every planet list the cameras ask
// for, so a planet the world deleted never reaches a camera, and cameras
// themselves keep nothing but entity ids.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "client/camera/CameraPlanet.h"

namespace client {

class ClientPlanet;
class ClientWorld;

class ClientCameraPlanet final : public CameraPlanet {
public:
    explicit ClientCameraPlanet(ClientPlanet& planet);

    // mode: the collision layers (0: every layer); value: the longest hit
    // in units of the direction (0: any). The normal is the radial one: the
    // planet's hit test gives the mesh, not the triangle.
    std::optional<PlanetRayHit> rayCast(const ky::Ray& ray, int32_t mode, float value) const override;
    ky::Vec3<float> position() const override;
    ky::Quat<float> orientation() const override;
    ky::Mat4 worldTransform() const override;
    ky::Mat4 inverseWorldTransform() const override;
    // The configuration's radius; the outer radius less its margin before
    // the planet has its configuration.
    float radius() const override;
    // Once the planet's finishing stages installed its physics and nav
    // worlds, while its state is not dead.
    bool isReady() const override;
    float outerRadius() const override;
    // The planet configuration carries no bare-radius flag; every planet
    // uses its bare radius. The outer radius (400 above the configured
    // one) would put the camera's focus 400 units over the ground and keep
    // it at least 700 from there, where a unit a few units tall is a pixel
    // or less: the stock planets' terrain lies within a few tens of units
    // of the radius, so the ground is where the camera looks.
    bool usesBareRadius() const override { return true; }
    bool isAlive() const override;
    int32_t entityId() const override { return id; }
    void setHovered(bool on) override;

    ClientPlanet* planet;  // the world's, as of the last sync
    const int32_t id;
};

class WorldCameraPlanets {
public:
    // Records for the world's live planets in their creation order; none
    // without a world. A record keeps its address while its planet lives.
    void sync(ClientWorld* world);
    // The records as of the last sync.
    void append(std::vector<CameraPlanet*>& out) const;
    size_t size() const { return records.size(); }

private:
    std::vector<std::unique_ptr<ClientCameraPlanet>> records;
};

}  // namespace client
