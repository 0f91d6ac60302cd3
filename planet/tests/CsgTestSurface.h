// A small planet surface for the brush tests: the cube-sphere grid placed on
// the sphere, heights from a function of the direction, the surfel tree and
// the surface geometry that height queries cast against.
#pragma once

#include <functional>
#include <memory>

#include "ky/Vec.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetSurface.h"

namespace csg_test {

struct TestSurface {
    std::shared_ptr<PlanetBP> bp;
    std::unique_ptr<PlanetSurface> surface;

    // `height` gives the terrain height in world units at a unit direction.
    explicit TestSurface(float radius = 200, float plateSize = 5, float heightRange = 20,
                         const std::function<float(const ky::Vec3<float>&)>& height = {}) {
        bp = std::make_shared<PlanetBP>();
        bp->radius = radius;
        bp->plate_size = plateSize;
        bp->height_range = heightRange;
        surface = std::make_unique<PlanetSurface>(bp);
        surface->genSurface(radius);
        for (Surfel& s : surface->surfels) {
            const float h = height ? height(s.direction) : 0.0f;
            s.height = h / heightRange;
            s.position = s.direction * (radius + h);
            s.normal = s.direction;
        }
        surface->updateBVH();
        surface->buildSurfaceGeometry();
    }
};

}  // namespace csg_test
