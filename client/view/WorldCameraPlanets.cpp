/*
 * Wraps a world's planets for the cameras: each record forwards to its planet, and sync matches
 * the records to the world's list by entity id. The pointers that append hands out belong to the
 * records, so they hold only until a sync drops the record behind them.
 */
#include "client/view/WorldCameraPlanets.h"

#include <algorithm>

#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "planet/PlanetBP.h"

namespace client {

ClientCameraPlanet::ClientCameraPlanet(ClientPlanet& p) : planet(&p), id(p.id()) {}

std::optional<PlanetRayHit> ClientCameraPlanet::rayCast(const ky::Ray& ray, int32_t mode, float value) const
{
    ky::Vec3<float> point;
    float distance = 0;
    // The test begins at the ray's start, so ray.start is added back before the limit is applied:
    // start 10, a hit 95 further on and a value of 100 make 105, which is no hit.
    const ky::Vec3<float> origin = ray.origin + ray.direction * ray.start;
    if (!planet->rayHitTest(point, distance, origin, ray.direction, mode == 0 ? -1 : mode))
        return std::nullopt;
    if (value > 0 && distance + ray.start > value)
        return std::nullopt;
    // A hit at the origin has no radial direction; the fixed normal avoids dividing by zero.
    const float length = ky::length(point);
    const ky::Vec3<float> normal = length > 0 ? point * (1 / length) : ky::Vec3<float>{0, 0, 1};
    return PlanetRayHit{point, normal};
}

ky::Vec3<float> ClientCameraPlanet::position() const
{
    return planet->getPosition();
}

ky::Quat<float> ClientCameraPlanet::orientation() const
{
    return planet->getOrientation();
}

ky::Mat4 ClientCameraPlanet::worldTransform() const
{
    return planet->getWorldMatrix();
}

ky::Mat4 ClientCameraPlanet::inverseWorldTransform() const
{
    return planet->getInverseWorldMatrix();
}

float ClientCameraPlanet::radius() const
{
    const PlanetBP* params = planet->getPlanetParams();
    return params ? params->radius : planet->getOuterRadius() - AbstractPlanet::kOuterMargin;
}

bool ClientCameraPlanet::isReady() const
{
    return planet->getPhysicsWorld() && planet->getNavWorld() && planet->isAlive();
}

float ClientCameraPlanet::outerRadius() const
{
    return planet->getOuterRadius();
}

bool ClientCameraPlanet::isAlive() const
{
    return planet->isAlive();
}

void ClientCameraPlanet::setHovered(bool on)
{
    planet->setHovered(on);
}

void WorldCameraPlanets::sync(ClientWorld* world)
{
    std::vector<std::unique_ptr<ClientCameraPlanet>> kept;
    if (world) {
        kept.reserve(world->planets.size());
        for (ClientPlanet* p : world->planets) {
            if (!p)
                continue;  // deleted: the world leaves a null
            // Records already moved into kept leave nulls behind in this list, hence the test of r
            // before its id.
            auto at = std::find_if(records.begin(), records.end(),
                                   [&](const std::unique_ptr<ClientCameraPlanet>& r) { return r && r->id == p->id(); });
            if (at != records.end()) {
                (*at)->planet = p;
                kept.push_back(std::move(*at));
            } else {
                kept.push_back(std::make_unique<ClientCameraPlanet>(*p));
            }
        }
    }
    // Records not moved over are destroyed here, which without a world means all of them.
    records = std::move(kept);
}

void WorldCameraPlanets::append(std::vector<CameraPlanet*>& out) const
{
    for (const auto& r : records)
        out.push_back(r.get());
}

}  // namespace client
