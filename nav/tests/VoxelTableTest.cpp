#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "nav/VoxelTable.h"
#include "nav/path/Voxel.h"
#include "nav/path/VoxelPos.h"

namespace {

using nav::Voxel;
using nav::VoxelPos;
using nav::VoxelTable;

// A ground shell as a planet's voxels lie: a thin, dense layer straddling
// the zero planes, plus the grid's corners, where the coordinates' signs and
// their 16-bit cut are easiest to mix up.
std::vector<Voxel> shellVoxels()
{
    std::vector<Voxel> voxels;
    for (int x = -24; x < 24; ++x)
        for (int y = -24; y < 24; ++y)
            for (int z = -2; z <= 1; ++z)
                voxels.emplace_back(VoxelPos{int16_t(x), int16_t(y), int16_t(z)}, 0);
    for (int16_t x : {int16_t(-32768), int16_t(32767)})
        for (int16_t y : {int16_t(-32768), int16_t(32767)})
            for (int16_t z : {int16_t(-32768), int16_t(32767)})
                voxels.emplace_back(VoxelPos{x, y, z}, 0);
    return voxels;
}

// A solid cube of deep water, not aligned to anything: every block of the
// table's inside it is full, and full blocks whose slots meet spill into
// each other's.
std::vector<Voxel> solidVoxels()
{
    std::vector<Voxel> voxels;
    for (int x = -13; x < 14; ++x)
        for (int y = -7; y < 20; ++y)
            for (int z = 3; z < 30; ++z)
                voxels.emplace_back(VoxelPos{int16_t(x), int16_t(y), int16_t(z)}, 0);
    return voxels;
}

// Every voxel is found at its own index, and every neighbour of one that is
// not in the array is not found.
void expectAnswers(const VoxelTable& table, const std::vector<Voxel>& voxels)
{
    std::set<VoxelPos> present;
    for (const Voxel& v : voxels)
        present.insert(v.pos);
    ASSERT_EQ(table.size(), voxels.size());
    for (uint32_t i = 0; i < voxels.size(); ++i) {
        ASSERT_EQ(table.find(voxels[i].pos, voxels.data()), i) << voxels[i].pos;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    const VoxelPos p{int16_t(voxels[i].pos.x + dx), int16_t(voxels[i].pos.y + dy),
                                     int16_t(voxels[i].pos.z + dz)};
                    if (!present.count(p)) {
                        ASSERT_EQ(table.find(p, voxels.data()), VoxelTable::kNone) << p;
                    }
                }
    }
}

TEST(VoxelTableTest, FindsEveryVoxelThroughGrowthAndRebuild)
{
    for (const std::vector<Voxel>& voxels : {shellVoxels(), solidVoxels()}) {
        SCOPED_TRACE(voxels.size());
        VoxelTable table;
        EXPECT_EQ(table.find(voxels[0].pos, voxels.data()), VoxelTable::kNone);
        // One at a time from the smallest table: each growth re-places the
        // entries under the hash a look-up probes with.
        for (uint32_t i = 0; i < voxels.size(); ++i)
            table.insert(i, voxels.data());
        expectAnswers(table, voxels);
        // Sized ahead, as a loaded world is rebuilt.
        table.reset(voxels.size());
        for (uint32_t i = 0; i < voxels.size(); ++i)
            table.insert(i, voxels.data());
        expectAnswers(table, voxels);
        table.reset();
        EXPECT_EQ(table.find(voxels[0].pos, voxels.data()), VoxelTable::kNone);
    }
}

}  // namespace
