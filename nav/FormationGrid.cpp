/*
 * Lays out the cells of a formation on a sphere around the planet's centre and gives each member
 * of a sub-group a block of them. build runs first: it turns each member's bounding box into a
 * size class, adds up the cells needed and fills the cell array by one of two layouts. assignSlots
 * then works on that array, first choosing a row per member from a rough count of free space, then
 * searching for actual cells. Both halves share extend, which appends whole rows when room runs
 * out, and both rely on cells being row-major with a fixed column count, so growth never moves an
 * existing cell.
 */
#include "nav/FormationGrid.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "ky/Log.h"
#include "nav/Agent.h"
#include "nav/AgentSpec.h"
#include "nav/Formation.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "vorl/geometry/GeometricTests.h"
#include "vorl/geometry/OBB.h"

namespace nav {

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;
using Cell = FormationGrid::Cell;

namespace {

// A shaped grid larger than this many cells (a shape drawn across half the
// planet) is laid out as a standard one instead of exhausting memory.
constexpr double kMaxShapedCells = 1 << 20;
// Growth passes before giving up; each pass adds at least one usable row,
// so a sound grid never comes near it.
constexpr int kMaxGrowthPasses = 256;

// A world without a planet radius is laid out nearly flat.
float planetRadiusOf(const SubGroup& sub)
{
    const PhysicsWorld* physics = sub.world().state->physicsWorld;
    const float r = physics ? physics->planetRadius : 0.0f;
    // The result is used as a divisor for angles, so it must be positive. With the fallback, a 7
    // unit cell pitch is an angle of 0.00007, which leaves practically no curvature.
    return r > 0 ? r : 100000.0f;
}

// layoutShaped and extend must both take their radius from here; with different radii the appended
// rows would sit at another height and pitch than the rows before them.
float shapedRadius(const SubGroup& sub)
{
    return planetRadiusOf(sub) + ((sub.layer & WL_Orbital) ? 400.0f : 0.0f);
}

// The world point of cell (column i, row J) of a grid on the sphere of
// radius r around frame (n the unit position of its point, q its turn).
V3 gridPoint(float r, const Q& q, const V3& n, float i, float j, float step)
{
    const Q qc = Q::fromAxisAngle(Q::rotate(q, V3{0, 1, 0}), i * step);
    const Q qr = Q::fromAxisAngle(Q::rotate(q, V3{1, 0, 0}), j * step);
    // The row turn is applied to n first and the column turn second. Changing the order moves
    // every cell that is off both axes.
    return Q::rotate(qc * qr, n) * r;
}

// Looks at up to `count` rows directly above `row` in one column, stopping at row 0. The row
// itself is not examined, so the caller may ask before it has decided that cell.
bool anyUsableAbove(const std::vector<Cell>& cells, uint32_t columns, int64_t row, uint32_t column, int64_t count)
{
    for (int64_t r = std::max<int64_t>(0, row - count); r < row; ++r)
        if (cells[size_t(r) * columns + column].flags & Cell::kUsable)
            return true;
    return false;
}

}  // namespace

void fetchGridSizeAndCushion(float& gridSize, float& cushion, MoveType moveType, const NavSpec& navSpec)
{
    if (const FormationMoveTypeData* d = navSpec.formationData(moveType)) {
        gridSize = d->size;
        cushion = d->cushion;
        return;
    }
    gridSize = 5.0f;
    cushion = 2.0f;
    KY_LOG(Warn) << "nav::fetchGridSizeAndCushion - Unknown MoveType [" << int(moveType) << "]";
}

void FormationGrid::build(SubGroup& sub, uint8_t k)
{
    if (sub.memberCount() < 2)
        return;
    fetchGridSizeAndCushion(gridSize, cushion, sub.moveType, *sub.world().state->spec);
    // The comparisons are negated so that NaN fails them too. A zero or NaN size would otherwise
    // reach the divisions below, in the size class and in the shaped row and column bounds.
    if (!(gridSize > 0) || !(cushion >= 0) || !std::isfinite(gridSize + cushion)) {
        KY_LOG(Warn) << "nav: formation cell size " << gridSize << " and cushion " << cushion << " of MoveType ["
                     << int(sub.moveType) << "] are unusable; using 5 and 2";
        gridSize = 5.0f;
        cushion = 2.0f;
    }
    uint32_t perClass[7] = {};
    uint32_t maxClass = 0, need = 0;
    for (auto& [id, slot] : sub.members) {
        // Assignment, not a bit set: kFixed and kAhead from the previous layout are dropped here,
        // since they described a slot that is about to change.
        slot->flags = FormationSlot::kFollow;
        const ky::OBB box = slot->agent->body().getObb();
        const float h = std::sqrt(box.halfExtents.x * box.halfExtents.x + box.halfExtents.y * box.halfExtents.y);
        // The footprint's full diagonal counts, so a unit keeps its class whichever way it faces.
        // With half extents 3 and 4 and a cell of 5, the diagonal is 10 and c is 2: class 2, a
        // block of 3 by 3, 9 cells. The small addend keeps an exact multiple from falling a class
        // lower through rounding. Classes stop at 6, and a NaN ends up as 0.
        const float c = std::floor((2 * h + 0.0001f) / gridSize);
        const uint32_t sizeClass = c >= 6 ? 6u : c > 0 ? uint32_t(c) : 0u;
        slot->sizeClass = uint8_t(sizeClass);
        ++perClass[sizeClass];
        maxClass = std::max(maxClass, sizeClass);
        need += (sizeClass + 1) * (sizeClass + 1);
    }
    // Only the requested kind; the layout called below sets the one really used, as a shaped
    // request can end as a standard grid.
    kind = k;
    if (k == Shaped)
        layoutShaped(sub, need, maxClass);
    else
        layoutStandard(planetRadiusOf(sub), need, maxClass, perClass);
    // Gaps lie between cells, not outside them: 3 columns of 5 with a cushion of 2 make 2 * 2 + 3
    // * 5 = 19.
    const float width = float(columns - 1) * cushion + float(columns) * gridSize;
    const float depth = float(rows - 1) * cushion + float(rows) * gridSize;
    sub.extent = std::max(width, depth);
}

void FormationGrid::layoutStandard(float r, uint32_t need, uint32_t maxClass, const uint32_t (&perClass)[7])
{
    kind = Standard;
    // The square root of the cell total alone can be too narrow for large blocks. Two class 2
    // members need 18 cells, which gives 5 columns, but only one 3-wide block fits in 5; the loop
    // raises it to 3 * ceil(sqrt(2)) = 6. The rows then come to 6 + 2 + 1 = 9, leaving spare depth
    // for the largest block.
    columns = uint32_t(std::ceil(std::sqrt(double(need))));
    for (uint32_t k = 0; k < 7; ++k)
        if (perClass[k])
            columns = std::max(columns, (k + 1) * uint32_t(std::ceil(std::sqrt(double(perClass[k])))));
    rows = columns + maxClass + 1;
    cells.resize(size_t(rows) * columns);
    rowRuns.clear();
    const float width = float(columns - 1) * cushion + float(columns) * gridSize;
    const float step = (gridSize + cushion) / r;
    const float half = width / (2 * r);
    for (uint32_t i = 0; i < rows; ++i) {
        const float a = float(i) * step;
        for (uint32_t j = 0; j < columns; ++j) {
            const float b = float(j) * step - half;
            Cell& c = cells[size_t(i) * columns + j];
            c.column = int32_t(j);
            c.row = int32_t(i);
            // Row angle a tilts the point backward (negative forward component) and column angle b
            // moves it sideways. Subtracting the top of the sphere makes the offset relative to
            // the anchor, so cells further out also drop with the curve of the ground.
            c.offset = V3{std::cos(a) * std::sin(b), -std::sin(a), std::cos(a) * std::cos(b)} * r - V3{0, 0, r};
            c.flags = Cell::kUsable;
        }
    }
}

// Appends at the end of rowRuns, so the caller must clear it first or pass exactly the rows that
// follow those already listed. Usable flags 1 1 0 1 give the runs 2 and 1.
void FormationGrid::appendRuns(uint32_t firstRow, uint32_t endRow)
{
    for (uint32_t r = firstRow; r < endRow; ++r) {
        std::vector<int32_t> runs;
        int32_t run = 0;
        for (uint32_t c = 0; c < columns; ++c) {
            if (cells[size_t(r) * columns + c].flags & Cell::kUsable) {
                ++run;
            } else if (run > 0) {
                runs.push_back(run);
                run = 0;
            }
        }
        // A row without usable cells still gets an entry, so the index in rowRuns stays the row
        // number and assignList finds a run to charge in every listed row.
        if (run > 0 || runs.empty())
            runs.push_back(run);
        rowRuns.push_back(std::move(runs));
    }
}

// Works in lattice coordinates counted from the target point, which may be negative; cells store
// them shifted to start at 0. Marks the cells that touch the shape, then adds usable cells until
// there are `need` of them. The member `rows` is stale until the end, apart from the refresh made
// for extend.
void FormationGrid::layoutShaped(const SubGroup& sub, uint32_t need, uint32_t maxClass)
{
    const Group& g = *sub.group;
    const float f = gridSize + cushion;
    const float rp = shapedRadius(sub);
    const float step = f / rp;
    const V3 t = g.targetPosition;
    const Q q = g.targetOrientation;
    const Q qInv = q.conjugate();
    const V3 n = ky::normalize(t);
    // Truncating after the half step rounds a negative lower or positive upper bound to the
    // nearest cell. With a pitch of 7, bounds of -10 and 10 become -1.93 and 1.93, so rows -1 to
    // 1.
    const double rs = std::trunc(double(g.shapeBounds[0]) / f - 0.5);
    const double re = std::trunc(double(g.shapeBounds[2]) / f + 0.5);
    const double cs = std::trunc(double(g.shapeBounds[1]) / f - 0.5);
    const double ce = std::trunc(double(g.shapeBounds[3]) / f + 0.5);
    // Checked in double before the casts to int32_t and before any allocation. The negated
    // comparisons also send NaN bounds to the standard layout.
    if (!(re >= rs) || !(ce >= cs) || (re - rs + 1) * (ce - cs + 1) > kMaxShapedCells) {
        KY_LOG(Warn) << "nav: formation shape of " << g.shapePoints.size()
                     << " points spans too many cells; laid out as a standard formation";
        uint32_t perClass[7] = {};
        for (const auto& [id, slot] : sub.members)
            ++perClass[slot->sizeClass];
        layoutStandard(planetRadiusOf(sub), need, maxClass, perClass);
        return;
    }
    kind = Shaped;
    const int32_t rowStart = int32_t(rs), colStart = int32_t(cs);
    int32_t rowEnd = int32_t(re);
    const int32_t colEnd = int32_t(ce);
    rowRuns.clear();
    columns = uint32_t(colEnd - colStart + 1);
    cells.resize(size_t(rowEnd - rowStart + 1) * columns);
    const std::span<const ky::Vec2<float>> polygon(g.shapeAngles);
    const float touch = gridSize / rp;
    uint32_t usable = 0;
    auto place = [&](Cell& c, int32_t row, int32_t column) {
        c.column = column - colStart;
        c.row = row - rowStart;
        // The offset is taken from the target point and turned into the target's frame, while the
        // returned point stays relative to the planet's centre, as the chart angles below need it.
        const V3 w = gridPoint(rp, q, n, float(column), float(row), step);
        c.offset = Q::rotate(qInv, w - t);
        c.flags = 0;
        return Q::rotate(qInv, w);
    };
    for (int32_t j = rowStart; j <= rowEnd; ++j) {
        for (int32_t i = colStart; i <= colEnd; ++i) {
            Cell& c = cells[size_t(j - rowStart) * columns + size_t(i - colStart)];
            const V3 l = place(c, j, i);
            const float len = ky::length(l);
            // Polar is the angle from the local forward axis and azimuth the turn around it, the
            // same chart as shapeAngles. The clamp matters because rounding can push the ratio
            // just past 1, where acos returns NaN.
            const float polar = std::acos(std::clamp(len > 0 ? l.y / len : 0.0f, -1.0f, 1.0f));
            const ky::Vec2<float> chart{polar, std::atan2(l.x, l.z)};
            if (vorl::circleTouchesPolygon2d(chart, touch, polygon)) {
                c.flags = Cell::kUsable;
                ++usable;
            }
        }
    }
    appendRuns(0, uint32_t(rowEnd - rowStart + 1));

    for (int pass = 0; usable < need; ++pass) {
        if (pass == kMaxGrowthPasses) {
            KY_LOG(Error) << "nav: formation shape grid stopped growing at " << usable << " of " << need << " cells";
            break;
        }
        // Rows to add if each were filled completely. With 20 cells needed, 11 usable and 4
        // columns, that is 9 / 4 + 1 = 3; partly filled rows may call for another pass.
        const uint32_t o = (need - usable) / columns + 1;
        const uint32_t before = usable;
        for (int32_t j = rowStart; j <= rowEnd; ++j) {
            const int32_t reach = std::min<int32_t>(int32_t(o), rowEnd - j + 1);
            for (uint32_t c = 0; c < columns; ++c) {
                if (!(cells[size_t(j - rowStart) * columns + c].flags & Cell::kUsable))
                    continue;
                // Fills downward inside the existing rows; `reach` keeps d within the last row.
                // Rows are visited front to back, so a cell marked here goes on to mark those
                // beneath it, and with o of 2 or more a column fills to the bottom. With o of 1
                // nothing is filled here.
                for (int32_t d = 1; d < reach; ++d) {
                    Cell& below = cells[size_t(j - rowStart + d) * columns + c];
                    if (!(below.flags & Cell::kUsable)) {
                        below.flags |= Cell::kUsable;
                        ++usable;
                    }
                }
            }
        }
        // The fill above may have joined or lengthened runs, so the old rows are measured again
        // before the new ones are appended.
        rowRuns.clear();
        appendRuns(0, uint32_t(rowEnd - rowStart + 1));
        const uint32_t oldRows = uint32_t(rowEnd - rowStart + 1);
        cells.resize(size_t(oldRows + o) * columns);
        for (uint32_t k = 1; k <= o; ++k) {
            const int32_t j = rowEnd + int32_t(k);
            for (int32_t i = colStart; i <= colEnd; ++i) {
                const int64_t r = j - rowStart;
                Cell& c = cells[size_t(r) * columns + size_t(i - colStart)];
                place(c, j, i);
                // New rows are decided in order, so one marked usable also counts as "above" for
                // the next, and a column that reaches the old bottom edge continues through all o
                // rows.
                if (anyUsableAbove(cells, columns, r, uint32_t(i - colStart), o)) {
                    c.flags = Cell::kUsable;
                    ++usable;
                }
            }
        }
        appendRuns(oldRows, oldRows + o);
        rowEnd += int32_t(o);
        // No column could be continued, for example when the shape touched no cell at all, and
        // repeating the pass might gain nothing again. extend adds full-width rows instead. It
        // numbers them from `rows`, which therefore has to be brought up to date first.
        if (usable == before) {
            rows = uint32_t(rowEnd - rowStart + 1);
            const uint32_t added = extend(sub, need - usable, maxClass, Frame{t, q, colStart, rowStart});
            usable += added * columns;
            rowEnd += int32_t(added);
        }
    }
    rows = uint32_t(rowEnd - rowStart + 1);
}

// Adds one row more than the larger of needed / columns and maxSpan, so the new rows hold the
// needed count and are deep enough for the largest block. For 18 cells in 6 columns with span 3
// that is max(3, 3) + 1 = 4 rows. `rows` must match `cells` on entry.
uint32_t FormationGrid::extend(const SubGroup& sub, uint32_t needed, uint32_t maxSpan, const Frame& frame)
{
    const uint32_t add = std::max(needed / std::max(columns, 1u), maxSpan) + 1;
    const float rp = shapedRadius(sub);
    const float step = (gridSize + cushion) / rp;
    const V3 n = ky::normalize(frame.point);
    const Q qInv = frame.orientation.conjugate();
    const size_t first = cells.size();
    cells.resize(first + size_t(add) * columns);
    for (uint32_t k = 0; k < add; ++k) {
        // Continues the lattice numbering while cell.row stays zero-based: with row0 = -2 and 5
        // rows, the lattice covers -2 to 2 and the first new row is 3.
        const int32_t rowK = int32_t(rows) + frame.row0 + int32_t(k);
        for (uint32_t c = 0; c < columns; ++c) {
            const int32_t col = frame.column0 + int32_t(c);
            Cell& cell = cells[first + size_t(k) * columns + c];
            cell.column = int32_t(c);
            cell.row = int32_t(rows + k);
            const V3 w = gridPoint(rp, frame.orientation, n, float(col), float(rowK), step);
            cell.offset = Q::rotate(qInv, w - frame.point);
            cell.flags = Cell::kUsable;
        }
        rowRuns.push_back({int32_t(columns)});
    }
    rows += add;
    return add;
}

FormationGrid::Frame FormationGrid::extendFrame(const SubGroup& sub) const
{
    if (kind != Shaped)
        return Frame{V3{0, 0, planetRadiusOf(sub)}, Q{}, 0, 0};
    const Group& g = *sub.group;
    const float f = gridSize + cushion;
    // For a shaped grid these are the lattice starts of layoutShaped; another rounding here would
    // shift the appended cells against the columns above them.
    return Frame{g.targetPosition, g.targetOrientation, int32_t(std::trunc(g.shapeBounds[1] / f - 0.5f)),
                 int32_t(std::trunc(g.shapeBounds[0] / f - 0.5f))};
}

void FormationGrid::assignSlots(SubGroup& sub)
{
    if (sub.memberCount() < 2 || columns == 0 || rows == 0)
        return;
    // Blocks of the previous assignment are released here; without this a second call on the same
    // grid would find its cells occupied.
    for (Cell& c : cells)
        c.flags &= uint8_t(~Cell::kTaken);
    std::vector<FormationSlot*> lists[3];
    // Members are walked in id order, so each list starts in id order, which the stable sorts
    // later keep for ties.
    for (auto& [id, slot] : sub.members) {
        const GroupPreference p = slot->agent->mSpec->group_preference;
        lists[p == GroupPreference::Front ? 0 : p == GroupPreference::Back ? 2 : 1].push_back(slot.get());
    }
    // One budget serves all three lists, so later lists see the space the earlier ones used. The
    // runs are copied because assignment subtracts from them, while rowRuns must keep describing
    // the grid.
    RowSpace space;
    if (kind == Shaped)
        space.runs = rowRuns;
    else
        space.freeCells.assign(rows, int32_t(columns));
    for (std::vector<FormationSlot*>& l : lists)
        if (!l.empty())
            assignList(sub, l, space);
}

// `cellIndex` is the block's front left cell, which the caller has already found usable and free;
// the single-cell path relies on that. With `clamp` a block that overhangs the grid is cut at the
// edge, otherwise it is refused.
bool FormationGrid::placeBlock(size_t cellIndex, FormationSlot& slot, bool clamp)
{
    Cell& c = cells[cellIndex];
    if (slot.sizeClass == 0) {
        c.flags |= Cell::kTaken;
        slot.offset = c.offset;
        slot.row = uint32_t(c.row);
        return true;
    }
    int64_t lastRow = int64_t(c.row) + slot.sizeClass;
    int64_t lastColumn = int64_t(c.column) + slot.sizeClass;
    if (clamp) {
        lastRow = std::min<int64_t>(lastRow, int64_t(rows) - 1);
        lastColumn = std::min<int64_t>(lastColumn, int64_t(columns) - 1);
    } else if (lastRow >= int64_t(rows) || lastColumn >= int64_t(columns)) {
        return false;
    }
    // Every cell must be free, but only the front row must be usable, so a block may reach back
    // past the edge of a drawn shape. Nothing is marked until the whole block passes, so a refusal
    // leaves no cells taken.
    for (int64_t r = c.row; r <= lastRow; ++r) {
        for (int64_t col = c.column; col <= lastColumn; ++col) {
            const Cell& b = cells[size_t(r) * columns + size_t(col)];
            if ((b.flags & Cell::kTaken) || (r == c.row && !(b.flags & Cell::kUsable)))
                return false;
        }
    }
    V3 sum{};
    float count = 0;
    for (int64_t r = c.row; r <= lastRow; ++r) {
        for (int64_t col = c.column; col <= lastColumn; ++col) {
            Cell& b = cells[size_t(r) * columns + size_t(col)];
            b.flags |= Cell::kTaken;
            sum += b.offset;
            count += 1;
        }
    }
    // The mean covers the cells really taken. A class 2 block cut to a single column averages 3
    // cells, not 9.
    slot.offset = sum / count;
    slot.row = uint32_t(c.row);
    return true;
}

// Searches in row-major order to the end of the grid and never turns back to rows before
// `firstCell`, so it can fail while cells further forward are free.
bool FormationGrid::placeFrom(size_t firstCell, FormationSlot& slot)
{
    for (size_t i = firstCell; i < cells.size(); ++i) {
        const Cell& c = cells[i];
        if ((c.flags & Cell::kTaken) || !(c.flags & Cell::kUsable))
            continue;
        // Cutting is allowed only for a block that starts in the last row or column. In 6 columns
        // a class 2 block is refused at column 4, as it would end at 6, but at column 5 it is cut
        // to one column.
        const bool clamp = uint32_t(c.row) == rows - 1 || uint32_t(c.column) == columns - 1;
        if (placeBlock(i, slot, clamp))
            return true;
    }
    return false;
}

// Rows are handed out from the front member backward, then cells from the left member rightward.
// The row budget is only an estimate: a block is charged to its first row alone, and the search in
// placeFrom settles which cells are free.
void FormationGrid::assignList(SubGroup& sub, std::vector<FormationSlot*>& list, RowSpace& space)
{
    std::vector<std::pair<float, FormationSlot*>> byLateral, byFront;
    for (FormationSlot* s : list) {
        const V3 d = s->agent->body().getSurfacePosition() - sub.anchor;
        byLateral.emplace_back(ky::dot(sub.right, d), s);
        byFront.emplace_back(-ky::dot(sub.forward, d), s);
    }
    // Compares the keys only. Comparing whole pairs would break ties by pointer value and make the
    // order differ between runs.
    auto less = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::stable_sort(byLateral.begin(), byLateral.end(), less);
    std::stable_sort(byFront.begin(), byFront.end(), less);

    if (kind == Shaped) {
        std::vector<std::vector<int32_t>>& runs = space.runs;
        for (auto& [key, s] : byFront) {
            const uint32_t need = s->sizeClass + 1u;
            int32_t* found = nullptr;
            int32_t* longest = nullptr;
            uint32_t r = 0;
            // Steps by the block's depth, so class 1 members look at rows 0, 2, 4 and so on. The
            // check against runs.size() is needed because rows appended for an earlier list are in
            // `rows` but not in this copy.
            for (; r < rows && r < runs.size(); r += need) {
                for (int32_t& run : runs[r]) {
                    if (!found && run >= int32_t(need))
                        found = &run;
                    if (!longest || run > *longest)
                        longest = &run;
                }
                if (found)
                    break;
            }
            if (int32_t* chosen = found ? found : longest)
                *chosen -= int32_t(need);
            // When no run was long enough, r has passed the end of the grid; the placement below
            // limits it to the last row.
            s->row = r;
        }
    } else {
        std::vector<int32_t>& freeCells = space.freeCells;
        // An earlier list may have grown the grid; its new rows enter the budget as entirely free.
        freeCells.resize(rows, int32_t(columns));
        for (auto& [key, s] : byFront) {
            const uint32_t need = s->sizeClass + 1u;
            int64_t found = -1;
            uint32_t best = 0;
            // In 4 columns, three class 1 members get rows 0, 0 and 2: row 0 goes from 4 to 2 to
            // 0, then row 2 is tried. If no row has room, the one with the most left is charged
            // and may go below zero.
            for (uint32_t r = 0; r < rows; r += need) {
                if (freeCells[r] >= int32_t(need)) {
                    found = r;
                    break;
                }
                if (freeCells[r] > freeCells[best])
                    best = r;
            }
            const uint32_t chosen = found >= 0 ? uint32_t(found) : best;
            freeCells[chosen] -= int32_t(need);
            s->row = chosen;
        }
    }

    std::vector<FormationSlot*> unplaced;
    for (auto& [key, s] : byLateral) {
        s->flags = FormationSlot::kFollow;
        const size_t first = size_t(std::min(rows - 1, s->row)) * columns;
        if (!placeFrom(first, *s))
            unplaced.push_back(s);
    }
    // Each pass places at least one member: the new rows are free, usable and deep enough, and a
    // block wider than the grid is cut at the last column. Only the new rows are searched, since
    // the scan has already failed up to the old end.
    for (int pass = 0; !unplaced.empty(); ++pass) {
        if (pass == kMaxGrowthPasses) {
            KY_LOG(Error) << "nav: formation grid could not place " << unplaced.size() << " members";
            break;
        }
        uint32_t need = 0, span = 0;
        for (const FormationSlot* s : unplaced) {
            need += (s->sizeClass + 1u) * (s->sizeClass + 1u);
            span = std::max(span, s->sizeClass + 1u);
        }
        const size_t firstNew = cells.size();
        extend(sub, need, span, extendFrame(sub));
        std::vector<FormationSlot*> still;
        for (FormationSlot* s : unplaced)
            if (!placeFrom(firstNew, *s))
                still.push_back(s);
        unplaced = std::move(still);
    }
}

}  // namespace nav
