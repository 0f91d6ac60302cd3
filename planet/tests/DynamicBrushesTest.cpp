// Dynamic brushes of a built planet: requests made during the build are
// applied once as it ends, an update on its own thread cuts the brushes due
// by its time (full or preview), widens the radius range and feeds the
// navigation pass; a brush added while an update runs waits for the next;
// without a CSG or a loadable spec nothing happens.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlacementContent.h"
#include "ky/ThreadName.h"
#include "nav/NavGeom.h"
#include "physics/collision/CollisionMesh.h"
#include "planet/PlanetBuilder.h"
#include "planet/PlanetSurface.h"
#include "planet/csg/Csg.h"
#include "vorl/geometry/GeometryFlags.h"
#include "vorl/tests/LogCapture.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/ThreadPool.h"

namespace {

using V3 = ky::Vec3<float>;
using placement_test::Content;
using placement_test::kCrater;

struct DynamicBrushesTest : ::testing::Test {
    static void SetUpTestSuite() { content = std::make_unique<Content>(); }
    static void TearDownTestSuite() { content.reset(); }

    std::unique_ptr<PlanetBuilder> build(DetailLevel detail, PlanetBuilder::Services services = {})
    {
        services.specLibrary = content->lib.get();
        services.taskQueue = &threads;
        services.parallelForDriver = &driver;
        auto builder = PlanetBuilder::create(content->config(detail), services);
        EXPECT_TRUE(builder);
        if (builder)
            builder->doneEvent().wait();
        return builder;
    }
    // The crater's model z axis along `up`, its origin on the result there.
    static ky::Mat4 standing(const PlanetBuilder& planet, const V3& up)
    {
        const V3 z = ky::normalize(up);
        const V3 x = ky::normalize(ky::cross(std::fabs(z.z) < 0.9f ? V3{0, 0, 1} : V3{1, 0, 0}, z));
        const V3 y = ky::cross(z, x);
        const V3 at = planet.csg->surfacePoint(z);
        return ky::Mat4::fromMat3(ky::Mat3{{x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z}}, at);
    }
    static float ground(const PlanetBuilder& planet, const V3& d)
    {
        return ky::length(planet.csg->surfacePoint(ky::normalize(d)));
    }
    static bool update(PlanetBuilder& planet, int32_t time)
    {
        if (!planet.startDynamicBrushUpdate(time))
            return false;
        planet.doneEvent().wait();
        return true;
    }

    static std::unique_ptr<Content> content;
    vorl::ThreadPool threads{2, "BGTaskQueue"};
    vorl::AsyncParallelForDriver driver{2};
    vorl::test::LogCapture log;
};
std::unique_ptr<Content> DynamicBrushesTest::content;

int linesWith(const vorl::test::LogCapture& log, const std::string& text)
{
    int n = 0;
    for (const std::string& l : log.lines)
        n += l.find(text) != std::string::npos;
    return n;
}

// A request made while the build runs (here from its GenSurface phase, before
// the CSG exists) is queued and applied exactly once as the build ends, at
// the end of the brush list, with its time; the terrain keeps its shape until
// an update reaches that time.
TEST_F(DynamicBrushesTest, ARequestDuringTheBuildIsAppliedOnceAsItEnds)
{
    std::promise<PlanetBuilder*> made;
    std::shared_future<PlanetBuilder*> builder = made.get_future().share();
    const V3 d{1, 0, 0};
    const ky::Mat4 at = ky::Mat4::fromTranslation(d * 100.0f);
    PlanetBuilder::Services services;
    services.specLibrary = content->lib.get();
    services.taskQueue = &threads;
    services.phaseHook = [&](const char* phase, ky::LockedFlag&) {
        if (std::string(phase) == "GenSurface")
            builder.get()->addDynamicBrush(2000, kCrater, BP_None, BO_Subtract, at);
    };
    auto planet = PlanetBuilder::create(content->config(DETAIL_Final), services);
    ASSERT_TRUE(planet);
    made.set_value(planet.get());
    planet->doneEvent().wait();
    ASSERT_TRUE(planet->succeeded());
    EXPECT_TRUE(planet->pendingDynamicBrushes.empty());
    EXPECT_EQ(linesWith(log, "Adding dynamic brush at time 2000 with spec /qv/terrain/brushes/crater.json"), 1);
    int found = 0;
    for (const auto& b : planet->csg->brushes)
        found += b->time == 2000;
    EXPECT_EQ(found, 1);
    const Brush& last = *planet->csg->brushes.back();
    EXPECT_EQ(last.time, 2000);
    EXPECT_EQ(last.spec->specPath, kCrater);
    EXPECT_EQ(last.op, BO_Subtract);
    // Not cut yet: the floor of a crater at 100 would lie at 88.
    EXPECT_GT(ground(*planet, d), 89.0f);
}

// An update cuts the brushes due by its time and no later ones, on a thread
// named in full; the radius range only widens; the navigation pass hands the
// new ground to the navigation geometry.
TEST_F(DynamicBrushesTest, AnUpdateCutsTheBrushesDueByItsTimeAndFeedsTheNavigation)
{
    std::mutex names;
    std::vector<std::string> updateThreads;
    auto planet = build(DETAIL_Final, {.phaseHook = [&](const char* phase, ky::LockedFlag&) {
                                           if (std::string(phase) == "PlanetBuilder::updateDynamicBrushes") {
                                               std::lock_guard<std::mutex> hold(names);
                                               updateThreads.push_back(ky::currentThreadName());
                                           }
                                       }});
    ASSERT_TRUE(planet && planet->succeeded());
    const V3 early{1, 0, 0}, late{0, -1, 0};
    const float groundEarly = ground(*planet, early);
    const float groundLate = ground(*planet, late);
    const float minBefore = planet->minRadius, maxBefore = planet->maxRadius;
    planet->addDynamicBrush(1000, kCrater, BP_None, BO_Subtract, standing(*planet, early));
    planet->addDynamicBrush(5000, kCrater, BP_None, BO_Subtract, standing(*planet, late));
    EXPECT_EQ(linesWith(log, "Adding dynamic brush at time 1000"), 1);
    // Recorded only: nothing changes before an update.
    EXPECT_NEAR(ground(*planet, early), groundEarly, 1e-4f);

    ASSERT_TRUE(update(*planet, 1000));
    EXPECT_EQ(linesWith(log, "preparing through 1000 on new thread"), 1);
    EXPECT_NEAR(ground(*planet, early), groundEarly - 12, 0.01f);
    EXPECT_NEAR(ground(*planet, late), groundLate, 1e-4f);
    EXPECT_LE(planet->minRadius, minBefore);
    EXPECT_GE(planet->maxRadius, maxBefore);
    EXPECT_LE(planet->minRadius, groundEarly - 12 + 1e-3f);
    const float minAfterFirst = planet->minRadius;

    ASSERT_TRUE(update(*planet, 5000));
    EXPECT_NEAR(ground(*planet, early), groundEarly - 12, 0.01f);
    EXPECT_NEAR(ground(*planet, late), groundLate - 12, 0.01f);
    EXPECT_LE(planet->minRadius, minAfterFirst);
    {
        std::lock_guard<std::mutex> hold(names);
        ASSERT_EQ(updateThreads.size(), 2u);
        EXPECT_EQ(updateThreads[0], "PlanetBuilder::updateDynamicBrushes");
    }

    // The navigation pass: the land handed over reaches the crater floor.
    const V3 floor = ky::normalize(early) * (groundEarly - 12);
    bool floorInLand = false;
    nav::NavGeom geom;
    planet->buildNavMesh(
        [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) {
            for (const auto& v : g.vertices)
                floorInLand = floorInLand || ky::length(v.position - floor) < 8.0f;
            geom.addLandGeometry(g, f);
        },
        [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) { geom.addWaterGeometry(g, f); },
        [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) {
            for (const auto& v : g.vertices)
                floorInLand = floorInLand || ky::length(v.position - floor) < 8.0f;
            geom.addSeafloorGeometry(g, f);
        },
        -1.0f);
    EXPECT_TRUE(floorInLand);
    geom.buildCollisionGeometry();
    bool meshAtFloor = false;
    const ky::AABB box{{floor.x - 0.5f, floor.y - 0.5f, floor.z - 0.5f}, {floor.x + 0.5f, floor.y + 0.5f, floor.z + 0.5f}};
    for (const auto& list : {geom.landMeshes(), geom.seafloorMeshes()})
        for (const auto& mesh : list)
            meshAtFloor = meshAtFloor || mesh->findTriangleInBox(box) != nullptr;
    EXPECT_TRUE(meshAtFloor);
}

// A preview planet's update uses the preview computation (the brush's own
// surfaces, unclipped) and rebuilds the triangle trees, so the crater's top
// face answers surface points at once.
TEST_F(DynamicBrushesTest, APreviewUpdateOverlaysTheBrushWithFreshTrees)
{
    auto planet = build(DETAIL_Preview);
    ASSERT_TRUE(planet && planet->succeeded());
    const V3 d{0, 1, 0};
    const float before = ground(*planet, d);
    planet->addDynamicBrush(100, kCrater, BP_None, BO_Subtract, standing(*planet, d));
    ASSERT_TRUE(update(*planet, 100));
    EXPECT_NEAR(ground(*planet, d), before + 12, 0.01f);
}

// A brush added while an update runs never reaches that update half made:
// the update works on the list it copied (and a brush due later waits
// anyway), and the brush is cut by the next update.
TEST_F(DynamicBrushesTest, ABrushAddedDuringAnUpdateWaitsForTheNext)
{
    const V3 dirs[3] = {{0, 0, -1}, {-1, 0, 0}, ky::normalize(V3{0.3f, 0.9f, 0.3f})};
    std::vector<ky::Mat4> at;
    std::thread adder;
    std::atomic<PlanetBuilder*> target{nullptr};
    bool spawned = false;  // written by the first update's thread only
    auto planet = build(DETAIL_Final, {.phaseHook = [&](const char* phase, ky::LockedFlag&) {
                                           if (std::string(phase) != "PlanetBuilder::updateDynamicBrushes" ||
                                               spawned)
                                               return;
                                           spawned = true;
                                           adder = std::thread([&] {
                                               for (const ky::Mat4& m : at)
                                                   target.load()->addDynamicBrush(1001, kCrater, BP_None,
                                                                                  BO_Subtract, m);
                                           });
                                       }});
    ASSERT_TRUE(planet && planet->succeeded());
    float before[3];
    for (int i = 0; i < 3; ++i) {
        before[i] = ground(*planet, dirs[i]);
        at.push_back(standing(*planet, dirs[i]));
    }
    target = planet.get();
    const size_t brushes = planet->csg->brushes.size();
    ASSERT_TRUE(update(*planet, 1000));
    adder.join();
    EXPECT_EQ(planet->csg->brushes.size(), brushes + 3);
    ASSERT_TRUE(update(*planet, 1001));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(ground(*planet, dirs[i]), before[i] - 12, 0.01f) << i;
}

// Without a CSG (taken by the owner) a request logs and adds nothing and no
// update starts; a spec that does not load adds nothing either; a builder
// destroyed while its update runs waits for it.
// A build for an owner that releases the CSG lets the surface queries go
// once its brushes are placed (before the CSG is computed) and ends without
// the brushes' solids and the result brushes' trees; a dynamic brush before
// the release has them built again and is laid on the terrain, carves and
// floods exactly as on a planet that kept them.
TEST_F(DynamicBrushesTest, ABrushBeforeAnEarlyReleaseIsMadeAsOnAPlanetThatKeptEverything)
{
    auto kept = build(DETAIL_Final);
    bool queriesAtCsg = true;
    std::atomic<PlanetBuilder*> building{nullptr};
    PlanetBuilder::Services releasing{.releasesCsg = true};
    releasing.phaseHook = [&](const char* phase, ky::LockedFlag&) {
        PlanetBuilder* b = building.load();
        if (std::string(phase) == "Csg" && b && b->surface) {
            const PlanetSurface& s = *b->surface;
            queriesAtCsg = !s.surfaceTriangles.corners.empty() || !s.surfelTree.nodes.empty();
        }
    };
    releasing.specLibrary = content->lib.get();
    releasing.taskQueue = &threads;
    releasing.parallelForDriver = &driver;
    // The hook reads the builder only once the CSG phase begins, long after
    // create has returned it.
    auto early = PlanetBuilder::create(content->config(DETAIL_Final), releasing);
    ASSERT_TRUE(early);
    building.store(early.get());
    early->doneEvent().wait();
    ASSERT_TRUE(kept && kept->succeeded() && early->succeeded());
    EXPECT_FALSE(queriesAtCsg);
    const PlanetSurface& surface = *early->surface;
    EXPECT_TRUE(surface.surfaceTriangles.tree.nodes.empty() && surface.surfelTree.nodes.empty());
    for (const auto& b : early->csg->brushes)
        EXPECT_FALSE(b->geometry.getCsgTree());
    for (const auto& r : early->csg->resultBrushes)
        EXPECT_TRUE(r->triangleTree.nodes.empty());
    EXPECT_EQ(early->csg->surfacePoint({0, 0, 1}), (V3{0, 0, 0})) << "no result tree to cast into";
    // The planets are the same: the kept one places the crater on both.
    const float groundBefore = ground(*kept, {0, 0, 1});
    const ky::Mat4 at = standing(*kept, {0, 0, 1});

    for (PlanetBuilder* p : {kept.get(), early.get()}) {
        p->addDynamicBrush(1000, kCrater, BP_Terrain, BO_Subtract, at);
        ASSERT_TRUE(update(*p, 1000));
    }
    EXPECT_FALSE(surface.surfelTree.nodes.empty());
    const Brush& a = *kept->csg->brushes.back();
    const Brush& b = *early->csg->brushes.back();
    ASSERT_EQ(a.geometry.vertices.size(), b.geometry.vertices.size());
    for (size_t k = 0; k < a.geometry.vertices.size(); ++k)
        ASSERT_EQ(a.geometry.vertices[k].position, b.geometry.vertices[k].position) << k;
    ASSERT_EQ(kept->waterBrushes.size(), early->waterBrushes.size());
    for (size_t k = 0; k < kept->waterBrushes.size(); ++k)
        EXPECT_EQ(kept->waterBrushes[k].surfels, early->waterBrushes[k].surfels) << k;
    for (const V3& d : {V3{0, 0, 1}, V3{0.05f, 0, 1}, V3{1, 0, 0}})
        EXPECT_EQ(ground(*early, d), ground(*kept, d));
    EXPECT_LT(ground(*early, {0, 0, 1}), groundBefore - 1) << "the crater carved the terrain";
}

TEST_F(DynamicBrushesTest, WithoutACsgOrALoadableSpecNothingHappens)
{
    auto planet = build(DETAIL_Final);
    ASSERT_TRUE(planet && planet->succeeded());
    const size_t brushes = planet->csg->brushes.size();
    planet->addDynamicBrush(10, "/qv/terrain/brushes/missing.json", BP_None, BO_Subtract, ky::Mat4{});
    EXPECT_EQ(planet->csg->brushes.size(), brushes);
    EXPECT_TRUE(planet->startDynamicBrushUpdate(10));
    planet.reset();  // waits for the update

    auto released = build(DETAIL_Final);
    ASSERT_TRUE(released && released->surface);
    const PlanetSurface& surface = *released->surface;
    const size_t surfels = surface.surfels.size();
    released->releaseCsg();
    // What served the brushes alone goes with the CSG; the surfels stay.
    EXPECT_FALSE(released->csg);
    EXPECT_TRUE(released->baseBrushes.empty() && released->terrainChunks.empty());
    EXPECT_TRUE(released->waterBrushes.empty() && released->waterGeometries.empty());
    EXPECT_TRUE(surface.surfaceTriangles.corners.empty());
    EXPECT_TRUE(surface.surfaceTriangles.tree.nodes.empty() && surface.surfelTree.nodes.empty());
    EXPECT_EQ(surface.heightAt({1, 2, 3}), -surface.radius);
    EXPECT_EQ(surface.surfels.size(), surfels);
    log.lines.clear();
    released->addDynamicBrush(10, kCrater, BP_None, BO_Subtract, ky::Mat4{});
    EXPECT_FALSE(log.contains("Adding dynamic brush"));
    EXPECT_FALSE(released->startDynamicBrushUpdate(10));
    EXPECT_TRUE(released->isIdle());
}

}  // namespace
