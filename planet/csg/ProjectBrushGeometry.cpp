#include "planet/csg/ProjectBrushGeometry.h"

#include <algorithm>
#include <cmath>

#include "ky/Mat3.h"
#include "ky/Quat.h"
#include "ky/Vec.h"
#include "planet/PlanetSurface.h"
#include "vorl/geometry/ManifoldGeometry.h"

namespace {

using V3 = ky::Vec3<float>;
using Quat = ky::Quat<float>;

constexpr float kGuard = 1.1754944e-38f;
// Vertices within this angle (radians) of the brush axis follow the terrain
// without being turned: the turn axis d × n is too short to normalise there.
constexpr float kOnAxisAngle = 1e-4f;

V3 unit(const V3& v) { return v / (ky::length(v) + kGuard); }

void rotateFrame(vorl::VertexP3N3G3B3C4T4& v, const ky::Mat3& r) {
    v.normal = r * v.normal;
    v.tangent = r * v.tangent;
    v.binormal = r * v.binormal;
}

// What every vertex of one projection reads: the brush origin T, its distance
// R, its up direction d, and the terrain height h0 under the origin.
struct Frame {
    const PlanetSurface* surface;
    V3 T;
    float R;
    V3 d;
    float h0;

    float heightAt(const V3& v) const { return surface->heightAt(v); }
    // The terrain-following form shared by BP_Terrain and the vertices on the
    // brush axis of the bending projections.
    V3 followTerrain(const V3& p) const {
        const V3 n = unit(p);
        return n * (heightAt(n) + ky::dot(p, d) - h0);
    }
};

void bend(const Frame& f, vorl::VertexP3N3G3B3C4T4& v) {
    const V3 p = v.position;
    const V3 n = unit(p);
    if (ky::angleBetween(f.d, n) <= kOnAxisAngle) {
        v.position = f.followTerrain(p);
        return;
    }
    const float a = ky::dot(p, f.d);
    const float s = ky::length(p - f.d * a);
    const ky::Mat3 q = Quat::toMat3(Quat::fromAxisAngle(ky::cross(f.d, n), s / f.R));
    const V3 turned = q * (f.T / f.R * std::fabs(a));
    v.position = turned + turned / ky::length(turned) * (f.heightAt(n) - f.h0);
    rotateFrame(v, q);
}

struct LongitudeFrame {
    float lat, lon;
    Quat q1;
    V3 north, east;
};

LongitudeFrame longitudeFrame(const Frame& f) {
    LongitudeFrame l;
    l.lat = std::asin(std::clamp(f.d.z, -1.0f, 1.0f));
    l.lon = std::atan2(f.d.y, f.d.x);
    l.q1 = Quat::fromAxisAngle(V3{f.d.y, -f.d.x, 0}, l.lat);
    l.north = Quat::toMat3(l.q1) * V3{0, 0, 1};
    l.east = ky::cross(l.north, f.d);
    return l;
}

void alongLongitude(const Frame& f, const LongitudeFrame& l, bool pinch, vorl::VertexP3N3G3B3C4T4& v) {
    const V3 p = v.position;
    if (ky::angleBetween(f.d, unit(p)) <= kOnAxisAngle) {
        v.position = f.followTerrain(p);
        return;
    }
    const V3 c = f.T * (ky::dot(p, f.T) / ky::dot(f.T, f.T));
    const V3 w = p - c;
    const float e = ky::dot(l.east, w);
    const float turn = ky::dot(l.north, w) / f.R;
    const float L = pinch ? f.R : std::cos(l.lat + turn) * f.R;
    const Quat q2 = Quat::fromAxisAngle(V3{0, 0, 1}, e / L);
    const float r = ky::length(c);
    V3 out = Quat::toMat3(q2) * V3{std::cos(l.lon) * r, std::sin(l.lon) * r, 0};
    rotateFrame(v, Quat::toMat3(q2 * l.q1.conjugate()));
    const ky::Mat3 q3 = Quat::toMat3(Quat::fromAxisAngle(V3{out.y, -out.x, 0}, l.lat + turn));
    out = q3 * out;
    rotateFrame(v, q3);
    const V3 m = unit(out);
    v.position = out + m * (f.heightAt(m) - f.h0);
}

}  // namespace

void projectBrushGeometry(vorl::ManifoldGeometry& destination, const vorl::ManifoldGeometry& source,
                          BrushProjection projection, BrushOp op, bool mirrored, const ky::Mat4& transform,
                          const PlanetSurface* surface, bool withTriangleTree) {
    destination.clear();
    destination.appendTransformed(source, transform);
    if (mirrored)
        destination.flipWinding();

    const bool needsSurface = projection >= BP_Terrain && projection <= BP_LongitudePinch;
    const bool projected = projection == BP_Arch || (needsSurface && surface);
    if (projected) {
        Frame f{surface, transform.translation(), 0, {}, 0};
        f.R = ky::length(f.T);
        f.d = f.T / (f.R + kGuard);
        if (surface)
            f.h0 = f.heightAt(f.d);
        const LongitudeFrame l = longitudeFrame(f);
        for (size_t i = 0; i < destination.vertices.size(); ++i) {
            vorl::VertexP3N3G3B3C4T4& v = destination.vertices[i];
            switch (projection) {
            case BP_Arch: v.position = unit(v.position) * ky::dot(v.position, f.d); break;
            case BP_Terrain: v.position = f.followTerrain(v.position); break;
            case BP_Terrain_BelowZero:
                // The model-space z of the source vertex: its height over the brush's own ground plane.
                if (!(source.vertices[i].position.z > 0))
                    v.position = f.followTerrain(v.position);
                break;
            case BP_Bend: bend(f, v); break;
            case BP_Longitude: alongLongitude(f, l, false, v); break;
            case BP_LongitudePinch: alongLongitude(f, l, true, v); break;
            default: break;
            }
        }
    }

    if (op == BO_Subtract) {
        destination.flipWinding();
        for (vorl::VertexP3N3G3B3C4T4& v : destination.vertices)
            v.normal = -v.normal;
    }
    // The append made the bounds from the same positions in the same order;
    // only a projection moves them.
    if (projected)
        destination.computeBounds();
    if (withTriangleTree)
        destination.buildTriangleTree();
}
