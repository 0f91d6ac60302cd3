// vorl::BVHTree beside Embree: building the tree over a heightfield mesh and
// casting rays down onto it, nearest hit per ray. The full figures are at 1M
// triangles and 1M rays (Arg 1 << 20, one iteration each); the smaller Arg
// keeps a quick run quick. Embree runs on one thread, as our build does.
//
// Our walk is the one the tree's users write: classify each node, test its
// triangle on 1, descend into both children on 1 or 2.
#include "vorl/geometry/BVHTree.h"
#include "vorl/geometry/GeometricTests.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#ifdef QV_BENCH_EMBREE
#include <embree3/rtcore.h>
#endif

namespace {

// Triangle t is the three consecutive indices from t * 3. The box list keeps that numbering, which
// lets the ray walk turn a node's primitive back into vertices.
struct Mesh {
    std::vector<ky::Vec3<float>> vertices;
    std::vector<uint32_t> indices;  // three per triangle
    float extent = 0;               // the grid spans [0, extent] on x and y
};

// A rolling heightfield of about `triangles` triangles, one metre per quad.
const Mesh& meshOf(int64_t triangles)
{
    // Google Benchmark may call a benchmark function several times while it settles the iteration
    // count, so each size is generated once and kept. The returned reference points into this
    // vector: a later call with a new size can reallocate it, so use the reference only until
    // then.
    static std::vector<std::pair<int64_t, Mesh>> cache;
    for (auto& [n, m] : cache)
        if (n == triangles)
            return m;
    // Two triangles per quad, rounded down to a whole square. For 1 << 16 the root of 32768 is
    // about 181.02, giving 181 quads a side and 65522 triangles, slightly under the request.
    int quads = int(std::sqrt(double(triangles) / 2.0));
    Mesh m;
    m.extent = float(quads);
    // Inclusive bounds, since a row of quads needs one more vertex than it has quads. The height
    // stays within -10 and 10.
    for (int y = 0; y <= quads; ++y)
        for (int x = 0; x <= quads; ++x)
            m.vertices.push_back({float(x), float(y),
                                  8.0f * std::sin(float(x) * 0.05f) * std::cos(float(y) * 0.03f) +
                                      2.0f * std::sin(float(x + y) * 0.3f)});
    // Row-major vertex number, matching the order of the pushes above. With 181 quads, at(0, 1) is
    // 182.
    auto at = [quads](int x, int y) { return uint32_t(y * (quads + 1) + x); };
    for (int y = 0; y < quads; ++y)
        for (int x = 0; x < quads; ++x) {
            // Both triangles share the diagonal from (x, y) to (x + 1, y + 1) and wind
            // counter-clockwise seen from above.
            m.indices.insert(m.indices.end(), {at(x, y), at(x + 1, y), at(x + 1, y + 1)});
            m.indices.insert(m.indices.end(), {at(x, y), at(x + 1, y + 1), at(x, y + 1)});
        }
    cache.emplace_back(triangles, std::move(m));
    return cache.back().second;
}

std::vector<ky::AABB> triangleBoxes(const Mesh& m)
{
    std::vector<ky::AABB> boxes(m.indices.size() / 3);
    for (size_t t = 0; t < boxes.size(); ++t) {
        // Starts from the empty box, so the first vertex alone sets the bounds and the origin is
        // not pulled in.
        ky::AABB b = ky::AABB::empty();
        for (int k = 0; k < 3; ++k)
            b.extend(m.vertices[m.indices[t * 3 + size_t(k)]]);
        boxes[t] = b;
    }
    return boxes;
}

struct Ray {
    ky::Vec3<float> origin, direction;
};

std::vector<Ray> raysOver(const Mesh& m, int64_t count)
{
    // The fixed seed gives both ray benchmarks the same rays for a given mesh and count, so their
    // hit counters can be compared.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> xy(0, m.extent);
    std::uniform_real_distribution<float> tilt(-0.2f, 0.2f);
    std::vector<Ray> rays(static_cast<size_t>(count));
    // Rays start at z 50, above the highest possible ground. The direction is not normalised: with
    // z at -1, t equals the height dropped. A tilt of 0.2 over a drop of up to 60 shifts a ray by
    // at most 12 per axis, so some near the border can miss.
    for (Ray& r : rays)
        r = {{xy(rng), xy(rng), 50.0f}, {tilt(rng), tilt(rng), -1.0f}};
    return rays;
}

void BM_BVHTreeBuild(benchmark::State& state)
{
    std::vector<ky::AABB> boxes = triangleBoxes(meshOf(state.range(0)));
    for (auto _ : state) {
        // A fresh tree per iteration, so its allocation and destruction are timed along with the
        // build. The boxes are made beforehand and are not.
        vorl::BVHTree tree;
        tree.build(boxes);
        benchmark::DoNotOptimize(tree.nodes.data());
    }
    // Counts the triangles really built, not the requested number.
    state.SetItemsProcessed(state.iterations() * int64_t(boxes.size()));
}

void BM_BVHTreeRays(benchmark::State& state)
{
    const Mesh& m = meshOf(state.range(0));
    vorl::BVHTree tree;
    tree.build(triangleBoxes(m));
    std::vector<Ray> rays = raysOver(m, state.range(0));
    std::vector<int32_t> stack;
    // Summed over all iterations, hence the division by iterations times rays at the end.
    size_t visited = 0;
    for (auto _ : state) {
        size_t hits = 0;
        for (const Ray& r : rays) {
            // One hit record is carried through all the triangle tests of a ray; a finite t
            // afterwards counts as a hit.
            vorl::TriangleHit hit;
            ky::Ray ray{r.origin, r.direction, 0};
            // Begins at the root, node 0. Refilling the same vector keeps its capacity from ray to
            // ray.
            stack.assign(1, 0);
            while (!stack.empty()) {
                // The reference points into the tree's nodes, not the stack, so it stays valid
                // through the pop and the pushes below.
                const vorl::BVHTree::Node& n = tree.nodes[size_t(stack.back())];
                stack.pop_back();
                ++visited;
                int c = vorl::classifyRayAgainstNode(r.origin, r.direction, n);
                // Drops the whole subtree, as its children are never pushed.
                if (c == 0)
                    continue;
                if (c == 1) {
                    const uint32_t* t = &m.indices[n.primitive * 3];
                    vorl::rayIntersectsTriangle(ray, m.vertices[t[0]], m.vertices[t[1]], m.vertices[t[2]], hit);
                }
                // Index 0 means no child, which is unambiguous because 0 is the root. The right
                // child goes on first, so the left one is popped first.
                if (n.right != 0)
                    stack.push_back(n.right);
                if (n.left != 0)
                    stack.push_back(n.left);
            }
            hits += std::isfinite(hit.t);
        }
        benchmark::DoNotOptimize(hits);
        state.counters["hits"] = double(hits);
    }
    state.counters["nodesPerRay"] = double(visited) / double(state.iterations() * state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_BVHTreeBuild)->Arg(1 << 16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BVHTreeBuild)->Arg(1 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BVHTreeRays)->Arg(1 << 16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BVHTreeRays)->Arg(1 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);

#ifdef QV_BENCH_EMBREE
// Returns a scene that is filled but not committed, so the caller can time the commit by itself.
// The caller must commit it before tracing and release it afterwards.
RTCScene embreeScene(RTCDevice device, const Mesh& m)
{
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                          3 * sizeof(float), m.vertices.size()));
    for (size_t i = 0; i < m.vertices.size(); ++i) {
        v[i * 3] = m.vertices[i].x;
        v[i * 3 + 1] = m.vertices[i].y;
        v[i * 3 + 2] = m.vertices[i].z;
    }
    auto* idx = static_cast<unsigned*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                               3 * sizeof(unsigned), m.indices.size() / 3));
    for (size_t i = 0; i < m.indices.size(); ++i)
        idx[i] = m.indices[i];
    rtcCommitGeometry(geom);
    rtcAttachGeometry(scene, geom);
    // The attached scene holds its own reference, so dropping this one leaves the geometry alive
    // until the scene goes.
    rtcReleaseGeometry(geom);
    return scene;
}

void BM_EmbreeBuild(benchmark::State& state)
{
    const Mesh& m = meshOf(state.range(0));
    RTCDevice device = rtcNewDevice("threads=1");
    for (auto _ : state) {
        // Filling the buffers and freeing the scene stay outside the timing; only rtcCommitScene,
        // which builds the hierarchy, is measured.
        state.PauseTiming();
        RTCScene scene = embreeScene(device, m);
        state.ResumeTiming();
        rtcCommitScene(scene);
        state.PauseTiming();
        rtcReleaseScene(scene);
        state.ResumeTiming();
    }
    rtcReleaseDevice(device);
    state.SetItemsProcessed(state.iterations() * int64_t(m.indices.size() / 3));
}

void BM_EmbreeRays(benchmark::State& state)
{
    const Mesh& m = meshOf(state.range(0));
    RTCDevice device = rtcNewDevice("threads=1");
    RTCScene scene = embreeScene(device, m);
    rtcCommitScene(scene);
    std::vector<Ray> rays = raysOver(m, state.range(0));
    for (auto _ : state) {
        size_t hits = 0;
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (const Ray& r : rays) {
            RTCRayHit rh{};
            rh.ray.org_x = r.origin.x;
            rh.ray.org_y = r.origin.y;
            rh.ray.org_z = r.origin.z;
            rh.ray.dir_x = r.direction.x;
            rh.ray.dir_y = r.direction.y;
            rh.ray.dir_z = r.direction.z;
            rh.ray.tnear = 0.01f;
            // Embree shortens tfar to the nearest hit found, so each ray needs a fresh record with
            // an unbounded one.
            rh.ray.tfar = INFINITY;
            rh.ray.mask = ~0u;
            // Embree writes geomID only on a hit. Left at the zero of the initialiser, a miss
            // would read as a hit on geometry 0.
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &context, &rh);
            hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
        }
        benchmark::DoNotOptimize(hits);
        state.counters["hits"] = double(hits);
    }
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_EmbreeBuild)->Arg(1 << 16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmbreeBuild)->Arg(1 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmbreeRays)->Arg(1 << 16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmbreeRays)->Arg(1 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
