/*
 * Files influence items by the direction in which they lie from the planet's centre, so that an
 * area query can pass over far cells. The constructor works out a bounding cone for the cells
 * first and for the blocks after, and queries compare these with the cap asked about. From then on
 * insert, remove and move keep three things in step: the cell lists, the item counts of the blocks
 * and the gridCell stored in the item. Move has to follow a change of position, or the item stays
 * filed under its old direction.
 */
#include "ai/strategy/DirectionGrid.h"

#include <algorithm>

#include "ai/strategy/InfluenceMap.h"

namespace {

// Face f: the axis of the largest magnitude (0 x, 1 y, 2 z) and its sign
// (faces 0-2 positive, 3-5 negative); u and v are the other two components
// over that magnitude, in [-1, 1].
ky::Vec3<float> faceDirection(int32_t face, float u, float v)
{
    const float s = face < 3 ? 1.0f : -1.0f;
    switch (face % 3) {
    case 0:
        return {s, u, v};
    case 1:
        return {u, s, v};
    default:
        return {u, v, s};
    }
}

int32_t cellIndex(int32_t face, float u, float v)
{
    constexpr int32_t n = DirectionGrid::kCells;
    // At u = 1 the formula gives 16, one past the last cell, so the clamp brings the face's edge
    // back to 15; u = 0 gives 8.
    const int32_t i = std::clamp(int32_t(std::floor((u + 1.0f) * 0.5f * float(n))), 0, n - 1);
    const int32_t j = std::clamp(int32_t(std::floor((v + 1.0f) * 0.5f * float(n))), 0, n - 1);
    return (face * n + i) * n + j;
}

}  // namespace

DirectionGrid::DirectionGrid() : cells_(size_t(kCellCount))
{
    constexpr int32_t n = kCells;
    for (int32_t face = 0; face < 6; ++face) {
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t j = 0; j < n; ++j) {
                const float u0 = -1.0f + 2.0f * float(i) / float(n), u1 = -1.0f + 2.0f * float(i + 1) / float(n);
                const float v0 = -1.0f + 2.0f * float(j) / float(n), v1 = -1.0f + 2.0f * float(j + 1) / float(n);
                const ky::Vec3<float> centre = faceDirection(face, (u0 + u1) * 0.5f, (v0 + v1) * 0.5f).normalized();
                float widest = 0;
                for (float u : {u0, u1})
                    for (float v : {v0, v1})
                        widest = std::max(widest, ky::angleBetween(centre, faceDirection(face, u, v)));
                const size_t c = size_t(cellIndex(face, (u0 + u1) * 0.5f, (v0 + v1) * 0.5f));
                cellCentre_[c] = centre;
                // The farthest point of a cell from its centre is a corner;
                // the pad covers rounding in the direction of an item.
                cellAngle_[c] = widest * 1.001f + 1e-4f;
                cellCos_[c] = std::cos(cellAngle_[c]);
                cellSin_[c] = std::sin(cellAngle_[c]);
            }
        }
    }
    // A block's cone: around the mean of its cells' centres, wide enough for
    // each cell's cone.
    for (int32_t b = 0; b < kBlockCount; ++b) {
        ky::Vec3<float> sum{};
        for (int32_t c = 0; c < kCellCount; ++c) {
            if (blockOfCell(c) == b)
                sum = sum + cellCentre_[size_t(c)];
        }
        const ky::Vec3<float> centre = sum.normalized();
        float widest = 0;
        for (int32_t c = 0; c < kCellCount; ++c) {
            // The angle to a cell's centre plus that cell's own angle bounds every direction in
            // the cell, so this loop needs the finished cell cones.
            if (blockOfCell(c) == b)
                widest = std::max(widest, ky::angleBetween(centre, cellCentre_[size_t(c)]) + cellAngle_[size_t(c)]);
        }
        blockCentre_[size_t(b)] = centre;
        blockAngle_[size_t(b)] = widest * 1.001f + 1e-4f;
        blockCos_[size_t(b)] = std::cos(blockAngle_[size_t(b)]);
        blockSin_[size_t(b)] = std::sin(blockAngle_[size_t(b)]);
    }
}

int32_t DirectionGrid::cellOf(const ky::Vec3<float>& p)
{
    const float ax = std::fabs(p.x), ay = std::fabs(p.y), az = std::fabs(p.z);
    if (ax >= ay && ax >= az) {
        if (!(ax > 0))
            return 0;
        // Dividing by the magnitude, not the signed component, matches faceDirection. For (2, -1,
        // 0) the face is 0, u = -0.5 and v = 0, hence i = 4, j = 8 and cell 72.
        return cellIndex(p.x > 0 ? 0 : 3, p.y / ax, p.z / ax);
    }
    if (ay >= az)
        return cellIndex(p.y > 0 ? 1 : 4, p.x / ay, p.z / ay);
    return cellIndex(p.z > 0 ? 2 : 5, p.x / az, p.y / az);
}

void DirectionGrid::insert(InfluenceItem* item)
{
    item->gridCell = cellOf(item->position);
    cells_[size_t(item->gridCell)].push_back(item);
    ++blockItems_[size_t(blockOfCell(item->gridCell))];
}

void DirectionGrid::remove(InfluenceItem* item)
{
    // The stored cell is used, not the position, so an item that has already moved is still found;
    // -1 means it is not filed.
    if (item->gridCell < 0)
        return;
    std::vector<InfluenceItem*>& cell = cells_[size_t(item->gridCell)];
    auto it = std::find(cell.begin(), cell.end(), item);
    if (it != cell.end()) {
        cell.erase(it);
        --blockItems_[size_t(blockOfCell(item->gridCell))];
    }
    item->gridCell = -1;
}

void DirectionGrid::move(InfluenceItem* item)
{
    // An item that stays in its cell also keeps its place in the entry order.
    if (item->gridCell == cellOf(item->position))
        return;
    remove(item);
    insert(item);
}

void DirectionGrid::clear()
{
    for (std::vector<InfluenceItem*>& cell : cells_) {
        for (InfluenceItem* item : cell)
            item->gridCell = -1;
        cell.clear();
    }
    blockItems_.fill(0);
}
