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

    DirectionGrid();

    // The cell of a direction; the zero vector goes to cell 0.
    static int32_t cellOf(const ky::Vec3<float>& position);
    void insert(InfluenceItem* item);
    void remove(InfluenceItem* item);
    // After the item's position changed.
    void move(InfluenceItem* item);
    void clear();

    // Every item of each cell whose cone comes within `angle` radians of the
    // direction, cell by cell; f returns nothing.
    template <class F> void forEachNear(const ky::Vec3<float>& direction, float angle, F&& f) const
    {
        const ky::Vec3<float> d = direction.normalized();
        const float cosA = std::cos(angle), sinA = std::sin(angle);
        for (int32_t c = 0; c < kCellCount; ++c) {
            const std::vector<InfluenceItem*>& items = cells_[size_t(c)];
            if (items.empty())
                continue;
            // cos(angle + the cell's cone), unless the sum reaches past a
            // half turn, where every direction is near. The cones bound their
            // cells with a margin, so this is a little wider than exact.
            const size_t i = size_t(c);
            if (angle + cellAngle_[i] < 3.14159f &&
                ky::dot(d, cellCentre_[i]) < cosA * cellCos_[i] - sinA * cellSin_[i])
                continue;
            for (InfluenceItem* item : items)
                f(item);
        }
    }

private:
    std::vector<std::vector<InfluenceItem*>> cells_;
    std::array<ky::Vec3<float>, kCellCount> cellCentre_;
    std::array<float, kCellCount> cellAngle_;  // radians from the centre to the cell's farthest corner, padded
    std::array<float, kCellCount> cellCos_, cellSin_;  // of cellAngle_
};
