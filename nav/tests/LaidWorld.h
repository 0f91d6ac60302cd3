// A navigation world whose voxels a test lays one by one: the world is built
// without geometry (so it starts empty), the test adds voxels with their
// terrain bits the way the classification does (the sector of a cell first,
// then its voxels), and then runs the rest of the path graph's build.
#pragma once

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/path/PathGraph.h"
#include "nav/path/Voxel.h"

namespace nav_fixture {

struct LaidWorld {
    explicit LaidWorld(vorl::AsyncParallelForDriver* driver = nullptr)
        : world(std::make_unique<nav::NavWorld>(nullptr, nullptr, nullptr, &spec, nullptr, driver)) {}

    nav::PathGraphImpl& graph() const { return *world->pathGraph(); }

    void add(int x, int y, int z, uint8_t terrain) {
        nav::VoxelPos p{int16_t(x), int16_t(y), int16_t(z)};
        graph().getOrCreateSector(nav::sectorCellOf(p));
        world->getOrCreateVoxel(p)->addTerrain(terrain);
    }
    // Every voxel of the box [x0, x1) x [y0, y1) x [z0, z1).
    void addBox(int x0, int y0, int z0, int x1, int y1, int z1, uint8_t terrain) {
        for (int x = x0; x < x1; ++x)
            for (int y = y0; y < y1; ++y)
                for (int z = z0; z < z1; ++z)
                    add(x, y, z, terrain);
    }
    // A shell of voxels around the origin: those whose centre lies within
    // one voxel of the sphere of `radius` world units.
    void addShell(float radius, uint8_t terrain) {
        const float s = nav::voxelSize();
        int n = int(radius / s) + 2;
        for (int x = -n; x <= n; ++x)
            for (int y = -n; y <= n; ++y)
                for (int z = -n; z <= n; ++z) {
                    ky::Vec3<float> c = nav::voxelCentre({int16_t(x), int16_t(y), int16_t(z)});
                    float d = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
                    if (d > radius - s && d < radius + s)
                        add(x, y, z, terrain);
                }
    }
    void build() { graph().buildFromVoxels(); }

    nav::Voxel& at(int x, int y, int z) const {
        nav::Voxel* v = world->getVoxel({int16_t(x), int16_t(y), int16_t(z)});
        if (!v)
            throw std::out_of_range("no voxel there");
        return *v;
    }
    nav::Location location(int x, int y, int z, uint8_t m) const {
        const nav::Voxel& v = at(x, y, z);
        return {v.sectorId, v.moveEntries[m].smallIsland};
    }

    nav::NavSpec spec;
    std::unique_ptr<nav::NavWorld> world;
};

}  // namespace nav_fixture
