// The planet's full CSG beside CGAL's corefinement: a planet of radius 400
// and plate size 4 (24 terrain chunks) with about 100 layer brushes (craters
// and pits carved, mesas and boxes added, laid onto the terrain), computed
// with the parallel-for driver at several thread counts; and, as the
// reference, CGAL cutting the subtract brushes that meet one chunk out of
// that chunk, one difference at a time, on the same meshes, beside ours on
// that same chunk and brushes.
//
// Timed: Csg::calculateResult alone (every brush's CSG tree built, every
// brush clipped, result geometries and result brushes with their trees).
// Counters: "peakRssMiB", the process's peak resident set so far, and
// "faces", the result's triangle count; "digest", the low 32 bits of the
// CSG's digest (planet/tests/BuildDigest.h). CGAL is optional (QV_BENCH_CGAL).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "AllowedCores.h"
#include "planet/tests/CsgTestModels.h"  // the brush models the CSG tests use
#include "ky/Random.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetSurface.h"
#include "planet/csg/Csg.h"
#include "planet/tests/BuildDigest.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/AsyncParallelForDriver.h"

#ifdef QV_BENCH_CGAL
#include "cgal/CgalDifference.h"
#endif

namespace {

using V3 = ky::Vec3<float>;

struct Planet {
    std::shared_ptr<PlanetBP> bp = std::make_shared<PlanetBP>();
    std::unique_ptr<PlanetSurface> surface;
    std::vector<std::unique_ptr<BrushSpec>> baseSpecs;
    std::vector<std::unique_ptr<BrushSpec>> brushSpecs;
    struct Placement {
        const BrushSpec* spec;
        BrushOp op;
        ky::Mat4 transform;
    };
    std::vector<Placement> placements;

    Planet() {
        const vorl::Material ground = csg_test::material("ground");
        bp->radius = 400;
        bp->plate_size = 4;
        bp->height_range = 30;
        surface = std::make_unique<PlanetSurface>(bp);
        surface->genSurface(400);
        for (Surfel& s : surface->surfels) {
            const V3 d = s.direction;
            const float h = 14.0f * std::sin(5 * d.x) * std::cos(4 * d.y) + 6.0f * std::sin(9 * d.z + 2 * d.x);
            s.position = d * (400 + h);
            s.normal = d;
            s.material = ground;
        }
        surface->updateBVH();
        surface->buildSurfaceGeometry();
        vorl::Profiler profiler;
        std::vector<std::unique_ptr<vorl::ManifoldGeometry>> chunks;
        surface->createSurfaceMeshes(profiler, TerrainChunkSize, chunks);
        for (const auto& chunk : chunks) {
            baseSpecs.push_back(std::make_unique<BrushSpec>());
            baseSpecs.back()->geometry.append(*chunk, 0);
        }
        ky::Random r(2024);
        for (int i = 0; i < 100; ++i) {
            V3 up;
            do
                up = {r.uniform() * 2 - 1, r.uniform() * 2 - 1, r.uniform() * 2 - 1};
            while (ky::length(up) < 0.1f || ky::length(up) > 1);
            up = ky::normalize(up);
            const float size = 10 + r.uniform() * 30;
            brushSpecs.push_back(std::make_unique<BrushSpec>());
            vorl::ManifoldGeometry& g = brushSpecs.back()->geometry;
            const bool crater = i % 2 == 0;
            if (crater)
                csg_test::crater(g, size, ground);
            else
                csg_test::mesa(g, size, ground);
            const V3 x = ky::normalize(ky::cross(std::fabs(up.z) < 0.9f ? V3{0, 0, 1} : V3{1, 0, 0}, up));
            const V3 y = ky::cross(up, x);
            const float at = 400 + surface->heightAt(up);
            placements.push_back({brushSpecs.back().get(), crater ? BO_Subtract : BO_Add,
                                  ky::Mat4::fromMat3(ky::Mat3{{x.x, x.y, x.z, y.x, y.y, y.z, up.x, up.y, up.z}},
                                                     up * at)});
        }
    }

    // The whole planet, or (oneChunk) the last chunk alone with the subtract
    // brushes that meet it, the work the CGAL reference does.
    std::unique_ptr<Csg> makeCsg(bool oneChunk = false) const {
        auto csg = std::make_unique<Csg>();
        for (const auto& spec : baseSpecs)
            if (!oneChunk || spec == baseSpecs.back())
                csg->addBaseBrush(surface.get(), spec.get(), BP_None, BO_Base, ky::Mat4{});
        const ky::AABB chunk = csg->brushes.front()->bounds();
        for (const Placement& p : placements) {
            Brush* b = csg->addBrush(surface.get(), p.spec, BP_Terrain, p.op, p.transform, -1);
            if (oneChunk && (p.op != BO_Subtract || !b->geometry.bounds.overlaps(chunk))) {
                csg->brushes.pop_back();
            }
        }
        return csg;
    }
};

const Planet& planet() {
    static const Planet p;
    return p;
}

double peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_PlanetCsgFinal(benchmark::State& state) {
    const Planet& p = planet();
    const int threads = int(state.range(0));
    vorl::AsyncParallelForDriver driver(threads);
    size_t faces = 0;
    uint64_t digest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Csg> csg = p.makeCsg();
        state.ResumeTiming();
        csg->calculateResult(driver, nullptr, -1);
        state.PauseTiming();
        faces = 0;
        for (const auto& r : csg->resultBrushes)
            faces += r->triangleCount();
        digest = build_digest::csgDigest(*csg);
        csg.reset();
        state.ResumeTiming();
    }
    state.counters["faces"] = double(faces);
    state.counters["digest"] = double(uint32_t(digest));
    state.counters["brushes"] = double(p.baseSpecs.size() + p.placements.size());
    state.counters["peakRssMiB"] = peakRssMiB();
    state.counters["allowedCores"] = bench::allowedCores();
}
BENCHMARK(BM_PlanetCsgFinal)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Ours on the reference's work: one chunk minus the craters that meet it, on
// one thread.
void BM_CsgChunkMinusCraters(benchmark::State& state) {
    const Planet& p = planet();
    vorl::AsyncParallelForDriver driver(1);
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Csg> csg = p.makeCsg(true);
        state.counters["cutters"] = double(csg->brushes.size() - 1);
        state.ResumeTiming();
        csg->calculateResult(driver, nullptr, -1);
        state.PauseTiming();
        state.counters["digest"] = double(uint32_t(build_digest::csgDigest(*csg)));
        csg.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CsgChunkMinusCraters)->Unit(benchmark::kMillisecond)->Iterations(1);

#ifdef QV_BENCH_CGAL
using bench_cgal::SurfaceMesh;

// The geometry's triangles as a surface mesh, corners merged by position.
SurfaceMesh toSurfaceMesh(const vorl::ManifoldGeometry& g) {
    SurfaceMesh m;
    std::map<std::array<float, 3>, uint32_t> seen;
    auto vertex = [&](const V3& p) {
        auto [it, fresh] = seen.try_emplace({p.x, p.y, p.z});
        if (fresh)
            it->second = m.addVertex(p.x, p.y, p.z);
        return it->second;
    };
    for (const auto& t : g.triangles)
        m.addFace(vertex(g.vertices[size_t(t.index[0])].position), vertex(g.vertices[size_t(t.index[1])].position),
                  vertex(g.vertices[size_t(t.index[2])].position));
    return m;
}

// One chunk minus every subtract brush that meets it, one difference at a
// time, as our CSG clips that chunk (on one thread).
void BM_CgalChunkMinusCraters(benchmark::State& state) {
    const Planet& p = planet();
    const std::unique_ptr<Csg> csg = p.makeCsg(true);
    const Brush& chunk = *csg->brushes.front();
    std::vector<const Brush*> cutters;
    for (size_t i = 1; i < csg->brushes.size(); ++i)
        cutters.push_back(csg->brushes[i].get());
    int failures = 0;
    for (auto _ : state) {
        SurfaceMesh result = toSurfaceMesh(chunk.geometry);
        for (const Brush* b : cutters) {
            // The subtract brush's geometry is inside out; CGAL wants it outward.
            vorl::ManifoldGeometry outward(0);
            outward.append(b->geometry, 0);
            outward.flipWinding();
            SurfaceMesh cutter = toSurfaceMesh(outward);
            try {
                SurfaceMesh out;
                if (bench_cgal::difference(result, cutter, out))
                    result = std::move(out);
                else
                    ++failures;
            } catch (const std::exception&) {
                ++failures;
            }
        }
        benchmark::DoNotOptimize(result.numberOfFaces());
    }
    state.counters["cutters"] = double(cutters.size());
    state.counters["failures"] = failures;
    state.counters["peakRssMiB"] = peakRssMiB();
}
BENCHMARK(BM_CgalChunkMinusCraters)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

}  // namespace

BENCHMARK_MAIN();
