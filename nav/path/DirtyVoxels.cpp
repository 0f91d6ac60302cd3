#include "nav/path/DirtyVoxels.h"

#include <algorithm>

#include "nav/NavWorld.h"
#include "nav/path/BuildBlocks.h"
#include "nav/path/PathGraph.h"
#include "nav/path/SearchSpaceRegistry.h"
#include "nav/path/Voxel.h"
#include "ky/Probe.h"

namespace nav {

namespace {

constexpr uint8_t kMaxRecordCost = 200;  // what records may add up to, short of blocking

}  // namespace

bool applyModifications(Voxel& voxel, const CostModificationList* records)
{
    uint8_t before[kGroundMoveTypes];
    for (uint32_t j = 0; j < kGroundMoveTypes; ++j) {
        VoxelMoveEntry& e = voxel.moveEntries[j];
        before[j] = e.flags;
        if (e.present()) {
            e.cost = kBaseCost;
            e.flags = 0;
        }
    }
    if (records) {
        for (const CostModification& r : *records) {
            for (uint8_t t : r.moveTypes) {
                if (t >= kGroundMoveTypes || !voxel.moveEntries[t].present())
                    continue;
                VoxelMoveEntry& e = voxel.moveEntries[t];
                e.flags |= r.kind;
                if (e.flags & VoxelMoveFlags::Blocked)
                    e.cost = kBlockedCost;
                else
                    e.cost = kMaxRecordCost - e.cost < r.cost ? kMaxRecordCost : uint8_t(e.cost + r.cost);
            }
        }
    }
    for (uint32_t j = 0; j < kGroundMoveTypes; ++j)
        if ((before[j] ^ voxel.moveEntries[j].flags) & VoxelMoveFlags::Blocked)
            return true;
    return false;
}

DirtyVoxelChanges cleanDirtyVoxels(NavWorld& world)
{
    DirtyVoxelChanges changes;
    PathGraphImpl* graph = world.pathGraph();
    if (!graph || graph->dirtyVoxels.empty())
        return changes;
    static const uint32_t zone = probe::registerZoneName("nav::PathGraphImpl::cleanDirtyVoxels");
    static const uint32_t processZone =
        probe::registerZoneName("nav::PathGraphImpl::cleanDirtyVoxels Process Dirty Voxels");
    static const uint32_t rebuildZone = probe::registerZoneName("nav::PathGraphImpl::cleanDirtyVoxels Rebuild Sectors");
    probe::ScopedZone scope(zone);
    {
        probe::ScopedZone process(processZone);
        // Array order, so that what the search spaces are told never depends
        // on the set's hash order. The build's passes mark in array order
        // already, which a check finds sooner than a sort.
        std::vector<Voxel*> dirty(graph->dirtyVoxels.begin(), graph->dirtyVoxels.end());
        if (!std::is_sorted(dirty.begin(), dirty.end()))
            std::sort(dirty.begin(), dirty.end());
        // Each voxel from its own records, on the workers (the build's
        // passes make thousands dirty at once); what they found is taken in
        // array order.
        constexpr uint8_t kChanged = 1, kBlocked = 2;
        std::vector<uint8_t> found(dirty.size());
        runInBlocks(world.state->workerPool, dirty.size(), 2048, [&](uint64_t first, uint64_t end, uint64_t) {
            for (uint64_t i = first; i < end; ++i) {
                Voxel* v = dirty[i];
                auto it = world.modifications.find(v->pos);
                const bool changed = applyModifications(*v, it == world.modifications.end() ? nullptr : &it->second);
                graph->refreshStepVoxel(*v);
                const bool blocked =
                    v->isBlocked() || std::any_of(v->moveEntries.begin(), v->moveEntries.end(), [](const VoxelMoveEntry& e) {
                        return e.present() && (e.flags & VoxelMoveFlags::Blocked);
                    });
                found[i] = uint8_t((changed ? kChanged : 0) | (blocked ? kBlocked : 0));
            }
        });
        // Voxels in array order come in runs of one sector (octree order):
        // a run looks its sector up in each table once.
        for (size_t i = 0; i < dirty.size();) {
            const uint32_t sectorId = dirty[i]->sectorId;
            size_t end = i + 1;
            while (end < dirty.size() && dirty[end]->sectorId == sectorId)
                ++end;
            graph->noteEntryWrites(sectorId, end - i);
            std::vector<Voxel*>* open = nullptr;
            uint8_t any = 0;
            for (; i < end; ++i) {
                any |= found[i];
                if (found[i] & kBlocked)
                    continue;
                if (!open)
                    open = &changes.openVoxels[sectorId];
                open->push_back(dirty[i]);
            }
            if (any & kBlocked)
                changes.blockedSectors.insert(sectorId);
            if (any & kChanged)
                changes.changedSectors.insert(sectorId);
        }
    }
    // Search spaces hear of blockedSectors (invalidated) and openVoxels
    // (re-costed) before the rebuild.
    notifySearchSpaces(world, changes.blockedSectors, changes.openVoxels);
    if (!changes.changedSectors.empty()) {
        probe::ScopedZone rebuild(rebuildZone);
        std::vector<uint32_t> ids(changes.changedSectors.begin(), changes.changedSectors.end());
        graph->rebuildSectors(ids);
    }
    graph->dirtyVoxels.clear();
    return changes;
}

}  // namespace nav
