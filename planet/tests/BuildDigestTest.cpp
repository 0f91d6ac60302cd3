// A build does not depend on the number of threads it runs on: the small
// decorated planet built on pools and drivers of 1, 2 and 8 threads, and
// without a driver, gives one digest (every surfel, brush, polygon list,
// result mesh and result brush), and its navigation world built on 1, 2 and
// 8 workers gives one digest (voxels, sectors, borders, islands, cost
// records). The digest itself sees a change to any of the parts it covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "planet/PlanetBuilder.h"
#include "planet/tests/BuildDigest.h"
#include "planet/tests/PlacementContent.h"
#include "planet/tests/PlanetNavigation.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/ThreadPool.h"

namespace {

struct BuildDigestTest : ::testing::Test {
    static void SetUpTestSuite() { content = std::make_unique<placement_test::Content>(); }
    static void TearDownTestSuite()
    {
        keptBuild.reset();
        content.reset();
    }

    // The small decorated planet of `seed`, started on the pool and driver.
    static std::unique_ptr<PlanetBuilder> start(vorl::ThreadPool& pool, vorl::AsyncParallelForDriver& driver,
                                                uint32_t seed = 5, bool useDriver = true, bool releasesCsg = false,
                                                std::function<void(const PlanetBuilder&)> releaseHook = nullptr)
    {
        PlanetBuilder::Services services;
        services.specLibrary = content->lib.get();
        services.taskQueue = &pool;
        services.parallelForDriver = useDriver ? &driver : nullptr;
        services.generateDecals = true;
        services.releasesCsg = releasesCsg;
        services.releaseHook = std::move(releaseHook);
        std::string error;
        auto builder = PlanetBuilder::create(content->config(DETAIL_Final, seed), services, &error);
        EXPECT_TRUE(builder) << error;
        return builder;
    }

    // threads 0: one pool thread and no driver, so every step that splits
    // its work over the driver runs on the builder thread instead.
    static std::unique_ptr<PlanetBuilder> build(int threads, bool releasesCsg = false,
                                                std::function<void(const PlanetBuilder&)> releaseHook = nullptr)
    {
        vorl::ThreadPool pool(std::max(threads, 1), "BGTaskQueue");
        vorl::AsyncParallelForDriver driver(std::max(threads, 1));
        auto builder = start(pool, driver, 5, threads > 0, releasesCsg, std::move(releaseHook));
        if (!builder)
            return nullptr;
        builder->doneEvent().wait();
        EXPECT_TRUE(builder->succeeded());
        return builder;
    }

    // The planet built on two threads by an owner that keeps its CSG, and
    // its digests as built and once made navigable on the calling thread:
    // one build for the cases that compare with it, made the first time one
    // asks. A case may add to the planet after its digests were taken;
    // one that changes its parts builds its own.
    struct Kept {
        std::unique_ptr<PlanetBuilder> builder;
        size_t solids = 0;  // brushes with a solid, as built
        uint64_t surface = 0, csg = 0, planet = 0;  // as built
        uint64_t navigated = 0;  // the planet after the navigation pass
        uint64_t nav = 0;  // its navigation world
        std::unique_ptr<planet_nav::NavigablePlanet> navigable;
    };
    static Kept& kept()
    {
        if (!keptBuild) {
            keptBuild = std::make_unique<Kept>();
            Kept& k = *keptBuild;
            k.builder = build(2);
            if (!k.builder || !k.builder->csg || !k.builder->surface)
                return k;
            for (const auto& b : k.builder->csg->brushes)
                k.solids += b->geometry.getCsgTree() != nullptr;
            k.surface = build_digest::surfaceDigest(*k.builder->surface);
            k.csg = build_digest::csgDigest(*k.builder->csg);
            k.planet = build_digest::planetDigest(*k.builder);
            k.navigable = planet_nav::makeNavigable(*k.builder, nullptr);
            k.navigated = build_digest::planetDigest(*k.builder);
            k.nav = build_digest::navDigest(*k.navigable->world);
        }
        return *keptBuild;
    }

    static std::unique_ptr<placement_test::Content> content;
    static std::unique_ptr<Kept> keptBuild;
};

std::unique_ptr<placement_test::Content> BuildDigestTest::content;
std::unique_ptr<BuildDigestTest::Kept> BuildDigestTest::keptBuild;

TEST_F(BuildDigestTest, ThreadCountsBuildTheSamePlanetAndNavigationWorld)
{
    auto serial = build(1);
    ASSERT_TRUE(serial && serial->csg && serial->surface);
    // Decorated: layer brushes beside the chunks and the fixed crater.
    ASSERT_GT(serial->csg->brushes.size(), serial->terrainChunks.size() + 1);
    const uint64_t surface = build_digest::surfaceDigest(*serial->surface);
    const uint64_t csg = build_digest::csgDigest(*serial->csg);
    const uint64_t planet = build_digest::planetDigest(*serial);
    auto navigable = planet_nav::makeNavigable(*serial, nullptr);
    ASSERT_FALSE(navigable->world->voxels.empty());
    ASSERT_FALSE(navigable->world->modifications.empty());
    const uint64_t nav = build_digest::navDigest(*navigable->world);
    // The pass linked the brushes' edges, which the planet digest covers.
    const uint64_t navigated = build_digest::planetDigest(*serial);

    {
        SCOPED_TRACE("no driver");
        auto alone = build(0);
        ASSERT_TRUE(alone);
        EXPECT_EQ(build_digest::surfaceDigest(*alone->surface), surface);
        EXPECT_EQ(build_digest::csgDigest(*alone->csg), csg);
        EXPECT_EQ(build_digest::planetDigest(*alone), planet);
    }
    {
        // On two threads: the suite's kept build.
        SCOPED_TRACE(2);
        const Kept& two = kept();
        ASSERT_TRUE(two.builder);
        EXPECT_EQ(two.surface, surface);
        EXPECT_EQ(two.csg, csg);
        EXPECT_EQ(two.planet, planet);
    }
    for (int threads : {2, 8}) {
        SCOPED_TRACE(threads);
        if (threads != 2) {
            auto other = build(threads);
            ASSERT_TRUE(other);
            EXPECT_EQ(build_digest::surfaceDigest(*other->surface), surface);
            EXPECT_EQ(build_digest::csgDigest(*other->csg), csg);
            EXPECT_EQ(build_digest::planetDigest(*other), planet);
        }

        // Workers: the calling thread and threads - 1 driver threads.
        vorl::AsyncParallelForDriver workers(threads - 1);
        auto parallel = planet_nav::makeNavigable(*serial, &workers);
        EXPECT_EQ(build_digest::navDigest(*parallel->world), nav);
        EXPECT_EQ(build_digest::planetDigest(*serial), navigated);
    }
}

// An owner that releases the CSG once navigable (the server) gets the same
// planet and world from a build that frees the brushes' solids early, and
// whose navigation pass frees the terrain chunks, the brushes' geometry and
// polygon lists and their results as it takes them: at the hook, before
// anything goes, the planet is the one a keeping build holds after its pass,
// on the calling thread or a driver.
TEST_F(BuildDigestTest, ABuildForAnOwnerThatReleasesTheCsgIsTheSame)
{
    const Kept& shared = kept();
    PlanetBuilder* kept = shared.builder.get();
    ASSERT_TRUE(kept && kept->csg && shared.navigable);
    EXPECT_GT(shared.solids, 0u);
    const uint64_t built = shared.planet;
    const uint64_t navigated = shared.navigated;
    EXPECT_NE(navigated, built) << "the pass links the brushes' edges";
    const uint64_t nav = shared.nav;
    // A brush of the build's own that the keeping planet takes again.
    const Brush* dynamic = nullptr;
    for (const auto& b : kept->csg->brushes)
        if (!dynamic && b->op != BO_Base && b->spec && !b->spec->specPath.empty())
            dynamic = b.get();
    ASSERT_TRUE(dynamic);
    const size_t keptBrushes = kept->csg->brushes.size();
    kept->addDynamicBrush(10, dynamic->spec->specPath, int32_t(dynamic->proj), int32_t(dynamic->op),
                          dynamic->transform);
    EXPECT_EQ(kept->csg->brushes.size(), keptBrushes + 1);
    for (int workers : {0, 2}) {
        SCOPED_TRACE(workers);
        uint64_t atHook = 0;
        int hooks = 0;
        auto released = build(2, true, [&](const PlanetBuilder& b) {
            atHook = build_digest::planetDigest(b);
            ++hooks;
        });
        ASSERT_TRUE(released && released->csg);
        for (const auto& b : released->csg->brushes)
            EXPECT_FALSE(b->geometry.getCsgTree());
        EXPECT_EQ(build_digest::planetDigest(*released), built);
        std::unique_ptr<vorl::AsyncParallelForDriver> driver;
        if (workers)
            driver = std::make_unique<vorl::AsyncParallelForDriver>(workers);
        auto b = planet_nav::makeNavigable(*released, driver.get());
        EXPECT_EQ(hooks, 1);
        EXPECT_EQ(atHook, navigated);
        EXPECT_EQ(build_digest::navDigest(*b->world), nav);
        EXPECT_TRUE(released->terrainChunks.empty());
        for (const auto& brush : released->csg->brushes) {
            EXPECT_TRUE(brush->resultGeometry.triangles.empty() && brush->resultGeometry.vertices.empty());
            // Nothing computes after the pass: the solids' sources go too.
            EXPECT_TRUE(brush->geometry.triangles.empty() && brush->geometry.vertices.empty());
            EXPECT_TRUE(brush->polygons.polygons.empty() && brush->visibleSet().polygons.empty() &&
                        brush->hidden.polygons.empty());
        }
        // From the pass on, dynamic brushes change nothing, as after the
        // release.
        const size_t brushes = released->csg->brushes.size();
        released->addDynamicBrush(10, dynamic->spec->specPath, int32_t(dynamic->proj), int32_t(dynamic->op),
                                  dynamic->transform);
        EXPECT_EQ(released->csg->brushes.size(), brushes);
        EXPECT_FALSE(released->startDynamicBrushUpdate(10));
    }
}

// Planets of three seeds built on one pool and made navigable side by side,
// each on its own thread as soon as its build is done, all sharing two
// driver threads: each world is the one its planet makes alone and serially.
TEST_F(BuildDigestTest, PlanetsMadeNavigableSideBySideGetTheirOwnWorlds)
{
    vorl::ThreadPool pool(2, "BGTaskQueue");
    vorl::AsyncParallelForDriver driver(2);
    std::vector<std::unique_ptr<PlanetBuilder>> owned;
    std::vector<PlanetBuilder*> builders;
    for (uint32_t seed : {5u, 6u, 7u}) {
        owned.push_back(start(pool, driver, seed));
        ASSERT_TRUE(owned.back());
        builders.push_back(owned.back().get());
    }
    vorl::AsyncParallelForDriver workers(2);
    std::vector<uint64_t> planetDigests(builders.size());
    auto worlds = planet_nav::makeNavigableSideBySide(
        builders, &workers, {}, [&](size_t i, PlanetBuilder& b) { planetDigests[i] = build_digest::planetDigest(b); });
    ASSERT_EQ(worlds.size(), builders.size());
    std::vector<uint64_t> navDigests;
    for (size_t i = 0; i < builders.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(worlds[i]);
        EXPECT_EQ(build_digest::planetDigest(*builders[i]), planetDigests[i]);
        auto alone = planet_nav::makeNavigable(*builders[i], nullptr);
        navDigests.push_back(build_digest::navDigest(*alone->world));
        EXPECT_EQ(build_digest::navDigest(*worlds[i]->world), navDigests.back());
    }
    // Three different worlds, so a world given to the wrong planet shows.
    EXPECT_NE(navDigests[0], navDigests[1]);
    EXPECT_NE(navDigests[1], navDigests[2]);
    EXPECT_NE(navDigests[0], navDigests[2]);
}

TEST_F(BuildDigestTest, TheDigestSeesEachPartChange)
{
    auto builder = build(2);
    ASSERT_TRUE(builder && builder->csg && builder->surface);
    auto navigable = planet_nav::makeNavigable(*builder, nullptr);
    nav::NavWorld& world = *navigable->world;
    const uint64_t planet = build_digest::planetDigest(*builder);
    const uint64_t nav = build_digest::navDigest(world);

    struct Case {
        const char* what;
        std::function<void()> change;
    };
    Brush& last = *builder->csg->brushes.back();
    const Case planetCases[] = {
        {"a surfel's layer mask", [&] { builder->surface->surfels[77].layerMask += 0.25f; }},
        {"a surfel's sign of zero", [&] { builder->surface->surfels[5].pendingWeight.w = -0.0f; }},
        {"a visible polygon's label", [&] { builder->csg->brushes[0]->ownVisible().polygons.at(0).label ^= 1; }},
        {"a brush's result vertex", [&] { last.resultGeometry.vertices.at(0).colour[3] ^= 1; }},
        {"a result brush's brushes", [&] { builder->csg->resultBrushes.at(0)->tags.at(0) ^= 1; }},
    };
    uint64_t before = planet;
    for (const Case& c : planetCases) {
        c.change();
        const uint64_t after = build_digest::planetDigest(*builder);
        EXPECT_NE(after, before) << c.what;
        before = after;
    }

    nav::Voxel& v = world.voxels.at(world.voxels.size() / 2);
    const nav::VoxelPos recorded = world.modifications.begin()->first;
    const Case navCases[] = {
        {"a voxel's terrain", [&] { v.flags ^= nav::VoxelFlags::Seafloor; }},
        {"a voxel's small island", [&] { v.moveEntries[3].smallIsland += 1; }},
        {"a neighbour link", [&] { v.neighbours[25] ^= 1; }},
        {"a cost record", [&] { world.modifications[recorded].front().cost += 1; }},
        {"a large island", [&] { world.pathGraph()->largeIslands[0].emplace_back(); }},
    };
    before = nav;
    for (const Case& c : navCases) {
        c.change();
        const uint64_t after = build_digest::navDigest(world);
        EXPECT_NE(after, before) << c.what;
        before = after;
    }
}

}  // namespace
