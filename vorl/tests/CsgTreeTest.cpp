#include "vorl/geometry/CsgTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

// The tree chooseSplitPlane and splitPolygons make when each node's list is
// copied whole and cut polygon by polygon: depth first, front before back.
std::vector<CsgTree::Node> referenceNodes(const std::vector<CsgPolygon>& polygons) {
    struct Task {
        int64_t parent;
        bool isBack;
        std::vector<CsgPolygon> list;
    };
    CsgTree tree;
    std::vector<Task> tasks;
    if (!polygons.empty())
        tasks.push_back({-1, false, polygons});
    while (!tasks.empty()) {
        Task task = std::move(tasks.back());
        tasks.pop_back();
        const size_t index = tree.nodes.size();
        if (task.parent >= 0)
            (task.isBack ? tree.nodes[size_t(task.parent)].back : tree.nodes[size_t(task.parent)].front) =
                int32_t(index);
        const uint64_t best = tree.chooseSplitPlane(task.list);
        std::vector<CsgPolygon> front, back;
        CsgTree::splitPolygons(tree.nodes[index].plane, task.list, best, front, back);
        if (!back.empty())
            tasks.push_back({int64_t(index), true, std::move(back)});
        if (!front.empty())
            tasks.push_back({int64_t(index), false, std::move(front)});
    }
    return tree.nodes;
}

// A closed bumpy slab, tilted and far from the origin: a rippled top of
// cells × cells quads over a flat bottom, with walls. Its tree is mostly a
// chain with real splits where the ripples rise across a face's plane.
void addRippledSlab(ManifoldGeometry& g, int cells, float ripple, const ky::Vec3<float>& origin) {
    const ky::Vec3<float> u = ky::normalize(ky::Vec3<float>{0.8f, 0.1f, -0.3f});
    const ky::Vec3<float> w = ky::normalize(ky::cross(u, ky::Vec3<float>{0.2f, 1, 0.1f}));
    const ky::Vec3<float> v = ky::cross(w, u);
    auto at = [&](float x, float y, float z) { return origin + u * x + v * y + w * z; };
    auto height = [&](int i, int j) { return 4 + ripple * std::sin(0.7f * float(i)) * std::cos(0.45f * float(j)); };
    const int32_t top = int32_t(g.vertices.size());
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i)
            g.vertices.push_back(vorl::test::vertexAt(at(float(i), float(j), height(i, j))));
    const int32_t bottom = int32_t(g.vertices.size());
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i)
            g.vertices.push_back(vorl::test::vertexAt(at(float(i), float(j), 0)));
    auto id = [&](int32_t base, int i, int j) { return base + j * (cells + 1) + i; };
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            vorl::test::addTriangle(g, id(top, i, j), id(top, i + 1, j), id(top, i + 1, j + 1));
            vorl::test::addTriangle(g, id(top, i, j), id(top, i + 1, j + 1), id(top, i, j + 1));
            vorl::test::addTriangle(g, id(bottom, i, j), id(bottom, i + 1, j + 1), id(bottom, i + 1, j));
            vorl::test::addTriangle(g, id(bottom, i, j), id(bottom, i, j + 1), id(bottom, i + 1, j + 1));
        }
    // Walls along the four edges, outward.
    for (int k = 0; k < cells; ++k) {
        const int edges[4][4] = {{k, 0, k + 1, 0}, {cells, k, cells, k + 1}, {k + 1, cells, k, cells}, {0, k + 1, 0, k}};
        for (const auto& e : edges) {
            const int32_t a = id(top, e[0], e[1]), b = id(top, e[2], e[3]);
            const int32_t c = id(bottom, e[2], e[3]), d = id(bottom, e[0], e[1]);
            vorl::test::addTriangle(g, a, d, c);
            vorl::test::addTriangle(g, a, c, b);
        }
    }
}

// A patch of a sphere's surface, cells × cells quads with bumps of the given
// height, closed by walls from its rim down to the sphere's centre: a terrain
// chunk's shape. Every face's plane is nearly tangent to the cap and has
// almost everything behind it, so the tree is a long chain that peels off a
// face or two a node, with splits where a bump rises across a plane.
void addBumpyCap(ManifoldGeometry& g, int cells, float bump, const ky::Vec3<float>& centre) {
    constexpr float kRadius = 300;
    const ky::Vec3<float> up = ky::normalize(ky::Vec3<float>{0.3f, 0.9f, 0.2f});
    const ky::Vec3<float> u = ky::normalize(ky::cross(up, ky::Vec3<float>{0, 0, 1}));
    const ky::Vec3<float> v = ky::cross(up, u);
    const int32_t cap = int32_t(g.vertices.size());
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i) {
            const float x = (float(i) / float(cells) - 0.5f) * 0.4f, y = (float(j) / float(cells) - 0.5f) * 0.4f;
            const float height = kRadius + bump * std::sin(1.3f * float(i)) * std::cos(0.9f * float(j));
            g.vertices.push_back(vorl::test::vertexAt(centre + ky::normalize(up + u * x + v * y) * height));
        }
    const int32_t apex = int32_t(g.vertices.size());
    g.vertices.push_back(vorl::test::vertexAt(centre));
    auto id = [&](int i, int j) { return cap + j * (cells + 1) + i; };
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            vorl::test::addTriangle(g, id(i, j), id(i + 1, j), id(i + 1, j + 1));
            vorl::test::addTriangle(g, id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    for (int k = 0; k < cells; ++k) {
        vorl::test::addTriangle(g, id(k + 1, 0), id(k, 0), apex);
        vorl::test::addTriangle(g, id(cells, k + 1), id(cells, k), apex);
        vorl::test::addTriangle(g, id(k, cells), id(k + 1, cells), apex);
        vorl::test::addTriangle(g, id(0, k), id(0, k + 1), apex);
    }
}

bool sameNodes(const std::vector<CsgTree::Node>& a, const std::vector<CsgTree::Node>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(a[i].plane, b[i].plane, sizeof a[i].plane) != 0 || a[i].front != b[i].front ||
            a[i].back != b[i].back)
            return false;
    return true;
}

TEST(CsgTree, TreeOfALargeSolidIsTheOneNodeByNodeCuttingMakes) {
    struct Case {
        const char* name;
        void (*make)(ManifoldGeometry&);
    };
    const Case cases[] = {
        // Chains of nodes, cut in box-tree lists.
        {"bumpy cap", [](ManifoldGeometry& g) { addBumpyCap(g, 26, 0.05f, {0, 0, 0}); }},
        {"cap with tall bumps", [](ManifoldGeometry& g) { addBumpyCap(g, 26, 0.15f, {10, -20, 5}); }},
        {"cap far out", [](ManifoldGeometry& g) { addBumpyCap(g, 26, 0.05f, {30000, -20000, 10000}); }},
        {"cap with degenerate triangles",
         [](ManifoldGeometry& g) {
             addBumpyCap(g, 26, 0.05f, {0, 0, 0});
             vorl::test::addTriangle(g, 7, 7, 8);
             vorl::test::addTriangle(g, 40, 41, 41);
             vorl::test::addTriangle(g, 300, 300, 300);
         }},
        // Trees that branch, cut in plain lists.
        {"rippled slab far out", [](ManifoldGeometry& g) { addRippledSlab(g, 24, 1.5f, {230, -310, 150}); }},
        {"steep ripples", [](ManifoldGeometry& g) { addRippledSlab(g, 16, 5, {3, 2, 1}); }},
        // So far out that cut pieces stray beyond the side margin of their own plane.
        {"rippled slab very far out", [](ManifoldGeometry& g) { addRippledSlab(g, 17, 2, {30000, -20000, 10000}); }},
        {"overlapping boxes",
         [](ManifoldGeometry& g) {
             for (int k = 0; k < 90; ++k) {
                 const float x = float(k % 7) * 0.7f, y = float(k % 5) * 0.9f, z = float(k % 3) * 1.3f;
                 vorl::test::addBox(g, {x, y, z}, {x + 2.5f, y + 1.5f, z + 2}, k % 2 == 0);
             }
         }},
        {"slab with degenerate triangles",
         [](ManifoldGeometry& g) {
             addRippledSlab(g, 17, 2, {-50, 20, 80});
             const int32_t v = int32_t(g.vertices.size());
             g.vertices.push_back(vorl::test::vertexAt({-45, 24, 84}));
             g.vertices.push_back(vorl::test::vertexAt({-44, 24, 84}));
             vorl::test::addTriangle(g, v, v + 1, v + 1);
             vorl::test::addTriangle(g, 5, 5, 6);
         }},
    };
    for (const Case& c : cases) {
        ManifoldGeometry g(1);
        c.make(g);
        g.buildCsgTree();
        const CsgTree& tree = *g.getCsgTree();
        const std::vector<CsgTree::Node> expected = referenceNodes(tree.polygons.polygons);
        EXPECT_GT(expected.size(), 10u) << c.name;
        EXPECT_TRUE(sameNodes(tree.nodes, expected)) << c.name << ": " << tree.nodes.size() << " nodes against "
                                                     << expected.size();
    }
}

}  // namespace
