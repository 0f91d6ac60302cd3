// Csg: the renderer meshes and the navigation geometry of the result.
#include "ky/Probe.h"
#include "planet/csg/Csg.h"
#include "planet/csg/ResultTriangles.h"
#include "vorl/geometry/GeometryFlags.h"
#include "vorl/geometry/ManifoldMeshData.h"

namespace {

vorl::GeometryFlags flagsOf(const Brush& b) {
    vorl::GeometryFlags f;
    f.isBase = b.op == BO_Base;
    f.pathable = f.isBase || b.pathable;
    f.flooded = b.flooded;
    f.mergeable = !f.isBase && b.mergeable;
    return f;
}

void finishLand(vorl::ManifoldGeometry& g) {
    g.buildTriangleTree();
    g.computeEdgeNeighbors();
}

// A brush's own result handed to the land sink whole: its neighbours stay
// linked, but the triangle tree they were found with goes once the sink has
// copied what it keeps. Nothing casts into a brush's result (ray casts take
// the result brushes), and the next navigation pass builds the tree again.
void landWhole(vorl::ManifoldGeometry& m, const vorl::GeometryFlags& flags, const Csg::GeometrySink& land) {
    finishLand(m);
    land(m, flags);
    m.triangleTree = vorl::BVHTree();
}

// Copies triangle `t` of `from` whole (its vertices, neighbours, material and
// the tag `tag`) into `to`.
void copyTriangle(const vorl::ManifoldGeometry& from, const vorl::ManifoldTriangle& t, uint64_t tag,
                  vorl::ManifoldGeometry& to) {
    vorl::ManifoldTriangle copy = t;
    for (int k = 0; k < 3; ++k) {
        const vorl::VertexP3N3G3B3C4T4& v = from.vertices[size_t(t.index[k])];
        copy.index[k] = int32_t(to.vertices.size());
        to.vertices.push_back(v);
        to.bounds.extend(v.position);
    }
    copy.tag = tag;
    to.triangles.push_back(std::move(copy));
}

void fan(const std::vector<vorl::VertexP3N3G3B3C4T4>& poly, const vorl::Material& material, uint64_t& tag,
         vorl::ManifoldGeometry& to) {
    for (size_t k = 2; k < poly.size(); ++k)
        to.addTriangle(poly[0], poly[k - 1], poly[k], material, tag++);
}

// Splits m at `radius` into land (outside, radius included) and seafloor.
void split(const vorl::ManifoldGeometry& m, float radius, vorl::ManifoldGeometry& land,
           vorl::ManifoldGeometry& seafloor) {
    const float r2 = radius * radius;
    auto above = [&](const vorl::VertexP3N3G3B3C4T4& v) { return r2 <= ky::lengthSquared(v.position); };
    uint64_t landTag = 0, seaTag = 0;
    std::vector<vorl::VertexP3N3G3B3C4T4> up, down;
    for (size_t ti = 0; ti < m.triangles.size(); ++ti) {
        const vorl::ManifoldTriangle& t = m.triangles[ti];
        const vorl::VertexP3N3G3B3C4T4* c[3] = {&m.vertices[size_t(t.index[0])], &m.vertices[size_t(t.index[1])],
                                                &m.vertices[size_t(t.index[2])]};
        const int aboveCount = int(above(*c[0])) + int(above(*c[1])) + int(above(*c[2]));
        if (aboveCount == 3) {
            copyTriangle(m, t, ti, land);
            continue;
        }
        if (aboveCount == 0) {
            copyTriangle(m, t, ti, seafloor);
            continue;
        }
        up.clear();
        down.clear();
        for (int k = 0; k < 3; ++k) {
            const vorl::VertexP3N3G3B3C4T4& a = *c[k];
            const vorl::VertexP3N3G3B3C4T4& b = *c[(k + 1) % 3];
            const bool aUp = above(a), bUp = above(b);
            if (aUp && bUp) {
                up.push_back(b);
            } else if (aUp) {
                const vorl::VertexP3N3G3B3C4T4 x = lerpVertexToRadius(a, b, radius);
                up.push_back(x);
                down.push_back(x);
                down.push_back(b);
            } else if (bUp) {
                const vorl::VertexP3N3G3B3C4T4 x = lerpVertexToRadius(a, b, radius);
                up.push_back(x);
                up.push_back(b);
                down.push_back(x);
            } else {
                down.push_back(b);
            }
        }
        fan(up, t.material, landTag, land);
        fan(down, t.material, seaTag, seafloor);
    }
}

}  // namespace

void Csg::buildMeshes(vorl::ManifoldMeshData& meshData) {
    static const uint32_t zone = probe::registerZoneName("vorl::ManifoldGeometry::buildMeshes");
    vorl::ManifoldGeometry merged(0);
    for (const std::unique_ptr<ResultBrush>& r : resultBrushes) {
        probe::ScopedZone scope(zone);
        r->assemble(merged);
        merged.buildMeshes(meshData);
    }
}

void Csg::buildNavMesh(const GeometrySink& land, const GeometrySink& seafloor, float radius) {
    static const uint32_t zone = probe::registerZoneName("Csg::buildNavMesh");
    probe::ScopedZone scope(zone);
    const float r2 = radius * radius;
    for (const std::unique_ptr<ResultBrush>& r : resultBrushes) {
        for (Brush* b : r->brushes) {
            const vorl::GeometryFlags flags = flagsOf(*b);
            vorl::ManifoldGeometry& m = b->resultGeometry;
            if (m.triangles.empty())
                continue;
            // A dry carved volume is land even below the water radius.
            if (b->op == BO_Subtract && !b->flooded) {
                landWhole(m, flags, land);
                continue;
            }
            bool anyAbove = false, anyBelow = false;
            for (const vorl::VertexP3N3G3B3C4T4& v : m.vertices) {
                const bool up = r2 <= ky::lengthSquared(v.position);
                anyAbove = anyAbove || up;
                anyBelow = anyBelow || !up;
            }
            if (!anyBelow) {
                landWhole(m, flags, land);
            } else if (!anyAbove) {
                seafloor(m, flags);
            } else {
                vorl::ManifoldGeometry f(0), e(0);
                split(m, radius, f, e);
                finishLand(f);
                land(f, flags);
                seafloor(e, flags);
            }
        }
    }
}
