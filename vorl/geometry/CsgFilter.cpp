// Cutting with a vorl::CsgTree: face clipping through the octree, then the BSP
// classification.
#include <utility>

#include "ky/Log.h"
#include "ky/Probe.h"
#include "vorl/geometry/CsgTree.h"
#include "vorl/geometry/GeometricTests.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/profiler/Profiler.h"

namespace vorl {
namespace {

constexpr float kOnPlane = 0.001f;
enum : int { kOn = 0, kFront = 1, kBack = 2, kSpanning = 3 };

int classOf(float s) {
    return s > kOnPlane ? kFront : s < -kOnPlane ? kBack : kOn;
}

// The faces that last cut a piece or its ancestors. A piece lies on one side
// of every face that cut it, so in exact arithmetic it never spans one again;
// far from the origin, rounding of the cut points can exceed the 0.001 side
// margin, and without this each such face would cut the same sliver forever,
// doubling the pieces every pass.
struct CutHistory {
    static constexpr int kFaces = 16;
    uint32_t face[kFaces];
    uint8_t count = 0;
    uint8_t next = 0;  // oldest entry once full

    bool has(uint32_t f) const {
        for (int i = 0; i < count; ++i)
            if (face[i] == f)
                return true;
        return false;
    }
    void add(uint32_t f) {
        face[next] = f;
        next = uint8_t((next + 1) % kFaces);
        if (count < kFaces)
            ++count;
    }
};

// Normal cuts settle within a handful of passes; this only bounds cycles of
// rounding among more faces than a history holds.
constexpr int kMaxClipPasses = 256;

// A vorl::Profiler scope and a capture zone of the same name.
class CsgScope {
public:
    CsgScope(Profiler& profiler, const char* name, uint32_t zone) : scope(profiler, name), zoneScope(zone) {}

private:
    ProfileScope scope;
    probe::ScopedZone zoneScope;
};

}  // namespace

void sortGeometry(const CsgPolygonSet& input, const ky::AABB& box, std::vector<CsgPolygon>& near,
                  CsgPolygonSet& untouched) {
    for (const CsgPolygon& p : input.polygons) {
        if (polygonBounds(p).overlaps(box))
            near.push_back(p);
        else
            untouched.polygons.push_back(p);
    }
}

bool edgesHitTriangle(const CsgPolygon& a, const CsgPolygon& b) {
    for (int i = 0; i < 3; ++i) {
        ky::Vec3<float> e = a.vertex[(i + 1) % 3] - a.vertex[i];
        float length = ky::length(e);
        ky::Ray ray{a.vertex[i], e / (length + 1.1754944e-38f), 0.0f};
        TriangleHit hit;
        hit.t = length;  // hits at or beyond the edge's end do not count
        if (rayIntersectsTriangle(ray, b.vertex[0], b.vertex[1], b.vertex[2], hit))
            return true;
    }
    return false;
}

void CsgPolygonSplitter::split(const float plane[4], const CsgPolygon& p) {
    float s[3];
    int cls[3];
    for (int i = 0; i < 3; ++i) {
        s[i] = plane[0] * p.vertex[i].x + plane[1] * p.vertex[i].y + plane[2] * p.vertex[i].z + plane[3];
        cls[i] = classOf(s[i]);
    }
    if ((cls[0] | cls[1] | cls[2]) != kSpanning)
        return;
    const ky::Vec3<float> n = {plane[0], plane[1], plane[2]};
    for (int i = 0; i < 3; ++i) {
        int j = (i + 1) % 3;
        if (cls[i] != kBack)
            front.push_back(p.vertex[i]);
        if (cls[i] != kFront)
            back.push_back(p.vertex[i]);
        if ((cls[i] | cls[j]) == kSpanning) {
            // Measured from the FRONT end: the mirror of the BSP's split, so the
            // two can give different last bits for the same edge.
            const ky::Vec3<float>& F = cls[i] == kFront ? p.vertex[i] : p.vertex[j];
            const ky::Vec3<float>& B = cls[i] == kFront ? p.vertex[j] : p.vertex[i];
            float sF = cls[i] == kFront ? s[i] : s[j];
            float t = sF / ky::dot(n, F - B);
            ky::Vec3<float> x = F * (1 - t) + B * t;
            front.push_back(x);
            back.push_back(x);
        }
    }
    for (std::vector<ky::Vec3<float>>* list : {&front, &back}) {
        for (size_t m = 2; m < list->size(); ++m) {
            CsgPolygon piece = p;
            piece.vertex[0] = (*list)[0];
            piece.vertex[1] = (*list)[m - 1];
            piece.vertex[2] = (*list)[m];
            pieces.push_back(piece);
        }
    }
    front.clear();
    back.clear();
}

void CsgTree::clipFaces(CsgPolygonSet& work, CsgPolygonSet& output) const {
    static const uint32_t zone = probe::registerZoneName("vorl::CsgTree::clipFaces");
    probe::ScopedZone scope(zone);
    std::vector<CsgPolygon> pass = std::move(work.polygons);
    work.polygons.clear();
    std::vector<CsgPolygon> pending;
    std::vector<CutHistory> passCuts(pass.size()), pendingCuts;
    std::vector<ky::AABB> passBoxes;
    CsgPolygonSplitter splitter;
    const std::vector<CsgPolygon>& faces = polygons.polygons;
    int passes = 0;
    while (!pass.empty()) {
        if (++passes > kMaxClipPasses) {
            // Only reached when rounding keeps making pieces that span faces
            // they were cut by; the pieces stay as they are.
            KY_LOG(Error) << "CsgTree::clipFaces: gave up splitting " << pass.size() << " pieces after "
                          << kMaxClipPasses << " passes";
            work.polygons.insert(work.polygons.end(), pass.begin(), pass.end());
            break;
        }
        passBoxes.clear();
        for (const CsgPolygon& p : pass)
            passBoxes.push_back(polygonBounds(p));
        for (size_t k = 0; k < pass.size(); ++k) {
            CsgPolygon& a = pass[k];
            const ky::AABB& queryBox = passBoxes[k];
            octree.query(queryBox, [&](const CornerLeaf& leaf) {
                for (uint64_t s = 0; s < leaf.size(); ++s) {
                    uint64_t f = leaf[s];
                    if (!queryBox.overlaps(boxes[f]))
                        continue;
                    if (passCuts[k].has(uint32_t(f)))
                        continue;
                    const CsgPolygon& b = faces[f];
                    if (!edgesHitTriangle(a, b) && !edgesHitTriangle(b, a))
                        continue;
                    float plane[4] = {b.normal.x, b.normal.y, b.normal.z, b.d};
                    splitter.split(plane, a);
                    if (!splitter.pieces.empty()) {
                        // Later faces of this query test the new A, still with the
                        // old query box.
                        passCuts[k].add(uint32_t(f));
                        a = splitter.pieces[0];
                        for (size_t q = 1; q < splitter.pieces.size(); ++q) {
                            pending.push_back(splitter.pieces[q]);
                            pendingCuts.push_back(passCuts[k]);
                        }
                        splitter.pieces.clear();
                    }
                }
            });
        }
        work.polygons.insert(work.polygons.end(), pass.begin(), pass.end());
        pass.swap(pending);
        pending.clear();
        passCuts.swap(pendingCuts);
        pendingCuts.clear();
    }
    output.polygons.insert(output.polygons.end(), work.polygons.begin(), work.polygons.end());
}

bool CsgTree::filterGeometry(Profiler& profiler, const ky::AABB& geometryBounds, const CsgPolygonSet& input,
                             CsgPolygonSet& inside, CsgPolygonSet& outside, CsgPolygonSet& untouched, uint8_t mode,
                             uint8_t skipBoundsFilter) {
    static const uint32_t outerZone = probe::registerZoneName("bsp- filterGeometry");
    static const uint32_t innerZone = probe::registerZoneName("bsp - filterGeometry");
    static const uint32_t sortZone = probe::registerZoneName("bsp- sortGeometry");
    static const uint32_t clipZone = probe::registerZoneName("bsp- clipPolygons");
    static const uint32_t copyZone = probe::registerZoneName("bsp- final copy");
    CsgScope outer(profiler, "bsp- filterGeometry", outerZone);
    CsgScope inner(profiler, "bsp - filterGeometry", innerZone);
    if (nodes.empty())
        return false;
    this->mode = mode;
    std::vector<CsgPolygon> near;
    {
        CsgScope sortScope(profiler, "bsp- sortGeometry", sortZone);
        if (skipBoundsFilter)
            near = input.polygons;
        else
            sortGeometry(input, geometryBounds, near, untouched);
        untouched.computeBounds();
    }
    if (!near.empty()) {
        {
            CsgScope clipScope(profiler, "bsp- clipPolygons", clipZone);
            CsgPolygonSet work;
            work.polygons = std::move(near);
            CsgPolygonSet clipped;
            clipFaces(work, clipped);
            classifyPolygons(clipped, inside, outside);
        }
        CsgScope copyScope(profiler, "bsp- final copy", copyZone);
        inside.computeBounds();
        outside.computeBounds();
    }
    return true;
}

bool ManifoldGeometry::filterGeometry(Profiler& profiler, const CsgPolygonSet& input, CsgPolygonSet& inside,
                                      CsgPolygonSet& outside, CsgPolygonSet& untouched, uint8_t mode,
                                      uint8_t skipBoundsFilter) {
    ProfileScope scope(profiler, "man- filterGeometry");
    if (!bounds.overlaps(input.bounds))
        return false;
    return csgTree->filterGeometry(profiler, bounds, input, inside, outside, untouched, mode, skipBoundsFilter);
}

}  // namespace vorl
