// The builder's CSG phases: base brushes from the terrain chunks, source
// brushes, the computation at each detail level with its triangle trees,
// the radius range folded over the result, and the terrain meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "BrushModelFiles.h"
#include "ky/Json.h"
#include "ky/Random.h"
#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "planet/PlanetSurface.h"
#include "planet/csg/Csg.h"
#include "planet/specs/BrushBiomeSpec.h"
#include "planet/tests/BuilderTestUtil.h"
#include "vorl/render/NullResources.h"
#include "vorl/tests/SpecTestUtil.h"
#include "vorl/threads/ThreadPool.h"

namespace {

using csg_test::V3;

V3 randomDirection(ky::Random& r)
{
    for (;;) {
        const V3 v{r.uniform() * 2 - 1, r.uniform() * 2 - 1, r.uniform() * 2 - 1};
        const float l = ky::length(v);
        if (l > 0.1f && l <= 1)
            return v / l;
    }
}

// A small planet (radius 100, height range 20) whose source carries one
// brush: a box pit 30 deep standing at +x, below the height range.
struct PlanetCsgBuildTest : spec_test::SpecFixture {
    void SetUp() override
    {
        write("/qv/terrain/brushes/pit.vexa", csg_test::boxModelFile({-8, -8, -30}, {8, 8, 30}));
        write("/qv/terrain/brushes/pit.json", R"({"vexa": "/qv/terrain/brushes/pit.vexa"})");
        // Loaded here, on the test thread; the build finds it in the library.
        pit = lib->get<BrushSpec>("/qv/terrain/brushes/pit.json");
        ASSERT_TRUE(pit) << log.all();
    }

    std::shared_ptr<PlanetBP> configWithPit(DetailLevel detail)
    {
        auto config = builder_test::smallConfig(&archetype.spec);
        config->detail_level = detail;
        // The brush's JSON as a planet source stores it.
        Csg written;
        const V3 up{1, 0, 0};
        ky::Mat4 standing = ky::Mat4::fromMat3(ky::Mat3{{0, 1, 0, 0, 0, 1, 1, 0, 0}}, up * 100.0f);
        written.addBrush(nullptr, pit, BP_None, BO_Subtract, standing, -1);
        ky::Json brushes = written.writeBrushesJson();
        ky::Json source = ky::Json::makeObject();
        source.set("brushes", brushes);
        config->source = source;
        return config;
    }

    std::unique_ptr<PlanetBuilder> build(std::shared_ptr<const PlanetBP> config, vorl::MeshFactory* meshes = nullptr)
    {
        auto builder = PlanetBuilder::create(
            std::move(config), {.specLibrary = lib.get(), .meshFactory = meshes, .taskQueue = &threads});
        EXPECT_TRUE(builder);
        if (builder)
            builder->doneEvent().wait();
        return builder;
    }

    const BrushSpec* pit = nullptr;
    builder_test::TestArchetype archetype;
    vorl::ThreadPool threads{2, "BGTaskQueue"};
};

// Every detail level makes the CSG with one base brush per terrain chunk at
// the front (the last chunk first), and its result answers surface points;
// only quick and final read the source's brushes, and only final cuts them
// into the terrain, which folds the pit's floor into the radius range.
TEST_F(PlanetCsgBuildTest, EveryDetailLevelHasABaseFirstCsgWithSurfacePoints)
{
    for (DetailLevel detail : {DETAIL_Preview, DETAIL_Quick, DETAIL_Final}) {
        auto builder = build(configWithPit(detail));
        ASSERT_TRUE(builder && builder->succeeded()) << detail;
        ASSERT_TRUE(builder->csg) << detail;
        const Csg& csg = *builder->csg;
        const size_t chunks = builder->terrainChunks.size();
        ASSERT_EQ(builder->baseBrushes.size(), chunks);
        ASSERT_EQ(csg.brushes.size(), chunks + (detail == DETAIL_Preview ? 0 : 1)) << detail;
        for (size_t k = 0; k < chunks; ++k) {
            const Brush& b = *csg.brushes[k];
            EXPECT_EQ(b.op, BO_Base);
            EXPECT_EQ(b.spec, builder->baseBrushes[chunks - 1 - k]->brush_spec);
            EXPECT_EQ(b.weight, (ky::Vec4<float>{0, 0, 0, 0}));
            EXPECT_EQ(b.weightScale, (ky::Vec3<float>{1, 1, 1}));
            EXPECT_FALSE(b.weightHard);
            // The brush holds the chunk; its spec keeps only the chunk's
            // bounds, and nothing keeps a tree to cast into it.
            const vorl::ManifoldGeometry& chunk = *builder->terrainChunks[chunks - 1 - k];
            const vorl::ManifoldGeometry& copy = b.spec->geometry;
            EXPECT_EQ(b.geometry.vertices.size(), chunk.vertices.size());
            EXPECT_EQ(b.geometry.triangles.size(), chunk.triangles.size());
            EXPECT_TRUE(copy.vertices.empty() && copy.triangles.empty());
            EXPECT_TRUE(copy.bounds.min == chunk.bounds.min && copy.bounds.max == chunk.bounds.max);
            EXPECT_TRUE(b.geometry.triangleTree.nodes.empty() && chunk.triangleTree.nodes.empty());
        }
        // Results are only read once made: they keep no room to grow.
        for (const auto& b : csg.brushes)
            EXPECT_TRUE(b->resultGeometry.vertices.capacity() == b->resultGeometry.vertices.size() &&
                        b->resultGeometry.triangles.capacity() == b->resultGeometry.triangles.size());
        // A result brush holds no copy of them: its triangles are its brushes'.
        for (const auto& r : csg.resultBrushes) {
            size_t triangles = 0;
            for (const Brush* b : r->brushes)
                triangles += b->resultGeometry.triangles.size();
            EXPECT_EQ(r->triangleCount(), triangles);
        }
        if (detail != DETAIL_Preview) {
            EXPECT_EQ(csg.brushes.back()->spec, pit);
            EXPECT_EQ(csg.brushes.back()->op, BO_Subtract);
        }
        ASSERT_FALSE(csg.resultBrushes.empty());

        // The result has its triangle trees at every level.
        ky::Random r(3);
        for (int i = 0; i < 100; ++i) {
            const V3 d = randomDirection(r);
            const float at = ky::length(csg.surfacePoint(d));
            ASSERT_GE(at, builder->minRadius) << detail << " " << i;
            ASSERT_LE(at, builder->maxRadius) << detail << " " << i;
            ASSERT_GT(at, 69.0f) << detail << " " << i;
        }
        if (detail == DETAIL_Final) {
            // The pit's floor, 30 under its origin on the terrain.
            const float floor = ky::length(csg.surfacePoint({1, 0, 0}));
            EXPECT_NEAR(floor, 70.0f, 0.01f);
            // The nearest result vertex: a corner of that floor.
            EXPECT_NEAR(builder->minRadius, std::sqrt(70.0f * 70.0f + 2 * 8.0f * 8.0f), 0.01f);
        } else if (detail == DETAIL_Preview) {
            EXPECT_EQ(builder->minRadius, 80.0f);
        }
        EXPECT_GE(builder->maxRadius, 100.0f);
    }
}

// With a mesh factory the result also becomes the terrain meshes; the water
// meshes are made as before.
TEST_F(PlanetCsgBuildTest, AMeshFactoryGetsTheTerrainMeshes)
{
    vorl::NullMeshFactory meshes;
    auto builder = build(configWithPit(DETAIL_Final), &meshes);
    ASSERT_TRUE(builder && builder->succeeded());
    EXPECT_FALSE(builder->terrainMeshes.meshes.empty());
    EXPECT_FALSE(builder->waterMeshes.meshes.empty());
    auto headless = build(configWithPit(DETAIL_Final));
    ASSERT_TRUE(headless);
    EXPECT_TRUE(headless->terrainMeshes.meshes.empty());
}

// The owner's navigation pass over a built planet: the CSG result goes to
// the land and sea floor intakes and the water pieces after them, and the
// navigation world built from that geometry has land voxels where the ground
// stands above the water, not only the water shell.
TEST_F(PlanetCsgBuildTest, TheNavigationWorldStandsOnTheResultLand)
{
    auto builder = build(configWithPit(DETAIL_Final));
    ASSERT_TRUE(builder && builder->succeeded());
    nav::NavSpec spec;
    nav::NavGeom geom;
    int land = 0, water = 0, seafloor = 0;
    builder->buildNavMesh(
        [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) {
            ++land;
            geom.addLandGeometry(g, f);
        },
        [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) {
            ++water;
            geom.addWaterGeometry(g, f);
        },
        [&](const vorl::ManifoldGeometry& g, const vorl::GeometryFlags& f) {
            ++seafloor;
            geom.addSeafloorGeometry(g, f);
        },
        -1.0f);
    EXPECT_GT(land, 0);
    EXPECT_GT(water, 0);
    EXPECT_GT(seafloor, 0);
    geom.buildCollisionGeometry();
    PhysicsWorld physics(nullptr, 0.001f, nullptr);
    physics.planetRadius = builder->config->radius;
    physics.minGroundRadius = builder->minRadius;
    physics.maxGroundRadius = builder->maxRadius;
    physics.waterRadius = builder->waterRadius;
    physics.collisionGeometry = geom.collisionGeometry();
    nav::NavWorld world(nullptr, &physics, &geom, &spec, nullptr, nullptr);

    size_t landVoxels = 0;
    for (const nav::Voxel& v : world.voxels)
        landVoxels += (v.flags & nav::VoxelFlags::Land) != 0;
    EXPECT_GT(landVoxels, 0u);

    // Along directions whose ground stands well above the water, a land
    // voxel lies at the ground or within a voxel above it.
    ky::Random r(9);
    int dry = 0;
    for (int i = 0; i < 200 && dry < 20; ++i) {
        const V3 d = randomDirection(r);
        const V3 ground = builder->csg->surfacePoint(d);
        if (ky::length(ground) < builder->waterRadius + 4)
            continue;
        ++dry;
        bool found = false;
        for (float up = -2; up <= 6 && !found; up += 1) {
            const nav::Voxel* v = world.findVoxel(ground + d * up);
            found = v && (v->flags & nav::VoxelFlags::Land);
        }
        EXPECT_TRUE(found) << "no land voxel at " << ground.x << " " << ground.y << " " << ground.z;
    }
    EXPECT_GT(dry, 0);
}

}  // namespace
