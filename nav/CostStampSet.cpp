/*
 * Writes and withdraws cost records in the world's modification map, keyed by voxel position. Both
 * stamping entry points run one template: a stencil sorts the movement types for each visited
 * voxel by record kind, and the set remembers the positions it touched. Its destructor walks those
 * positions and removes records by id, so the id and the position list together tie a set to its
 * records. Each change to a list also queues the voxel for the path graph.
 */
#include "nav/CostStampSet.h"

#include <algorithm>
#include <utility>

#include "ky/Log.h"
#include "nav/CostModification.h"
#include "nav/CostStampSpec.h"
#include "nav/CostStampStencil.h"
#include "nav/NavWorld.h"
#include "nav/VoxelOctree.h"
#include "nav/path/PathGraph.h"
#include "nav/path/Voxel.h"

namespace nav {

namespace {

void markDirty(NavWorld& world, Voxel& voxel)
{
    // Without a path graph nothing is queued, though the caller's change to the map stands.
    if (PathGraphImpl* graph = world.pathGraph())
        graph->dirtyVoxels.insert(&voxel);
}

// `shapeOf` turns the stencil's query volume into the voxel walk's shape.
template <class ShapeOf>
std::unique_ptr<CostStampSet> stamp(NavWorld& world, const StampVolume& volume, const CostStampSpec& spec,
                                    const ShapeOf& shapeOf)
{
    CostStampStencil stencil(volume, spec, [&](uint8_t m) { return world.getMoveTypeRadius(m); });
    std::unique_ptr<CostStampSet> set;
    if (spec.type_data.empty())
        return set;
    // One object serves the whole walk, so each classify call has to replace what the previous
    // voxel left in it.
    StampVoxelRecords records;
    world.visitVoxels(shapeOf(stencil.query()), [&](Voxel& v) {
        stencil.classify(voxelBox(v.pos), records);
        if (records.empty())
            return;
        // Made at the first voxel that gets a record, so a stamp that reaches nothing uses up no
        // id and returns null.
        if (!set)
            set = std::make_unique<CostStampSet>(world, stencil.query().centre, stencil.query().radius,
                                                 world.nextStampId++);
        // One entry per voxel is enough even when several kinds add records, because one removal
        // call takes all records with the id.
        set->voxels.insert(v.pos);
        // Kinds 0 (cost), 1 (block) and 2 (edge) are the records' kind bits.
        for (uint8_t kind = 0; kind < 3; ++kind)
            if (!records.moveTypes[kind].empty())
                addStampModification(world, v, *set, records.moveTypes[kind], kind, stencil.recordCost(kind));
    });
    return set;
}

}  // namespace

CostStampSet::CostStampSet(NavWorld& world, const ky::Vec3<float>& centre, float radius, int32_t id)
    : world(&world), centre(centre), radius(radius), id(id)
{
    voxels.max_load_factor(1.0f);
    voxels.rehash(8);
}

CostStampSet::~CostStampSet()
{
    // The world must outlive the set, since it is reached here through a plain pointer.
    for (const VoxelPos& p : voxels)
        removeCostStamp(*world, p, id);
}

void CostStampSet::destroy(std::unique_ptr<CostStampSet>& slot) { slot.reset(); }

void CostStampSet::reset(std::unique_ptr<CostStampSet>& slot, std::unique_ptr<CostStampSet> next)
{
    // The slot already holds next while the old set's destructor runs. That erases by the old id,
    // so the records of next on shared voxels stay.
    std::unique_ptr<CostStampSet> old = std::exchange(slot, std::move(next));
    old.reset();
}

std::unique_ptr<CostStampSet> stampSphere(NavWorld& world, const ky::Vec3<float>& centre, float radius,
                                          const CostStampSpec& spec)
{
    return stamp(world, StampVolume::sphere(centre, radius), spec,
                 [](const StampVolume& q) { return SphereShape{q.centre, q.radius}; });
}

std::unique_ptr<CostStampSet> stampBox(NavWorld& world, const ky::OBB& box, const CostStampSpec& spec)
{
    return stamp(world, StampVolume::orientedBox(box), spec, [](const StampVolume& q) { return ObbShape{q.box}; });
}

void addStampModification(NavWorld& world, Voxel& voxel, const CostStampSet& set, std::vector<uint8_t> moveTypes,
                          uint8_t kind, uint8_t cost)
{
    // The index operator makes the list on a voxel's first record. Nothing is merged here, unlike
    // in addCostStamp, so the set's records stay separate and removable by id.
    world.modifications[voxel.pos].push_back({set.id, std::move(moveTypes), kind, cost});
    markDirty(world, voxel);
}

void addCostStamp(NavWorld& world, Voxel& voxel, std::span<const uint8_t> moveTypes, uint8_t kind, uint8_t cost)
{
    // Done before the search so that the held value is compared: an added 254 joins an existing
    // record of 253.
    if (!(kind & VoxelMoveFlags::Blocked))
        cost = clampCost(cost, "NavWorld::addCostStamp cost");
    CostModificationList& list = world.modifications[voxel.pos];
    // A match needs owner -1; types merged into a stamp's record would vanish when that stamp is
    // removed.
    auto same = std::find_if(list.begin(), list.end(), [&](const CostModification& r) {
        return r.ownerId == -1 && r.kind == kind && r.cost == cost;
    });
    if (same == list.end()) {
        list.push_back({-1, std::vector<uint8_t>(moveTypes.begin(), moveTypes.end()), kind, cost});
    } else {
        // A record listing types 0 and 1 that receives 1 and 2 ends with 0, 1, 2.
        for (uint8_t m : moveTypes)
            if (std::find(same->moveTypes.begin(), same->moveTypes.end(), m) == same->moveTypes.end())
                same->moveTypes.push_back(m);
    }
    markDirty(world, voxel);
}

void removeCostStamp(NavWorld& world, const VoxelPos& pos, int32_t ownerId)
{
    auto it = world.modifications.find(pos);
    if (it == world.modifications.end()) {
        KY_LOG(Warn) << "NavWorld::removeCostStamp had no mods for VoxelPos [" << pos << "]";
        return;
    }
    CostModificationList& list = it->second;
    // Passing -1 matches every permanent record on this voxel, whatever its kind or cost.
    auto owned = [&](const CostModification& r) { return r.ownerId == ownerId; };
    // Because emptied lists stay in the map, removing the same owner twice ends here and not at
    // the check above.
    if (std::none_of(list.begin(), list.end(), owned)) {
        KY_LOG(Warn) << "NavWorld::removeCostStamp could not find mod [" << ownerId << "] for Voxel [" << pos << "]";
        return;
    }
    list.erase(std::remove_if(list.begin(), list.end(), owned), list.end());
    // The records are erased even if no voxel exists at pos; there is then nothing to mark.
    if (Voxel* v = world.getVoxel(pos))
        markDirty(world, *v);
}

}  // namespace nav
