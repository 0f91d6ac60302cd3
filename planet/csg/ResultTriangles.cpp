/*
 * Makes new vertices as weighted sums of existing ones, with three weights on a triangle or one
 * parameter along a segment. Neither function keeps state or changes its inputs, so calls may come
 * in any order.
 */
#include "planet/csg/ResultTriangles.h"

#include <algorithm>

#include "ky/Color.h"

namespace {

constexpr float kByteToUnit = 0.003921569f;

ky::Vec3<float> blend(float wr, const ky::Vec3<float>& r, float ws, const ky::Vec3<float>& s, float wu,
                      const ky::Vec3<float>& u) {
    return r * wr + s * ws + u * wu;
}

ky::Vec2<float> blend(float wr, const ky::Vec2<float>& r, float ws, const ky::Vec2<float>& s, float wu,
                      const ky::Vec2<float>& u) {
    return {r.x * wr + s.x * ws + u.x * wu, r.y * wr + s.y * ws + u.y * wu};
}

}  // namespace

vorl::VertexP3N3G3B3C4T4 interpolateVertex(const vorl::ManifoldGeometry& geometry, uint64_t triangle,
                                           const ky::Vec3<float>& p) {
    // Neither the triangle number nor its corner indices are checked here; the caller must pass
    // valid ones.
    const vorl::ManifoldTriangle& t = geometry.triangles[size_t(triangle)];
    const vorl::VertexP3N3G3B3C4T4& r = geometry.vertices[size_t(t.index[0])];
    const vorl::VertexP3N3G3B3C4T4& s = geometry.vertices[size_t(t.index[1])];
    const vorl::VertexP3N3G3B3C4T4& u = geometry.vertices[size_t(t.index[2])];
    const ky::Vec3<float> e1 = s.position - r.position, e2 = u.position - r.position, w = p - r.position;
    // Only the part of w in the triangle's plane counts, so a p off the plane gets the weights of
    // its foot.
    const float d1 = ky::dot(w, e1), d2 = ky::dot(w, e2);
    const float a = ky::dot(e1, e1), b = ky::dot(e1, e2), c = ky::dot(e2, e2);
    // The added term keeps the divisor above zero where s coincides with r; both numerators are
    // then 0 and r's attributes are taken whole.
    const float den = a * c - b * b + 1.1754944e-38f;
    const float ws = std::clamp(d1 * c - d2 * b, 0.0f, den) / den;
    const float wu = std::clamp(d2 * a - d1 * b, 0.0f, den) / den;
    // With r (0,0,0), s (2,0,0), u (0,2,0) and p (1,0.5,0), den is 16, ws 8/16, wu 4/16 and wr the
    // remaining 0.25.
    const float wr = 1.0f - ws - wu;
    vorl::VertexP3N3G3B3C4T4 v;
    v.position = p;
    v.normal = blend(wr, r.normal, ws, s.normal, wu, u.normal);
    v.tangent = blend(wr, r.tangent, ws, s.tangent, wu, u.tangent);
    v.binormal = blend(wr, r.binormal, ws, s.binormal, wu, u.binormal);
    v.texcoord0 = blend(wr, r.texcoord0, ws, s.texcoord0, wu, u.texcoord0);
    v.texcoord1 = blend(wr, r.texcoord1, ws, s.texcoord1, wu, u.texcoord1);
    float channel[4];
    for (int k = 0; k < 4; ++k)
        channel[k] = (float(r.colour[k]) * kByteToUnit) * wr + (float(s.colour[k]) * kByteToUnit) * ws +
                     (float(u.colour[k]) * kByteToUnit) * wu;
    const ky::Color4b packed = ky::toColor4b(ky::Color{channel[0], channel[1], channel[2], channel[3]});
    v.colour[0] = packed.r;
    v.colour[1] = packed.g;
    v.colour[2] = packed.b;
    v.colour[3] = packed.a;
    return v;
}

vorl::VertexP3N3G3B3C4T4 lerpVertexToRadius(const vorl::VertexP3N3G3B3C4T4& a, const vorl::VertexP3N3G3B3C4T4& b,
                                            float radius) {
    const float la = ky::length(a.position), lb = ky::length(b.position);
    // The two distances must differ. Distances 10 and 14 with radius 11 give t = 0.25; a radius
    // outside them extrapolates.
    const float t = (radius - la) / (lb - la);
    vorl::VertexP3N3G3B3C4T4 v{};
    v.position = a.position + (b.position - a.position) * t;
    return v;
}
