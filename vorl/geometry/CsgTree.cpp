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

CsgPolygonSet::CsgPolygonSet() : bounds(kEmptyBounds) {}

ky::AABB polygonBounds(const CsgPolygon& p) {
    ky::AABB b = {p.vertex[0], p.vertex[0]};
    b.extend(p.vertex[1]);
    b.extend(p.vertex[2]);
    return b;
}

void CsgPolygonSet::computeBounds() {
    bounds = kEmptyBounds;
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
    for (uint64_t c = 0; c < n; c += stride) {
        float plane[4];
        planeOf(list[c], plane);
        int64_t front = 0, back = 0, spanning = 0;
        for (uint64_t j = 0; j < n; ++j) {
            if (j == c)
                continue;
            switch (polygonClass(plane, list[j])) {
                case kFront: ++front; break;
                case kBack: ++back; break;
                case kSpanning: ++spanning; break;
                default: break;
            }
            // Its spanning term alone already loses: no need to count further.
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
    std::vector<ky::Vec3<float>> f, b;
    for (uint64_t k = 0; k < list.size(); ++k) {
        if (k == splitter)
            continue;
        const CsgPolygon& p = list[k];
        float s[3];
        int cls[3];
        for (int i = 0; i < 3; ++i) {
            s[i] = side(plane, p.vertex[i]);
            cls[i] = classOf(s[i]);
        }
        switch (cls[0] | cls[1] | cls[2]) {
            case kOn:
                if (!isOnlyNearPlane(plane, p))
                    continue;  // coplanar and facing the same way: the node's plane stands for it
                (s[0] + s[1] + s[2] < 0 ? back : front).push_back(p);
                continue;
            case kFront: front.push_back(p); continue;
            case kBack: back.push_back(p); continue;
            default: break;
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
