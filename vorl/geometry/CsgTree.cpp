#include "vorl/geometry/CsgTree.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "ky/Probe.h"
#include "vorl/geometry/ManifoldGeometry.h"

namespace vorl {
namespace {

constexpr float kOnPlane = 0.001f;
enum : int { kOn = 0, kFront = 1, kBack = 2, kSpanning = 3 };

float side(const float plane[4], const ky::Vec3<float>& p) {
    return plane[0] * p.x + plane[1] * p.y + plane[2] * p.z + plane[3];
}

int classOf(float s) {
    return s > kOnPlane ? kFront : s < -kOnPlane ? kBack : kOn;
}

int polygonClass(const float plane[4], const CsgPolygon& p) {
    return classOf(side(plane, p.vertex[0])) | classOf(side(plane, p.vertex[1])) | classOf(side(plane, p.vertex[2]));
}

// A polygon all of whose corners lie within 0.001 of the plane is dropped as
// coplanar only when it also faces the way the plane does. A small fragment of
// a steeper face next to the plane's face passes the distance test too, yet its
// own plane is still needed below this node: dropping it leaves the cell it
// bounds with the wrong side, and whole terrain pieces inside a brush come out
// as outside. Such a fragment goes to the side its corners lean to, where the
// rest of its face went.
constexpr float kCoplanarFacing = 0.999f;

bool isOnlyNearPlane(const float plane[4], const CsgPolygon& p) {
    return plane[0] * p.normal.x + plane[1] * p.normal.y + plane[2] * p.normal.z < kCoplanarFacing;
}

// Counts polygons j0 .. j1-1 (corners in nine flat arrays) that lie in front
// of, behind, or across the plane. Independent lanes with every float
// operation in the scalar order, so vectorising changes no result; GCC's -O2
// cost model would not vectorise it unasked.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
#endif
void countSides(float* const coord[9], uint64_t j0, uint64_t j1, const float plane[4], int64_t& front,
                int64_t& back, int64_t& spanning) {
    const float px = plane[0], py = plane[1], pz = plane[2], pd = plane[3];
    int32_t f32 = 0, b32 = 0, s32 = 0;
    const float* __restrict x0 = coord[0];
    const float* __restrict y0 = coord[1];
    const float* __restrict z0 = coord[2];
    const float* __restrict x1 = coord[3];
    const float* __restrict y1 = coord[4];
    const float* __restrict z1 = coord[5];
    const float* __restrict x2 = coord[6];
    const float* __restrict y2 = coord[7];
    const float* __restrict z2 = coord[8];
    for (uint64_t j = j0; j < j1; ++j) {
        const float s0 = px * x0[j] + py * y0[j] + pz * z0[j] + pd;
        const float s1 = px * x1[j] + py * y1[j] + pz * z1[j] + pd;
        const float s2 = px * x2[j] + py * y2[j] + pz * z2[j] + pd;
        const int32_t f = int32_t(s0 > kOnPlane) | int32_t(s1 > kOnPlane) | int32_t(s2 > kOnPlane);
        const int32_t b = int32_t(s0 < -kOnPlane) | int32_t(s1 < -kOnPlane) | int32_t(s2 < -kOnPlane);
        f32 += f & (b ^ 1);
        b32 += b & (f ^ 1);
        s32 += f & b;
    }
    front += f32;
    back += b32;
    spanning += s32;
}

void planeOf(const CsgPolygon& p, float plane[4]) {
    plane[0] = p.normal.x;
    plane[1] = p.normal.y;
    plane[2] = p.normal.z;
    plane[3] = p.d;
}

void fan(const std::vector<ky::Vec3<float>>& points, const CsgPolygon& source, std::vector<CsgPolygon>& out) {
    for (size_t m = 2; m < points.size(); ++m) {
        CsgPolygon piece = source;
        piece.vertex[0] = points[0];
        piece.vertex[1] = points[m - 1];
        piece.vertex[2] = points[m];
        out.push_back(piece);
    }
}

}  // namespace

CsgPolygonSet::CsgPolygonSet() : bounds(ky::AABB::empty()) {}

ky::AABB polygonBounds(const CsgPolygon& p) {
    ky::AABB b = {p.vertex[0], p.vertex[0]};
    b.extend(p.vertex[1]);
    b.extend(p.vertex[2]);
    return b;
}

void CsgPolygonSet::computeBounds() {
    bounds = ky::AABB::empty();
    for (const CsgPolygon& p : polygons)
        for (const ky::Vec3<float>& v : p.vertex)
            bounds.extend(v);
}

void CsgPolygonSet::fromGeometry(const ManifoldGeometry& geometry) {
    polygons.clear();
    polygons.reserve(geometry.triangles.size());
    for (size_t i = 0; i < geometry.triangles.size(); ++i) {
        const ManifoldTriangle& t = geometry.triangles[i];
        CsgPolygon p;
        for (int c = 0; c < 3; ++c)
            p.vertex[c] = geometry.vertices[size_t(t.index[c])].position;
        ky::Vec3<float> n = ky::cross(p.vertex[1] - p.vertex[0], p.vertex[2] - p.vertex[0]);
        p.normal = n / (ky::length(n) + 1.1754944e-38f);
        p.d = -ky::dot(p.normal, p.vertex[0]);
        p.sourceTriangle = i;
        p.label = i;
        polygons.push_back(p);
    }
    computeBounds();
}

CsgTree::CsgTree() = default;

CsgTree::CsgTree(const ManifoldGeometry& geometry) {
    polygons.fromGeometry(geometry);
    boxes.reserve(polygons.polygons.size());
    for (const CsgPolygon& p : polygons.polygons)
        boxes.push_back(polygonBounds(p));
    octree.build(polygons.bounds, boxes);
    buildNode(0, polygons.polygons);
}

uint64_t CsgTree::chooseSplitPlane(const std::vector<CsgPolygon>& list) {
    const uint64_t n = list.size();
    const uint64_t stride = n / 10 > 0 ? n / 10 : 1;
    float bestScore = std::numeric_limits<float>::infinity();
    uint64_t bestIndex = 0;
    // The corners as nine flat arrays, so the counting loop below is a plain
    // streaming pass that the compiler can keep in registers.
    std::vector<float> flat(9 * n);
    float* coord[9];
    for (int k = 0; k < 9; ++k)
        coord[k] = flat.data() + size_t(k) * n;
    for (uint64_t j = 0; j < n; ++j)
        for (int v = 0; v < 3; ++v)
            for (int a = 0; a < 3; ++a)
                coord[3 * v + a][j] = list[j].vertex[v][a];
    constexpr uint64_t kBlock = 64;
    for (uint64_t c = 0; c < n; c += stride) {
        const float candidate[4] = {list[c].normal.x, list[c].normal.y, list[c].normal.z, list[c].d};
        int64_t front = 0, back = 0, spanning = 0;
        // Counted in blocks, and the abandon test after each block: spanning
        // only grows, so a candidate past the bound after a whole block was past
        // it (and lost) when counted one polygon at a time too, and one that
        // never passes it gets the same counts either way.
        for (uint64_t j0 = 0; j0 < n; j0 += kBlock) {
            const uint64_t j1 = j0 + kBlock < n ? j0 + kBlock : n;
            countSides(coord, j0, j1, candidate, front, back, spanning);
            if (c >= j0 && c < j1) {
                // The candidate was counted like any other polygon: take it out.
                switch (polygonClass(candidate, list[c])) {
                    case kFront: --front; break;
                    case kBack: --back; break;
                    case kSpanning: --spanning; break;
                    default: break;
                }
            }
            if (0.75f * float(spanning) >= bestScore)
                break;
        }
        float score = 0.25f * float(std::llabs(front - back)) + 0.75f * float(spanning);
        if (score < bestScore) {
            bestScore = score;
            bestIndex = c;
        }
    }
    Node node;
    planeOf(list[bestIndex], node.plane);
    nodes.push_back(node);
    return bestIndex;
}

void CsgTree::splitPolygons(const float plane[4], const std::vector<CsgPolygon>& list, uint64_t splitter,
                            std::vector<CsgPolygon>& front, std::vector<CsgPolygon>& back) {
    // Sides first, so that both outputs grow once: polygons are copied whole
    // and the lists of a large brush are long.
    enum : uint8_t { kDrop, kToFront, kToBack, kSplit };
    std::vector<uint8_t> where(list.size(), kDrop);
    uint64_t toFront = 0, toBack = 0, toSplit = 0;
    for (uint64_t k = 0; k < list.size(); ++k) {
        if (k == splitter)
            continue;
        const CsgPolygon& p = list[k];
        float sv[3];
        int cls = 0;
        for (int i = 0; i < 3; ++i) {
            sv[i] = side(plane, p.vertex[i]);
            cls |= classOf(sv[i]);
        }
        // A polygon carrying the splitter's own plane (a piece of the same face,
        // or its twin) is coplanar by construction. Far from the origin the
        // rounding of its corners can exceed 0.001 and make it look spanning;
        // split by its own plane, its pieces would come back in every subtree
        // and the build would never end.
        if (p.normal.x == plane[0] && p.normal.y == plane[1] && p.normal.z == plane[2] && p.d == plane[3])
            cls = kOn;
        switch (cls) {
            case kOn:
                if (isOnlyNearPlane(plane, p))
                    where[k] = sv[0] + sv[1] + sv[2] < 0 ? kToBack : kToFront;
                break;  // else coplanar and facing the same way: the node's plane stands for it
            case kFront: where[k] = kToFront; break;
            case kBack: where[k] = kToBack; break;
            default: where[k] = kSplit; break;
        }
        toFront += where[k] == kToFront;
        toBack += where[k] == kToBack;
        toSplit += where[k] == kSplit;
    }
    front.reserve(front.size() + toFront + 2 * toSplit);
    back.reserve(back.size() + toBack + 2 * toSplit);
    std::vector<ky::Vec3<float>> f, b;
    for (uint64_t k = 0; k < list.size(); ++k) {
        const CsgPolygon& p = list[k];
        if (where[k] == kToFront) {
            front.push_back(p);
            continue;
        }
        if (where[k] == kToBack) {
            back.push_back(p);
            continue;
        }
        if (where[k] == kDrop)
            continue;
        float s[3];
        int cls[3];
        for (int i = 0; i < 3; ++i) {
            s[i] = side(plane, p.vertex[i]);
            cls[i] = classOf(s[i]);
        }
        f.clear();
        b.clear();
        for (int i = 0; i < 3; ++i) {
            int j = (i + 1) % 3;
            if (cls[i] != kBack)
                f.push_back(p.vertex[i]);
            if (cls[i] != kFront)
                b.push_back(p.vertex[i]);
            if ((cls[i] | cls[j]) == kSpanning) {
                const ky::Vec3<float>& F = cls[i] == kFront ? p.vertex[i] : p.vertex[j];
                const ky::Vec3<float>& B = cls[i] == kFront ? p.vertex[j] : p.vertex[i];
                float sB = cls[i] == kFront ? s[j] : s[i];
                ky::Vec3<float> n = {plane[0], plane[1], plane[2]};
                float t = sB / ky::dot(n, B - F);
                ky::Vec3<float> x = B * (1 - t) + F * t;
                f.push_back(x);
                b.push_back(x);
            }
        }
        fan(f, p, front);
        fan(b, p, back);
    }
}

void CsgTree::buildNode(uint64_t node, const std::vector<CsgPolygon>& list) {
    // Iterative so that a deep chain of faces (a finely tessellated convex
    // brush makes one node per face) cannot exhaust the stack. Children are
    // numbered exactly as the recursive build would: depth first, the whole
    // front subtree before the back one.
    struct Task {
        int64_t parent;  // -1 for `node` itself
        bool isBack;
        std::vector<CsgPolygon> list;
    };
    if (node == 0) {
        nodes.clear();
        nodes.reserve(list.size());
        if (list.empty())
            return;
    }
    std::vector<Task> tasks;
    tasks.push_back({-1, false, list});
    while (!tasks.empty()) {
        Task task = std::move(tasks.back());
        tasks.pop_back();
        uint64_t index = task.parent < 0 ? node : nodes.size();
        if (task.parent >= 0) {
            if (task.isBack)
                nodes[size_t(task.parent)].back = int32_t(index);
            else
                nodes[size_t(task.parent)].front = int32_t(index);
        }
        uint64_t best = chooseSplitPlane(task.list);
        std::vector<CsgPolygon> front, back;
        splitPolygons(nodes[index].plane, task.list, best, front, back);
        task.list = {};
        if (!back.empty())
            tasks.push_back({int64_t(index), true, std::move(back)});
        if (!front.empty())
            tasks.push_back({int64_t(index), false, std::move(front)});
    }
}

void CsgTree::classifyPolygons(const CsgPolygonSet& in, CsgPolygonSet& inside, CsgPolygonSet& outside) const {
    static const uint32_t zone = probe::registerZoneName("vorl::CsgTree::classifyPolygons");
    probe::ScopedZone scope(zone);
    for (const CsgPolygon& p : in.polygons) {
        ky::Vec3<float> m = (p.vertex[0] + p.vertex[1] + p.vertex[2]) * 0.33333334f;
        int32_t at = 0;
        for (;;) {
            const Node& n = nodes[size_t(at)];
            if (side(n.plane, m) >= 0) {
                if (n.front == 0) {
                    outside.polygons.push_back(p);
                    break;
                }
                at = n.front;
            } else {
                if (n.back == 0) {
                    inside.polygons.push_back(p);
                    break;
                }
                at = n.back;
            }
        }
    }
}

}  // namespace vorl
