// The placement ghost's step (client::ClientView::updateFabPreview) of a
// 4 x 4 land structure at 64 points spread over a planet that holds 2,000
// standing structures and 1,000 metal spots, beside the bare queries and
// the footprint test the step makes at each point: the standing structures
// under the footprint through the same kind of index, the nav voxels under
// it, the own ghosts under it and the spots under it. The step adds its
// spec and state handling, moving the ghost (its tree entry) and the fab
// target. Goal: within 1.3x of the bare calls. Measured at 1.11x (227 us
// beside 204 us for the 64 points, medians of 6 interleaved runs, a loaded
// machine); before the step stopped looking for the ground under range
// lights it does not show, 3.4x.
//
// The world: the client tests' view world (a real built planet of radius
// 100 on a real stream, the stock nav spec); the structures' bodies are in
// its physics world and filed in its nav world as the client's structures
// are, the spots are client features of a fixture spec.
#include <benchmark/benchmark.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/entities/ClientFeature.h"
#include "client/tests/EffectTestSupport.h"
#include "client/tests/ViewWorldFixture.h"
#include "client/view/BuildingPreview.h"
#include "client/view/PlacementGeometry.h"
#include "nav/NavWorld.h"
#include "nav/path/NavStructure.h"
#include "nav/path/StructurePlacement.h"
#include "physics/PhysicsSpec.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kPlanet = 600;
constexpr int kStructures = 2000;
constexpr int kFeatures = 1000;
constexpr int kPoints = 64;
constexpr int32_t kLandHorizontal = 1;
constexpr uint32_t kSpotTypes = 12;  // metal spots and control points, as the ghost's "on a spot" look
constexpr const char kBlock[] = "/qv/units/block/block.json";
constexpr const char kSpot[] = "/qv/features/spot/spot.json";

// The stock navigation spec as this build's server program mounts it
// (build/media, beside build/bench).
std::string navSpecPath()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return (exe.parent_path().parent_path() / "media/qv/specs/nav.json").string();
}

// The i-th of n directions evenly over the sphere (a golden-angle spiral),
// turned by `twist` radians so that two sets do not coincide.
ky::Vec3<float> spiral(int i, int n, float twist)
{
    const float z = 1 - 2 * (float(i) + 0.5f) / float(n), r = std::sqrt(1 - z * z);
    const float a = 2.3999632f * float(i) + twist;
    return {r * std::cos(a), r * std::sin(a), z};
}

struct PreviewWorld : viewworldtest::ViewWorldFixture {
    using ViewWorldFixture::view;

    PreviewWorld() : ViewWorldFixture(navSpecPath().c_str())
    {
        write(kBlock, R"({"unit_types": ["UNITTYPE_Structure"], "spawn_layers": "WL_LandHorizontal",
                          "placement_size": [4, 4], "mesh_bounds": [4, 4, 3]})");
        effects_test::VexaBuilder model;
        model.model("body", model.mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}), {0});
        write("/qv/features/spot/spot.vexa", model.bytes());
        write(kSpot, R"({"feature_types": ["FEATURETYPE_Metal_Spot"], "placement_size": [4, 4, 2],
                         "model": {"filename": "/qv/features/spot/spot.vexa"}})");
        view.specLib = lib.get();
        view.mainQueue = &main;
        planet = finishedPlanet(kPlanet);
        body.type = PT_Structure;
        body.shape = PS_Box;
        nav::NavWorld& nav = *planet->getNavWorld();
        for (int i = 0; i < kStructures; ++i) {
            const ky::Vec3<float> p = ground(spiral(i, kStructures, 0.37f));
            const ky::Quat<float> q = upright(p);
            DynamicObj* obj =
                planet->getPhysicsWorld()->createDynamicObj(body, uint32_t(10000 + i), p, q, nullptr, false, false);
            obj->setExtents({3, 3, 2});
            standing.push_back(nav::addStructure(
                nav, std::make_unique<nav::NavStructure>(nav.state->pathGraph.get(), obj, ky::Vec3<float>{1.5f, 1.5f, 1},
                                                         10000 + i, nullptr, nullptr)));
        }
        for (int i = 0; i < kFeatures; ++i) {
            auto& s = featureStates.emplace_back();
            s.id = 20000 + i;
            s.specid = kSpot;
            s.planet = kPlanet;
            s.pos = ground(spiral(i, kFeatures, 1.91f));
            s.orient = upright(s.pos);
            features.push_back(std::make_unique<client::ClientFeature>(world(), s));
        }
        view.setupBuildTarget(planet.get(), kBlock);
        for (int i = 0; i < 8; ++i) {
            pool.run();
            main.run();
        }
        for (int i = 0; i < kPoints; ++i)
            points.push_back(ground(spiral(i, kPoints, 0.0f)));
        if (view.getBuildSpec())
            half = client::placement::halfExtentsOf(*view.getBuildSpec());
        // The index warm: its tree is made once, on the first query.
        std::vector<const nav::NavStructure*> overlapped;
        index.standingStructures(*planet, client::placement::boxAt(points[0], half, upright(points[0])), overlapped);
    }
    ~PreviewWorld() override
    {
        view.endFabMode();
        features.clear();
        for (nav::NavStructure* s : standing) {
            DynamicObj* obj = s->object;
            nav::destroyStructure(*planet->getNavWorld(), s);
            planet->getPhysicsWorld()->destroyDynamicObj(obj);
        }
        planet.reset();
    }
    void TestBody() override {}

    ky::Vec3<float> ground(const ky::Vec3<float>& direction) { return planet->snapToSurface(direction * 150.0f, 0); }
    static ky::Quat<float> upright(const ky::Vec3<float>& p) { return ky::Quat<float>::fromTo({0, 0, 1}, ky::normalize(p)); }
    // Features filed in the planet's tree (their spec loaded).
    size_t filedFeatures()
    {
        size_t n = 0;
        const float r = 1000;
        planet->featureTree.queryBox({{-r, -r, -r}, {r, r, r}}, [&](client::ClientEntity*) { return ++n, true; }, ~0u);
        return n;
    }

    PhysicsSpec body;
    std::unique_ptr<client::ClientPlanet> planet;
    std::vector<nav::NavStructure*> standing;
    std::deque<client::FeatureState> featureStates;
    std::vector<std::unique_ptr<client::ClientFeature>> features;
    std::vector<ky::Vec3<float>> points;
    client::placement::StructureIndex index;
    ky::Vec3<float> half{2, 2, 1.5f};
};

PreviewWorld& setUp()
{
    static PreviewWorld* w = new PreviewWorld;  // lives until exit: its pools' threads with it
    return *w;
}

void report(benchmark::State& state, PreviewWorld& w, size_t blocked)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
    state.counters["structures"] = double(w.planet->getNavWorld()->state->structures.size());
    const size_t filed = w.filedFeatures();
    state.counters["features"] = double(filed);
    if (filed != size_t(kFeatures))
        state.SkipWithError("the spots are not all in the planet's feature tree");
    state.counters["blocked"] = double(blocked) / double(state.iterations());
}

void BM_UpdateFabPreview(benchmark::State& state)
{
    PreviewWorld& w = setUp();
    if (!w.view.getBuildSpec()) {
        state.SkipWithError("the block's spec did not load");
        return;
    }
    size_t blocked = 0;
    for (auto _ : state)
        for (const ky::Vec3<float>& at : w.points) {
            ky::Vec3<float> point = at;
            ky::Quat<float> orientation = PreviewWorld::upright(at);
            w.view.updateFabPreview(w.planet.get(), point, at * 3.0f, orientation, false);
            blocked += !w.view.isPlacementValid();
        }
    report(state, w, blocked);
}
BENCHMARK(BM_UpdateFabPreview)->Unit(benchmark::kMicrosecond);

// The anchor: at each point the same box, the standing structures under its
// footprint (and, with none alive there, the nav voxels under it), the own
// ghosts that meet it and, where it fits, the spots under it.
void BM_BareQueriesAndFootprintTest(benchmark::State& state)
{
    PreviewWorld& w = setUp();
    nav::NavWorld& nav = *w.planet->getNavWorld();
    std::vector<const nav::NavStructure*> overlapped;
    std::vector<ky::OBB> neighbours;
    size_t blocked = 0;
    for (auto _ : state)
        for (const ky::Vec3<float>& at : w.points) {
            const ky::OBB box = client::placement::boxAt(at, w.half, PreviewWorld::upright(at));
            const ky::OBB footprint = nav::makePlacementFootprint(box);
            neighbours.clear();
            uint8_t result = nav::kPlacementOk;
            if (w.index.standingStructures(*w.planet, footprint, overlapped)) {
                for (const nav::NavStructure* s : overlapped)
                    if (client::ClientUnit* unit = client::placement::unitOf(s); unit && unit->isAlive())
                        neighbours.push_back(s->box);
                result = neighbours.empty() ? nav::getFootprintLayers(nav, footprint, kLandHorizontal, false)
                                            : uint8_t(nav::kPlacementBlocked);
            } else {
                result = nav::getFootprintLayers(nav, footprint, kLandHorizontal, false);
            }
            w.planet->previewTree.queryBox(
                box.bounds(),
                [&](client::BuildingPreview* g) {
                    // The view's own ghost (the only one of its spec here)
                    // is not its own neighbour.
                    if (g->getSpecPath() != kBlock && g->getBox().overlaps(box))
                        neighbours.push_back(g->getBox());
                    return true;
                },
                1);
            const bool valid = neighbours.empty() && result == nav::kPlacementOk &&
                               client::placement::meetsBuildRestrictions(*w.planet, 0);
            bool onSpot = false;
            if (valid)
                w.planet->featureTree.queryBox(
                    box.bounds(),
                    [&](client::ClientEntity* e) {
                        client::ClientFeature* f = e->asFeature();
                        if (f && f->getSpec() && ky::length(f->featureState().pos - box.center) < 4) {
                            onSpot = true;
                            return false;
                        }
                        return true;
                    },
                    kSpotTypes);
            benchmark::DoNotOptimize(onSpot);
            blocked += !valid;
        }
    report(state, w, blocked);
}
BENCHMARK(BM_BareQueriesAndFootprintTest)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
