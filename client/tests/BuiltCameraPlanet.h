// A built planet for the camera tests and benchmarks: the planet tests'
// small planet (radius 100, hills and sea) built to its end, its
// navigation pass made into the collision geometry a client planet keeps,
// and a client::CameraPlanet over it whose ray cast is the geometry's
// ray hit test. Radius 100 + 400 outer, the bare radius used by cameras.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "client/camera/CameraPlanet.h"
#include "nav/NavGeom.h"
#include "physics/collision/CollisionGeometry.h"
#include "planet/tests/BuilderTestUtil.h"

namespace camera_test {

class BuiltCameraPlanet : public client::CameraPlanet {
public:
    explicit BuiltCameraPlanet(int32_t id) : id(id)
    {
        // No gtest here: the benchmarks build it too. A failed build leaves
        // the planet not ready, which the tests assert.
        PlanetBuilder::Services services;
        services.taskQueue = &pool;
        std::string error;
        builder = PlanetBuilder::create(builder_test::smallConfig(&archetype.spec), services, &error);
        if (!builder)
            return;
        builder->doneEvent().wait();
        if (!builder->succeeded())
            return;
        builder->buildNavMesh(
            [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { geom.addLandGeometry(g, f); },
            [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { geom.addWaterGeometry(g, f); },
            [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { geom.addSeafloorGeometry(g, f); },
            -1.0f, nullptr);
        geom.buildCollisionGeometry(nullptr);
        geometry = geom.collisionGeometry();
    }

    // mode: the layer mask (0: every layer); value: the longest hit (0: any).
    std::optional<client::PlanetRayHit> rayCast(const ky::Ray& ray, int32_t mode, float value) const override
    {
        if (!geometry)
            return std::nullopt;
        const RayHitResult hit = geometry->rayHitTest(ray, mode == 0 ? -1 : mode, false, false);
        if (!hit.mesh || (value > 0 && hit.distance > value))
            return std::nullopt;
        ky::Vec3<float> normal = hit.triangle ? hit.triangle->normal : ky::normalize(hit.point);
        if (ky::dot(normal, hit.point) < 0)
            normal = -normal;
        return client::PlanetRayHit{hit.point, normal};
    }
    ky::Vec3<float> position() const override { return at; }
    ky::Quat<float> orientation() const override { return {}; }
    ky::Mat4 worldTransform() const override { return ky::Mat4::fromTranslation(at); }
    ky::Mat4 inverseWorldTransform() const override { return ky::Mat4::fromTranslation(-at); }
    float radius() const override { return 100; }
    bool isReady() const override { return geometry.get() != nullptr; }
    float outerRadius() const override { return 500; }
    bool usesBareRadius() const override { return true; }
    bool isAlive() const override { return true; }
    int32_t entityId() const override { return id; }

    int32_t id;
    // Where it stands in world space (its terrain is in its own frame).
    ky::Vec3<float> at{0, 0, 0};
    builder_test::TestArchetype archetype;
    vorl::ThreadPool pool{2, "BGTaskQueue"};
    std::unique_ptr<PlanetBuilder> builder;
    nav::NavGeom geom;
    ky::Ref<CollisionGeometry> geometry;
};

}  // namespace camera_test
