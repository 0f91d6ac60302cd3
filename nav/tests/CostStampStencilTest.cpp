// The geometry of one stamp: which voxels a sphere or box stamp reaches, and
// which record each entry of the spec lays down on a voxel, checked on voxel
// boxes of the 4-unit grid without a world.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "nav/CostStampSpec.h"
#include "nav/CostStampStencil.h"
#include "nav/path/Voxel.h"
#include "vorl/tests/LogCapture.h"

namespace {

using V3 = ky::Vec3<float>;

ky::AABB voxelBox(int x, int y, int z)
{
    return {{x * 4.0f, y * 4.0f, z * 4.0f}, {(x + 1) * 4.0f, (y + 1) * 4.0f, (z + 1) * 4.0f}};
}

nav::CostStampSpec spec(uint8_t cost, std::vector<nav::CostStampTypeData> entries)
{
    nav::CostStampSpec s;
    s.cost = cost;
    s.type_data = std::move(entries);
    return s;
}

constexpr uint8_t kLand = 0, kHover = 3;
constexpr uint8_t kSimple = 0, kStructure = 1, kWall = 2;

// Land-small has no radius, hover 3.
float radiusOf(uint8_t moveType) { return moveType == kHover ? 3.0f : 0.0f; }

struct VoxelCase {
    const char* what;
    int x, y, z;
    std::vector<uint8_t> expected[3];  // by kind
};

void expectRecords(const nav::CostStampStencil& stencil, const std::vector<VoxelCase>& cases)
{
    nav::StampVoxelRecords out;
    for (const VoxelCase& c : cases) {
        stencil.classify(voxelBox(c.x, c.y, c.z), out);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(out.moveTypes[k], c.expected[k]) << c.what << ", kind " << k;
    }
}

TEST(CostStampStencilTest, SphereEntriesByStampType)
{
    // Sphere of radius 10 about the origin. Voxel (0,0,0) lies wholly inside
    // (farthest corner 6.9 away), (2,0,0) is cut (corners at 8 and 12),
    // (3,0,0) starts 12 away, (4,0,0) 16 away.
    nav::CostStampSpec s = spec(10, {{kLand, kStructure}, {kHover, kWall}, {kLand, kSimple}});
    nav::CostStampStencil stencil(nav::StampVolume::sphere({0, 0, 0}, 10), s, &radiusOf);
    // Structure entries query with the 4-unit margin: 10 + 0 + 4 = 14.
    EXPECT_EQ(stencil.query().shape, nav::CostStampShape::Sphere);
    EXPECT_FLOAT_EQ(stencil.query().radius, 14.0f);
    expectRecords(stencil, {
                               // land-small structure core, hover wall (grown to 13), land simple (14)
                               {"inside", 0, 0, 0, {{kLand}, {kLand, kHover}, {}}},
                               {"cut", 2, 0, 0, {{kLand}, {kHover}, {kLand}}},
                               {"near: no corner inside, hover wall reaches 13", 3, 0, 0, {{kLand, kLand}, {kHover}, {}}},
                               {"beyond the margin: only the structure's cost-only record", 4, 0, 0, {{kLand}, {}, {}}},
                           });
}

TEST(CostStampStencilTest, QueryVolumeIsTheLargestGrownVolume)
{
    struct Case {
        const char* what;
        std::vector<nav::CostStampTypeData> entries;
        float radius;
    };
    const Case cases[] = {
        {"no entries: the stamp itself", {}, 5},
        {"wall of a type without radius: the stamp itself", {{kLand, kWall}}, 5},
        {"hover wall: plus its radius", {{kHover, kWall}}, 8},
        {"simple entries query without margin", {{kHover, kSimple}}, 8},
        {"structure: radius and margin", {{kHover, kStructure}}, 12},
        {"largest of several", {{kLand, kStructure}, {kHover, kWall}}, 9},
    };
    for (const Case& c : cases) {
        nav::CostStampSpec s = spec(1, c.entries);
        nav::CostStampStencil stencil(nav::StampVolume::sphere({1, 2, 3}, 5), s, &radiusOf);
        EXPECT_FLOAT_EQ(stencil.query().radius, c.radius) << c.what;
        EXPECT_EQ(stencil.query().centre, (V3{1, 2, 3})) << c.what;
    }

    // A box grows every half extent; "larger" is the half-extent vector's
    // squared length, and the set's radius is its length.
    ky::OBB box;
    box.center = {0, 0, 0};
    box.halfExtents = {2, 4, 4};
    nav::CostStampSpec s = spec(1, {{kHover, kStructure}});
    nav::CostStampStencil stencil(nav::StampVolume::orientedBox(box), s, &radiusOf);
    EXPECT_EQ(stencil.query().shape, nav::CostStampShape::Box);
    EXPECT_EQ(stencil.query().box.halfExtents, (V3{9, 11, 11}));
    EXPECT_FLOAT_EQ(stencil.query().radius, std::sqrt(81.0f + 121 + 121));
}

TEST(CostStampStencilTest, BoxFootprintIsUnboundedAlongItsThirdAxis)
{
    // A flat box [-6, 6]² x [-2, 2]. Voxels above it (z from 20 to 24) still
    // have every corner within the first two half extents: blocked.
    ky::OBB box;
    box.center = {0, 0, 0};
    box.halfExtents = {6, 6, 2};
    nav::CostStampSpec s = spec(7, {{kLand, kStructure}});
    nav::CostStampStencil stencil(nav::StampVolume::orientedBox(box), s, &radiusOf);
    expectRecords(stencil, {
                               {"under the roof", 0, 0, 0, {{}, {kLand}, {}}},
                               {"far above", 0, 0, 5, {{}, {kLand}, {}}},
                               {"straddles x = 6", 1, 0, 0, {{}, {}, {kLand}}},
                               {"outside the footprint", 2, 0, 0, {{kLand}, {}, {}}},
                           });

    // Turned 45 degrees about z: the voxel at the origin's corner (4,4) lies
    // 5.66 along the first axis, inside 6; (8,0) lies 5.66 along both.
    const float r = std::sqrt(0.5f);
    box.axes[0] = {r, r, 0};
    box.axes[1] = {-r, r, 0};
    nav::CostStampStencil turned(nav::StampVolume::orientedBox(box), s, &radiusOf);
    expectRecords(turned, {
                              {"turned, inside", 0, 0, 0, {{}, {kLand}, {}}},
                              {"turned, cut by the diagonal edge", 1, 1, 0, {{}, {}, {kLand}}},
                          });
}

TEST(CostStampStencilTest, RepeatedEntriesListTheirTypeTwice)
{
    // Two simple entries for land-small: one record listing it twice, which
    // the dirty-voxel pass then applies twice.
    nav::CostStampSpec s = spec(5, {{kLand, kSimple}, {kHover, kSimple}, {kLand, kSimple}});
    nav::CostStampStencil stencil(nav::StampVolume::sphere({2, 2, 2}, 1), s, &radiusOf);
    expectRecords(stencil, {{"centre voxel", 0, 0, 0, {{kLand, kHover, kLand}, {}, {}}}});
}

TEST(CostStampStencilTest, RecordCostsStayBelowTheBlockedCost)
{
    struct Case {
        uint8_t specCost, kind, expected;
        bool logs;
    };
    const Case cases[] = {
        {10, 0, 10, false},  {10, nav::VoxelMoveFlags::Edge, 13, false},
        {10, nav::VoxelMoveFlags::Blocked, 254, false},
        // 253 + 3 wraps to 0 in 8 bits, and a stamp's edge would become free:
        // held at 253 and logged, once however many voxels ask.
        {253, nav::VoxelMoveFlags::Edge, 253, true},
        {250, nav::VoxelMoveFlags::Edge, 253, false},
        {251, nav::VoxelMoveFlags::Edge, 253, true},
        {255, 0, 253, true},
    };
    for (const Case& c : cases) {
        vorl::test::LogCapture log;
        nav::CostStampSpec s = spec(c.specCost, {{kLand, kSimple}});
        nav::CostStampStencil stencil(nav::StampVolume::sphere({0, 0, 0}, 1), s, &radiusOf);
        EXPECT_EQ(stencil.recordCost(c.kind), c.expected) << int(c.specCost) << " kind " << int(c.kind);
        EXPECT_EQ(stencil.recordCost(c.kind), c.expected);
        int held = 0;
        for (const std::string& l : log.lines)
            held += l.find("clamped to 253") != std::string::npos;
        EXPECT_EQ(held, c.logs ? 1 : 0) << int(c.specCost) << " kind " << int(c.kind);
    }
}

}  // namespace
