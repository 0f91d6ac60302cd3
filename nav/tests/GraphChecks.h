// Checks of a built path graph shared by the path graph tests: the ground
// truth of connectivity from a plain flood of the voxel grid, and a dump of
// everything the build decides, for comparing two builds.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "nav/NavWorld.h"
#include "nav/path/PathGraph.h"
#include "nav/path/Voxel.h"

namespace nav_fixture {

// Components of the voxels a movement type may walk, joined through face
// neighbours: the ground truth of large islands, computed without sectors,
// small islands or borders. Components of at most 3 voxels are left out, as
// the build removes them. Returns the component of every voxel, -1 for none.
inline std::vector<int> floodComponents(const nav::NavWorld& world, uint8_t m) {
    const std::vector<nav::Voxel>& voxels = world.voxels;
    auto walkable = [&](const nav::Voxel& v) {
        return !v.isBlocked() && (v.flags & nav::moveTypeTerrainMask(m)) && !(v.moveEntries[m].flags & nav::VoxelMoveFlags::Blocked);
    };
    std::vector<int> comp(voxels.size(), -1);
    int next = 0;
    for (size_t i = 0; i < voxels.size(); ++i) {
        if (comp[i] != -1 || !walkable(voxels[i]))
            continue;
        std::vector<size_t> members{i}, stack{i};
        comp[i] = next;
        while (!stack.empty()) {
            size_t w = stack.back();
            stack.pop_back();
            for (int slot = 0; slot < nav::kFaceNeighbours; ++slot) {
                const nav::VoxelPos& d = nav::kNeighbourOffsets[slot];
                const nav::VoxelPos& p = voxels[w].pos;
                const nav::Voxel* n = world.getVoxel({int16_t(p.x + d.x), int16_t(p.y + d.y), int16_t(p.z + d.z)});
                if (!n || !walkable(*n))
                    continue;
                size_t ni = size_t(n - voxels.data());
                if (comp[ni] == -1) {
                    comp[ni] = next;
                    members.push_back(ni);
                    stack.push_back(ni);
                }
            }
        }
        if (members.size() <= 3)
            for (size_t k : members)
                comp[k] = -2;
        ++next;
    }
    for (int& c : comp)
        c = c < 0 ? -1 : c;
    return comp;
}

// Connectivity of every pair of voxels, read from the graph, equals the
// ground truth; and it is symmetric.
inline void expectConnectivityMatchesFlood(const nav::NavWorld& world, uint8_t m, const std::string& what) {
    const nav::PathGraphImpl& g = *world.pathGraph();
    std::vector<int> comp = floodComponents(world, m);
    std::map<int, int32_t> islandOfComp;
    std::map<int32_t, int> compOfIsland;
    for (size_t i = 0; i < world.voxels.size(); ++i) {
        const nav::Voxel& v = world.voxels[i];
        int32_t island = g.largeIslandOf({v.sectorId, v.moveEntries[m].smallIsland}, m);
        bool inSet = g.isVoxelInIslandSet(v, m);
        ASSERT_EQ(comp[i] != -1, inSet) << what << " voxel " << v.pos;
        ASSERT_EQ(inSet, island >= 0) << what << " voxel " << v.pos;
        if (comp[i] == -1) {
            EXPECT_FALSE(g.areVoxelsConnected(v, v, m)) << what;
            continue;
        }
        EXPECT_TRUE(g.areVoxelsConnected(v, v, m)) << what;
        auto [a, newComp] = islandOfComp.emplace(comp[i], island);
        auto [b, newIsland] = compOfIsland.emplace(island, comp[i]);
        EXPECT_EQ(a->second, island) << what << ": one flood component split over large islands at " << v.pos;
        EXPECT_EQ(b->second, comp[i]) << what << ": one large island joins separate components at " << v.pos;
    }
    // A sample of pairs through the public query, both ways round.
    for (size_t i = 0; i < world.voxels.size(); i += 7) {
        for (size_t j = 3; j < world.voxels.size(); j += 131) {
            bool expected = comp[i] != -1 && comp[i] == comp[j];
            EXPECT_EQ(g.areVoxelsConnected(world.voxels[i], world.voxels[j], m), expected) << what;
            EXPECT_EQ(g.areVoxelsConnected(world.voxels[j], world.voxels[i], m), expected) << what;
        }
    }
}

// Everything the build decides, in array and sector order.
struct GraphDump {
    std::vector<std::tuple<int, int, int, uint32_t, int16_t, uint8_t, uint8_t>> voxels;
    std::vector<std::tuple<int32_t, uint8_t, uint8_t>> entries;
    std::vector<std::vector<uint32_t>> neighbours;
    std::vector<std::set<nav::Location>> islandSets;
    std::vector<std::vector<std::vector<nav::Location>>> largeIslands;
    std::map<std::tuple<uint32_t, uint32_t, int32_t, uint32_t, int32_t>, std::tuple<uint8_t, uint32_t, std::vector<uint32_t>>>
        borders;
    std::vector<std::vector<std::tuple<uint32_t, uint32_t, int32_t, uint32_t, int32_t>>> sectorBorders;
    uint64_t maxSmallIslandId;

    explicit GraphDump(const nav::NavWorld& world) {
        const nav::PathGraphImpl& g = *world.pathGraph();
        for (const nav::Voxel& v : world.voxels) {
            voxels.emplace_back(v.pos.x, v.pos.y, v.pos.z, v.sectorId, v.sectorIndex, v.borderFlags, v.flags);
            for (const nav::VoxelMoveEntry& e : v.moveEntries)
                entries.emplace_back(e.smallIsland, e.cost, e.flags);
            neighbours.emplace_back(v.neighbours.begin(), v.neighbours.end());
        }
        for (uint8_t m = 0; m < 8; ++m) {
            islandSets.emplace_back(g.islandSets[m].begin(), g.islandSets[m].end());
            largeIslands.emplace_back();
            for (const nav::LargeIsland& l : g.largeIslands[m])
                largeIslands.back().push_back(l.locations);
        }
        auto keyOf = [](const nav::BorderKey& k) {
            return std::make_tuple(k.moveType, k.lo.sector, k.lo.smallIsland, k.hi.sector, k.hi.smallIsland);
        };
        for (const auto& [k, b] : g.borders) {
            std::vector<uint32_t> idx;
            for (const nav::Voxel* v : b->voxels)
                idx.push_back(world.voxelIndex(v));
            borders[keyOf(k)] = {b->flags, world.voxelIndex(b->centreVoxel), idx};
        }
        for (const ky::Ref<nav::Sector>& s : g.sectorsById) {
            sectorBorders.emplace_back();
            if (s)
                for (const ky::Ref<nav::Border>& b : s->borders)
                    sectorBorders.back().push_back(keyOf(b->key));
        }
        maxSmallIslandId = g.maxSmallIslandId;
    }
    bool operator==(const GraphDump&) const = default;
};

}  // namespace nav_fixture
