// vorl::CsgPolygon and vorl::CsgPolygonSet: plane-carrying triangles, the
// currency of the planet's constructive solid geometry.
//
// A polygon keeps the plane and labels of the triangle it came from: pieces cut
// from it inherit normal, d, sourceTriangle and label and get new corners, so
// a piece's plane is its source's even where rounding moved its corners a
// little off it.
#pragma once

#include <cstdint>
#include <vector>

#include "ky/AABB.h"
#include "ky/Vec.h"

namespace vorl {

class ManifoldGeometry;

struct CsgPolygon {
    ky::Vec3<float> vertex[3];  // corners a, b, c
    ky::Vec3<float> normal;     // unit normal of the plane; zero for a degenerate triangle
    float d = 0;                // normal·p + d = 0 on the plane
    // Triangle indices, which are 32-bit in a geometry: a polygon is 60
    // bytes, and a planet's CSG holds millions of them.
    uint32_t sourceTriangle = 0;
    uint32_t label = 0;  // carried unchanged
};
static_assert(sizeof(CsgPolygon) == 60);

struct CsgPolygonSet {
    std::vector<CsgPolygon> polygons;
    ky::AABB bounds;  // of all corners; empty (+inf / -inf) when there are none

    CsgPolygonSet();

    // Replaces the set with one polygon per triangle of `geometry`, in triangle
    // order, with sourceTriangle and label the triangle's index.
    void fromGeometry(const ManifoldGeometry& geometry);
    void computeBounds();
};

// Componentwise min and max of the polygon's corners.
ky::AABB polygonBounds(const CsgPolygon& p);

}  // namespace vorl
