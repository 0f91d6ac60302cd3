// nav::CostStampStencil: the geometry of one stamping call. It holds the
// stamp's volume (a sphere or an oriented box), the copies of it grown per
// movement type, the query volume that reaches every voxel any entry of the
// spec may touch, and decides for one voxel box which records the stamp
// lays down there: per resulting kind, the movement types in spec order.
//
// Grown volumes: the radius (sphere) or each half extent (box) plus the
// movement type's radius, plus 4 world units of margin around structure
// entries' queries and simple entries' tests. Walls and structure cores are
// tested against the volume without margin.
//
// Built and used by one stamping call on the thread that stamps the world;
// holds no reference to the world.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ky/AABB.h"
#include "ky/Vec.h"
#include "nav/CostStampSpec.h"
#include "vorl/geometry/OBB.h"

namespace nav {

// A stamp's volume. For a sphere `box` is unused; for a box `centre` and
// `radius` mirror its centre and the length of its half-extent vector.
struct StampVolume {
    CostStampShape shape = CostStampShape::Sphere;
    ky::Vec3<float> centre{};
    float radius = 0;  // world units; the sphere's radius
    ky::OBB box;

    static StampVolume sphere(const ky::Vec3<float>& centre, float radius);
    static StampVolume orientedBox(const ky::OBB& box);

    // The sphere's radius or every half extent increased by `by`.
    StampVolume grown(float by) const;
    // What "larger" means when picking the query volume: the radius of a
    // sphere, the squared length of a box's half-extent vector.
    float size() const;
    // Closed: a sphere that touches the voxel box overlaps it; boxes by the
    // separating-axis test with its 0.001 margin.
    bool overlaps(const ky::AABB& voxelBox) const;
    // A box counts as unbounded along its third axis: only the first two
    // axes are tested, so a footprint blocks what stands above and below it.
    bool containsCorner(const ky::Vec3<float>& p) const;
};

// The records one voxel receives, by kind (0 cost only, 1 block, 2 edge).
struct StampVoxelRecords {
    std::vector<uint8_t> moveTypes[3];

    bool empty() const { return moveTypes[0].empty() && moveTypes[1].empty() && moveTypes[2].empty(); }
};

class CostStampStencil {
public:
    // The movement type's radius in world units (0 for a type without one).
    using RadiusOf = std::function<float(uint8_t moveType)>;

    CostStampStencil(const StampVolume& volume, const CostStampSpec& spec, const RadiusOf& radiusOf);

    // The volume the voxel query must cover: the largest of the stamp volume
    // and each entry's grown volume (with margin for structure entries).
    const StampVolume& query() const { return query_; }

    // Fills `out` (emptied first) for the voxel whose box is given.
    void classify(const ky::AABB& voxelBox, StampVoxelRecords& out) const;

    // The cost a record of this kind (VoxelMoveFlags bits) carries: 254 when
    // it blocks, else the spec's cost, plus 3 on a structure's edge, held at
    // 253 (logged once per kind and stencil) rather than wrapped in 8 bits.
    uint8_t recordCost(uint8_t kind) const;

private:
    struct Grown {
        uint8_t moveType;
        bool margin;
        StampVolume volume;
    };
    size_t grownFor(uint8_t moveType, bool margin);

    StampVolume volume_;
    const CostStampSpec& spec_;
    RadiusOf radiusOf_;
    std::vector<Grown> grown_;  // each (moveType, margin) once per call
    // Per type-data entry, the index into grown_ of the volume it tests.
    std::vector<size_t> tested_;
    StampVolume query_;
    mutable std::optional<uint8_t> costs_[3];  // by kind, once computed
};

}  // namespace nav
