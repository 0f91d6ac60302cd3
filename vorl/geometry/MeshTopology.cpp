/*
 * Builds triangle adjacency by merging nearby vertices and matching edges on the merged indices.
 * Each step feeds the next: weldVertices fills remap, buildTriangles reads it and records at each
 * welded vertex the triangles around it, and linkTriangle searches those sets for neighbours. The
 * cells map spares the weld from comparing every pair of vertices.
 */
#include "vorl/geometry/MeshTopology.h"

#include <cmath>
#include <ctime>

namespace vorl {
namespace {

constexpr float kCellScale = 0.0625f;  // 1 / 16-unit cells
constexpr float kWeldTolerance = 0.1f;

uint32_t clockSeed() {
    return uint32_t(uint64_t(std::time(nullptr)));
}

uint64_t fnv1a(int32_t v) {
    uint32_t u = uint32_t(v);
    uint64_t h = 0xCBF29CE484222325ull;
    for (int i = 0; i < 4; ++i) {
        h ^= (u >> (8 * i)) & 0xFFu;
        h *= 0x100000001B3ull;
    }
    return h;
}

// Truncated toward zero, so the cells either side of 0 share index 0. Values
// outside the i32 range (and NaN) are clamped rather than left undefined.
int32_t cellIndex(float c) {
    // A coordinate of 40 gives 2.5 and so cell 2; -10 gives -0.625 and so cell 0.
    float s = c * kCellScale;
    if (!(s > -2147483648.0f))
        return s != s ? 0 : INT32_MIN;
    if (s >= 2147483648.0f)
        return INT32_MAX;
    return int32_t(s);
}

}  // namespace

MeshTopology::MeshTopology(const ManifoldGeometry* geometry) : MeshTopology(geometry, clockSeed()) {}

MeshTopology::MeshTopology(const ManifoldGeometry* geometry, uint32_t seed)
    : geometry(geometry), cells(8), random(seed) {
    cells.max_load_factor(1.0f);
}

// Different cells may share a hash. That only adds candidates, since findOrAddVertex checks the
// real distance.
uint64_t MeshTopology::cellHash(const ky::Vec3<float>& p) {
    uint64_t h = 0xD8163841ull;
    for (int a = 0; a < 3; ++a) {
        uint64_t f = fnv1a(cellIndex(p[a]));
        h ^= f + 0x9E3779B97F4A7C15ull + (h << 12) + (h >> 4);
    }
    return h;
}

uint64_t MeshTopology::findOrAddVertex(const VertexP3N3G3B3C4T4& v, float tolerance) {
    const ky::Vec3<float> p = v.position;
    const ky::Vec3<float> lo = {p.x - tolerance, p.y - tolerance, p.z - tolerance};
    const ky::Vec3<float> hi = {p.x + tolerance, p.y + tolerance, p.z + tolerance};
    // A welded vertex is filed only under the cell of its own position, so a match may sit across
    // a cell border. The corners of the tolerance cube reach the cells it can be in: for x = 15.95
    // and tolerance 0.1 they lie at 15.85 and 16.05, cells 0 and 1.
    for (int k = 0; k < 8; ++k) {
        ky::Vec3<float> corner = {k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z};
        auto found = cells.find(cellHash(corner));
        if (found == cells.end())
            continue;
        for (uint64_t w : found->second)
            if (ky::length(vertices[w].position - p) <= tolerance)
                return w;
    }
    uint64_t w = vertices.size();
    // The first vertex's position stands for the whole group and is not averaged. Points at 0,
    // 0.08 and 0.16 on a line, added in that order with tolerance 0.1, give two welded vertices,
    // as 0.16 is measured against 0.
    vertices.push_back({p, {}, {}});
    cells[cellHash(p)].push_back(w);
    return w;
}

void MeshTopology::weldVertices() {
    for (Vertex& v : vertices) {
        v.sourceVertices.clear();
        v.triangles.clear();
    }
    vertices.clear();
    remap.clear();
    sourceVertices = geometry->vertices;
    vertices.reserve(sourceVertices.size() / 2);
    remap.reserve(sourceVertices.size());
    for (uint64_t i = 0; i < sourceVertices.size(); ++i) {
        uint64_t w = findOrAddVertex(sourceVertices[i], kWeldTolerance);
        vertices[w].sourceVertices.insert(i);
        remap.push_back(w);
    }
}

void MeshTopology::buildTriangles() {
    triangles.reserve(geometry->triangles.size());
    for (uint64_t i = 0; i < geometry->triangles.size(); ++i) {
        const ManifoldTriangle& t = geometry->triangles[i];
        int32_t w[3];
        for (int c = 0; c < 3; ++c)
            w[c] = int32_t(remap[uint64_t(t.index[c])]);
        if (w[0] == w[1] || w[1] == w[2] || w[0] == w[2])
            continue;  // collapsed by the weld
        // Dropped triangles leave no gap, so this index can be lower than i: if only geometry
        // triangle 1 collapses, triangle 2 is stored at 1 with sourceTriangle 2.
        uint64_t n = triangles.size();
        for (int c = 0; c < 3; ++c)
            vertices[uint64_t(w[c])].triangles.insert(n);
        triangles.push_back({{w[0], w[1], w[2]}, {t.index[0], t.index[1], t.index[2]}, int64_t(i), t.tag, 0, {-1, -1, -1}});
    }
}

void MeshTopology::linkTriangle(uint64_t i) {
    if (triangles[i].skip)
        return;
    // Edge e of `t` runs welded[e] -> welded[e+1]; it matches `o` when o has the
    // reverse edge somewhere.
    auto hasReversed = [](const Triangle& o, int32_t from, int32_t to) {
        for (int k = 0; k < 3; ++k)
            if (o.welded[k] == to && o.welded[(k + 1) % 3] == from)
                return true;
        return false;
    };
    auto linkInto = [&](Triangle& t, uint64_t otherIndex) {
        const Triangle& o = triangles[otherIndex];
        bool any = false;
        // For triangles (0,1,2) and (2,1,3), edge 1 of the first runs 1 to 2 and edge 0 of the
        // second runs 2 to 1, so they match there. A later match on the same edge replaces an
        // earlier one.
        for (int e = 0; e < 3; ++e)
            if (hasReversed(o, t.welded[e], t.welded[(e + 1) % 3])) {
                t.neighbour[e] = int32_t(otherIndex);
                any = true;
            }
        return any;
    };
    for (int c = 0; c < 3; ++c) {
        // Triangles sharing an edge also share its two corners, so these sets hold every
        // candidate.
        for (uint64_t b : vertices[uint64_t(triangles[i].welded[c])].triangles) {
            if (b == i)
                continue;
            if (linkInto(triangles[i], b))
                linkInto(triangles[b], i);
        }
    }
}

void MeshTopology::build() {
    weldVertices();
    buildTriangles();
    for (Triangle& t : triangles)
        t.neighbour[0] = t.neighbour[1] = t.neighbour[2] = -1;
    for (uint64_t i = 0; i < triangles.size(); ++i)
        linkTriangle(i);
}

bool MeshTopology::hasOpenEdges() const {
    for (const Triangle& t : triangles)
        for (int e = 0; e < 3; ++e)
            if (t.neighbour[e] == -1)
                return true;
    return false;
}

}  // namespace vorl
