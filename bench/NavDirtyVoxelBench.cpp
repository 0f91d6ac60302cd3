// The dirty-voxel pass after one structure's stamp: a box of 24 x 24 on a
// laid shell of land voxels of radius 400 is stamped as a structure for
// land-small and amphibious movers (blocking under the box, edge and cost
// around it), then one pass folds the records into the voxels and rebuilds
// the sectors whose blocking changed. Beside it, as the anchor, the same
// shell's world build (the path graph's whole build over the same voxels),
// which the rebuild of a few sectors should stay a small fraction of.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "nav/CostStampSet.h"
#include "nav/CostStampSpec.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/path/DirtyVoxels.h"
#include "nav/path/PathGraph.h"
#include "nav/path/Voxel.h"

namespace {

constexpr float kShellRadius = 400;

// A world without geometry whose voxels are laid the way the classification
// makes them: every voxel whose centre lies within one voxel of the sphere,
// its sector first.
struct ShellWorld {
    ShellWorld() : world(std::make_unique<nav::NavWorld>(nullptr, nullptr, nullptr, &spec, nullptr, nullptr))
    {
        const float s = nav::voxelSize();
        const int n = int(kShellRadius / s) + 2;
        for (int x = -n; x <= n; ++x)
            for (int y = -n; y <= n; ++y)
                for (int z = -n; z <= n; ++z) {
                    nav::VoxelPos p{int16_t(x), int16_t(y), int16_t(z)};
                    float d = ky::length(nav::voxelCentre(p));
                    if (d <= kShellRadius - s || d >= kShellRadius + s)
                        continue;
                    world->pathGraph()->getOrCreateSector(nav::sectorCellOf(p));
                    world->getOrCreateVoxel(p)->addTerrain(nav::VoxelFlags::Land);
                }
    }
    void build() { world->pathGraph()->buildFromVoxels(); }

    nav::NavSpec spec;
    std::unique_ptr<nav::NavWorld> world;
};

nav::CostStampSpec structureStamp()
{
    nav::CostStampSpec s;
    s.shape = uint8_t(nav::CostStampShape::Box);
    s.cost = 10;
    s.type_data = {{0, uint8_t(nav::CostStampType::Structure)}, {1, uint8_t(nav::CostStampType::Structure)}};
    return s;
}

// The structure's box, standing on the shell's north pole.
ky::OBB structureBox()
{
    ky::OBB b;
    b.center = {0, 0, kShellRadius + 4};
    b.halfExtents = {12, 12, 4};
    return b;
}

void BM_NavWorldBuildShell(benchmark::State& state)
{
    int64_t voxels = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<ShellWorld>();
        state.ResumeTiming();
        w->build();
        voxels = int64_t(w->world->voxels.size());
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
    state.counters["voxels"] = double(voxels);
}

void BM_DirtyVoxelRebuildAfterStructureStamp(benchmark::State& state)
{
    ShellWorld w;
    w.build();
    nav::CostStampSpec spec = structureStamp();
    int64_t stamped = 0, rebuilt = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<nav::CostStampSet> set = nav::stampBox(*w.world, structureBox(), spec);
        state.ResumeTiming();
        nav::DirtyVoxelChanges changes = nav::cleanDirtyVoxels(*w.world);
        state.PauseTiming();
        stamped = set ? int64_t(set->voxels.size()) : 0;
        rebuilt = int64_t(changes.changedSectors.size());
        nav::CostStampSet::destroy(set);
        nav::cleanDirtyVoxels(*w.world);
        state.ResumeTiming();
    }
    state.counters["stamped voxels"] = double(stamped);
    state.counters["rebuilt sectors"] = double(rebuilt);
    state.counters["world voxels"] = double(w.world->voxels.size());
}

}  // namespace

BENCHMARK(BM_NavWorldBuildShell)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DirtyVoxelRebuildAfterStructureStamp)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
