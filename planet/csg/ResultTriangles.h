// The vertex steps the CSG result and the navigation split share: a vertex
// interpolated on a source triangle, and a vertex on a segment at a given
// distance from the planet centre.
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
