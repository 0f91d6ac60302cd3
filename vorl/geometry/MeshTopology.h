// vorl::MeshTopology: the connectivity of a vorl::ManifoldGeometry whose
// vertices may be duplicated (each face with its own copies of the corners).
//
// build() welds vertices lying within 0.1 of each other (first come: a vertex
// joins the first welded vertex found within reach, even when another lies
// closer), rebuilds the triangles over the welded vertices (a triangle two of
// whose corners weld together is dropped), and links every triangle edge to the
// triangle that has it in the opposite direction. Unlike
// ManifoldGeometry::computeEdgeNeighbors, which compares positions within 0.001,
// this compares welded vertex indices, so small cracks in a brush still close.
//
// Weld lookups hash a grid of 16-unit cells; the tolerance must stay below the
// cell width. The cell map is never emptied, so a topology is built once.
//
// Threads: one thread; the geometry must stay alive and unchanged while the
// topology is built.
#pragma once

#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

#include "ky/Random.h"
#include "ky/Vec.h"
#include "vorl/geometry/ManifoldGeometry.h"

namespace vorl {

class MeshTopology {
public:
    struct Vertex {
        ky::Vec3<float> position;
        std::set<uint64_t> sourceVertices;  // geometry vertices welded into this one
        std::set<uint64_t> triangles;       // topology triangles using it
    };

    struct Triangle {
        int32_t welded[3];
        int32_t source[3];        // the geometry triangle's vertex indices
        int64_t sourceTriangle;   // index of the geometry triangle
        uint64_t tag;
        uint8_t skip;             // set: not linked
        int32_t neighbour[3];     // shares edge (welded[k], welded[(k+1) % 3]) reversed; -1 when none
    };

    // Seeds `random` from the calendar clock, like the geometry; nothing here
    // draws from it.
    explicit MeshTopology(const ManifoldGeometry* geometry);
    MeshTopology(const ManifoldGeometry* geometry, uint32_t seed);

    // weldVertices, buildTriangles, then links every triangle. Once per object.
    void build();
    void weldVertices();
    void buildTriangles();
    void linkTriangle(uint64_t i);
    // The welded vertex within `tolerance` of v's position, or a new one.
    uint64_t findOrAddVertex(const VertexP3N3G3B3C4T4& v, float tolerance);
    // True when some triangle edge has no neighbour: the mesh is not closed.
    bool hasOpenEdges() const;

    static uint64_t cellHash(const ky::Vec3<float>& p);

    const ManifoldGeometry* geometry;
    std::unordered_map<uint64_t, std::vector<uint64_t>> cells;
    std::vector<Vertex> vertices;
    std::vector<VertexP3N3G3B3C4T4> sourceVertices;
    std::vector<uint64_t> remap;  // geometry vertex -> welded vertex
    ky::Random random;
    std::vector<Triangle> triangles;
};

}  // namespace vorl
