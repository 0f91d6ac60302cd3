// A small planet for the CSG tests: a TestSurface with a ground material on
// every surfel, its terrain chunk meshes as the CSG's base brushes (one spec
// per chunk, as the builder makes them), and brush models placed on the
// sphere by direction.
#pragma once

#include <memory>
#include <vector>

#include "CsgTestModels.h"
#include "CsgTestSurface.h"
#include "planet/csg/Csg.h"
#include "vorl/profiler/Profiler.h"

namespace csg_test {

struct TestPlanet : TestSurface {
    vorl::Material ground = material("ground");
    vorl::Material rock = material("rock");
    std::vector<std::unique_ptr<BrushSpec>> specs;
    Csg csg;

    explicit TestPlanet(float radius = 200, float plateSize = 5, float heightRange = 20,
                        const std::function<float(const V3&)>& height = {})
        : TestSurface(radius, plateSize, heightRange, height) {
        for (Surfel& s : surface->surfels)
            s.material = ground;
        vorl::Profiler profiler;
        std::vector<std::unique_ptr<vorl::ManifoldGeometry>> chunks;
        surface->createSurfaceMeshes(profiler, TerrainChunkSize, chunks);
        for (const auto& chunk : chunks) {
            specs.push_back(std::make_unique<BrushSpec>());
            specs.back()->geometry.append(*chunk, 0);
            csg.addBaseBrush(surface.get(), specs.back().get(), BP_None, BO_Base, ky::Mat4{});
        }
    }

    // The model z axis along `up`, its origin on the terrain under it.
    ky::Mat4 standing(const V3& up) const {
        const V3 z = ky::normalize(up);
        const V3 x = ky::normalize(ky::cross(std::fabs(z.z) < 0.9f ? V3{0, 0, 1} : V3{1, 0, 0}, z));
        const V3 y = ky::cross(z, x);
        const float at = surface->radius + surface->heightAt(z);
        return ky::Mat4::fromMat3(ky::Mat3{{x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z}}, z * at);
    }

    Brush* place(std::unique_ptr<BrushSpec> spec, const V3& up, BrushProjection proj, BrushOp op, int time = -1) {
        specs.push_back(std::move(spec));
        return csg.addBrush(surface.get(), specs.back().get(), proj, op, standing(up), time);
    }
};

}  // namespace csg_test
