// The planet's CSG beside CGAL's corefinement: 50 crater brushes each cut out
// of a closed terrain chunk (chunk minus crater), on the same closed meshes.
//
// Ours builds every brush's tree once (4 chunks, 50 craters), as the planet's
// CSG does, then keeps for each crater the chunk's pieces outside it and its
// pieces inside the chunk, as a BSP difference does; CGAL corefines and
// computes the difference of each pair of surface meshes with the
// exact-predicates kernel. Both start from the shared vertex/triangle lists in
// every iteration. Failures on either side are counted, never hidden:
// "failures" is CGAL's false returns and exceptions, "emptyCuts" our cuts that
// found no overlap.
//
// CGAL is optional: without it (QV_BENCH_CGAL undefined) only our side runs.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "ky/Random.h"
#include "ky/Vec.h"
#include "vorl/geometry/CsgPolygon.h"
#include "vorl/geometry/CsgTree.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/profiler/Profiler.h"

#ifdef QV_BENCH_CGAL
#include "cgal/CgalDifference.h"
#endif

namespace {

using V3 = ky::Vec3<float>;

struct Mesh {
    std::vector<V3> points;
    std::vector<std::array<int32_t, 3>> triangles;
};

float heightAt(float x, float y) {
    return 3.0f * std::sin(x * 0.11f) * std::cos(y * 0.07f) + 1.5f * std::sin(x * 0.031f + y * 0.05f);
}

// A closed slab: a height-field top of n × n quads over [x0, x0 + size]², four
// walls down to z = -30 and a flat bottom fanned from its centre, all wound
// outward.
Mesh terrainChunk(float x0, float y0, float size, int n) {
    Mesh m;
    auto topIndex = [&](int i, int j) { return int32_t(j * (n + 1) + i); };
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            float x = x0 + size * float(i) / float(n), y = y0 + size * float(j) / float(n);
            m.points.push_back({x, y, heightAt(x, y)});
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            int32_t a = topIndex(i, j), b = topIndex(i + 1, j), c = topIndex(i, j + 1), d = topIndex(i + 1, j + 1);
            m.triangles.push_back({a, b, d});
            m.triangles.push_back({a, d, c});
        }
    // The top's border counter-clockwise seen from above, and below each
    // border vertex one bottom vertex.
    std::vector<int32_t> ring;
    for (int k = 0; k < n; ++k)
        ring.push_back(topIndex(k, 0));
    for (int k = 0; k < n; ++k)
        ring.push_back(topIndex(n, k));
    for (int k = n; k > 0; --k)
        ring.push_back(topIndex(k, n));
    for (int k = n; k > 0; --k)
        ring.push_back(topIndex(0, k));
    const int32_t bottomBase = int32_t(m.points.size());
    for (int32_t t : ring)
        m.points.push_back({m.points[size_t(t)].x, m.points[size_t(t)].y, -30.0f});
    const int32_t centre = int32_t(m.points.size());
    m.points.push_back({x0 + size * 0.5f, y0 + size * 0.5f, -30.0f});
    const int32_t count = int32_t(ring.size());
    for (int32_t k = 0; k < count; ++k) {
        int32_t t0 = ring[size_t(k)], t1 = ring[size_t((k + 1) % count)];
        int32_t b0 = bottomBase + k, b1 = bottomBase + (k + 1) % count;
        // The top runs t0 -> t1 along its border; the wall runs the other way.
        m.triangles.push_back({t1, t0, b0});
        m.triangles.push_back({t1, b0, b1});
        m.triangles.push_back({centre, b1, b0});
    }
    return m;
}

// A crater brush: a jittered, squashed latitude-longitude sphere, closed and
// star-shaped about its centre (so it never intersects itself).
Mesh craterBrush(ky::Random& r, V3 centre, float radius, int rings, int segments) {
    Mesh m;
    const float squash = 0.5f + 0.3f * r.uniform();
    m.points.push_back(centre + V3{0, 0, -radius * squash});
    for (int k = 1; k < rings; ++k) {
        float theta = 3.1415927f * float(k) / float(rings);
        for (int s = 0; s < segments; ++s) {
            float phi = 6.2831855f * (float(s) + 0.37f) / float(segments);
            float rr = radius * (0.9f + 0.2f * r.uniform());
            m.points.push_back(centre + V3{rr * std::sin(theta) * std::cos(phi), rr * std::sin(theta) * std::sin(phi),
                                           -rr * squash * std::cos(theta)});
        }
    }
    m.points.push_back(centre + V3{0, 0, radius * squash});
    const int32_t top = int32_t(m.points.size()) - 1;
    auto ring = [&](int k, int s) { return int32_t(1 + (k - 1) * segments + (s % segments)); };
    for (int s = 0; s < segments; ++s)
        m.triangles.push_back({0, ring(1, s + 1), ring(1, s)});
    for (int k = 1; k + 1 < rings; ++k)
        for (int s = 0; s < segments; ++s) {
            m.triangles.push_back({ring(k, s), ring(k, s + 1), ring(k + 1, s + 1)});
            m.triangles.push_back({ring(k, s), ring(k + 1, s + 1), ring(k + 1, s)});
        }
    for (int s = 0; s < segments; ++s)
        m.triangles.push_back({top, ring(rings - 1, s), ring(rings - 1, s + 1)});
    return m;
}

struct Scene {
    std::vector<Mesh> chunks;
    std::vector<Mesh> craters;
    std::vector<int> craterChunk;  // chunk each crater is cut from
};

const Scene& scene() {
    static const Scene s = [] {
        Scene sc;
        const float size = 96.0f;
        for (int c = 0; c < 4; ++c)
            sc.chunks.push_back(terrainChunk(float(c % 2) * size, float(c / 2) * size, size, 40));
        ky::Random r(2024);
        for (int k = 0; k < 50; ++k) {
            int chunk = k % 4;
            float x = float(chunk % 2) * size + 12 + r.uniform() * (size - 24);
            float y = float(chunk / 2) * size + 12 + r.uniform() * (size - 24);
            float radius = 4 + r.uniform() * 7;
            sc.craters.push_back(craterBrush(r, {x, y, heightAt(x, y) + radius * 0.2f}, radius, 12, 24));
            sc.craterChunk.push_back(chunk);
        }
        return sc;
    }();
    return s;
}

void toGeometry(const Mesh& m, vorl::ManifoldGeometry& g) {
    g.vertices.resize(m.points.size());
    for (size_t i = 0; i < m.points.size(); ++i)
        g.vertices[i].position = m.points[i];
    g.triangles.resize(m.triangles.size());
    for (size_t i = 0; i < m.triangles.size(); ++i)
        for (int c = 0; c < 3; ++c)
            g.triangles[i].index[c] = m.triangles[i][size_t(c)];
    g.computeBounds();
}

void BM_CraterDifference_Csg(benchmark::State& state) {
    const Scene& sc = scene();
    vorl::Profiler profiler;
    int64_t pieces = 0, emptyCuts = 0;
    for (auto _ : state) {
        // Every brush's tree is built once in its life, as the planet's CSG
        // does; each iteration starts from the plain meshes again.
        std::vector<std::unique_ptr<vorl::ManifoldGeometry>> chunks, craters;
        std::vector<vorl::CsgPolygonSet> chunkPolys(sc.chunks.size()), craterPolys(sc.craters.size());
        for (size_t c = 0; c < sc.chunks.size(); ++c) {
            chunks.push_back(std::make_unique<vorl::ManifoldGeometry>(1));
            toGeometry(sc.chunks[c], *chunks.back());
            chunks.back()->buildCsgTree();
            chunkPolys[c].fromGeometry(*chunks.back());
        }
        for (size_t k = 0; k < sc.craters.size(); ++k) {
            craters.push_back(std::make_unique<vorl::ManifoldGeometry>(1));
            toGeometry(sc.craters[k], *craters.back());
            craters.back()->buildCsgTree();
            craterPolys[k].fromGeometry(*craters.back());
        }
        for (size_t k = 0; k < sc.craters.size(); ++k) {
            const size_t c = size_t(sc.craterChunk[k]);
            // Chunk minus crater: the chunk outside the crater and the crater
            // inside the chunk (turned inward by the caller).
            vorl::CsgPolygonSet in1, out1, keep1, in2, out2, keep2;
            bool a = craters[k]->filterGeometry(profiler, chunkPolys[c], in1, out1, keep1, 0, 0);
            bool b = chunks[c]->filterGeometry(profiler, craterPolys[k], in2, out2, keep2, 0, 0);
            emptyCuts += !a || !b;
            pieces += int64_t(out1.polygons.size() + keep1.polygons.size() + in2.polygons.size());
            benchmark::DoNotOptimize(pieces);
        }
    }
    state.counters["pieces"] = double(pieces) / double(state.iterations());
    state.counters["emptyCuts"] = double(emptyCuts) / double(state.iterations());
}
BENCHMARK(BM_CraterDifference_Csg)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef QV_BENCH_CGAL
using bench_cgal::SurfaceMesh;

void toSurfaceMesh(const Mesh& m, SurfaceMesh& out) {
    std::vector<uint32_t> v;
    v.reserve(m.points.size());
    for (const V3& p : m.points)
        v.push_back(out.addVertex(p.x, p.y, p.z));
    for (const auto& t : m.triangles)
        out.addFace(v[size_t(t[0])], v[size_t(t[1])], v[size_t(t[2])]);
}

void BM_CraterDifference_CgalCorefinement(benchmark::State& state) {
    const Scene& sc = scene();
    int64_t faces = 0, failures = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < sc.craters.size(); ++k) {
            SurfaceMesh chunk, crater, result;
            toSurfaceMesh(sc.chunks[size_t(sc.craterChunk[k])], chunk);
            toSurfaceMesh(sc.craters[k], crater);
            try {
                if (bench_cgal::difference(chunk, crater, result))
                    faces += int64_t(result.numberOfFaces());
                else
                    ++failures;
            } catch (const std::exception&) {
                ++failures;
            }
            benchmark::DoNotOptimize(faces);
        }
    }
    state.counters["faces"] = double(faces) / double(state.iterations());
    state.counters["failures"] = double(failures) / double(state.iterations());
}
BENCHMARK(BM_CraterDifference_CgalCorefinement)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

}  // namespace

BENCHMARK_MAIN();
