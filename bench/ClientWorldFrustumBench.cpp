// The client world's frustum query beside a scan: 10,000 unit boxes on the
// surfaces of 4 planets spread through the system, and a one-pixel frustum
// (a 1920-pixel-wide view of 45°, one pixel of it) from a camera 2,000
// units above planet 0 looking at its centre, reaching 100,000 units. Goal:
// the query at most 0.2x the scan's time.
//
// BM_QueryFrustum: client::ClientWorld::queryFrustum with the frustum in
// planet 0's frame (re-expressed for the other three and the world's tree),
// mask 1, counting the hits.
// BM_ScanAllBoxes: the same frustum re-expressed per planet the same way,
// then ky::Frustum::intersectsAabb on every unit's box in its planet's
// frame. Both find the same units (checked once before timing).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "client/entities/planet/ClientPlanet.h"
#include "client/game/Client.h"  // its world
#include "client/tests/ViewpointSupport.h"
#include "ky/Random.h"
#include "vorl/geometry/Frustum.h"

namespace {

constexpr int kUnits = 10000;
constexpr int kPlanets = 4;
constexpr float kPlanetRadius = 600;

class Unit final : public client::ClientEntity {
public:
    Unit(client::ClientWorld& world, const client::ViewpointObjectState& state) : ClientEntity(world, state, 3) {}
};

struct System {
    client::ClientWorld world{nullptr, nullptr};
    std::vector<client::PlanetState> planetStates = std::vector<client::PlanetState>(kPlanets);
    std::vector<std::unique_ptr<client::ClientPlanet>> planets;
    std::vector<client::UnitState> unitStates = std::vector<client::UnitState>(kUnits);
    std::vector<std::unique_ptr<Unit>> units;
    std::vector<ky::AABB> boxes;       // in their planet's frame
    std::vector<int> unitPlanet;       // index into planets
    ky::Frustum frustum;               // in planet 0's frame

    System()
    {
        const ky::Vec3<float> at[kPlanets] = {{20000, 0, 0}, {-15000, 12000, 300}, {4000, -30000, -800},
                                              {-40000, -5000, 0}};
        for (int p = 0; p < kPlanets; ++p) {
            client::PlanetState& s = planetStates[size_t(p)];
            s.id = 1 + p;
            s.config_index = p;
            s.pos = at[p];
            const float half = 0.3f * float(p);
            s.orient = {0, std::sin(half), 0, std::cos(half)};
            planets.push_back(std::make_unique<client::ClientPlanet>(world, s, viewpointtest::at(0)));
        }
        ky::Random random(7);
        for (int i = 0; i < kUnits; ++i) {
            client::UnitState& s = unitStates[size_t(i)];
            s.id = 100 + i;
            units.push_back(std::make_unique<Unit>(world, s));
            // A point on the sphere, a box of 4 to 20 units across.
            ky::Vec3<float> d{float(random.gaussian()), float(random.gaussian()), float(random.gaussian())};
            const float n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) + 1e-6f;
            ky::Vec3<float> c{d.x / n * kPlanetRadius, d.y / n * kPlanetRadius, d.z / n * kPlanetRadius};
            if (i == 0)
                c = {0, 0, kPlanetRadius};  // one under the camera, at the pole
            const float h = 2 + 8 * float(random.uniform());
            const ky::AABB box{{c.x - h, c.y - h, c.z - h}, {c.x + h, c.y + h, c.z + h}};
            const int p = i % kPlanets;
            boxes.push_back(box);
            unitPlanet.push_back(p);
            units.back()->updateSpatialLeaf(planets[size_t(p)].get(), box, 1 | 2 | 8);
        }
        // Above planet 0's +z pole looking down at its centre (the camera
        // looks along its -z), one pixel of a 1920-wide 45° view.
        const float pixel = std::tan(22.5f * 3.14159265f / 180) / 960;
        frustum.position = {3, -2, kPlanetRadius + 2000};
        frustum.orientation = {0, 0, 0, 1};
        frustum.tanLeft = -pixel / 2;
        frustum.tanRight = pixel / 2;
        frustum.tanBottom = -pixel / 2;
        frustum.tanTop = pixel / 2;
        frustum.nearDistance = 1;
        frustum.farDistance = 100000;
        frustum.setCornersFromCamera();
        frustum.planes.clear();
        frustum.reservePlanes();
        frustum.computePlanes();
    }
    ~System()
    {
        for (auto& u : units)
            u->updateSpatialLeaf(nullptr, {}, 0);
    }

    int query()
    {
        int hits = 0;
        world.queryFrustum(planets[0].get(), frustum, 1, [&](client::ClientEntity*) { ++hits; });
        return hits;
    }
    int scan()
    {
        ky::Frustum local[kPlanets];
        const client::DMat4 given = planets[0]->getWorldTransform();
        for (int p = 0; p < kPlanets; ++p) {
            if (p == 0) {
                local[p] = frustum;
                continue;
            }
            const client::DMat4 inv = planets[size_t(p)]->getInverseWorldTransform();
            ky::Mat4 m;
            for (int col = 0; col < 4; ++col)
                for (int row = 0; row < 4; ++row) {
                    double sum = 0;
                    for (int k = 0; k < 4; ++k)
                        sum += inv[size_t(4 * k + row)] * given[size_t(4 * col + k)];
                    m.m[4 * col + row] = float(sum);
                }
            local[p] = frustum.transformed(m);
        }
        int hits = 0;
        for (size_t i = 0; i < boxes.size(); ++i)
            hits += local[unitPlanet[i]].intersectsAabb(boxes[i]);
        return hits;
    }
};

System& system()
{
    static System s;
    static const bool checked = [] {
        const int q = s.query(), b = s.scan();
        if (q != b || q == 0) {
            std::fprintf(stderr, "query found %d units, the scan %d\n", q, b);
            std::abort();
        }
        return true;
    }();
    (void)checked;
    return s;
}

void BM_QueryFrustum(benchmark::State& state)
{
    System& s = system();
    for (auto _ : state)
        benchmark::DoNotOptimize(s.query());
}
BENCHMARK(BM_QueryFrustum)->Unit(benchmark::kMicrosecond);

void BM_ScanAllBoxes(benchmark::State& state)
{
    System& s = system();
    for (auto _ : state)
        benchmark::DoNotOptimize(s.scan());
}
BENCHMARK(BM_ScanAllBoxes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
