/*
 * Checks how a triangle mesh is welded and its triangles linked across shared edges. The tests
 * build small geometries, run either the full build or the welding step alone, and inspect the
 * welded vertices, the source remap and the per-edge neighbours. Linking depends on welding,
 * because edges are matched by welded vertex and not by source vertex. The cell hash that welding
 * uses to find nearby vertices is tested on its own at the end.
 */
#include "vorl/geometry/MeshTopology.h"

#include <gtest/gtest.h>

#include <vector>

#include "GeometryTestUtil.h"

namespace {

using vorl::ManifoldGeometry;
using vorl::MeshTopology;
using vorl::test::addBox;
using vorl::test::addTriangle;
using vorl::test::vertexAt;

// Counts open edges per triangle side. An edge two triangles share without being linked therefore
// counts twice, and a closed mesh gives 0.
int openEdges(const MeshTopology& topo) {
    int open = 0;
    for (const MeshTopology::Triangle& t : topo.triangles)
        for (int e = 0; e < 3; ++e)
            open += t.neighbour[e] == -1;
    return open;
}

// Every link is mutual and across the same welded edge, reversed.
void expectConsistentLinks(const MeshTopology& topo) {
    for (size_t i = 0; i < topo.triangles.size(); ++i) {
        const MeshTopology::Triangle& t = topo.triangles[i];
        for (int e = 0; e < 3; ++e) {
            if (t.neighbour[e] < 0)
                continue;
            // Edge e runs from welded[e] to welded[e + 1], wrapping at 3. The neighbour must hold
            // the same two vertices in the opposite order on the very edge that points back to
            // triangle i; a link back through some other edge does not count.
            const MeshTopology::Triangle& o = topo.triangles[size_t(t.neighbour[e])];
            bool back = false;
            for (int k = 0; k < 3; ++k)
                if (o.neighbour[k] == int32_t(i) && o.welded[k] == t.welded[(e + 1) % 3] && o.welded[(k + 1) % 3] == t.welded[e])
                    back = true;
            EXPECT_TRUE(back) << "triangle " << i << " edge " << e;
        }
    }
}

TEST(MeshTopology, BoxWithPerFaceCornersWeldsToEightVerticesAndCloses) {
    ManifoldGeometry g(1);
    addBox(g, {-3, -3, -3}, {3, 20, 3}, false);  // spans a cell border at y = 16
    for (uint64_t i = 0; i < 12; ++i)
        g.triangles[i].tag = 100 + i;
    MeshTopology topo(&g, 1);
    topo.build();
    EXPECT_EQ(topo.vertices.size(), 8u);
    ASSERT_EQ(topo.triangles.size(), 12u);
    EXPECT_EQ(openEdges(topo), 0);
    EXPECT_FALSE(topo.hasOpenEdges());
    expectConsistentLinks(topo);
    // Summing the source lists checks that welding loses no vertex and lists none twice: 24 face
    // corners spread over 8 welded vertices.
    size_t welded = 0;
    for (const MeshTopology::Vertex& v : topo.vertices)
        welded += v.sourceVertices.size();
    EXPECT_EQ(welded, 24u);
    // No triangle was dropped, so positions match the source, and the tag set above comes through
    // as 100 + 5.
    EXPECT_EQ(topo.triangles[5].sourceTriangle, 5);
    EXPECT_EQ(topo.triangles[5].tag, 105u);

    // One triangle missing leaves exactly the three edges that bordered it open.
    ManifoldGeometry holed(1);
    addBox(holed, {0, 0, 0}, {1, 1, 1}, false);
    // The removed triangle's own sides are no longer counted, so just its three neighbours lose
    // one link each.
    holed.triangles.erase(holed.triangles.begin() + 7);
    MeshTopology holedTopo(&holed, 1);
    holedTopo.build();
    EXPECT_EQ(openEdges(holedTopo), 3);
    EXPECT_TRUE(holedTopo.hasOpenEdges());
}

TEST(MeshTopology, WeldingIsFirstComeWithinATenth) {
    struct Case {
        float offset;
        size_t welded;
    };
    // Offsets along x on either side of the 0.1 welding distance.
    const Case cases[] = {{0.05f, 1}, {0.0999f, 1}, {0.2f, 2}};
    for (const Case& c : cases) {
        ManifoldGeometry g(1);
        g.vertices = {vertexAt({5, 5, 5}), vertexAt({5 + c.offset, 5, 5})};
        MeshTopology topo(&g, 1);
        topo.weldVertices();
        EXPECT_EQ(topo.vertices.size(), c.welded) << c.offset;
    }
    // Vertex 2 lies 0.08 from vertex 0 and 0.03 from vertex 1, which stands
    // apart (0.11 from vertex 0): it joins vertex 0, the first found.
    ManifoldGeometry g(1);
    g.vertices = {vertexAt({1, 1, 1}), vertexAt({1.11f, 1, 1}), vertexAt({1.08f, 1, 1})};
    MeshTopology topo(&g, 1);
    topo.weldVertices();
    ASSERT_EQ(topo.vertices.size(), 2u);
    // Maps source vertices to welded ones. Choosing the nearest vertex instead of the first found
    // would give 0, 1, 1 here.
    EXPECT_EQ(topo.remap, (std::vector<uint64_t>{0, 1, 0}));
    // Across a cell border (16) the corner lookup still finds the neighbour.
    ManifoldGeometry across(1);
    // The two points are 0.05 apart but fall in cells 0 and 1 along x, so a search of the point's
    // own cell alone would leave two vertices.
    across.vertices = {vertexAt({15.98f, 0, 0}), vertexAt({16.03f, 0, 0})};
    MeshTopology acrossTopo(&across, 1);
    acrossTopo.weldVertices();
    EXPECT_EQ(acrossTopo.vertices.size(), 1u);
}

TEST(MeshTopology, CollapsedAndInconsistentlyWoundTrianglesGetNoLinks) {
    ManifoldGeometry g(1);
    g.vertices = {vertexAt({0, 0, 0}), vertexAt({1, 0, 0}), vertexAt({0, 1, 0}), vertexAt({1, 1, 0}),
                  vertexAt({1.05f, 0, 0})};
    addTriangle(g, 0, 1, 2);
    addTriangle(g, 1, 3, 2);  // shares 1 -> 2 reversed (2 -> 1): a neighbour
    addTriangle(g, 0, 1, 4);  // 1 and 4 weld: collapsed, dropped
    MeshTopology topo(&g, 1);
    topo.build();
    ASSERT_EQ(topo.triangles.size(), 2u);
    // Triangle 0 has 1 -> 2 as its edge 1, and triangle 1, with corners 1, 3, 2, has 2 -> 1 as its
    // edge 2. The links sit in those slots.
    EXPECT_EQ(topo.triangles[0].neighbour[1], 1);
    EXPECT_EQ(topo.triangles[1].neighbour[2], 0);

    ManifoldGeometry same(1);
    same.vertices = {vertexAt({0, 0, 0}), vertexAt({1, 0, 0}), vertexAt({0, 1, 0}), vertexAt({1, 1, 0})};
    addTriangle(same, 0, 1, 2);
    addTriangle(same, 1, 2, 3);  // has 1 -> 2 in the same direction
    MeshTopology sameTopo(&same, 1);
    sameTopo.build();
    // Both triangles run 1 -> 2 the same way, so neither offers the reversed edge and all 2 * 3
    // sides stay open.
    EXPECT_EQ(openEdges(sameTopo), 6);
}

TEST(MeshTopology, CellsTruncateTowardZero) {
    // Truncation puts everything from just above -16 to just below 16 into cell 0, so the cell
    // around zero is twice as wide as the others. Rounding down would part -1 from 1.
    EXPECT_EQ(MeshTopology::cellHash({-1, 0, 0}), MeshTopology::cellHash({1, 0, 0}));
    EXPECT_EQ(MeshTopology::cellHash({-15.9f, 3, -2}), MeshTopology::cellHash({15.9f, -3, 2}));
    EXPECT_NE(MeshTopology::cellHash({15.9f, 0, 0}), MeshTopology::cellHash({16.0f, 0, 0}));
    // The axes must not be interchangeable in the hash, or cell 1 in y would collide with cell 1
    // in z.
    EXPECT_NE(MeshTopology::cellHash({0, 16, 0}), MeshTopology::cellHash({0, 0, 16}));
    // Far or non-finite positions get a cell rather than undefined behaviour.
    EXPECT_EQ(MeshTopology::cellHash({1e30f, 0, 0}), MeshTopology::cellHash({3e38f, 0, 0}));
    (void)MeshTopology::cellHash({__builtin_nanf(""), 0, 0});
}

}  // namespace
