// The path graph build's permanent wall records: clearance blocking around
// blocked voxels, then extra cost beside the edge of walkable ground.
#include <algorithm>
#include <map>
#include <span>
#include <vector>

#include "ky/Log.h"
#include "ky/Ticks.h"
#include "nav/CostModification.h"
#include "nav/CostStampSet.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/path/DirtyVoxels.h"
#include "nav/path/BuildBlocks.h"
#include "nav/path/PathGraph.h"
#include "nav/path/VoxelsNear.h"

namespace nav {

namespace {

// The terrain that counts as the edge of walkable ground for a movement
// type: a voxel of it (without the type's own terrain) beside a walkable
// voxel makes that voxel cost more.
constexpr uint8_t kShoreMasks[10] = {
    VoxelFlags::DeepWater | VoxelFlags::Seafloor | VoxelFlags::Lava | VoxelFlags::Blocked,  // land-small
    VoxelFlags::Lava | VoxelFlags::Blocked,                                                // amphibious
    VoxelFlags::Lava | VoxelFlags::Blocked,                                                // amphibious-large
    0,                                                                                     // hover
    0,                                                                                     // hover-large
    VoxelFlags::WaterSurface,                                                              // water-hover
    VoxelFlags::WaterSurface | VoxelFlags::Lava | VoxelFlags::Blocked,                     // deepwater
    VoxelFlags::WaterSurface | VoxelFlags::Lava | VoxelFlags::Blocked,                     // underwater
    0,                                                                                     // air
    0,                                                                                     // orbital
};

constexpr uint8_t kWallCost = 5;

struct RadiusGroup {
    float radius;
    std::vector<uint8_t> moveTypes;  // ascending
};

bool openFor(const Voxel& v, uint8_t m) { return m < kGroundMoveTypes && v.moveEntries[m].open(); }

// Voxels per block of the passes' work on the workers, and per window: the
// records of a window are stamped while the next window's are looked for,
// which bounds what is held at once to two windows' records.
constexpr uint64_t kBlock = 256;
constexpr uint64_t kWindow = 128 * kBlock;

// The movement types of one record, in the order they were found; at most
// the ground types, each once.
struct MoveTypeList {
    uint8_t types[kGroundMoveTypes] = {};
    uint8_t count = 0;

    void clear() { count = 0; }
    bool empty() const { return count == 0; }
    void push(uint8_t m)
    {
        if (count < kGroundMoveTypes)
            types[count++] = m;
    }
    bool contains(uint8_t m) const { return std::find(types, types + count, m) != types + count; }
};

// A record one pass will stamp: the voxel's index and its movement types.
struct FoundStamp {
    uint32_t voxel;
    MoveTypeList moveTypes;
};

// Per block of 4 x 4 x 4 voxels, the union of its voxels' marks. A voxel's
// box meets a sphere of at most three voxels round another voxel's centre
// only within three voxels of it on each axis, so within the blocks round
// the centre voxel's: where none of those 27 blocks holds a mark a walk
// wants, the walk's marked visit would find nothing, and it is passed over.
class BlockMarks {
public:
    // The voxels' marks, by voxel index. Voxels of one block mostly come in
    // runs (octree order): the workers find each stretch's runs of one block
    // with their marks' union, and the runs then enter the table in order
    // (a union is the same in any order).
    void build(const std::vector<Voxel>& voxels, const uint8_t* marks, vorl::AsyncParallelForDriver* pool)
    {
        struct Run {
            uint64_t key;
            uint8_t marks;
        };
        constexpr uint64_t kStretch = 4096;
        std::vector<std::vector<Run>> runs((voxels.size() + kStretch - 1) / kStretch);
        runInBlocks(pool, voxels.size(), kStretch, [&](uint64_t first, uint64_t end, uint64_t) {
            std::vector<Run>& out = runs[first / kStretch];
            for (uint64_t i = first; i < end; ++i) {
                const uint64_t key = keyOf(blockOf(voxels[i].pos));
                if (out.empty() || out.back().key != key)
                    out.push_back({key, 0});
                out.back().marks |= marks[i];
            }
        });
        size_t count = 0;
        for (const std::vector<Run>& r : runs)
            count += r.size();
        size_t room = 16;
        while (room < count * 2)
            room *= 2;
        keys.assign(room, kEmpty);
        unions.assign(room, 0);
        mask = room - 1;
        for (const std::vector<Run>& stretch : runs)
            for (const Run& r : stretch) {
                const size_t at = slotOf(r.key);
                keys[at] = r.key;
                unions[at] |= r.marks;
            }
    }

    // The union of the marks of the 27 blocks round the voxel's block.
    uint8_t around(const VoxelPos& pos) const
    {
        const Block b = blockOf(pos);
        uint8_t all = 0;
        for (int32_t x = b.x - 1; x <= b.x + 1; ++x)
            for (int32_t y = b.y - 1; y <= b.y + 1; ++y)
                for (int32_t z = b.z - 1; z <= b.z + 1; ++z)
                    all |= unionOf(keyOf({x, y, z}));
        return all;
    }

    struct Block {
        int32_t x, y, z;
    };
    static Block blockOf(const VoxelPos& p) { return {int32_t(p.x) >> 2, int32_t(p.y) >> 2, int32_t(p.z) >> 2}; }

private:
    static constexpr uint64_t kEmpty = ~uint64_t(0);

    // Block coordinates lie within -8193 .. 8192: 15 bits each once offset.
    static uint64_t keyOf(const Block& b)
    {
        return uint64_t(b.x + 16384) << 32 | uint64_t(b.y + 16384) << 16 | uint64_t(b.z + 16384);
    }
    static uint64_t hashOf(uint64_t k)
    {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdull;
        k ^= k >> 33;
        return k;
    }
    // The key's slot, or the empty slot where it would go.
    size_t slotOf(uint64_t key) const
    {
        size_t i = size_t(hashOf(key)) & mask;
        while (keys[i] != kEmpty && keys[i] != key)
            i = (i + 1) & mask;
        return i;
    }
    uint8_t unionOf(uint64_t key) const
    {
        const size_t i = slotOf(key);
        return keys[i] == key ? unions[i] : 0;
    }

    std::vector<uint64_t> keys;
    std::vector<uint8_t> unions;
    size_t mask = 0;
};

}  // namespace

void PathGraphImpl::addPathCostForWallBorders() {
    const int64_t start = ky::tickCount();
    const NavSpec* spec = world->state->spec;
    if (!spec)
        return;
    std::map<float, RadiusGroup> byRadius;
    for (uint8_t m = 0; m < spec->formation_move_type_data.size(); ++m) {
        if (!spec->formation_move_type_data[m])
            continue;
        float r = spec->formation_move_type_data[m]->radius;
        RadiusGroup& g = byRadius[r];
        g.radius = r;
        g.moveTypes.push_back(m);
    }
    if (byRadius.empty())
        return;
    std::vector<RadiusGroup> groups;
    for (auto& [r, g] : byRadius)
        groups.push_back(std::move(g));
    const float maxRadius = groups.back().radius;

    std::vector<Voxel>& voxels = world->voxels;
    vorl::AsyncParallelForDriver* pool = world->state->workerPool;
    // Both passes find their records on the workers, each voxel alone, and
    // stamp them in the order a serial walk finds them, on one thread at a
    // time. A stamp only adds a record and marks its voxel dirty; the
    // voxels' fields that the walks read change only in cleanDirtyVoxels,
    // after each pass, so a window's records are stamped while the workers
    // look for the next window's, into the other set of blocks.
    std::vector<std::vector<FoundStamp>> found[2] = {std::vector<std::vector<FoundStamp>>(kWindow / kBlock),
                                                     std::vector<std::vector<FoundStamp>>(kWindow / kBlock)};
    // find(first, end, out) for every block of every window, each window's
    // records stamped block by block beside the next window's search.
    auto inWindows = [&](uint8_t kind, uint8_t cost, const auto& find) {
        auto stamp = [&](std::vector<std::vector<FoundStamp>>& blocks) {
            for (std::vector<FoundStamp>& block : blocks) {
                for (const FoundStamp& f : block)
                    addCostStamp(*world, voxels[f.voxel],
                                 std::span<const uint8_t>(f.moveTypes.types, f.moveTypes.count), kind, cost);
                block.clear();
            }
        };
        // The record map gets room once, for as many records in every window
        // as the first one found: otherwise it grows as the records come,
        // and each growth relinks every entry made so far, about a third of
        // the stamping's time. The guess decides only room: nothing walks
        // the map in its order.
        auto reserveAsFirst = [&](const std::vector<std::vector<FoundStamp>>& first, uint64_t windows) {
            uint64_t count = 0;
            for (const std::vector<FoundStamp>& block : first)
                count += block.size();
            world->modifications.reserve(world->modifications.size() +
                                         size_t(std::min<uint64_t>(count * windows, voxels.size())));
        };
        const uint64_t windows = (voxels.size() + kWindow - 1) / kWindow;
        for (uint64_t w = 0; w <= windows; ++w) {
            const uint64_t window = w * kWindow;
            const uint64_t n = w < windows ? std::min<uint64_t>(kWindow, voxels.size() - window) : 0;
            std::vector<std::vector<FoundStamp>>& into = found[w % 2];
            runInBlocksBeside(
                pool, n, kBlock,
                [&](uint64_t first, uint64_t end, uint64_t) { find(window + first, window + end, into[first / kBlock]); },
                [&] {
                    if (w == 1)
                        reserveAsFirst(found[0], windows);
                    if (w > 0)
                        stamp(found[(w + 1) % 2]);
                });
        }
    };

    const float s = voxelSize();
    // The voxels within the largest radius of voxel i, in the walk's order.
    const VoxelsNear near(maxRadius);
    const bool byGrid = near.usable(*world);
    auto visitNear = [&](uint64_t i, std::vector<uint32_t>& scratch, const auto& fn) {
        if (byGrid)
            near.visit(*world, uint32_t(i), scratch, fn);
        else
            world->visitVoxels(SphereShape{voxelCentre(voxels[i].pos), maxRadius}, fn);
    };

    // Clearance: voxels within a movement type's radius of a blocked voxel
    // are blocked for it.
    inWindows(VoxelMoveFlags::Blocked, kBlockedCost, [&](uint64_t first, uint64_t end, std::vector<FoundStamp>& out) {
        MoveTypeList collected;
        std::vector<uint32_t> scratch;
        for (uint64_t i = first; i < end; ++i) {
            if (!voxels[i].isBlocked())
                continue;
            const ky::Vec3<float> c = voxelCentre(voxels[i].pos);
            visitNear(i, scratch, [&](Voxel& v) {
                if (v.isBlocked())
                    return;
                collected.clear();
                const ky::AABB box = voxelBoxOf(v.pos, s);
                for (const RadiusGroup& g : groups) {
                    if (!box.overlapsSphere(c, g.radius))
                        continue;
                    for (uint8_t m : g.moveTypes)
                        if (openFor(v, m))
                            collected.push(m);
                }
                if (!collected.empty())
                    out.push_back({world->voxelIndex(&v), collected});
            });
        }
    });
    cleanDirtyVoxels(*world);

    // Edge cost: a walkable voxel within a movement type's radius of ground
    // that type cannot walk, or of the edge of its ground, costs more.
    // Per voxel, the ground types it is an edge for (bit m), and which of
    // those the groups hold: a voxel's walk need only reach the voxels that
    // are an edge for a type open in it, since no other adds a type.
    auto isEdge = [](const Voxel& v, uint8_t m) {
        const uint8_t mask = moveTypeTerrainMask(m);
        return (v.flags & mask) ? (v.isBlocked() || !v.moveEntries[m].open()) : (v.flags & kShoreMasks[m]) != 0;
    };
    uint8_t grouped = 0;
    for (const RadiusGroup& g : groups)
        for (uint8_t m : g.moveTypes)
            if (m < kGroundMoveTypes)
                grouped |= uint8_t(1u << m);
    std::vector<uint8_t> edges;
    BlockMarks edgesAround;
    if (byGrid) {
        edges.resize(voxels.size());
        runInBlocks(pool, voxels.size(), 4096, [&](uint64_t first, uint64_t end, uint64_t) {
            for (uint64_t i = first; i < end; ++i) {
                uint8_t bits = 0;
                for (uint8_t m = 0; m < kGroundMoveTypes; ++m)
                    if ((grouped >> m & 1u) && isEdge(voxels[i], m))
                        bits |= uint8_t(1u << m);
                edges[i] = bits;
            }
        });
        edgesAround.build(voxels, edges.data(), pool);
    }
    inWindows(0, kWallCost, [&](uint64_t first, uint64_t end, std::vector<FoundStamp>& out) {
        MoveTypeList collected;
        std::vector<uint32_t> scratch;
        // The marks round the last voxel's block: the voxels of a block
        // mostly follow each other.
        BlockMarks::Block block{};
        uint8_t marksAround = 0;
        bool blockKnown = false;
        for (uint64_t i = first; i < end; ++i) {
            const Voxel& p = voxels[i];
            if (p.isBlocked())
                continue;
            const ky::Vec3<float> c = voxelCentre(p.pos);
            collected.clear();
            auto collect = [&](const Voxel& v) {
                const ky::AABB box = voxelBoxOf(v.pos, s);
                for (const RadiusGroup& g : groups) {
                    if (!box.overlapsSphere(c, g.radius))
                        continue;
                    for (uint8_t m : g.moveTypes)
                        if (m < kGroundMoveTypes && openFor(p, m) && !collected.contains(m) && isEdge(v, m))
                            collected.push(m);
                }
            };
            if (byGrid) {
                uint8_t open = 0;
                for (uint8_t m = 0; m < kGroundMoveTypes; ++m)
                    if (openFor(p, m))
                        open |= uint8_t(1u << m);
                const uint8_t want = uint8_t(open & grouped);
                if (!want)
                    continue;
                const BlockMarks::Block b = BlockMarks::blockOf(p.pos);
                if (!blockKnown || b.x != block.x || b.y != block.y || b.z != block.z) {
                    block = b;
                    marksAround = edgesAround.around(p.pos);
                    blockKnown = true;
                }
                if (marksAround & want)
                    near.visitMarked(*world, uint32_t(i), scratch, edges.data(), want, collect);
            } else {
                visitNear(i, scratch, collect);
            }
            if (!collected.empty())
                out.push_back({uint32_t(i), collected});
        }
    });
    cleanDirtyVoxels(*world);

    KY_LOG(Info) << "addPathCostForWallBorders [" << ky::ticksToMilliseconds(ky::tickCount() - start) << "] msec";
}

}  // namespace nav
