// DirectionGrid: the influence items of one planet binned by the direction
// of their position from the planet's centre, on the six faces of a cube of
// kCells x kCells cells each. An area query on a planet is a cap of
// directions; it visits only the cells whose cone meets the cap, instead of
// a tree that degenerates on a shell (every item at about the same radius).
//
// A cell keeps its items in the order they entered it, so the walk order
// (cell by cell, then entry order) depends only on what was added, moved and
// removed, never on threads.
//
// Threads: the owning brain's AI step and the recon phase, as the map's.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ky/Vec.h"

class InfluenceItem;

class DirectionGrid {
public:
    static constexpr int32_t kCells = 16;  // per face edge
    static constexpr int32_t kCellCount = 6 * kCells * kCells;
    static constexpr int32_t kBlock = 4;  // cells per block edge: a query tests the blocks' cones first
    static constexpr int32_t kBlockCount = 6 * (kCells / kBlock) * (kCells / kBlock);

    DirectionGrid();

    // The cell of a direction; the zero vector goes to cell 0.
    static int32_t cellOf(const ky::Vec3<float>& position);
    void insert(InfluenceItem* item);
    void remove(InfluenceItem* item);
    // After the item's position changed.
    void move(InfluenceItem* item);
    void clear();

    // Every cell whose cone comes within `angle` radians of the direction,
    // in cell order: f(cell, d) with d the unit direction asked about. Cells
    // are tested only in the blocks whose cone comes that near.
    template <class F> void forEachCellNear(const ky::Vec3<float>& direction, float angle, F&& f) const
    {
        const ky::Vec3<float> d = direction.normalized();
        const float cosA = std::cos(angle), sinA = std::sin(angle);
        // cos(angle + a cone), unless the sum reaches past a half turn, where
        // every direction is near. The cones bound their cells with a margin,
        // so this is a little wider than exact.
        auto near = [&](const ky::Vec3<float>& centre, float cone, float coneCos, float coneSin) {
            return !(angle + cone < 3.14159f) || !(ky::dot(d, centre) < cosA * coneCos - sinA * coneSin);
        };
        std::array<bool, kBlockCount> blockNear;
        for (size_t b = 0; b < size_t(kBlockCount); ++b)
            blockNear[b] = blockItems_[b] > 0 && near(blockCentre_[b], blockAngle_[b], blockCos_[b], blockSin_[b]);
        for (int32_t face = 0; face < 6; ++face) {
            for (int32_t i = 0; i < kCells; ++i) {
                for (int32_t bj = 0; bj < kCells / kBlock; ++bj) {
                    if (!blockNear[size_t(blockOf(face, i, bj * kBlock))])
                        continue;
                    for (int32_t j = bj * kBlock; j < (bj + 1) * kBlock; ++j) {
                        const int32_t c = (face * kCells + i) * kCells + j;
                        const size_t k = size_t(c);
                        if (!cells_[k].empty() && near(cellCentre_[k], cellAngle_[k], cellCos_[k], cellSin_[k]))
                            f(c, d);
                    }
                }
            }
        }
    }

    // Every item of each cell whose cone comes within `angle` radians of the
    // direction, cell by cell; f returns nothing.
    template <class F> void forEachNear(const ky::Vec3<float>& direction, float angle, F&& f) const
    {
        forEachCellNear(direction, angle, [&](int32_t c, const ky::Vec3<float>&) {
            for (InfluenceItem* item : cells_[size_t(c)])
                f(item);
        });
    }

    // A cell's items in entry order, and its cone: every direction filed in
    // the cell lies within `cellAngle` radians of `cellCentre`.
    const std::vector<InfluenceItem*>& items(int32_t cell) const { return cells_[size_t(cell)]; }
    const ky::Vec3<float>& cellCentre(int32_t cell) const { return cellCentre_[size_t(cell)]; }
    float cellAngle(int32_t cell) const { return cellAngle_[size_t(cell)]; }

private:
    static int32_t blockOf(int32_t face, int32_t i, int32_t j)
    {
        constexpr int32_t n = kCells / kBlock;
        return (face * n + i / kBlock) * n + j / kBlock;
    }
    static int32_t blockOfCell(int32_t cell)
    {
        return blockOf(cell / (kCells * kCells), cell / kCells % kCells, cell % kCells);
    }

    std::vector<std::vector<InfluenceItem*>> cells_;
    std::array<ky::Vec3<float>, kCellCount> cellCentre_;
    std::array<float, kCellCount> cellAngle_;  // radians from the centre to the cell's farthest corner, padded
    std::array<float, kCellCount> cellCos_, cellSin_;  // of cellAngle_
    // Blocks of kBlock x kBlock cells: a cone over their cells' cones, and
    // how many items their cells hold.
    std::array<ky::Vec3<float>, kBlockCount> blockCentre_;
    std::array<float, kBlockCount> blockAngle_, blockCos_, blockSin_;
    std::array<int32_t, kBlockCount> blockItems_{};
};
