#include "vorl/geometry/GeometricTests.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vorl {

using V3 = ky::Vec3<float>;
using V3d = ky::Vec3<double>;

namespace {

constexpr float kRayStartMargin = 0.01f;
constexpr float kSatMargin = 0.001f;
// 1e-4 of a triangle's extent covers the rounding of coordinates up to a few
// thousand units over triangles down to a unit across.
constexpr float kEdgeMarginRelative = 1e-4f;
constexpr float kBaryMargin = 0.0001f;

V3d widen(const V3& v) { return {v.x, v.y, v.z}; }
V3 narrow(const V3d& v) { return {float(v.x), float(v.y), float(v.z)}; }

// std::fmin and std::fmax as the separating-axis tests read them: of a pair
// with one NaN the number, else the lesser (greater), and for equal values
// either, as only comparisons read them. Written out, they compile to a
// compare instead of a call into the maths library at each use.
float least(float a, float b) { return (a < b || b != b) ? a : b; }
float greatest(float a, float b) { return (a > b || b != b) ? a : b; }

double clamp01(double x) {
    if (x < 0)
        return 0;
    if (x > 1)
        return 1;
    return x;
}

}  // namespace

bool rayIntersectsTriangle(const ky::Ray& ray, const V3& a, const V3& b, const V3& c, TriangleHit& hit) {
    V3 e1 = b - a;
    V3 e2 = c - a;
    V3 n = ky::cross(e1, e2);
    float den = -ky::dot(ray.direction, n);
    if (den == 0)
        return false;
    float t = ky::dot(ray.origin - a, n) / den;
    if (t - ray.start < kRayStartMargin || t >= hit.t)
        return false;
    V3 p = ray.origin + ray.direction * t - a;
    float e12 = ky::dot(e1, e2);
    V3 uPerp = e1 - e2 * (e12 / ky::dot(e2, e2));
    float u = ky::dot(uPerp, p) / ky::dot(uPerp, uPerp);
    V3 vPerp = e2 - e1 * (e12 / ky::dot(e1, e1));
    float v = ky::dot(vPerp, p) / ky::dot(vPerp, vPerp);
    if (u < -kBaryMargin || v < -kBaryMargin || u + v > 1)
        return false;
    hit = {t, u, v, den < 0};
    return true;
}

bool rayIntersectsSphere(const V3& origin, const V3& direction, const V3& center, float radius, float* tOut) {
    V3 m = origin - center;
    float c = ky::dot(m, m) - radius * radius;
    float b = ky::dot(m, direction);
    if (c > kSatMargin && b > kSatMargin)
        return false;
    float disc = b * b - c;
    if (disc < -kSatMargin)
        return false;
    if (tOut)
        *tOut = -b - std::sqrt(disc > 0 ? disc : 0.0f);
    return true;
}

bool segmentHitsTriangle(const V3& p, const V3& q, const V3& a, const V3& b, const V3& c, float* fraction) {
    V3 ab = b - a;
    V3 ac = c - a;
    V3 qp = p - q;
    V3 n = ky::cross(ab, ac);
    float d = ky::dot(qp, n);
    if (d <= 0)
        return false;
    V3 ap = p - a;
    float t = ky::dot(ap, n);
    if (t < -kSatMargin || t > d)
        return false;
    // The barycentric bounds get a margin relative to d as well: v and w are
    // products of unnormalised vectors whose rounding grows with the
    // distance from the origin, so at planet scale a fixed 0.001 is below the
    // rounding, and a segment through the edge two triangles share missed
    // both of them.
    const float edgeMargin = std::max(kSatMargin, d * kEdgeMarginRelative);
    V3 e = ky::cross(qp, ap);
    float v = ky::dot(ac, e);
    if (v < -edgeMargin || v > d + edgeMargin)
        return false;
    float w = -ky::dot(ab, e);
    if (w < -edgeMargin || v + w > d + edgeMargin)
        return false;
    if (fraction)
        *fraction = t / d;
    return true;
}

SegmentAabbTest::SegmentAabbTest(const V3& p0, const V3& p1) {
    const V3 s = p0 + p1;
    const V3 d = p1 - p0;
    const V3 a{std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
    const V3 ad{a.x + kSatMargin, a.y + kSatMargin, a.z + kSatMargin};
    sum = Lanes{s.x, s.y, s.z, 0};
    absD = Lanes{a.x, a.y, a.z, 0};
    d1 = Lanes{d.y, d.z, d.x, 0};
    d2 = Lanes{d.z, d.x, d.y, 0};
    ad1 = Lanes{ad.y, ad.z, ad.x, 0};
    ad2 = Lanes{ad.z, ad.x, ad.y, 0};
}

bool segmentOverlapsAabb(const V3& p0, const V3& p1, const V3& min, const V3& max) {
    return SegmentAabbTest(p0, p1).overlaps(ky::AABB{min, max});
}

bool triangleOverlapsBox(const V3& center, const V3& half, const V3& a, const V3& b, const V3& c, const V3& normal) {
    const V3 v[3] = {a - center, b - center, c - center};
    // The box's own axes and the triangle's plane first: each takes a few
    // operations, and the plane parts most boxes that meet the triangle's
    // box but not the triangle. Every axis is tested alone, so their order
    // decides only how soon a parted pair is known.
    for (int i = 0; i < 3; ++i) {
        float lo = least(v[0][i], least(v[1][i], v[2][i]));
        float hi = greatest(v[0][i], greatest(v[1][i], v[2][i]));
        if (hi < -half[i] || lo > half[i])
            return false;
    }

    float reach = std::fabs(normal.x) * half.x + std::fabs(normal.y) * half.y + std::fabs(normal.z) * half.z;
    if (!(reach >= std::fabs(ky::dot(normal, v[0]))))
        return false;

    const V3 edges[3] = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};
    static constexpr V3 kAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const V3& axisUnit : kAxes) {
        for (const V3& f : edges) {
            V3 axis = ky::cross(axisUnit, f);
            float p0 = ky::dot(axis, v[0]);
            float p1 = ky::dot(axis, v[1]);
            float p2 = ky::dot(axis, v[2]);
            float lo = least(p0, least(p1, p2));
            float hi = greatest(p0, greatest(p1, p2));
            float r = half.x * std::fabs(axis.x) + half.y * std::fabs(axis.y) + half.z * std::fabs(axis.z) +
                      kSatMargin;
            if (lo > r || hi < -r)
                return false;
        }
    }
    return true;
}

bool pointNearSegment(const V3& p, const V3& a, const V3& b, float radius) {
    V3 q;
    closestPointOnSegment(q, p, a, b);
    return radius * radius >= ky::lengthSquared(q - p) - kBaryMargin;
}

bool sphereOverlapsCapsule(const V3& center, float r1, const V3& a, const V3& b, float r2) {
    V3 q;
    closestPointOnSegment(q, center, a, b);
    float r = r1 + r2;
    return r * r > ky::lengthSquared(q - center);
}

bool capsulesOverlap(const V3& a0, const V3& a1, float ra, const V3& b0, const V3& b1, float rb) {
    float r = ra + rb;
    return closestPointsOfSegments(a0, a1, b0, b1) <= r * r;
}

bool capsuleOverlapsAabb(const ky::Capsule& capsule, const ky::AABB& box) {
    const V3& p0 = capsule.p0;
    const float r = capsule.radius;
    if (box.contains(p0) || box.contains(capsule.p1))
        return true;

    // A zero-length capsule is a sphere. The clipping below has no line to
    // work with then (its parameter comes out NaN and every point of the
    // grown box, corners included, would count), so test the sphere itself.
    V3 d = capsule.p1 - p0;
    if (d.x == 0 && d.y == 0 && d.z == 0)
        return box.overlapsSphere(p0, r);

    // Clip the line through the capsule axis against the box grown by r.
    float tmin = -std::numeric_limits<float>::infinity();
    float tmax = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 3; ++i) {
        float lo = box.min[i] - r;
        float hi = box.max[i] + r;
        if (d[i] == 0) {
            if (p0[i] < lo || p0[i] > hi)
                return false;
            continue;
        }
        float t1 = (lo - p0[i]) / d[i];
        float t2 = (hi - p0[i]) / d[i];
        if (t1 > t2)
            std::swap(t1, t2);
        if (t1 > tmin)
            tmin = t1;
        if (t2 < tmax)
            tmax = t2;
        if (tmin > tmax || tmax < 0)
            return false;
    }
    if (tmin > 1)
        return false;

    // Cheap answers first, from the box's centre c and half diagonal h: the
    // box holds c, so a segment within r of c meets it, and one farther
    // than r + h from c cannot.
    {
        const V3 c = (box.min + box.max) * 0.5f;
        const float h = ky::length(box.max - c);
        const float dd = ky::dot(d, d);
        const float t = std::clamp(ky::dot(c - p0, d) / dd, 0.0f, 1.0f);
        const float dist = ky::length(p0 + d * t - c);
        if (dist <= r)
            return true;
        if (dist > r + h * 1.0001f + 1e-6f)
            return false;
    }

    // The segment reaches the grown box: measure it against the box itself.
    // The squared distance from p0 + t d to the box is convex in t and
    // quadratic between the parameters where a coordinate crosses a face
    // plane, so its least value on [0, 1] is the least of each piece's own.
    // (One point's Voronoi region, as tested before, is not enough: a box
    // could then miss a capsule that one of its own sub-boxes meets, and
    // tree queries lost leaves under such boxes.)
    float ts[8];
    int n = 0;
    ts[n++] = 0;
    for (int i = 0; i < 3; ++i) {
        if (d[i] == 0)
            continue;
        for (float bound : {box.min[i], box.max[i]}) {
            float t = (bound - p0[i]) / d[i];
            if (t > 0 && t < 1) {
                int k = n++;  // insertion keeps ts ascending
                for (; k > 0 && ts[k - 1] > t; --k)
                    ts[k] = ts[k - 1];
                ts[k] = t;
            }
        }
    }
    ts[n++] = 1;
    auto distanceSquared = [&](float t) {
        V3 q = p0 + d * t;
        float sum = 0;
        for (int i = 0; i < 3; ++i) {
            float e = q[i] < box.min[i] ? box.min[i] - q[i] : q[i] > box.max[i] ? q[i] - box.max[i] : 0.0f;
            sum += e * e;
        }
        return sum;
    };
    const float r2 = r * r;
    if (distanceSquared(0) <= r2 || distanceSquared(1) <= r2)
        return true;
    for (int k = 0; k + 1 < n; ++k) {
        const float a = ts[k], b = ts[k + 1];
        if (!(b > a))
            continue;
        const float mid = 0.5f * (a + b);
        float qa = 0, qb = 0;  // the piece is qa t^2 + 2 qb t + const
        for (int i = 0; i < 3; ++i) {
            float x = p0[i] + mid * d[i];
            float e;
            if (x < box.min[i])
                e = p0[i] - box.min[i];
            else if (x > box.max[i])
                e = p0[i] - box.max[i];
            else
                continue;
            qa += d[i] * d[i];
            qb += d[i] * e;
        }
        float t = qa > 0 ? std::clamp(-qb / qa, a, b) : a;
        if (distanceSquared(t) <= r2 || distanceSquared(a) <= r2 || distanceSquared(b) <= r2)
            return true;
    }
    return false;
}

bool circleTouchesPolygon2d(const ky::Vec2<float>& p, float radius, std::span<const ky::Vec2<float>> polygon) {
    const size_t n = polygon.size();
    if (n < 3)
        return false;
    const float r2 = radius * radius;
    bool inside = false;
    for (size_t i = 0; i < n; ++i) {
        const ky::Vec2<float>& pi = polygon[i];
        const ky::Vec2<float>& pj = polygon[i == 0 ? n - 1 : i - 1];
        ky::Vec2<float> e = pj - pi;
        float s = ky::dot(p - pi, e) / ky::dot(e, e);
        ky::Vec2<float> closest = s <= 0 ? pi : s >= 1 ? pj : pi + e * s;
        if (r2 > ky::lengthSquared(p - closest))
            return true;
        if ((pj.y > p.y) != (pi.y > p.y) && (p.y - pi.y) * e.x / e.y + pi.x > p.x)
            inside = !inside;
    }
    return inside;
}

void closestPointOnSegment(V3& out, const V3& p, const V3& a, const V3& b) {
    V3 d = b - a;
    float dd = ky::dot(d, d);
    if (dd == 0) {
        out = a;
        return;
    }
    float f = ky::dot(p - a, d) * (1 / dd);
    if (f < 0)
        out = a;
    else if (f > 1)
        out = b;
    else
        out = a + d * f;
}

void closestPointOnTriangle(V3& out, const V3& p, const V3& a, const V3& b, const V3& c) {
    V3 ab = b - a;
    V3 ac = c - a;
    V3 ap = p - a;
    float d1 = ky::dot(ab, ap);
    float d2 = ky::dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) {
        out = a;
        return;
    }
    V3 bp = p - b;
    float d3 = ky::dot(ab, bp);
    float d4 = ky::dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) {
        out = b;
        return;
    }
    float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        out = a + ab * (d1 / (d1 - d3));
        return;
    }
    V3 cp = p - c;
    float d5 = ky::dot(ab, cp);
    float d6 = ky::dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) {
        out = c;
        return;
    }
    float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        out = a + ac * (d2 / (d2 - d6));
        return;
    }
    float va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
        out = b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
        return;
    }
    float k = 1 / (va + vb + vc);
    out = a + ab * (vb * k) + ac * (vc * k);
}

void closestPointOnPlane(V3& out, const V3& p, const V3& n, float d) { out = p - n * (ky::dot(n, p) - d); }

float closestPointsOfSegments(const V3& p1, const V3& q1, const V3& p2, const V3& q2, V3* c1Out, V3* c2Out,
                              float* sOut, float* tOut) {
    constexpr double kDegenerate = double(kSatMargin);
    const V3d P1 = widen(p1), P2 = widen(p2);
    const V3d d1 = widen(q1) - P1;
    const V3d d2 = widen(q2) - P2;
    const V3d r = P1 - P2;
    const double a = ky::dot(d1, d1);
    const double e = ky::dot(d2, d2);
    const double f = ky::dot(d2, r);

    if (a <= kDegenerate && e <= kDegenerate) {
        if (c1Out) *c1Out = p1;
        if (c2Out) *c2Out = p2;
        if (sOut) *sOut = 0;
        if (tOut) *tOut = 0;
        return ky::lengthSquared(p2 - p1);
    }

    double s;
    double t;
    if (a <= kDegenerate) {
        s = 0;
        t = clamp01(f / e);
    } else {
        const double c = ky::dot(d1, r);
        if (e <= kDegenerate) {
            t = 0;
            s = clamp01(-c / a);
        } else {
            const double b = ky::dot(d1, d2);
            const double den = a * e - b * b;
            s = den != 0 ? clamp01((b * f - c * e) / den) : 0;
            const double tn = b * s + f;
            if (tn < 0) {
                t = 0;
                s = clamp01(-c / a);
            } else if (tn > e) {
                t = 1;
                s = clamp01((b - c) / a);
            } else {
                t = tn / e;
            }
        }
    }

    const V3d c1 = P1 + d1 * s;
    const V3d c2 = P2 + d2 * t;
    if (c1Out) *c1Out = narrow(c1);
    if (c2Out) *c2Out = narrow(c2);
    if (sOut) *sOut = float(s);
    if (tOut) *tOut = float(t);
    return float(ky::lengthSquared(c1 - c2));
}

float distanceToLine(const V3& p, const V3& a, const V3& b) {
    return ky::length(ky::cross(p - a, p - b)) / ky::length(b - a);
}

}  // namespace vorl
