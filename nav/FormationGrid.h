// nav::FormationGrid: the slot layout of one formation sub-group. Cells are
// laid out on the planet's sphere behind the anchor, row 0 in front, rows
// going backward and columns left to right; every member takes a square
// block of cells that grows with its unit's size, so its slot offset is the
// mean of its block's cell offsets. The standard layout is a rectangle just
// large enough for the members; the shaped layout covers the shape the
// player drew and grows backward, by whole rows, until everyone fits.
// Members are assigned by group preference (front first, back last), rows
// by how far forward they stand, cells by how far left.
#pragma once

#include <cstdint>
#include <vector>

#include "ky/Quat.h"
#include "ky/Vec.h"
#include "nav/MoveType.h"

namespace nav {

class SubGroup;
struct FormationSlot;
struct NavSpec;

// The cell size and gap of a movement type from the navigation spec's
// "formation_move_type_data"; 5 and 2, with a WARN line, for a type without
// an entry.
void fetchGridSizeAndCushion(float& gridSize, float& cushion, MoveType moveType, const NavSpec& navSpec);

class FormationGrid {
public:
    enum Kind : uint8_t { Never = 0, Standard = 1, Shaped = 2 };

    struct Cell {
        static constexpr uint8_t kTaken = 0x01;   // assigned in the current assignment
        static constexpr uint8_t kUsable = 0x02;  // may start a block

        int32_t column = 0;
        int32_t row = 0;
        ky::Vec3<float> offset{};  // right, forward, up from the anchor (Standard) or target frame (Shaped)
        uint8_t flags = 0;
    };

    // Lays the grid out for the sub-group's members and sets its extent;
    // nothing with fewer than two members.
    void build(SubGroup& sub, uint8_t kind);
    // Hands every member a block of cells; only with two or more members.
    // Always ends with every member placed, growing the grid by rows.
    void assignSlots(SubGroup& sub);

    uint8_t kind = Never;
    float gridSize = 0;
    float cushion = 0;
    uint32_t columns = 0;
    uint32_t rows = 0;
    std::vector<Cell> cells;  // row-major: row r, column c at r * columns + c
    // Per row, the lengths of its runs of consecutive usable cells (shaped
    // layouts); a row without usable cells has the single run 0.
    std::vector<std::vector<int32_t>> rowRuns;

private:
    struct Frame {
        ky::Vec3<float> point;
        ky::Quat<float> orientation;
        int32_t column0;
        int32_t row0;
    };

    void layoutStandard(float planetRadius, uint32_t need, uint32_t maxClass, const uint32_t (&perClass)[7]);
    // The number of usable cells after the layout.
    void layoutShaped(const SubGroup& sub, uint32_t need, uint32_t maxClass);
    // Adds whole usable rows at the end; returns the rows added.
    uint32_t extend(const SubGroup& sub, uint32_t needed, uint32_t maxSpan, const Frame& frame);
    Frame extendFrame(const SubGroup& sub) const;
    // Free cells per row (standard) or run lengths (shaped), kept across the
    // preference lists of one assignment.
    struct RowSpace {
        std::vector<int32_t> freeCells;
        std::vector<std::vector<int32_t>> runs;
    };
    void assignList(SubGroup& sub, std::vector<FormationSlot*>& list, RowSpace& space);
    bool placeBlock(size_t cellIndex, FormationSlot& slot, bool clamp);
    bool placeFrom(size_t firstCell, FormationSlot& slot);
    void appendRuns(uint32_t firstRow, uint32_t endRow);
};

}  // namespace nav
