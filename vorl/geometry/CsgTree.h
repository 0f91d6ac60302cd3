// vorl::CsgTree: a closed vorl::ManifoldGeometry prepared as a solid for
// constructive solid geometry.
//
// Holds the geometry's triangles as plane-carrying polygons, the exact box of
// each, a vorl::CornerOctree over those boxes (leaves of up to 128) and a
// space-partitioning tree (BSP) of their planes. filterGeometry cuts another
// polygon set with it: the pieces are first split along every face of the solid
// that they actually cross (found through the octree; never along BSP planes),
// then each piece is sent down the BSP by its centroid into the inside or the
// outside set. Pieces keep their source's plane, sourceTriangle and label.
//
// Plane sides use ±0.001 (FRONT above, BACK below, ON between, strict); a
// centroid exactly on a BSP plane counts as in front. A degenerate triangle
// gives a zero normal: everything is ON its plane and a node built from it
// sends every centroid to its front.
//
// Built once per geometry and never updated. Threads: built by one thread;
// a built tree may filter on many threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "ky/AABB.h"
#include "vorl/geometry/CornerOctree.h"
#include "vorl/geometry/CsgPolygon.h"

namespace vorl {

class ManifoldGeometry;
class Profiler;

class CsgTree {
public:
    struct Node {
        float plane[4];      // normal x, y, z and d
        int32_t front = 0;   // child index; 0 = none (node 0 is the root, never a child)
        int32_t back = 0;
    };

    static constexpr uint32_t kOctreeLeafItems = 128;

    // The empty tree: no nodes, no polygons, mode 1.
    CsgTree();
    // The solid of `geometry`'s current triangles.
    explicit CsgTree(const ManifoldGeometry& geometry);

    // Index of the list's best splitting polygon; appends a node with its plane.
    uint64_t chooseSplitPlane(const std::vector<CsgPolygon>& list);
    // The subtree at `node` (0: the whole tree, replacing any nodes): node by
    // node the plane chooseSplitPlane picks and the lists splitPolygons
    // makes, numbered depth first, front before back. Where the tree branches
    // it calls them; along a chain of nodes that each take only a sliver of a
    // long list, the list keeps a box tree instead, so that it is not copied
    // and counted whole at every node.
    void buildNode(uint64_t node, const std::vector<CsgPolygon>& list);
    // Pieces of every polygon of `list` except `splitter`, by the BSP's rule.
    static void splitPolygons(const float plane[4], const std::vector<CsgPolygon>& list, uint64_t splitter,
                              std::vector<CsgPolygon>& front, std::vector<CsgPolygon>& back);
    // Appends each polygon of `in` to inside or outside by its centroid. Needs at
    // least one node; the output sets' bounds are not touched.
    void classifyPolygons(const CsgPolygonSet& in, CsgPolygonSet& inside, CsgPolygonSet& outside) const;

    // Cuts `input`: polygons whose boxes miss geometryBounds (unless
    // skipBoundsFilter) go to untouched unchanged; the rest are split along the
    // solid's faces and sorted into inside and outside. Appends to the three sets
    // and recomputes their bounds; false, with nothing written, when the tree has
    // no nodes.
    bool filterGeometry(Profiler& profiler, const ky::AABB& geometryBounds, const CsgPolygonSet& input,
                        CsgPolygonSet& inside, CsgPolygonSet& outside, CsgPolygonSet& untouched, uint8_t mode,
                        uint8_t skipBoundsFilter);
    // Splits every polygon of `work` along the solid's faces it crosses, until no
    // piece crosses one; appends all pieces to `output`, and `work` holds them too.
    void clipFaces(CsgPolygonSet& work, CsgPolygonSet& output) const;

    std::vector<Node> nodes;
    CsgPolygonSet polygons;  // the solid's faces, never split
    CornerOctree octree{kOctreeLeafItems};
    std::vector<ky::AABB> boxes;  // exact box of polygon i
    // Last filterGeometry's mode; nothing reads it. Atomic because filters of
    // one solid run on many threads at once (a planet's per-brush clipping).
    std::atomic<uint8_t> mode{1};
};

// Copies each polygon whose box meets `box` (closed) to near, the others to untouched.
void sortGeometry(const CsgPolygonSet& input, const ky::AABB& box, std::vector<CsgPolygon>& near,
                  CsgPolygonSet& untouched);
// True when one of a's edges crosses triangle b.
bool edgesHitTriangle(const CsgPolygon& a, const CsgPolygon& b);

// Cuts one polygon by a plane into fans of pieces, front pieces first.
class CsgPolygonSplitter {
public:
    // Appends p's pieces on both sides to `pieces` when p spans the plane;
    // nothing otherwise.
    void split(const float plane[4], const CsgPolygon& p);

    std::vector<ky::Vec3<float>> front;
    std::vector<ky::Vec3<float>> back;
    std::vector<CsgPolygon> pieces;
};

}  // namespace vorl
