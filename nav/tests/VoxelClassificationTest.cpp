#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "NavTestSphere.h"
#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "nav/path/Location.h"
#include "nav/path/VoxelClassification.h"
#include "physics/collision/CollisionMesh.h"
#include "vorl/geometry/GeometricTests.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using nav::Voxel;
using nav::VoxelFlags;
using nav::VoxelPos;
using nav_sphere::geometryOf;
using nav_sphere::Triangle;
using nav_sphere::V3;

// The world side of the build, kept as small as the classification needs:
// voxels in creation order with a table by position, sectors numbered from
// 1000 in creation order. A voxel made before its cell's sector is recorded.
struct TestSink : nav::VoxelSink {
    void reserve(size_t voxels) override { reserved = voxels; }
    // With atOnce, the voxels come at once, as a navigation world takes them.
    Voxel* appendVoxels(std::span<const VoxelPos> positions, std::vector<uint32_t>& place) override
    {
        if (!atOnce)
            return nullptr;
        place.clear();
        voxels.resize(positions.size());
        return voxels.data();
    }
    void getOrCreateSector(const nav::SectorCell& cell) override
    {
        sectors.try_emplace(cell, uint32_t(nav::kFirstSectorId + sectors.size()));
    }
    Voxel& getOrCreateVoxel(const VoxelPos& p) override
    {
        auto it = index.find(p);
        if (it != index.end())
            return voxels[it->second];
        auto sector = sectors.find(nav::sectorCellOf(p));
        if (sector == sectors.end())
            ++voxelsWithoutSector;
        index.emplace(p, uint32_t(voxels.size()));
        return voxels.emplace_back(p, sector == sectors.end() ? 0 : sector->second);
    }
    const Voxel* findVoxel(const VoxelPos& p) const
    {
        auto it = index.find(p);
        return it == index.end() ? nullptr : &voxels[it->second];
    }

    std::vector<Voxel> voxels;
    std::unordered_map<VoxelPos, uint32_t, nav::VoxelPosHash> index;
    std::map<nav::SectorCell, uint32_t> sectors;
    int voxelsWithoutSector = 0;
    size_t reserved = 0;  // what the classification said its calls make
    bool atOnce = false;
};

struct Built {
    TestSink sink;
    nav::NavGeom geom;
    std::unique_ptr<PhysicsWorld> physics;
};

nav::NavSpec defaultSpec() { return nav::NavSpec{}; }

// Feeds the sphere (with extra land added after its terrain), builds the
// collision geometry and classifies. `outerRadius` > 0 raises the physics
// world's highest ground radius to cover brushes above the sphere.
std::unique_ptr<Built> classify(const nav_sphere::NavTestSphere& sphere,
                                const std::vector<std::pair<std::vector<Triangle>, vorl::GeometryFlags>>& brushes = {},
                                float outerRadius = 0, bool brushesFirst = false,
                                vorl::AsyncParallelForDriver* pool = nullptr, bool atOnce = false)
{
    auto b = std::make_unique<Built>();
    b->sink.atOnce = atOnce;
    auto addBrushes = [&] {
        for (const auto& [triangles, flags] : brushes)
            b->geom.addLandGeometry(*geometryOf(triangles), flags);
    };
    if (brushesFirst)
        addBrushes();
    sphere.addTerrain(b->geom);
    if (!brushesFirst)
        addBrushes();
    sphere.addWater(b->geom);
    b->geom.buildCollisionGeometry();
    b->physics = sphere.physicsWorld(b->geom);
    if (outerRadius > 0)
        b->physics->maxGroundRadius = outerRadius;
    nav::classifyVoxels(b->geom, *b->physics, defaultSpec(), b->sink, pool);
    return b;
}

// A flat square of half size h centred on `centre` (a point on an axis),
// facing away from the planet centre.
std::vector<Triangle> squareAt(const V3& centre, float h)
{
    V3 n = centre.normalized();
    V3 a = std::fabs(n.x) < 0.9f ? V3{1, 0, 0} : V3{0, 1, 0};
    V3 u = ky::cross(n, a).normalized(), v = ky::cross(n, u);
    V3 p00 = centre - u * h - v * h, p10 = centre + u * h - v * h, p11 = centre + u * h + v * h,
       p01 = centre - u * h + v * h;
    std::vector<Triangle> out{{p00, p10, p11}, {p00, p11, p01}};
    for (Triangle& t : out)
        if (ky::dot(ky::cross(t[1] - t[0], t[2] - t[0]), n) < 0)
            std::swap(t[1], t[2]);
    return out;
}

TEST(VoxelClassificationTest, LandSphereGivesOneShellOfLandVoxels)
{
    nav_sphere::NavTestSphere sphere({.radius = 100, .cells = 16});
    auto b = classify(sphere);
    const TestSink& sink = b->sink;
    ASSERT_GT(sink.voxels.size(), 1000u);
    EXPECT_EQ(sink.voxelsWithoutSector, 0);
    for (const Voxel& v : sink.voxels) {
        EXPECT_EQ(v.flags, VoxelFlags::Land) << v.pos;
        // Within a voxel diagonal of the surface.
        EXPECT_NEAR(ky::length(nav::voxelCentre(v.pos)), 100, 4 * 1.7320508f) << v.pos;
        EXPECT_EQ(v.sectorId, sink.sectors.at(nav::sectorCellOf(v.pos))) << v.pos;
    }
    // Every voxel whose box the surface crosses is there: on the +x axis,
    // the surface just inside x = 100 lies in voxel 24.
    EXPECT_NE(sink.findVoxel({24, 0, 0}), nullptr);
    EXPECT_NE(sink.findVoxel({-25, -1, -1}), nullptr);
    EXPECT_EQ(sink.findVoxel({0, 0, 0}), nullptr);

    // Exactly the voxels whose boxes the mesh's triangles touch, cell by cell
    // in x, y, z order and voxel by voxel within a cell in the same order.
    const CollisionMesh& mesh = *b->geom.landMeshes()[0];
    auto cellOf = [](float v) { return int32_t(std::floor(v / 80)); };
    std::vector<VoxelPos> touched;
    for (int32_t cx = cellOf(mesh.mBounds.min.x); cx <= cellOf(mesh.mBounds.max.x); ++cx)
        for (int32_t cy = cellOf(mesh.mBounds.min.y); cy <= cellOf(mesh.mBounds.max.y); ++cy)
            for (int32_t cz = cellOf(mesh.mBounds.min.z); cz <= cellOf(mesh.mBounds.max.z); ++cz)
                for (int32_t x = cx * 20; x < cx * 20 + 20; ++x)
                    for (int32_t y = cy * 20; y < cy * 20 + 20; ++y)
                        for (int32_t z = cz * 20; z < cz * 20 + 20; ++z) {
                            VoxelPos p{int16_t(x), int16_t(y), int16_t(z)};
                            if (mesh.findTriangleInBox(nav::voxelBox(p)))
                                touched.push_back(p);
                        }
    ASSERT_EQ(touched.size(), sink.voxels.size());
    for (size_t i = 0; i < touched.size(); ++i)
        ASSERT_EQ(sink.voxels[i].pos, touched[i]) << i;

    // The same input gives the same voxels in the same order.
    auto again = classify(sphere);
    ASSERT_EQ(again->sink.voxels.size(), sink.voxels.size());
    for (size_t i = 0; i < sink.voxels.size(); ++i) {
        EXPECT_EQ(again->sink.voxels[i].pos, sink.voxels[i].pos) << i;
        EXPECT_EQ(again->sink.voxels[i].flags, sink.voxels[i].flags) << i;
    }
}

// A tilted sphere half under water: ground at 112 on +x, 88 on -x, the sea at
// 100. Land, shallow and deep water, and the sea floor beside the land.
TEST(VoxelClassificationTest, WaterDeepWaterAndSeafloor)
{
    nav_sphere::NavTestSphere sphere({.radius = 100, .tilt = 12, .cells = 24, .waterRadius = 100});
    auto b = classify(sphere);
    const TestSink& sink = b->sink;
    EXPECT_EQ(sink.voxelsWithoutSector, 0);
    int land = 0, water = 0, deep = 0, seafloor = 0, shallow = 0;
    for (const Voxel& v : sink.voxels) {
        V3 c = nav::voxelCentre(v.pos);
        V3 dir = c.normalized();
        EXPECT_FALSE(v.flags & (VoxelFlags::Blocked | VoxelFlags::Lava)) << v.pos;
        if (v.flags & VoxelFlags::Land) {
            ++land;
            EXPECT_GT(dir.x, -0.2f) << v.pos << ": land lies above the sea";
        }
        if (v.flags & VoxelFlags::Seafloor) {
            ++seafloor;
            EXPECT_LT(dir.x, 0.1f) << v.pos << ": the sea floor lies under the sea";
        }
        if (v.flags & VoxelFlags::WaterSurface) {
            ++water;
            EXPECT_NEAR(ky::length(c), 100, 4 * 1.7320508f) << v.pos;
            // No water where the ground stands above the sea.
            EXPECT_LT(sphere.groundRadius(dir), 100 + 4) << v.pos;
            // Deep where the floor lies 3 or more below the surface (with a
            // voxel's slack for where along the radial line the floor is met).
            float depth = 100 - sphere.groundRadius(dir);
            if (depth > 4) {
                EXPECT_TRUE(v.flags & VoxelFlags::DeepWater) << v.pos << " depth " << depth;
            }
            if (depth < 2) {
                EXPECT_FALSE(v.flags & VoxelFlags::DeepWater) << v.pos << " depth " << depth;
            }
            (v.flags & VoxelFlags::DeepWater ? deep : shallow) += 1;
        } else {
            EXPECT_FALSE(v.flags & VoxelFlags::DeepWater) << v.pos << ": deep water is water";
        }
    }
    EXPECT_GT(land, 500);
    EXPECT_GT(seafloor, 500);
    EXPECT_GT(deep, 500);
    EXPECT_GT(shallow, 10);
    EXPECT_EQ(water, deep + shallow);

    // Somewhere the land voxels have sea-floor voxels as face neighbours.
    int shore = 0;
    for (const Voxel& v : sink.voxels) {
        if (!(v.flags & VoxelFlags::Land))
            continue;
        for (int slot = 0; slot < nav::kFaceNeighbours; ++slot) {
            const VoxelPos& d = nav::kNeighbourOffsets[slot];
            const Voxel* n = sink.findVoxel({int16_t(v.pos.x + d.x), int16_t(v.pos.y + d.y), int16_t(v.pos.z + d.z)});
            shore += n && (n->flags & VoxelFlags::Seafloor) && !(n->flags & VoxelFlags::Land);
        }
    }
    EXPECT_GT(shore, 0);
}

TEST(VoxelClassificationTest, LavaByDepthUnderTheLavaLevel)
{
    for (float lava : {0.0f, 104.0f}) {
        nav_sphere::NavTestSphere sphere({.radius = 100, .tilt = 12, .cells = 16, .lavaRadius = lava});
        auto b = classify(sphere);
        int lavaVoxels = 0;
        for (const Voxel& v : b->sink.voxels) {
            float D = ky::length(nav::voxelCentre(v.pos));
            if (lava == 0) {
                EXPECT_FALSE(v.flags & VoxelFlags::Lava) << v.pos;
                continue;
            }
            if (D < lava - 4) {
                EXPECT_EQ(v.flags, VoxelFlags::Lava) << v.pos;
            }
            if (D >= lava + 4) {
                EXPECT_EQ(v.flags, VoxelFlags::Land) << v.pos;
            }
            lavaVoxels += (v.flags & VoxelFlags::Lava) != 0;
        }
        if (lava > 0) {
            EXPECT_GT(lavaVoxels, 500);
        }
    }
}

// Brushes over the base surface: a pathable roof hides the ground under it,
// a non-pathable one blocks it, and voxels of a non-pathable brush are
// blocked.
TEST(VoxelClassificationTest, BrushesCoverOrBlockTheBaseSurface)
{
    nav_sphere::NavTestSphere sphere({.radius = 100, .cells = 16});
    const vorl::GeometryFlags pathableBrush{false, true, false, false};
    const vorl::GeometryFlags solidBrush{false, false, false, false};
    auto b = classify(sphere, {{squareAt({0, 0, 110}, 14), pathableBrush}, {squareAt({0, 0, -110}, 14), solidBrush}},
                      120);
    const TestSink& sink = b->sink;
    EXPECT_EQ(sink.voxelsWithoutSector, 0);

    auto at = [&](int16_t x, int16_t y, int16_t z) { return sink.findVoxel({x, y, z}); };
    // The roof at z = 110 is walkable land (voxel 27); the ground under its
    // middle (just inside z = 100, voxel 24) is gone.
    ASSERT_NE(at(0, 0, 27), nullptr);
    EXPECT_EQ(at(0, 0, 27)->flags, VoxelFlags::Land);
    EXPECT_EQ(at(0, 0, 24), nullptr);
    EXPECT_EQ(at(-1, -1, 24), nullptr);
    // Beyond the roof's edge the ground is there again.
    ASSERT_NE(at(6, 0, 24), nullptr);
    EXPECT_EQ(at(6, 0, 24)->flags, VoxelFlags::Land);

    // Under the solid roof (z = -110, voxel -28) the ground is blocked, and
    // so is the roof.
    ASSERT_NE(at(0, 0, -28), nullptr);
    EXPECT_EQ(at(0, 0, -28)->flags, VoxelFlags::Blocked);
    for (VoxelPos p : {VoxelPos{0, 0, -25}, VoxelPos{-1, -1, -25}}) {
        ASSERT_NE(at(p.x, p.y, p.z), nullptr) << p;
        EXPECT_EQ(at(p.x, p.y, p.z)->flags, VoxelFlags::Blocked) << p;
    }
    ASSERT_NE(at(6, 0, -25), nullptr);
    EXPECT_EQ(at(6, 0, -25)->flags, VoxelFlags::Land);
}

// Small walkable roofs off the axes, in several octants and sizes, each
// clear of the ground's voxels: every ground voxel goes exactly where its
// radial line, from the highest ground radius to the lowest, meets the roof
// farther out than its centre, however the roof lies against the sectors'
// cells.
TEST(VoxelClassificationTest, GroundGoesExactlyUnderEachRoofItsRadialLineMeets)
{
    nav_sphere::NavTestSphere sphere({.radius = 100, .cells = 16});
    const vorl::GeometryFlags pathableBrush{false, true, false, false};
    const auto bare = classify(sphere, {}, 120);
    struct Roof {
        V3 direction;
        float height, half;
    };
    const Roof roofs[] = {
        {{60, -70, 45}, 112, 3},  {{-80, -50, -40}, 110, 7}, {{10, 95, -30}, 115, 15},
        {{-33, 20, 90}, 111, 2.5f}, {{1, -1, -1}, 118, 5},
        // Ground in one cell (z just above -80 or below 80), roof in the next.
        {{62, 0, 78.5f}, 112, 4}, {{-50, -21, -79}, 113, 6},
        // Tiny roofs on the radial lines of the ground voxels (5, -7, 23) and
        // (-10, 3, -23), narrower than a voxel.
        {{22, -26, 94}, 112, 0.5f}, {{-38, 14, -90}, 115, 0.4f},
    };
    for (const Roof& roof : roofs) {
        SCOPED_TRACE(::testing::Message() << roof.direction << " at " << roof.height << ", half " << roof.half);
        const std::vector<Triangle> square = squareAt(roof.direction.normalized() * roof.height, roof.half);
        const auto b = classify(sphere, {{square, pathableBrush}}, 120);
        const float rIn = b->physics->minGroundRadius, rOut = b->physics->maxGroundRadius;
        size_t gone = 0;
        for (const Voxel& v : bare->sink.voxels) {
            const V3 c = nav::voxelCentre(v.pos);
            const V3 u = c * (1.0f / (ky::length(c) + 1.1754944e-38f));
            const V3 start = u * rOut, end = u * rIn;
            float best = 2.0f;
            for (const Triangle& t : square) {
                float f = 2.0f;
                if (vorl::segmentHitsTriangle(start, end, t[0], t[1], t[2], &f))
                    best = std::min(best, f);
            }
            const bool covered = best <= 1.0f && ky::lengthSquared(start + (end - start) * best) > ky::lengthSquared(c);
            const Voxel* after = b->sink.findVoxel(v.pos);
            EXPECT_EQ(after == nullptr, covered) << v.pos;
            if (after) {
                EXPECT_EQ(after->flags, v.flags) << v.pos;
            }
            gone += covered;
        }
        EXPECT_GT(gone, 0u);
    }
}

// A non-pathable wall through the ground: the voxels both touch end blocked
// whichever mesh comes first, and a blocked voxel holds nothing else.
TEST(VoxelClassificationTest, BlockedWinsInEitherOrder)
{
    nav_sphere::NavTestSphere sphere({.radius = 100, .cells = 16});
    const vorl::GeometryFlags solid{false, false, false, false};
    // The wall is the plane y = 0.5 from x = -6 to 6 and radius 94 to 106 on +z.
    std::vector<Triangle> wall{{V3{-6, 0.5f, 94}, V3{6, 0.5f, 94}, V3{6, 0.5f, 106}},
                               {V3{-6, 0.5f, 94}, V3{6, 0.5f, 106}, V3{-6, 0.5f, 106}}};
    auto first = classify(sphere, {{wall, solid}}, 0, false);
    auto second = classify(sphere, {{wall, solid}}, 0, true);
    auto blockedSet = [](const TestSink& s) {
        std::map<VoxelPos, uint8_t> out;
        for (const Voxel& v : s.voxels) {
            if (v.flags & VoxelFlags::Blocked) {
                EXPECT_EQ(v.flags, VoxelFlags::Blocked) << v.pos;
            }
            out[v.pos] = v.flags;
        }
        return out;
    };
    std::map<VoxelPos, uint8_t> a = blockedSet(first->sink), b = blockedSet(second->sink);
    EXPECT_EQ(a, b);
    // The wall crosses the ground just inside z = 100 (voxel 24 along z).
    const CollisionMesh* ground = nullptr;
    for (const ky::Ref<CollisionMesh>& m : first->geom.landMeshes())
        if (m->mFlagA)
            ground = m.get();
    ASSERT_NE(ground, nullptr);
    int both = 0;
    for (const auto& [pos, flags] : a) {
        bool groundTouches = ground->findTriangleInBox(nav::voxelBox(pos)) != nullptr;
        if (groundTouches && pos.y == 0 && pos.z == 24 && pos.x >= -2 && pos.x <= 1) {
            EXPECT_EQ(flags, VoxelFlags::Blocked) << pos;
            ++both;
        }
    }
    EXPECT_EQ(both, 4);
}

TEST(VoxelClassificationTest, EmptyGeometryAndMissingCollisionGeometry)
{
    TestSink sink;
    nav::NavGeom empty;
    empty.buildCollisionGeometry();
    PhysicsWorld physics(nullptr, 0.001f, nullptr);
    nav::classifyVoxels(empty, physics, defaultSpec(), sink);
    EXPECT_TRUE(sink.voxels.empty());
    EXPECT_TRUE(sink.sectors.empty());

    // Water without a collision geometry to cast against makes nothing;
    // land still classifies.
    nav_sphere::NavTestSphere sphere({.radius = 60, .tilt = 8, .cells = 8, .waterRadius = 60});
    nav::NavGeom geom;
    sphere.feed(geom);
    auto noCasts = sphere.physicsWorld(geom);
    noCasts->collisionGeometry = nullptr;
    nav::classifyVoxels(geom, *noCasts, defaultSpec(), sink);
    EXPECT_FALSE(sink.voxels.empty());
    for (const Voxel& v : sink.voxels)
        EXPECT_FALSE(v.flags & (VoxelFlags::WaterSurface | VoxelFlags::DeepWater)) << v.pos;
}

// The cells decided on a pool give the serial result: the same voxels in
// the same order with the same bits and sectors, and the same sectors in
// the same order, over water and sea floor, a pathable roof, a solid roof
// and a wall through the ground, the brushes before and after the terrain;
// and a sink that takes the voxels at once gets the voxels the calls make.
TEST(VoxelClassificationTest, WorkerPoolGivesTheSerialResult)
{
    nav_sphere::NavTestSphere sphere({.radius = 100, .tilt = 12, .cells = 24, .waterRadius = 100});
    const vorl::GeometryFlags pathable{false, true, false, false};
    const vorl::GeometryFlags solid{false, false, false, false};
    std::vector<Triangle> wall{{V3{-6, 0.5f, 94}, V3{6, 0.5f, 94}, V3{6, 0.5f, 106}},
                               {V3{-6, 0.5f, 94}, V3{6, 0.5f, 106}, V3{-6, 0.5f, 106}}};
    const std::vector<std::pair<std::vector<Triangle>, vorl::GeometryFlags>> brushes{
        {squareAt({0, 110, 0}, 14), pathable}, {squareAt({0, -110, 0}, 14), solid}, {wall, solid}};
    vorl::AsyncParallelForDriver one(1), two(2), seven(7);
    for (bool brushesFirst : {false, true}) {
        SCOPED_TRACE(brushesFirst ? "brushes first" : "terrain first");
        auto serial = classify(sphere, brushes, 120, brushesFirst);
        const TestSink& a = serial->sink;
        ASSERT_GT(a.voxels.size(), 1000u);
        // The room asked for is the voxels made, though meshes share voxels.
        EXPECT_EQ(a.reserved, a.voxels.size());
        std::map<uint8_t, int> kinds;
        for (const Voxel& v : a.voxels)
            ++kinds[v.flags];
        // Every kind of decision is in the scene.
        for (uint8_t k : {uint8_t(VoxelFlags::Land), uint8_t(VoxelFlags::Blocked), uint8_t(VoxelFlags::Seafloor),
                          uint8_t(VoxelFlags::WaterSurface | VoxelFlags::DeepWater)})
            EXPECT_GT(kinds[k], 0) << int(k);
        // On workers, call by call; and taken at once, serially and on
        // workers: the voxels of the calls, in their order, with the terrain
        // all their calls add (the sector is left to the taker).
        struct Run {
            vorl::AsyncParallelForDriver* pool;
            bool atOnce;
        };
        for (const Run& r : {Run{&one, false}, Run{&two, false}, Run{&seven, false}, Run{nullptr, true},
                             Run{&two, true}, Run{&seven, true}}) {
            SCOPED_TRACE(std::to_string(r.pool ? r.pool->threadCount() : 0) + (r.atOnce ? " at once" : ""));
            auto parallel = classify(sphere, brushes, 120, brushesFirst, r.pool, r.atOnce);
            const TestSink& b = parallel->sink;
            ASSERT_EQ(b.voxels.size(), a.voxels.size());
            EXPECT_EQ(b.reserved, b.voxels.size());
            int differing = 0;
            for (size_t i = 0; i < a.voxels.size() && differing < 5; ++i) {
                const Voxel& x = a.voxels[i];
                const Voxel& y = b.voxels[i];
                if (x.pos != y.pos || x.flags != y.flags || y.sectorId != (r.atOnce ? nav::kNoVoxel : x.sectorId)) {
                    ++differing;
                    ADD_FAILURE() << "voxel " << i << ": " << x.pos << " " << int(x.flags) << " " << x.sectorId
                                  << " against " << y.pos << " " << int(y.flags) << " " << y.sectorId;
                }
            }
            EXPECT_EQ(b.sectors, a.sectors);
            if (!r.atOnce) {
                EXPECT_EQ(b.voxelsWithoutSector, a.voxelsWithoutSector);
            }
        }
    }
}

}  // namespace
