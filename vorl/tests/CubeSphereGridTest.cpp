#include "vorl/geometry/CubeSphereGrid.h"

#include <gtest/gtest.h>

namespace {

using vorl::CubeSphereGrid;

TEST(CubeSphereGrid, CellIndexGoldenN4) {
    const CubeSphereGrid grid{4};  // m = 2
    struct Case {
        int face, x, y;
        int64_t slot;
    };
    const Case kCases[] = {
        {0, 2, 1, 6},    // own cell: (0 · 4 + 1) · 4 + 2
        {5, 0, 0, 80},
        {0, 3, 1, 41},   // beyond x: face 2 cell (1, 2)
        {0, -1, 0, 58},  // below x: face 3 cell (2, 2)
        {0, -1, -1, 58}, // corner, f = g = 0: the x edge, y clamped to 0
        {0, 3, -2, 89},  // corner, f = 0 < g = 1: the y edge, x clamped to 2: face 5 cell (1, 2)
        {0, 1, -1, 84},  // below y: face 5 cell (0, 1)
        {0, 1, 3, 70},   // beyond y: face 4 cell (2, 1)
        {1, -1, 1, 33},  // face 1 below x: face 2 cell (1, 0)
        {3, 1, -1, 22},  // face 3 below y: face 1 cell (m - 0, m - 1) = (2, 1)
        {0, -3, 0, 50},  // an overshoot of 2 is not capped when alone: face 3 cell (2, 0)
        {0, -3, -3, 50}, // both overshoot by 2: the x edge wins the tie, y clamped: face 3 cell (2, 0)
        {7, 3, 0, 18},   // a face above 5 takes face 5's row: face 1 cell (m - 0, 0)
    };
    for (const Case& c : kCases)
        EXPECT_EQ(grid.cellIndex(c.face, c.x, c.y), c.slot) << c.face << " (" << c.x << ", " << c.y << ")";
}

// Decodes a slot back into face and cell.
struct Cell {
    int face, x, y;
    bool operator==(const Cell&) const = default;
};
Cell decode(const CubeSphereGrid& g, int64_t slot) {
    return {int(slot / (int64_t(g.n) * g.n)), int(slot % g.n), int(slot / g.n % g.n)};
}

TEST(CubeSphereGrid, EveryEdgeStepLandsOnAnOwnCellAndStepsBack) {
    // For each face and each own cell on an edge (corners excepted, where the
    // way back is ambiguous), step out across the edge, check the neighbour
    // cell is one of its face's own cells on an edge, step out of that face
    // across that edge and arrive where we started.
    const CubeSphereGrid grid{7};
    const int m = grid.n - 2;
    const int kSteps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    int checked = 0;
    for (int face = 0; face < 6; ++face) {
        for (int a = 1; a < m; ++a) {
            const Cell starts[4] = {{face, 0, a}, {face, m, a}, {face, a, 0}, {face, a, m}};
            for (int s = 0; s < 4; ++s) {
                const Cell& from = starts[s];
                Cell to = decode(grid, grid.cellIndex(face, from.x + kSteps[s][0], from.y + kSteps[s][1]));
                ASSERT_NE(to.face, face);
                ASSERT_TRUE(to.x >= 0 && to.x <= m && to.y >= 0 && to.y <= m);
                int back;
                if (to.x == 0)
                    back = 0;
                else if (to.x == m)
                    back = 1;
                else if (to.y == 0)
                    back = 2;
                else
                    back = 3;
                ASSERT_TRUE(back < 3 || to.y == m) << face << " " << s << " " << a;
                Cell again =
                    decode(grid, grid.cellIndex(to.face, to.x + kSteps[back][0], to.y + kSteps[back][1]));
                EXPECT_EQ(again, from) << "face " << face << " step " << s << " cell " << a;
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 6 * 4 * (m - 1));
}

TEST(CubeSphereGrid, NeighbourOfTheLastOwnColumn) {
    const CubeSphereGrid grid{4};
    const int m = 2;
    for (int y = 0; y <= m; ++y) {
        EXPECT_EQ(decode(grid, grid.cellIndex(0, 3, y)), (Cell{2, y, m}));  // face 2's last own row
        EXPECT_EQ(decode(grid, grid.cellIndex(2, y, 3)), (Cell{0, m, y}));  // and back onto face 0's column m
    }
}

TEST(CubeSphereGrid, FaceAxis) {
    using V3 = ky::Vec3<float>;
    struct Case {
        int face;
        float length;
        V3 axis;
    };
    const Case kCases[] = {
        {0, 1, {1, 0, 0}},  {1, 2, {-2, 0, 0}}, {2, 1, {0, 1, 0}},    {3, 3, {0, -3, 0}},
        {4, 2.5f, {0, 0, 2.5f}}, {5, 1, {0, 0, -1}}, {7, 1, {-1, 0, 0}}, {12, 4, {4, 0, 0}},
        {-1, 1, {0, 0, 0}}, {-5, 1, {0, 0, 0}}, {-6, 1, {1, 0, 0}},  // -6 % 6 is 0: face 0
    };
    for (const Case& c : kCases)
        EXPECT_EQ(vorl::cubeFaceAxis(c.face, c.length), c.axis) << c.face;
}

}  // namespace
