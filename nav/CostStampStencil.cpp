/*
 * Works out which records a cost stamp lays on a voxel. The constructor grows the stamp volume
 * once per movement type and margin, notes for each type-data entry which copy it tests, and picks
 * the query volume. classify() then runs the entries against one voxel box at a time, and
 * recordCost() prices the resulting kinds. The spec is held by reference and matched to the tested
 * volumes by index, so it must outlive the stencil and keep its entries unchanged.
 */
#include "nav/CostStampStencil.h"

#include <cmath>

#include "nav/path/Voxel.h"

namespace nav {

namespace {

// Around the query of structure entries and the test of simple entries, in
// world units: the grid's built-in voxel size, not the spec's.
constexpr float kMargin = 4.0f;

}  // namespace

StampVolume StampVolume::sphere(const ky::Vec3<float>& centre, float radius)
{
    StampVolume v;
    v.shape = CostStampShape::Sphere;
    v.centre = centre;
    v.radius = radius;
    v.box.center = centre;
    return v;
}

StampVolume StampVolume::orientedBox(const ky::OBB& box)
{
    StampVolume v;
    v.shape = CostStampShape::Box;
    v.box = box;
    v.centre = box.center;
    // Half extents (3, 4, 12) give a radius of 13.
    v.radius = std::sqrt(ky::dot(box.halfExtents, box.halfExtents));
    return v;
}

StampVolume StampVolume::grown(float by) const
{
    if (shape == CostStampShape::Sphere)
        return sphere(centre, radius + by);
    ky::OBB b = box;
    b.halfExtents = b.halfExtents + ky::Vec3<float>{by, by, by};
    // Going through orientedBox() recomputes the radius from the new extents. A half extent of 5
    // grown by 4 becomes 9, so the box is 18 wide there.
    return orientedBox(b);
}

float StampVolume::size() const
{
    // Only sizes of the same shape compare, as one is a length and the other a squared length;
    // grown() keeps the shape.
    return shape == CostStampShape::Sphere ? radius : ky::dot(box.halfExtents, box.halfExtents);
}

bool StampVolume::overlaps(const ky::AABB& voxelBox) const
{
    return shape == CostStampShape::Sphere ? voxelBox.overlapsSphere(centre, radius) : voxelBox.overlapsObb(box);
}

bool StampVolume::containsCorner(const ky::Vec3<float>& p) const
{
    ky::Vec3<float> d = p - centre;
    if (shape == CostStampShape::Sphere)
        return ky::dot(d, d) <= radius * radius;
    return std::fabs(ky::dot(d, box.axes[0])) <= box.halfExtents.x &&
           std::fabs(ky::dot(d, box.axes[1])) <= box.halfExtents.y;
}

CostStampStencil::CostStampStencil(const StampVolume& volume, const CostStampSpec& spec, const RadiusOf& radiusOf)
    : volume_(volume), spec_(spec), radiusOf_(radiusOf), query_(volume)
{
    tested_.reserve(spec.type_data.size());
    for (const CostStampTypeData& e : spec.type_data) {
        // This reference points into grown_, which the grownFor() call at the end of the loop body
        // may reallocate, so it must not be used after that. For the same reason tested_ stores
        // indices.
        const StampVolume& q = grown_[grownFor(e.moveType, e.stampType == uint8_t(CostStampType::Structure))].volume;
        if (q.size() > query_.size())
            query_ = q;
        // Walls and structure cores test the volume without margin; simple
        // entries (and any unknown stamp type) with it.
        bool margin = e.stampType != uint8_t(CostStampType::Wall) && e.stampType != uint8_t(CostStampType::Structure);
        tested_.push_back(grownFor(e.moveType, margin));
    }
}

size_t CostStampStencil::grownFor(uint8_t moveType, bool margin)
{
    for (size_t i = 0; i < grown_.size(); ++i)
        if (grown_[i].moveType == moveType && grown_[i].margin == margin)
            return i;
    float by = radiusOf_ ? radiusOf_(moveType) : 0.0f;
    // A movement type of radius 2 grows the volume by 2, or by 6 with margin.
    if (margin)
        by += kMargin;
    grown_.push_back({moveType, margin, volume_.grown(by)});
    return grown_.size() - 1;
}

void CostStampStencil::classify(const ky::AABB& voxelBox, StampVoxelRecords& out) const
{
    for (std::vector<uint8_t>& m : out.moveTypes)
        m.clear();
    for (size_t i = 0; i < spec_.type_data.size(); ++i) {
        const CostStampTypeData& e = spec_.type_data[i];
        const StampVolume& v = grown_[tested_[i]].volume;
        if (e.stampType == uint8_t(CostStampType::Wall)) {
            if (v.overlaps(voxelBox))
                out.moveTypes[1].push_back(e.moveType);
        } else if (e.stampType == uint8_t(CostStampType::Structure)) {
            // All eight corners inside: covered (blocked); some: the edge;
            // none: cost only. Stops at the first corner that mixes.
            int inside = 0;
            int seen = 0;
            for (int c = 0; c < 8; ++c) {
                // Bits 0, 1 and 2 of c choose max over min for x, y and z: c = 5 is max x, min y,
                // max z.
                ky::Vec3<float> p{(c & 1) ? voxelBox.max.x : voxelBox.min.x, (c & 2) ? voxelBox.max.y : voxelBox.min.y,
                                  (c & 4) ? voxelBox.max.z : voxelBox.min.z};
                inside += v.containsCorner(p);
                ++seen;
                if (inside != 0 && inside != seen)
                    break;
            }
            int kind = inside == 0 ? 0 : inside == seen && seen == 8 ? 1 : 2;
            // No overlap test comes before this: a voxel with no corner inside still gets a cost
            // record, so the voxels the caller passes in decide how far the cost reaches.
            out.moveTypes[kind].push_back(e.moveType);
        } else if (v.overlaps(voxelBox)) {
            out.moveTypes[0].push_back(e.moveType);
        }
    }
}

uint8_t CostStampStencil::recordCost(uint8_t kind) const
{
    if (kind & VoxelMoveFlags::Blocked)
        return kBlockedCost;
    // Blocking has returned above, so only slots 0 and 2 are used. A spec cost of 252 on an edge
    // would make 255 and is held at 253.
    std::optional<uint8_t>& cost = costs_[kind & VoxelMoveFlags::Edge ? 2 : 0];
    if (!cost)
        cost = addCost(spec_.cost, kind & VoxelMoveFlags::Edge ? 3 : 0, "Cost stamp record");
    return *cost;
}

}  // namespace nav
