#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "CsgTestModels.h"
#include "ky/Random.h"
#include "planet/csg/Csg.h"
#include "planet/csg/EdgeLinks.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using Links = std::vector<std::array<int32_t, 3>>;

Links linksOf(const vorl::ManifoldGeometry& g) {
    Links out;
    for (const vorl::ManifoldTriangle& t : g.triangles)
        out.push_back({t.neighbour[0], t.neighbour[1], t.neighbour[2]});
    return out;
}

// What the search over a tree finds, on a copy.
Links searched(const vorl::ManifoldGeometry& g) {
    vorl::ManifoldGeometry copy(0u);
    copy.vertices = g.vertices;
    copy.triangles = g.triangles;
    copy.buildTriangleTree();
    copy.computeEdgeNeighbors();
    return linksOf(copy);
}

vorl::VertexP3N3G3B3C4T4 at(float x, float y, float z) {
    vorl::VertexP3N3G3B3C4T4 v;
    v.position = {x, y, z};
    return v;
}

// A w × h grid of quads at spacing 2 on a bumpy sheet, two triangles a quad,
// each with corners of its own, as CSG results have them.
void grid(vorl::ManifoldGeometry& g, int w, int h) {
    auto p = [](int x, int y) { return at(2.0f * float(x), 2.0f * float(y), 0.3f * std::sin(float(x * 5 + y * 3))); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            g.addTriangle(p(x, y), p(x + 1, y), p(x + 1, y + 1), vorl::Material(), 0);
            g.addTriangle(p(x, y), p(x + 1, y + 1), p(x, y + 1), vorl::Material(), 0);
        }
}

// A copy of triangle i appended, with its corners moved by `d`.
void copyOf(vorl::ManifoldGeometry& g, size_t i, const ky::Vec3<float>& d) {
    const vorl::ManifoldTriangle t = g.triangles[i];
    vorl::VertexP3N3G3B3C4T4 c[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = g.vertices[size_t(t.index[k])];
        c[k].position += d;
    }
    g.addTriangle(c[0], c[1], c[2], vorl::Material(), 0);
}

}  // namespace

// Geometries where several triangles meet an edge within the search's
// distance, where corners lie close together, where none do, and where
// triangles are degenerate: every one is linked as the tree search links it,
// with the tree built only where the search's order decides a link.
TEST(EdgeLinks, LinksAsTheTreeSearchDoes) {
    struct Case {
        const char* name;
        std::function<void(vorl::ManifoldGeometry&)> change;
        bool decidedByOrder;  // some edge has two candidates
    };
    const Case cases[] = {
        {"a plain grid", [](vorl::ManifoldGeometry&) {}, false},
        {"every corner nudged apart by less than the distance",
         [](vorl::ManifoldGeometry& g) {
             for (size_t v = 0; v < g.vertices.size(); ++v)
                 g.vertices[v].position.z += 0.0001f * float(v % 4);
         },
         false},
        {"a corner nudged by less than the distance",
         [](vorl::ManifoldGeometry& g) { g.vertices[40].position.x += 0.0006f; }, false},
        {"a corner moved just beyond the distance",
         [](vorl::ManifoldGeometry& g) { g.vertices[40].position.x += 0.0011f; }, false},
        {"a triangle laid twice", [](vorl::ManifoldGeometry& g) { copyOf(g, 17, {0, 0, 0}); }, true},
        {"a triangle laid again a little off",
         [](vorl::ManifoldGeometry& g) { copyOf(g, 30, {0.0004f, 0, 0.0003f}); }, true},
        {"many triangles laid again",
         [](vorl::ManifoldGeometry& g) {
             for (size_t i = 0; i < 60; i += 7) {
                 copyOf(g, i, {0, 0, 0});
                 copyOf(g, i, {0, 0.0002f, 0});
             }
         },
         true},
        {"a sliver with two corners within the distance",
         [](vorl::ManifoldGeometry& g) {
             const ky::Vec3<float> a = g.vertices[0].position, b = g.vertices[1].position;
             g.addTriangle(at(b.x, b.y, b.z), at(a.x, a.y, a.z), at(a.x + 0.0005f, a.y, a.z), vorl::Material(), 0);
         },
         true},
        {"a triangle with a repeated corner",
         [](vorl::ManifoldGeometry& g) { g.vertices[10].position = g.vertices[11].position; }, false},
        {"a corner shared by index between triangles",
         [](vorl::ManifoldGeometry& g) { g.triangles[5].index[0] = g.triangles[4].index[0]; }, false},
    };
    for (const Case& c : cases) {
        vorl::ManifoldGeometry g(0u);
        grid(g, 9, 7);
        c.change(g);
        const Links expected = searched(g);
        ASSERT_TRUE(linkEdgesAsTheSearchDoes(g)) << c.name;
        EXPECT_EQ(linksOf(g), expected) << c.name;
        EXPECT_EQ(!g.triangleTree.nodes.empty(), c.decidedByOrder) << c.name;
    }
}

// A corner that is not finite keeps its triangle out of the search's tree,
// and an index outside the vertices is no triangle the search could read:
// both are left to the search, untouched and without a tree.
TEST(EdgeLinks, RefusesWhatTheSearchMustDecide) {
    const std::function<void(vorl::ManifoldGeometry&)> changes[] = {
        [](vorl::ManifoldGeometry& g) { g.vertices[20].position.z = std::numeric_limits<float>::quiet_NaN(); },
        [](vorl::ManifoldGeometry& g) { g.vertices[3].position.x = std::numeric_limits<float>::infinity(); },
        [](vorl::ManifoldGeometry& g) { g.triangles[2].index[1] = int32_t(g.vertices.size()); },
        [](vorl::ManifoldGeometry& g) { g.triangles[2].index[1] = -1; },
    };
    for (size_t k = 0; k < std::size(changes); ++k) {
        vorl::ManifoldGeometry g(0u);
        grid(g, 4, 4);
        changes[k](g);
        for (vorl::ManifoldTriangle& t : g.triangles)
            t.neighbour[0] = t.neighbour[1] = t.neighbour[2] = 7;
        const Links before = linksOf(g);
        EXPECT_FALSE(linkEdgesAsTheSearchDoes(g)) << k;
        EXPECT_EQ(linksOf(g), before) << k;
        EXPECT_TRUE(g.triangleTree.nodes.empty()) << k;
    }
    vorl::ManifoldGeometry empty(0u);
    EXPECT_TRUE(linkEdgesAsTheSearchDoes(empty));
}

// The results of a real CSG computation (craters, mesas and boxes over a
// slab, cut into each other, with the near-duplicate corners cutting
// leaves) are linked as the search links them, brush by brush.
TEST(EdgeLinks, LinksCsgResultsAsTheTreeSearchDoes) {
    std::vector<std::unique_ptr<BrushSpec>> specs;
    Csg csg;
    const vorl::Material rock = csg_test::material("rock");
    specs.push_back(csg_test::boxSpec({-50, -50, -20}, {50, 50, 0}, csg_test::material("ground"), csg_test::kTop));
    csg.addBaseBrush(nullptr, specs.back().get(), BP_None, BO_Base, ky::Mat4{});
    ky::Random r(11);
    for (int i = 0; i < 12; ++i) {
        const csg_test::V3 place{r.uniform() * 60 - 30, r.uniform() * 60 - 30, r.uniform() * 4 - 2};
        const int kind = int(r.next() % 3);
        const float size = 6 + r.uniform() * 8;
        if (kind == 0)
            specs.push_back(csg_test::specOf(csg_test::crater, size, rock));
        else if (kind == 1)
            specs.push_back(csg_test::specOf(csg_test::mesa, size, rock));
        else
            specs.push_back(csg_test::boxSpec({-size, -size * 0.5f, -size * 0.4f}, {size, size * 0.5f, size * 0.3f}, rock));
        const BrushOp op = r.uniform() < 0.5f ? BO_Subtract : BO_Add;
        csg.addBrush(nullptr, specs.back().get(), BP_None, op,
                     ky::Mat4::fromTranslation(place) * ky::Mat4::rotation({0, 0, 1}, r.uniform() * 6.2831855f), -1);
    }
    vorl::AsyncParallelForDriver driver(2);
    csg.calculateResult(driver, nullptr, -1);
    size_t linked = 0;
    for (const auto& b : csg.brushes) {
        vorl::ManifoldGeometry g(0u);
        g.vertices = b->resultGeometry.vertices;
        g.triangles = b->resultGeometry.triangles;
        const Links expected = searched(g);
        ASSERT_TRUE(linkEdgesAsTheSearchDoes(g));
        EXPECT_EQ(linksOf(g), expected);
        for (const auto& n : expected)
            linked += size_t(n[0] >= 0) + size_t(n[1] >= 0) + size_t(n[2] >= 0);
    }
    EXPECT_GT(linked, 0u);
}
