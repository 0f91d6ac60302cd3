// Small meshes for the geometry tests: closed boxes with shared or per-face
// corner vertices, and flat terrain patches.
#pragma once

#include <cstdint>

#include "ky/Vec.h"
#include "vorl/geometry/ManifoldGeometry.h"

namespace vorl::test {

inline VertexP3N3G3B3C4T4 vertexAt(const ky::Vec3<float>& p) {
    VertexP3N3G3B3C4T4 v;
    v.position = p;
    v.normal = {0, 0, 1};
    return v;
}

inline void addTriangle(ManifoldGeometry& g, int32_t a, int32_t b, int32_t c, uint64_t tag = 0) {
    ManifoldTriangle t;
    t.index[0] = a;
    t.index[1] = b;
    t.index[2] = c;
    t.tag = tag;
    g.triangles.push_back(t);
}

// The 8 corners of [lo, hi]: bit 0 of the index selects hi.x, bit 1 hi.y, bit 2 hi.z.
inline ky::Vec3<float> boxCorner(const ky::Vec3<float>& lo, const ky::Vec3<float>& hi, int k) {
    return {k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z};
}

// Six outward faces as corner quads (counter-clockwise seen from outside).
inline constexpr int kBoxFaces[6][4] = {
    {0, 2, 3, 1},  // -z
    {4, 5, 7, 6},  // +z
    {0, 1, 5, 4},  // -y
    {2, 6, 7, 3},  // +y
    {0, 4, 6, 2},  // -x
    {1, 3, 7, 5},  // +x
};

// A closed box of 12 outward triangles. sharedCorners: 8 vertices; otherwise
// every face has its own 4 (24 vertices), as exported brush models do.
inline void addBox(ManifoldGeometry& g, const ky::Vec3<float>& lo, const ky::Vec3<float>& hi, bool sharedCorners) {
    const int32_t base = int32_t(g.vertices.size());
    if (sharedCorners) {
        for (int k = 0; k < 8; ++k)
            g.vertices.push_back(vertexAt(boxCorner(lo, hi, k)));
        for (const auto& f : kBoxFaces) {
            addTriangle(g, base + f[0], base + f[1], base + f[2]);
            addTriangle(g, base + f[0], base + f[2], base + f[3]);
        }
    } else {
        for (int fi = 0; fi < 6; ++fi) {
            const int32_t fb = int32_t(g.vertices.size());
            for (int c = 0; c < 4; ++c)
                g.vertices.push_back(vertexAt(boxCorner(lo, hi, kBoxFaces[fi][c])));
            addTriangle(g, fb, fb + 1, fb + 2);
            addTriangle(g, fb, fb + 2, fb + 3);
        }
    }
}

}  // namespace vorl::test
