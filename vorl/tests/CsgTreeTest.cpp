#include "vorl/geometry/CsgTree.h"

#include <gtest/gtest.h>

#include <vector>

#include "GeometryTestUtil.h"
#include "vorl/geometry/ManifoldGeometry.h"

namespace {

using vorl::CsgPolygon;
using vorl::CsgPolygonSet;
using vorl::CsgTree;
using vorl::ManifoldGeometry;

CsgPolygon polygon(ky::Vec3<float> a, ky::Vec3<float> b, ky::Vec3<float> c, uint64_t source = 0) {
    CsgPolygon p;
    p.vertex[0] = a;
    p.vertex[1] = b;
    p.vertex[2] = c;
    ky::Vec3<float> n = ky::cross(b - a, c - a);
    p.normal = n / (ky::length(n) + 1.1754944e-38f);
    p.d = -ky::dot(p.normal, a);
    p.sourceTriangle = source;
    p.label = source + 1000;
    return p;
}

CsgPolygonSet setOf(std::vector<CsgPolygon> polygons) {
    CsgPolygonSet s;
    s.polygons = std::move(polygons);
    s.computeBounds();
    return s;
}

TEST(CsgTree, BoxSolidIsAChainOfBackChildrenAndClassifiesByCentroid) {
    ManifoldGeometry box(1);
    vorl::test::addBox(box, {0, 0, 0}, {2, 2, 2}, true);
    box.buildCsgTree();
    const CsgTree& tree = *box.getCsgTree();
    EXPECT_EQ(tree.mode, 1);
    ASSERT_EQ(tree.polygons.polygons.size(), 12u);
    EXPECT_EQ(tree.polygons.polygons[3].sourceTriangle, 3u);
    EXPECT_EQ(tree.polygons.polygons[3].label, 3u);
    EXPECT_EQ(tree.boxes.size(), 12u);
    EXPECT_EQ(tree.octree.count, 12u);
    // Each face's twin is coplanar with it and dropped; nothing spans a face.
    ASSERT_EQ(tree.nodes.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(tree.nodes[i].front, 0);
        EXPECT_EQ(tree.nodes[i].back, i < 5 ? int32_t(i + 1) : 0);
    }

    CsgPolygonSet in = setOf({
        polygon({0.5f, 0.5f, 0.5f}, {1, 0.5f, 0.5f}, {0.5f, 1, 0.5f}, 0),  // strictly inside
        polygon({3, 0.5f, 0.5f}, {3.5f, 0.5f, 0.5f}, {3, 1, 0.5f}, 1),      // beyond +x
        polygon({0.5f, 0.5f, 2}, {1, 0.5f, 2}, {0.5f, 1, 2}, 2),            // in the +z face: its front
    });
    CsgPolygonSet inside, outside;
    tree.classifyPolygons(in, inside, outside);
    ASSERT_EQ(inside.polygons.size(), 1u);
    EXPECT_EQ(inside.polygons[0].sourceTriangle, 0u);
    ASSERT_EQ(outside.polygons.size(), 2u);
    EXPECT_EQ(outside.polygons[0].sourceTriangle, 1u);
    EXPECT_EQ(outside.polygons[1].sourceTriangle, 2u);
    EXPECT_TRUE(inside.bounds.isEmpty() || inside.bounds.min.x > inside.bounds.max.x) << "bounds untouched";

    ManifoldGeometry empty(1);
    empty.buildCsgTree();
    EXPECT_TRUE(empty.getCsgTree()->nodes.empty());
}

TEST(CsgTree, SpanningPolygonsSplitIntoFansThatKeepTheirPlaneAndLabels) {
    const float plane[4] = {1, 0, 0, -1};  // x = 1
    struct Case {
        CsgPolygon p;
        size_t front, back;
    };
    const Case cases[] = {
        {polygon({0, 0, 0}, {2, 0, 0}, {1, 1, 0}, 5), 1, 1},    // vertex 2 ON the plane
        {polygon({0, 0, 0}, {2, 0, 0}, {0, 1, 0}, 6), 1, 2},    // two vertices behind
        {polygon({2, 0, 0}, {0, 0, 0}, {2, 1, 0}, 7), 2, 1},    // two in front
        {polygon({1.0005f, 0, 0}, {3, 0, 0}, {3, 1, 0}, 8), 1, 0},  // touching within 0.001: not split
        {polygon({1, 0, 0}, {1, 1, 0}, {1, 0, 1}, 9), 0, 0},    // coplanar: dropped
    };
    for (const Case& c : cases) {
        std::vector<CsgPolygon> front, back;
        CsgTree::splitPolygons(plane, {c.p}, 99, front, back);
        EXPECT_EQ(front.size(), c.front) << c.p.sourceTriangle;
        EXPECT_EQ(back.size(), c.back) << c.p.sourceTriangle;
        for (const auto* list : {&front, &back})
            for (const CsgPolygon& piece : *list) {
                EXPECT_EQ(piece.normal, c.p.normal);
                EXPECT_EQ(piece.d, c.p.d);
                EXPECT_EQ(piece.sourceTriangle, c.p.sourceTriangle);
                EXPECT_EQ(piece.label, c.p.label);
            }
        for (const CsgPolygon& piece : front)
            for (const auto& v : piece.vertex)
                EXPECT_GE(v.x, 1.0f - 1e-6f);
        for (const CsgPolygon& piece : back)
            for (const auto& v : piece.vertex)
                EXPECT_LE(v.x, 1.0f + 1e-6f);
    }
    // The splitter itself is left out.
    std::vector<CsgPolygon> front, back;
    CsgTree::splitPolygons(plane, {cases[0].p}, 0, front, back);
    EXPECT_TRUE(front.empty() && back.empty());
}

// Polygons whose planes are x = k: polygon k lies in the plane x = k and all
// others are strictly in front of or behind it, so polygon 1 is the most
// balanced. Only every (n / 10)-th polygon is tried.
std::vector<CsgPolygon> slabs(int n) {
    std::vector<CsgPolygon> list;
    for (int k = 0; k < n; ++k) {
        float x = float(k);
        list.push_back(polygon({x, 0, 0}, {x, 1, 0}, {x, 0, 1}, uint64_t(k)));
    }
    return list;
}

TEST(CsgTree, OnlyEveryTenthPolygonIsTriedAndTiesKeepTheEarlier) {
    struct Case {
        int n;
        uint64_t chosen;
    };
    // n = 9: stride 1, the middle slab 4 balances best. n = 25: stride 2, the
    // candidates 12 is best. n = 2: slab 0 and 1 score alike; 0 stays.
    const Case cases[] = {{9, 4}, {25, 12}, {2, 0}, {1, 0}};
    for (const Case& c : cases) {
        CsgTree tree;
        EXPECT_EQ(tree.chooseSplitPlane(slabs(c.n)), c.chosen) << c.n;
        ASSERT_EQ(tree.nodes.size(), 1u);
        EXPECT_EQ(tree.nodes[0].plane[3], -float(c.chosen));
    }
    // Swap the perfect splitter of 25 (slab 12) to index 13, out of the
    // stride's reach: slab 13, now at index 12, is the best tried.
    std::vector<CsgPolygon> list = slabs(25);
    std::swap(list[12], list[13]);
    CsgTree tree;
    EXPECT_EQ(tree.chooseSplitPlane(list), 12u);
    EXPECT_EQ(tree.nodes[0].plane[3], -13.0f);
}

}  // namespace
