// The vertex and triangle steps the CSG result and the navigation split share:
// a vertex interpolated on a source triangle, a vertex on a segment at a given
// distance from the planet centre, and the append of one triangle with its own
// three vertices.
#pragma once

#include <cstdint>

#include "vorl/geometry/ManifoldGeometry.h"

// A vertex at p with every other attribute interpolated on triangle
// `triangle` of `geometry` by p's barycentric weights, clamped to the
// triangle (normal, tangent and binormal are not renormalised).
vorl::VertexP3N3G3B3C4T4 interpolateVertex(const vorl::ManifoldGeometry& geometry, uint64_t triangle,
                                           const ky::Vec3<float>& p);

// The point where segment a-b reaches `radius` from the planet centre, by
// linear interpolation of the distance; every other attribute zero.
vorl::VertexP3N3G3B3C4T4 lerpVertexToRadius(const vorl::VertexP3N3G3B3C4T4& a, const vorl::VertexP3N3G3B3C4T4& b,
                                            float radius);

// Appends the triangle (a, b, c) with vertices of its own, stored c, b, a,
// growing the bounds by each; the material is frozen and the neighbours open.
void appendResultTriangle(vorl::ManifoldGeometry& g, const vorl::VertexP3N3G3B3C4T4& a,
                          const vorl::VertexP3N3G3B3C4T4& b, const vorl::VertexP3N3G3B3C4T4& c,
                          vorl::Material material, uint64_t tag);
