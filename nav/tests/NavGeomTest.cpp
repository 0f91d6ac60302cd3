/*
 * Checks how NavGeom turns raw triangle geometry into land, seafloor and water collision meshes,
 * and how those become one CollisionGeometry. Most tests build small triangles by hand, add them
 * under one of four flag sets, and then inspect the mesh lists for layer, flags, ids, bounds and
 * triangle counts. Later tests go on to buildCollisionGeometry, which builds the trees, sorts the
 * lists and renumbers the meshes, and a generated sphere supplies larger input. The slope
 * threshold and the logging switch live outside any NavGeom, so a test that changes them through
 * parseSpec affects what runs after it unless they are set back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "NavTestSphere.h"
#include "NavTestUtil.h"
#include "ky/Json.h"
#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using nav_sphere::geometryOf;
using nav_sphere::Triangle;
using nav_sphere::V3;

// The values are positional. The tests below show their effect: the first two give a kBase mesh
// mFlagA and mFlagC, the third gives the kUnpathable mesh mFlagB, and the fourth lets a brush join
// an existing base mesh.
constexpr vorl::GeometryFlags kBase{true, true, false, false};
constexpr vorl::GeometryFlags kBrush{false, true, false, false};
constexpr vorl::GeometryFlags kMergeable{false, true, false, true};
constexpr vorl::GeometryFlags kUnpathable{false, false, true, false};

// The parsed spec is thrown away; the call is made for its side effect on the settings that
// nav::meshSlopeThreshold() and NavGeom's logging read.
void parseSpec(const char* json)
{
    nav::NavSpec spec;
    nav::NavSpec::parse(spec, ky::Json::parse(json));
}

struct NavGeomTest : ::testing::Test {
    // Runs after every test, also after one that stopped at a failed ASSERT, so a custom threshold
    // cannot leak into the next test.
    ~NavGeomTest() override { parseSpec("{}"); }  // back to the default threshold

    nav_test::LogCapture log;
};

// A triangle centred on (0, 0, 100), whose radial up is +z, with a unit
// normal whose z is `d` (within float rounding).
Triangle tilted(float d, float size = 3)
{
    // u, v and n are mutually perpendicular, and the corner offsets u, v and -(u + v) sum to zero,
    // so the centroid stays exactly under c for any size. That matters because the slope is
    // measured against the direction of the centroid.
    V3 c{0, 0, 100};
    V3 n{std::sqrt(1 - d * d), 0, d};
    V3 u{0, 1, 0};
    V3 v = ky::cross(n, u);
    Triangle t{c + u * size, c + v * size, c - (u + v) * size};
    // The winding decides which way the face points, so two corners are swapped if the computed
    // normal runs against n. A negative d thus gives a face that really looks down.
    if (ky::dot(ky::cross(t[1] - t[0], t[2] - t[0]), n) < 0)
        std::swap(t[1], t[2]);
    return t;
}

// n . up exactly as the slope split computes it.
float slopeOf(const Triangle& t)
{
    // Keep the order of operations here, including multiplying by a reciprocal instead of
    // dividing: the boundary row needs the identical float, and another rounding would move it to
    // one side of the threshold. The tiny addend keeps the reciprocal finite when the length is
    // zero.
    V3 m = ky::cross(t[1] - t[0], t[2] - t[0]);
    V3 n = m * (1.0f / (ky::length(m) + 1.1754944e-38f));
    V3 centroid = (t[0] + t[1] + t[2]) * 0.33333334f;
    V3 up = centroid * (1.0f / (ky::length(centroid) + 1.1754944e-38f));
    return ky::dot(n, up);
}

// A square patch at height z over [x0, x1] x [-1, 1], facing +z.
Triangle patchA(float x0, float x1, float z) { return {V3{x0, -1, z}, V3{x1, -1, z}, V3{x1, 1, z}}; }
// The other half of the rectangle, across the diagonal from (x0, -1) to (x1, 1). Alone, patchA
// covers only the side towards (x1, -1): for x from 8 to 12 it reaches up to y = 0.5 at x = 11.
Triangle patchB(float x0, float x1, float z) { return {V3{x0, -1, z}, V3{x1, 1, z}, V3{x0, 1, z}}; }

TEST_F(NavGeomTest, SlopeSplitAtTheThreshold)
{
    // tilted(0.7f) hits 0.7 only within rounding, so the threshold is taken from the slope the
    // triangle really has, not from the literal.
    const Triangle boundary = tilted(0.7f);
    const float d = slopeOf(boundary);
    char json[96];
    // Nine significant digits are enough for a float to survive the trip through text unchanged,
    // which the exact comparison below relies on.
    std::snprintf(json, sizeof json, R"({"pathable_mesh_vertical_dot_product": %.9g})", double(d));
    parseSpec(json);
    ASSERT_EQ(nav::meshSlopeThreshold(), d);

    struct Row {
        const char* name;
        Triangle t;
        bool material;
        int where;  // 0 walkable, 1 steep, -1 dropped
    };
    // The first two rows show that walkable means strictly above the threshold, since equality
    // counts as steep. Overhangs are still kept as steep at -0.5, while a face at -0.95, turned
    // almost straight at the centre, is dropped.
    const Row rows[] = {
        {"at the threshold", boundary, true, 1},
        {"slightly above", tilted(0.71f), true, 0},
        {"flat", tilted(1.0f), true, 0},
        {"steep", tilted(0.2f), true, 1},
        {"overhang", tilted(-0.5f), true, 1},
        {"facing the centre", tilted(-0.95f), true, -1},
        {"no material", tilted(1.0f), false, -1},
    };
    for (const Row& r : rows) {
        nav::NavGeom geom;
        geom.addLandGeometry(*geometryOf({r.t}, r.material), kBrush);
        if (r.where < 0) {
            EXPECT_TRUE(geom.landMeshes().empty()) << r.name;
            continue;
        }
        // Must be an ASSERT, because the next line indexes the list.
        ASSERT_EQ(geom.landMeshes().size(), 1u) << r.name;
        const CollisionMesh& m = *geom.landMeshes()[0];
        EXPECT_EQ(m.mLayers, r.where == 0 ? WL_LandHorizontal : WL_LandVertical) << r.name;
        EXPECT_EQ(m.mFlagC, r.where == 0) << r.name << ": only the walkable part is pathable";
        EXPECT_FALSE(m.mFlagA) << r.name;
        EXPECT_EQ(m.mTriangles.size(), 1u) << r.name;
        geom.buildCollisionGeometry();
        EXPECT_EQ(m.mTree.nodes.size(), 1u) << r.name;
    }

    // Both parts from one geometry: the first one made gets the lower id, and
    // with the default threshold 0.6 a slope of 0.65 is walkable.
    parseSpec("{}");
    nav::NavGeom geom;
    // With the threshold at 0.6, 0.3 opens the steep mesh with id 0, 0.65 opens the walkable one
    // with id 1, 0.1 joins the steep mesh and -0.99 is dropped. That leaves two triangles in the
    // first mesh and one in the second.
    geom.addLandGeometry(*geometryOf({tilted(0.3f), tilted(0.65f), tilted(0.1f), tilted(-0.99f)}), kBrush);
    ASSERT_EQ(geom.landMeshes().size(), 2u);
    EXPECT_EQ(geom.landMeshes()[0]->mLayers, WL_LandVertical);
    EXPECT_EQ(geom.landMeshes()[0]->mId, 0);
    EXPECT_EQ(geom.landMeshes()[0]->mTriangles.size(), 2u);
    EXPECT_EQ(geom.landMeshes()[1]->mLayers, WL_LandHorizontal);
    EXPECT_EQ(geom.landMeshes()[1]->mId, 1);
    EXPECT_EQ(geom.landMeshes()[1]->mTriangles.size(), 1u);
}

TEST_F(NavGeomTest, BaseUnpathableAndMergeableLand)
{
    nav::NavGeom geom;
    // A non-pathable brush: one LandVertical mesh whatever its slopes, even
    // triangles without material.
    geom.addLandGeometry(*geometryOf({tilted(1.0f), tilted(0.1f)}, false), kUnpathable);
    ASSERT_EQ(geom.landMeshes().size(), 1u);
    EXPECT_EQ(geom.landMeshes()[0]->mLayers, WL_LandVertical);
    EXPECT_FALSE(geom.landMeshes()[0]->mFlagC);
    EXPECT_TRUE(geom.landMeshes()[0]->mFlagB);  // flooded
    EXPECT_EQ(geom.landMeshes()[0]->mTriangles.size(), 2u);

    // A mergeable brush with no base surface before it is split by slope.
    geom.addLandGeometry(*geometryOf({tilted(1.0f)}), kMergeable);
    ASSERT_EQ(geom.landMeshes().size(), 2u);
    EXPECT_EQ(geom.landMeshes()[1]->mLayers, WL_LandHorizontal);

    geom.addLandGeometry(*geometryOf({patchA(-40, 40, 100), patchB(-40, 40, 100)}), kBase);
    ASSERT_EQ(geom.landMeshes().size(), 3u);
    // Refers to the mesh itself and not to slot 2 of the list, so it stays valid when
    // buildCollisionGeometry sorts the list further down.
    const CollisionMesh& base = *geom.landMeshes()[2];
    EXPECT_EQ(base.mLayers, WL_LandHorizontal);
    EXPECT_TRUE(base.mFlagA && base.mFlagC);
    EXPECT_EQ(base.mId, 2);

    // Now a mergeable brush joins the newest base mesh, and its tree covers
    // old and new triangles; the tree keeps no copy of their boxes.
    geom.addLandGeometry(*geometryOf({patchA(60, 70, 90), patchB(60, 70, 90)}), kMergeable);
    ASSERT_EQ(geom.landMeshes().size(), 3u);
    EXPECT_EQ(base.mTriangles.size(), 4u);
    geom.buildCollisionGeometry();
    EXPECT_EQ(base.mTree.nodes.size(), 4u);
    EXPECT_TRUE(base.mTree.boxes.empty());
    // The first box lies around the brush at height 90 and the second around the original base at
    // height 100, so the two lookups prove that the tree reaches both sets of triangles.
    EXPECT_NE(base.findTriangleInBox({{64, -0.5f, 89}, {66, 0.5f, 91}}), nullptr);
    EXPECT_NE(base.findTriangleInBox({{-1, -0.5f, 99}, {1, 0.5f, 101}}), nullptr);
    // Before the merge the snapped box ended at x = 44 and began at z = 96, so these two checks
    // hold only if joining a brush also grows the bounds.
    EXPECT_GE(base.mBounds.max.x, 70);
    EXPECT_LE(base.mBounds.min.z, 90);
}

TEST_F(NavGeomTest, BoundsSnapOutwardToTheVoxelGrid)
{
    struct Case {
        float lo, hi;
        float snappedLo, snappedHi;
    };
    // The grid step is 4, and a value already on the grid still moves out by a whole step: 4
    // becomes 0 and 8 becomes 12. A low side of 0.5 goes to -4, not to 0.
    const Case cases[] = {
        {-5.5f, 5.5f, -8, 8}, {4, 8, 0, 12}, {-8, -4, -12, 0}, {0.5f, 3.5f, -4, 4}, {-0.5f, 0.5f, -4, 4},
    };
    for (const Case& c : cases) {
        nav::NavGeom geom;
        // The three corners touch both lo and hi on each axis, so the unsnapped box is exactly the
        // cube from lo to hi. The bounds are read without building a collision geometry, since
        // adding the mesh already snaps them.
        geom.addSeafloorGeometry(*geometryOf({{V3{c.lo, c.lo, c.lo}, V3{c.hi, c.lo, c.hi}, V3{c.lo, c.hi, c.hi}}}),
                                 kBase);
        ASSERT_EQ(geom.seafloorMeshes().size(), 1u);
        const ky::AABB& b = geom.seafloorMeshes()[0]->mBounds;
        EXPECT_EQ(b.min, (V3{c.snappedLo, c.snappedLo, c.snappedLo})) << c.lo;
        EXPECT_EQ(b.max, (V3{c.snappedHi, c.snappedHi, c.snappedHi})) << c.hi;
    }
}

TEST_F(NavGeomTest, WaterTakesOnlyTrianglesWithMaterial)
{
    nav::NavGeom geom;
    geom.addWaterGeometry(*geometryOf({patchA(0, 10, 50), patchB(0, 10, 50)}, false), kBase);
    EXPECT_TRUE(geom.waterMeshes().empty());

    std::unique_ptr<vorl::ManifoldGeometry> mixed = geometryOf({patchA(0, 10, 50), patchB(0, 10, 50)});
    // A default material counts as none, so one of the two triangles is filtered out and the water
    // mesh ends up with a single one.
    mixed->triangles[0].material = vorl::Material();
    geom.addSeafloorGeometry(*geometryOf({patchA(0, 10, 40)}, false), kBase);  // seafloor keeps all triangles
    geom.addWaterGeometry(*mixed, kBase);
    ASSERT_EQ(geom.waterMeshes().size(), 1u);
    const CollisionMesh& w = *geom.waterMeshes()[0];
    EXPECT_EQ(w.mLayers, WL_WaterSurface);
    // The water call that produced no mesh used up no id either; only the seafloor mesh precedes
    // this one.
    EXPECT_EQ(w.mId, 1);  // land + water + seafloor before it
    EXPECT_TRUE(w.mFlagA && w.mFlagC && !w.mFlagB);
    EXPECT_EQ(w.mTriangles.size(), 1u);
    ASSERT_EQ(geom.seafloorMeshes().size(), 1u);
    EXPECT_EQ(geom.seafloorMeshes()[0]->mLayers, WL_Seafloor);
    EXPECT_EQ(geom.seafloorMeshes()[0]->mTriangles.size(), 1u);
}

TEST_F(NavGeomTest, LandAfterWaterIsRefused)
{
    nav::NavGeom geom;
    geom.addLandGeometry(*geometryOf({patchA(0, 10, 50)}), kBase);
    geom.addWaterGeometry(*geometryOf({patchA(0, 10, 40)}), kBase);
    const char* message = "NavGeom::addLandGeometry() All land must be added before water nav meshes are added.";
    // The refusal has to hold with logging on and off; only the message depends on the switch. One
    // line is expected for the base call and one for the brush call, hence 2.
    for (bool logging : {true, false}) {
        parseSpec(logging ? R"({"logging": true})" : R"({"logging": false})");
        // Captured lines pile up over the loop, so they are cleared to count this pass alone.
        log.lines.clear();
        geom.addLandGeometry(*geometryOf({patchA(0, 10, 60)}), kBase);
        geom.addLandGeometry(*geometryOf({patchA(0, 10, 60)}), kBrush);
        EXPECT_EQ(geom.landMeshes().size(), 1u);
        EXPECT_EQ(geom.landMeshes()[0]->mTriangles.size(), 1u);
        EXPECT_EQ(geom.waterMeshes().size(), 1u);
        EXPECT_EQ(log.count(message), logging ? 2 : 0) << log.all();
    }
    // The last pass left logging off in the shared settings, so it is switched on again for the
    // tests that follow.
    parseSpec(R"({"logging": true})");
}

TEST_F(NavGeomTest, EmptyAndMalformedGeometryAddsNothing)
{
    nav::NavGeom geom;
    vorl::ManifoldGeometry empty(1u);
    geom.addLandGeometry(empty, kBase);
    geom.addLandGeometry(empty, kBrush);
    geom.addSeafloorGeometry(empty, kBase);
    geom.addWaterGeometry(empty, kBase);
    EXPECT_TRUE(geom.landMeshes().empty());
    EXPECT_TRUE(geom.seafloorMeshes().empty());
    EXPECT_TRUE(geom.waterMeshes().empty());

    // A triangle indexing past the vertices is passed over.
    std::unique_ptr<vorl::ManifoldGeometry> bad = geometryOf({patchA(0, 10, 50), patchB(0, 10, 50)});
    // One index is too large and the other negative, so both ends of the range check are exercised
    // and neither triangle of this geometry survives.
    bad->triangles[0].index[1] = 99;
    bad->triangles[1].index[2] = -1;
    std::unique_ptr<vorl::ManifoldGeometry> half = geometryOf({patchA(0, 10, 50), patchB(0, 10, 50)});
    // Two triangles bring at most six vertices, so 6 is already past the end.
    half->triangles[1].index[0] = 6;
    for (const vorl::GeometryFlags& flags : {kBase, kBrush})
        geom.addLandGeometry(*bad, flags);
    geom.addLandGeometry(*half, kBase);
    // The kBase call makes its mesh even though each triangle is passed over, whereas the kBrush
    // call makes one only for a triangle it keeps. Geometry with no triangles, as above, makes
    // none in either case.
    ASSERT_EQ(geom.landMeshes().size(), 2u);  // the base mesh of `bad` (empty), then `half`'s
    EXPECT_TRUE(geom.landMeshes()[0]->mTriangles.empty());
    EXPECT_EQ(geom.landMeshes()[1]->mTriangles.size(), 1u);

    // No terrain at all still gives an (empty) collision geometry.
    nav::NavGeom none;
    none.buildCollisionGeometry();
    ASSERT_TRUE(none.collisionGeometry());
    EXPECT_EQ(none.collisionGeometry()->meshCount(), 0u);
}

TEST_F(NavGeomTest, CollisionGeometryNumbersSortedMeshes)
{
    nav::NavGeom geom;
    // Sorted by the sum of the snapped minimum corner, whatever the order
    // the meshes were made in.
    geom.addLandGeometry(*geometryOf({patchA(8, 12, 8)}), kBase);       // min (4, -4, 4): 4
    geom.addLandGeometry(*geometryOf({patchA(-12, -8, 0)}), kBase);     // min (-16, -4, -4): -24
    // Its snapped minimum is (-4, -4, -24), a sum of -32 and the lowest of all, yet it comes last
    // below: sorting happens within each list, and the lists are joined as land, water, seafloor.
    geom.addSeafloorGeometry(*geometryOf({patchA(0, 4, -20)}), kBase);  // alone in its list
    geom.addWaterGeometry(*geometryOf({patchA(20, 30, 40)}), kBase);    // min (16, -4, 36): 48
    geom.addWaterGeometry(*geometryOf({patchA(-30, -20, 40)}), kBase);  // min (-32, -4, 36): 0
    // Taken before the build because sorting moves the references within the lists. The raw
    // pointers stay good, as geom keeps owning the meshes.
    const CollisionMesh* landMade[] = {geom.landMeshes()[0].get(), geom.landMeshes()[1].get()};
    const CollisionMesh* waterMade[] = {geom.waterMeshes()[0].get(), geom.waterMeshes()[1].get()};

    geom.buildCollisionGeometry();
    ky::Ref<CollisionGeometry> cg = geom.collisionGeometry();
    ASSERT_TRUE(cg);
    EXPECT_EQ(geom.landMeshes()[0].get(), landMade[1]);
    EXPECT_EQ(geom.landMeshes()[1].get(), landMade[0]);
    EXPECT_EQ(geom.waterMeshes()[0].get(), waterMade[1]);
    const std::vector<const CollisionMesh*> expected = {landMade[1], landMade[0], waterMade[1], waterMade[0],
                                                        geom.seafloorMeshes()[0].get()};
    ASSERT_EQ(cg->meshCount(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(cg->mesh(i).get(), expected[i]) << i;
        // The build overwrites the ids given on adding. The seafloor mesh was added third, with
        // two meshes before it, and now gets 4, so an id noted before the build must not be used
        // afterwards.
        EXPECT_EQ(expected[i]->mId, int32_t(i)) << i;
    }

    // A second call changes nothing; a structure placed later numbers after
    // the terrain.
    geom.buildCollisionGeometry();
    EXPECT_EQ(geom.collisionGeometry().get(), cg.get());
    EXPECT_EQ(cg->meshCount(), expected.size());
    ky::Ref<CollisionMesh> roof = CollisionMesh::create(
        std::vector<V3>{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, std::vector<uint32_t>{0, 1, 2}, WL_Structure);
    // The five terrain meshes hold ids 0 to 4, so the next free one is 5.
    EXPECT_EQ(cg->addMeshInstance(*roof, {0, 0, 0}, {})->mId, 5);

    // The collision geometry answers hit tests with the meshes' layers.
    SegmentHitResult hit = cg->segmentHitTest({{11, -0.5f, 30}, {11, -0.5f, -30}}, -1, false, false);
    ASSERT_NE(hit.mesh, nullptr);
    EXPECT_EQ(hit.mesh, landMade[0]);
    EXPECT_EQ(cg->segmentHitTest({{11, -0.5f, 30}, {11, -0.5f, -30}}, WL_Seafloor, false, false).mesh, nullptr);
}

TEST_F(NavGeomTest, TestSphereFeedsLandSeafloorAndWater)
{
    nav_sphere::NavTestSphere sphere({.radius = 100, .tilt = 12, .cells = 16, .waterRadius = 100});
    nav::NavGeom geom;
    sphere.feed(geom);
    ASSERT_EQ(geom.landMeshes().size(), 1u);
    ASSERT_EQ(geom.seafloorMeshes().size(), 1u);
    ASSERT_EQ(geom.waterMeshes().size(), 1u);
    // Land and seafloor share out the triangles of one surface, so only their sum is fixed; the
    // water is a full surface of its own.
    EXPECT_EQ(geom.landMeshes()[0]->mTriangles.size() + geom.seafloorMeshes()[0]->mTriangles.size(),
              size_t(6 * 16 * 16 * 2));
    EXPECT_EQ(geom.waterMeshes()[0]->mTriangles.size(), size_t(6 * 16 * 16 * 2));
    auto physics = sphere.physicsWorld(geom);
    EXPECT_EQ(physics->minGroundRadius, 88);
    EXPECT_EQ(physics->maxGroundRadius, 112);

    // Straight down at +x: land at 112; at -x the water at 100 over the
    // seafloor at 88. Every surface faces outward.
    const CollisionGeometry& cg = *geom.collisionGeometry();
    struct Probe {
        V3 from, to;
        int32_t layers;
        int32_t hitLayer;
        float radius;
    };
    // The second and third probes follow the same segment: with all layers it stops at the water
    // at 100, and with WL_AnyGround it passes through to the seafloor at 88. At +z the land and
    // the water both stand near 100, so the mask decides which one is reported.
    const Probe probes[] = {
        {{200, 1.1f, 0.6f}, {0, 1.1f, 0.6f}, -1, WL_LandHorizontal, 112},
        {{-200, 1.1f, 0.6f}, {0, 1.1f, 0.6f}, -1, WL_WaterSurface, 100},
        {{-200, 1.1f, 0.6f}, {0, 1.1f, 0.6f}, WL_AnyGround, WL_Seafloor, 88},
        {{1.3f, 0.7f, 200}, {1.3f, 0.7f, 0}, WL_AnyGround, WL_LandHorizontal, 100},
    };
    for (const Probe& p : probes) {
        SegmentHitResult hit = cg.segmentHitTest({p.from, p.to}, p.layers, false, false);
        ASSERT_NE(hit.mesh, nullptr) << p.from.x << " " << p.from.z;
        EXPECT_EQ(hit.mesh->mLayers, p.hitLayer) << p.from.x << " " << p.from.z;
        EXPECT_NEAR(ky::length(hit.point), p.radius, 0.5f) << p.from.x << " " << p.from.z;
    }
}

// The meshes' trees built on a driver are the ones the calling thread
// builds: node for node, boxes included.
TEST_F(NavGeomTest, TreesBuiltOnADriverAreTheSerialOnes)
{
    nav_sphere::NavTestSphere sphere({.radius = 100, .tilt = 12, .cells = 16, .waterRadius = 100});
    // Builds the same terrain anew on each call and returns copies of the tree nodes, as the
    // NavGeom is gone when the lambda ends. A null driver means the calling thread does the work.
    auto treesOf = [&](vorl::AsyncParallelForDriver* driver) {
        nav::NavGeom geom;
        sphere.addTerrain(geom);
        // A few more meshes, so that the driver has several to share out.
        for (int k = 0; k < 6; ++k)
            geom.addLandGeometry(*geometryOf({patchA(float(10 * k), float(10 * k + 8), 50)}), kBase);
        // Water has to come last, since land added after it is refused and the extra patches would
        // be missing.
        sphere.addWater(geom);
        geom.buildCollisionGeometry(driver);
        std::vector<std::vector<vorl::BVHTree::Node>> trees;
        for (const auto* list : {&geom.landMeshes(), &geom.waterMeshes(), &geom.seafloorMeshes()})
            for (const ky::Ref<CollisionMesh>& m : *list) {
                // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and this
                // lambda returns one.
                EXPECT_TRUE(m->mTree.boxes.empty());
                trees.push_back(m->mTree.nodes);
            }
        return trees;
    };
    const auto serial = treesOf(nullptr);
    ASSERT_GT(serial.size(), 3u);
    for (int threads : {1, 3}) {
        vorl::AsyncParallelForDriver driver(threads);
        const auto parallel = treesOf(&driver);
        ASSERT_EQ(parallel.size(), serial.size()) << threads;
        for (size_t i = 0; i < serial.size(); ++i) {
            // The sizes must agree before the memcmp, which reads as many bytes as the serial tree
            // holds and would otherwise run past a shorter parallel one.
            ASSERT_EQ(parallel[i].size(), serial[i].size()) << threads << " " << i;
            EXPECT_FALSE(serial[i].empty()) << i;
            EXPECT_EQ(std::memcmp(parallel[i].data(), serial[i].data(), serial[i].size() * sizeof(vorl::BVHTree::Node)),
                      0)
                << threads << " " << i;
        }
    }
}

}  // namespace
