// A planet made in code for the navigation tests: a cube-sphere land mesh
// whose ground radius may tilt (radius + tilt x, so one side stands high and
// the other low), with an optional water shell, fed into nav::NavGeom the
// way the planet builder feeds it, and a physics world with the matching
// radii and collision geometry. No planet generation involved.
//
//   nav_sphere::NavTestSphere sphere({.radius = 100, .tilt = 12, .waterRadius = 100});
//   nav::NavGeom geom;
//   sphere.feed(geom);                       // land, seafloor, water, collision geometry
//   auto physics = sphere.physicsWorld(geom);
//
// Land triangles whose centroid lies below the water radius less one (the
// builder's depth offset) go to the seafloor list. Vertices on shared cube
// edges are computed from the same integer cube point, so the mesh has no
// cracks; the cube is turned a little so its seams stay off the axis planes.
// Everything is deterministic.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "ky/Vec.h"
#include "nav/NavGeom.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/PhysicsWorld.h"
#include "vorl/geometry/GeometryFlags.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/resources/Material.h"

namespace nav_sphere {

using V3 = ky::Vec3<float>;
using Triangle = std::array<V3, 3>;

// Every test triangle carries this material unless told otherwise.
inline vorl::Material testMaterial()
{
    static const vorl::Material m = vorl::MaterialData::create("solid");
    return m;
}

// A geometry of the triangles as given (no winding fix), each with the test
// material, or with none.
inline std::unique_ptr<vorl::ManifoldGeometry> geometryOf(const std::vector<Triangle>& triangles,
                                                          bool withMaterial = true)
{
    auto g = std::make_unique<vorl::ManifoldGeometry>(1u);
    for (const Triangle& t : triangles) {
        vorl::ManifoldTriangle mt;
        for (int k = 0; k < 3; ++k) {
            mt.index[k] = int32_t(g->vertices.size());
            vorl::VertexP3N3G3B3C4T4 v;
            v.position = t[size_t(k)];
            g->vertices.push_back(v);
        }
        if (withMaterial)
            mt.material = testMaterial();
        g->triangles.push_back(mt);
    }
    return g;
}

struct SphereOptions {
    float radius = 100;     // mean ground radius
    float tilt = 0;         // ground radius = radius + tilt * direction.x
    int cells = 16;         // grid cells along each cube-face edge; even
    float waterRadius = 0;  // 0: no water
    float lavaRadius = 0;   // only handed to the physics world; 0: no lava
};

class NavTestSphere {
public:
    explicit NavTestSphere(const SphereOptions& options) : o(options)
    {
        const float split = o.waterRadius > 0 ? o.waterRadius - 1 : -1;
        for (const Triangle& t : shell([&](const V3& dir) { return groundRadius(dir); })) {
            V3 centroid = (t[0] + t[1] + t[2]) * (1.0f / 3.0f);
            (ky::length(centroid) >= split ? land : seafloor).push_back(t);
        }
        if (o.waterRadius > 0)
            water = shell([&](const V3&) { return o.waterRadius; });
    }

    float groundRadius(const V3& direction) const { return o.radius + o.tilt * direction.x; }
    float minGroundRadius() const { return o.radius - std::fabs(o.tilt); }
    float maxGroundRadius() const { return o.radius + std::fabs(o.tilt); }
    const SphereOptions& options() const { return o; }

    // The base surface: land, then what lies under the water.
    void addTerrain(nav::NavGeom& geom) const
    {
        vorl::GeometryFlags base{true, true, false, false};
        if (!land.empty())
            geom.addLandGeometry(*geometryOf(land), base);
        if (!seafloor.empty())
            geom.addSeafloorGeometry(*geometryOf(seafloor), base);
    }
    void addWater(nav::NavGeom& geom) const
    {
        if (!water.empty())
            geom.addWaterGeometry(*geometryOf(water), {true, true, false, false});
    }
    // Terrain, water and the collision geometry, in the planet's order.
    void feed(nav::NavGeom& geom) const
    {
        addTerrain(geom);
        addWater(geom);
        geom.buildCollisionGeometry();
    }

    // A serial physics world with this planet's radii and the geometry's
    // collision geometry (build that first).
    std::unique_ptr<PhysicsWorld> physicsWorld(const nav::NavGeom& geom) const
    {
        auto w = std::make_unique<PhysicsWorld>(nullptr, 0.001f, nullptr);
        w->planetRadius = o.radius;
        w->minGroundRadius = minGroundRadius();
        w->maxGroundRadius = maxGroundRadius();
        w->waterRadius = o.waterRadius;
        w->secondSurfaceRadius = o.lavaRadius;
        w->collisionGeometry = geom.collisionGeometry();
        return w;
    }

    std::vector<Triangle> land, seafloor, water;

private:
    // A closed cube-sphere facing outward, each vertex at radiusAt(its direction).
    template <class RadiusAt> std::vector<Triangle> shell(RadiusAt&& radiusAt) const
    {
        const int n = std::max(2, o.cells - o.cells % 2);
        const int h = n / 2;
        // The cube is turned a little before it is projected, so that its
        // seams do not lie in the planes of symmetry that rows of voxel
        // centres line up in (a radial line along a seam meets two triangles
        // exactly on their shared edge).
        const float ca = std::cos(0.3f), sa = std::sin(0.3f), cb = std::cos(0.2f), sb = std::sin(0.2f);
        auto vertex = [&](int x, int y, int z) {
            V3 p = V3{float(x), float(y), float(z)}.normalized();
            V3 q{ca * p.x - sa * p.y, sa * p.x + ca * p.y, p.z};
            V3 dir = V3{cb * q.x + sb * q.z, q.y, -sb * q.x + cb * q.z}.normalized();
            return dir * radiusAt(dir);
        };
        std::vector<Triangle> out;
        out.reserve(size_t(6 * n * n * 2));
        for (int axis = 0; axis < 3; ++axis)
            for (int sign : {-1, 1})
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < n; ++j) {
                        auto at = [&](int di, int dj) {
                            int c[3];
                            c[axis] = sign * h;
                            c[(axis + 1) % 3] = i + di - h;
                            c[(axis + 2) % 3] = j + dj - h;
                            return vertex(c[0], c[1], c[2]);
                        };
                        V3 p00 = at(0, 0), p10 = at(1, 0), p11 = at(1, 1), p01 = at(0, 1);
                        for (Triangle t : {Triangle{p00, p10, p11}, Triangle{p00, p11, p01}}) {
                            V3 centroid = t[0] + t[1] + t[2];
                            if (ky::dot(ky::cross(t[1] - t[0], t[2] - t[0]), centroid) < 0)
                                std::swap(t[1], t[2]);
                            out.push_back(t);
                        }
                    }
        return out;
    }

    SphereOptions o;
};

}  // namespace nav_sphere
