// PlanetSurface: the surface geometry for height queries, the brush weight
// splat, and the brush coverage written onto and read from the surfels.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "ky/AABB.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetSurface.h"
#include "planet/csg/BoxWalk.h"
#include "planet/csg/Brush.h"
#include "planet/csg/BrushSurfelCollector.h"
#include "vorl/geometry/BVHTree.h"
#include "vorl/geometry/CubeSphereGrid.h"
#include "vorl/geometry/GeometricTests.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

using V3 = ky::Vec3<float>;

constexpr float kGuard = 1.1754944e-38f;

struct SplatEntry {
    int dx, dy;
    float w;
};
// Row dy = -1, 0, +1, each row dx = -1, 0, +1. The weights sum to 1.002.
constexpr SplatEntry kSplat[9] = {
    {-1, -1, 0.083f}, {0, -1, 0.125f}, {1, -1, 0.083f},  //
    {-1, 0, 0.125f},  {0, 0, 0.17f},   {1, 0, 0.125f},   //
    {-1, 1, 0.083f},  {0, 1, 0.125f},  {1, 1, 0.083f},
};

// Visits the surfels whose point box meets `box`, in tree pre-order.
template <class F> void walkSurfels(const vorl::BVHTree& tree, const ky::AABB& box, F&& visit) {
    walkBoxOverlaps(tree, box, [&](uint64_t primitive) { return visit(size_t(primitive)); });
}

bool anyHit(const vorl::ManifoldGeometry& g, const ky::Ray& ray, std::vector<vorl::TaggedTriangleHit>& hits) {
    hits.clear();
    if (g.triangleTree.nodes.empty())
        return false;
    vorl::rayCastTriangleTree(g.triangleTree, 0, ray, g, hits);
    return !hits.empty();
}

// Whether the ray meets a triangle of the geometry: the walk and tests of
// vorl::rayCastTriangleTree, ending at the first hit, on the caller's stack.
bool rayMeets(const vorl::ManifoldGeometry& g, const ky::Ray& ray, std::vector<int32_t>& stack) {
    bool met = false;
    walkRayNodes(g.triangleTree, ray, stack, [&](uint64_t primitive) {
        const vorl::ManifoldTriangle& t = g.triangles[primitive];
        vorl::TriangleHit hit;  // t starts at +inf: every hit counts
        met = vorl::rayIntersectsTriangle(ray, g.vertices[size_t(t.index[0])].position,
                                          g.vertices[size_t(t.index[1])].position,
                                          g.vertices[size_t(t.index[2])].position, hit);
        return !met;
    });
    return met;
}

}  // namespace

void PlanetSurface::surfaceTriangle(uint64_t p, int32_t corners[3]) const {
    const uint64_t m = uint64_t(std::max(resolution - 1, 0));
    const uint64_t q = p >> 1;
    const int32_t face = int32_t(q / (m * m));
    const int32_t x = int32_t(q % (m * m) / m), y = int32_t(q % m);
    const int32_t c00 = int32_t(surfelIndex(face, x, y));
    const int32_t c11 = int32_t(surfelIndex(face, x + 1, y + 1));
    corners[0] = (p & 1) ? int32_t(surfelIndex(face, x + 1, y)) : c11;
    corners[1] = (p & 1) ? c11 : int32_t(surfelIndex(face, x, y + 1));
    corners[2] = c00;
}

void PlanetSurface::buildSurfaceGeometry() {
    // Only positions are read here (ray casts): the corners are the surfels'
    // positions, and the triangles follow from the grid, so the tree is all
    // that is kept of them. It is the tree of a geometry of those triangles.
    const int32_t m = std::max(resolution - 1, 0);
    surfaceTriangles.corners.resize(surfels.size());
    for (size_t i = 0; i < surfels.size(); ++i)
        surfaceTriangles.corners[i] = surfels[i].position;
    // Each triangle's box goes straight into the tree's build: no list of
    // them is made, written and faulted in only to be read once.
    surfaceTriangles.tree.buildFrom(size_t(6) * size_t(m) * size_t(m) * 2, [this](size_t p) {
        int32_t c[3];
        surfaceTriangle(p, c);
        ky::AABB b = ky::AABB::empty();
        for (int32_t i : c)
            b.extend(surfaceTriangles.corners[size_t(i)]);
        b.min -= {0.1f, 0.1f, 0.1f};
        b.max += {0.1f, 0.1f, 0.1f};
        return b;
    });
}

namespace {

// Where a ray enters a box (closed, unbounded both ways along the ray): the
// largest of the axes' entries, an axis the ray runs along adding none. It
// only orders and passes over subtrees, so multiplying by the reciprocals
// rounds well within what that leaves room for.
class RayEntry {
public:
    explicit RayEntry(const ky::Ray& ray) : origin(ray.origin) {
        for (int i = 0; i < 3; ++i) {
            along[i] = ray.direction[i] == 0;
            reciprocal[i] = along[i] ? 0.0f : 1.0f / ray.direction[i];
        }
    }

    float operator()(const ky::AABB& box) const {
        float entry = -std::numeric_limits<float>::infinity();
        for (int i = 0; i < 3; ++i)
            if (!along[i]) {
                const float t1 = (box.min[i] - origin[i]) * reciprocal[i];
                const float t2 = (box.max[i] - origin[i]) * reciprocal[i];
                entry = std::max(entry, std::min(t1, t2));
            }
        return entry;
    }

private:
    V3 origin, reciprocal;
    bool along[3];
};

}  // namespace

float PlanetSurface::nearestSurfaceHit(const ky::Ray& ray) const {
    // Only the nearest distance is read, and it is the least of every hit's
    // whichever way the tree is walked, so the walk takes the nearer child
    // first and passes over a subtree the ray enters beyond the nearest hit
    // found: each triangle's box reaches 0.1 past its corners, so a triangle
    // in that subtree is met further on still, by far more than rounding.
    // The nodes are tested as the full cast tests them.
    float nearest = std::numeric_limits<float>::infinity();
    const vorl::BVHTree& tree = surfaceTriangles.tree;
    if (tree.nodes.empty())
        return nearest;
    const std::vector<V3>& at = surfaceTriangles.corners;
    const vorl::RayNodeTest test(ray.origin, ray.direction);
    const RayEntry entryAlong(ray);
    struct Pending {
        int32_t node;
        float entry;
    };
    // Brush placement asks this once a candidate, on one thread after
    // another: each thread walks on a stack of its own, whose room it keeps.
    thread_local std::vector<Pending> stack;
    stack.assign(1, {0, entryAlong(tree.nodes[0].box)});
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        if (p.entry > nearest)
            continue;
        const vorl::BVHTree::Node& n = tree.nodes[size_t(p.node)];
        const int c = test.classify(n);
        if (c == 0)
            continue;
        if (c == 1) {
            int32_t k[3];
            surfaceTriangle(n.primitive, k);
            vorl::TriangleHit hit;  // t starts at +inf: every hit counts
            if (vorl::rayIntersectsTriangle(ray, at[size_t(k[0])], at[size_t(k[1])], at[size_t(k[2])], hit) &&
                hit.t < nearest)
                nearest = hit.t;
        }
        Pending children[2];
        int count = 0;
        for (int32_t child : {n.left, n.right})
            if (child)
                children[count++] = {child, entryAlong(tree.nodes[size_t(child)].box)};
        if (count == 2 && children[1].entry > children[0].entry)
            std::swap(children[0], children[1]);
        for (int i = 0; i < count; ++i)
            if (!(children[i].entry > nearest))
                stack.push_back(children[i]);
    }
    return nearest;
}

void PlanetSurface::releaseBrushQueries() {
    std::vector<V3>().swap(surfaceTriangles.corners);
    surfaceTriangles.tree = vorl::BVHTree();
    surfelTree = vorl::BVHTree();
}

float PlanetSurface::heightAt(const ky::Vec3<float>& p) const {
    const V3 u = p / (ky::length(p) + kGuard);
    const V3 origin = u * (2 * radius);
    const float t = nearestSurfaceHit(ky::Ray{origin, -u, 0});
    const V3 hit = t < std::numeric_limits<float>::infinity() ? origin - u * t : V3{0, 0, 0};
    return ky::length(hit) - radius;
}

void PlanetSurface::splatWeight(const Surfel& s, const ky::Vec4<float>& value, ky::AABB* touched) {
    const vorl::CubeSphereGrid grid{resolution};
    for (const SplatEntry& e : kSplat) {
        Surfel& target = surfels[size_t(grid.cellIndex(s.face, s.x + e.dx, s.y + e.dy))];
        target.pendingWeight = target.pendingWeight + value * e.w;
        if (touched)
            touched->extend(target.position);
    }
}

bool PlanetSurface::applyBrushWeight(const Surfel& s, const Brush& brush, const ky::Mat4& inverse,
                                     ky::AABB* touched) {
    if (brush.weightHard) {
        splatWeight(s, brush.weight, touched);
        return true;
    }
    if (!brush.spec)
        return false;
    const float sign = brush.op == BO_Subtract ? -1.0f : 1.0f;
    const V3 origin = s.position + s.direction * (2 * params->height_range * sign);
    const ky::Ray ray{inverse.transformPoint(origin), inverse.transformDir(s.direction * -sign), 0};
    std::vector<vorl::TaggedTriangleHit> hits;
    if (!anyHit(brush.spec->geometry, ray, hits))
        return false;
    for (const vorl::TaggedTriangleHit& h : hits) {
        const float z = ray.origin.z + h.hit.t * ray.direction.z;
        if (h.hit.t <= params->radius && z * sign >= 0) {
            splatWeight(s, brush.weight, touched);
            return true;
        }
    }
    return false;
}

void PlanetSurface::applyBrushCoverage(const Brush& brush, const ky::Mat4& transform, const ky::Mat4& inverse,
                                       ky::AABB* touched) {
    if (!brush.spec)
        return;
    const ky::AABB box = brush.spec->geometry.bounds.transformed(transform);
    walkSurfels(surfelTree, box, [&](size_t i) {
        applyBrushWeight(surfels[i], brush, inverse, touched);
        return true;
    });
}

namespace {

// Fewer casts than this take less time than handing them out.
constexpr size_t kCastsWorthSplitting = 256;

// What a candidate's surfel adds to its coverage.
bool holdsWeight(const Surfel& s, bool includeWeight) {
    const auto nonZero = [](const ky::Vec4<float>& w) { return w.x != 0 || w.y != 0 || w.z != 0 || w.w != 0; };
    return nonZero(s.pendingWeight) || (includeWeight && nonZero(s.weight));
}

// The surfels under `box` that hold some weight, in the surfel tree's walk
// order. A surfel that holds none adds nothing to a coverage sum, met or not:
// an exact zero leaves a sum as it is (the sum starts at +0 and can never
// become -0), so only these are cast for. Most candidates land where
// nothing is splatted yet. With `weighted`, the walk passes over subtrees
// that meet none of those boxes: they hold no surfel with weight.
// The surfels go into `under`, emptied first; the walk's own lists are the
// calling thread's, their room kept from candidate to candidate.
void weightedSurfelsUnder(const PlanetSurface& surface, const ky::AABB& box, bool includeWeight,
                          const std::vector<ky::AABB>* weighted, std::vector<size_t>& under) {
    under.clear();
    const std::vector<Surfel>& surfels = surface.surfels;
    if (!weighted) {
        walkSurfels(surface.surfelTree, box, [&](size_t i) {
            under.push_back(i);
            return true;
        });
        std::erase_if(under, [&](size_t i) { return !holdsWeight(surfels[i], includeWeight); });
        return;
    }
    thread_local std::vector<ky::AABB> nearBoxes;
    std::vector<ky::AABB>& near = nearBoxes;
    near.clear();
    for (const ky::AABB& r : *weighted)
        if (r.overlaps(box))
            near.push_back(r);
    if (near.empty() || surface.surfelTree.nodes.empty())
        return;
    auto meetsWeight = [&near](const ky::AABB& b) {
        for (const ky::AABB& r : near)
            if (r.overlaps(b))
                return true;
        return false;
    };
    // The walk of walkSurfels, less the subtrees without weight. Its time
    // goes in waiting on memory: the children's nodes are fetched as soon as
    // they are known, and the surfels it meets are read after it, in a loop
    // of their own, where the reads of surfels far apart overlap.
    const std::vector<vorl::BVHTree::Node>& nodes = surface.surfelTree.nodes;
    thread_local std::vector<int32_t> stack;
    stack.assign(1, 0);
    while (!stack.empty()) {
        const vorl::BVHTree::Node& n = nodes[size_t(stack.back())];
        stack.pop_back();
        const int c = box.classifyAgainstNode(n.box, n.primitiveBox);
        if (c == 0 || !meetsWeight(n.box))
            continue;
        if (c == 1)
            under.push_back(size_t(n.primitive));
        if (n.right) {
            __builtin_prefetch(&nodes[size_t(n.right)]);
            stack.push_back(n.right);
        }
        if (n.left) {
            __builtin_prefetch(&nodes[size_t(n.left)]);
            stack.push_back(n.left);
        }
    }
    std::erase_if(under, [&](size_t i) { return !holdsWeight(surfels[i], includeWeight); });
}

// Whether each of under[start, start + count)'s rays meets the model, into
// meets[k - start]. Only the meeting counts, and no weight is read for it:
// the casts may run on any thread. With a driver, a long run is split.
void castSamples(const PlanetSurface& surface, const std::vector<size_t>& under, size_t start, size_t count,
                 const BrushSpec& spec, const ky::Mat4& inverse, vorl::AsyncParallelForDriver* driver,
                 std::vector<uint8_t>& meets) {
    meets.resize(count);
    auto cast = [&](uint64_t from, uint64_t n) {
        thread_local std::vector<int32_t> stack;  // whichever thread casts
        for (uint64_t k = from; k < from + n; ++k) {
            const Surfel& s = surface.surfels[under[start + k]];
            const ky::Ray ray{inverse.transformPoint(s.position), inverse.transformDir(s.direction), 0};
            meets[k] = rayMeets(spec.geometry, ray, stack);
        }
    };
    if (driver && count >= kCastsWorthSplitting)
        driver->parallel_for(count, 0, [&](uint64_t from, uint64_t n, uint64_t) { cast(from, n); });
    else
        cast(0, count);
}

void addCoverage(ky::Vec4<float>& out, const Surfel& s, bool includeWeight) {
    out = out + s.pendingWeight;
    if (includeWeight)
        out = out + s.weight;
}

}  // namespace

void PlanetSurface::sampleBrushCoverage(ky::Vec4<float>& out, const BrushSpec& spec, bool includeWeight,
                                        const ky::Mat4& transform, const ky::Mat4& inverse,
                                        vorl::AsyncParallelForDriver* driver,
                                        const std::vector<ky::AABB>* weighted) const {
    out = {0, 0, 0, 0};
    const ky::AABB box = spec.geometry.bounds.transformed(transform);
    // This thread's, kept from call to call (brushCoverageWithin, which may
    // call this, has lists of its own).
    thread_local std::vector<size_t> under;
    thread_local std::vector<uint8_t> meets;
    weightedSurfelsUnder(*this, box, includeWeight, weighted, under);
    castSamples(*this, under, 0, under.size(), spec, inverse, driver, meets);
    // The sums keep the walk's order.
    for (size_t k = 0; k < under.size(); ++k)
        if (meets[k])
            addCoverage(out, surfels[under[k]], includeWeight);
}

bool PlanetSurface::brushCoverageWithin(float threshold, const BrushSpec& spec, bool includeWeight,
                                        const ky::Mat4& transform, const ky::Mat4& inverse,
                                        vorl::AsyncParallelForDriver* driver,
                                        const std::vector<ky::AABB>* weighted) const {
    const ky::AABB box = spec.geometry.bounds.transformed(transform);
    // This thread's, kept from candidate to candidate.
    thread_local std::vector<size_t> under;
    weightedSurfelsUnder(*this, box, includeWeight, weighted, under);
    auto within = [threshold](const ky::Vec4<float>& c) {
        return threshold >= c.x && threshold >= c.y && threshold >= c.z && threshold >= c.w;
    };
    // When nothing under the candidate adds a negative (or NaN) component,
    // the running sums only grow, so a component past the threshold stays
    // past it: the casts stop there. Otherwise the full sums decide.
    bool growing = true;
    for (size_t i : under) {
        const Surfel& s = surfels[i];
        const auto atLeastZero = [](const ky::Vec4<float>& w) { return w.x >= 0 && w.y >= 0 && w.z >= 0 && w.w >= 0; };
        if (!atLeastZero(s.pendingWeight) || (includeWeight && !atLeastZero(s.weight))) {
            growing = false;
            break;
        }
    }
    if (!growing) {
        ky::Vec4<float> sums;
        sampleBrushCoverage(sums, spec, includeWeight, transform, inverse, driver, weighted);
        return within(sums);
    }
    auto past = [threshold](const ky::Vec4<float>& c) {
        return c.x > threshold || c.y > threshold || c.z > threshold || c.w > threshold;
    };
    ky::Vec4<float> out{0, 0, 0, 0};
    if (!driver || under.size() < kCastsWorthSplitting) {
        // One cast at a time, each of which may be the last.
        thread_local std::vector<int32_t> stack;
        for (size_t i : under) {
            const Surfel& s = surfels[i];
            const ky::Ray ray{inverse.transformPoint(s.position), inverse.transformDir(s.direction), 0};
            if (!rayMeets(spec.geometry, ray, stack))
                continue;
            addCoverage(out, s, includeWeight);
            if (past(out))
                return false;
        }
        return within(out);
    }
    // Runs of casts on the driver, the sums checked after each.
    const size_t run = 4 * kCastsWorthSplitting;
    thread_local std::vector<uint8_t> meets;
    for (size_t start = 0; start < under.size(); start += run) {
        const size_t count = std::min(run, under.size() - start);
        castSamples(*this, under, start, count, spec, inverse, driver, meets);
        for (size_t k = 0; k < count; ++k)
            if (meets[k])
                addCoverage(out, surfels[under[start + k]], includeWeight);
        if (past(out))
            return false;
    }
    return within(out);
}

BrushSurfelCollector::BrushSurfelCollector(const PlanetSurface& surface, const vorl::ManifoldGeometry& geometry)
    : surface(surface), geometry(geometry) {}

bool BrushSurfelCollector::visit(size_t index) {
    const Surfel& s = surface.surfels[index];
    const vorl::CubeSphereGrid grid{surface.resolution};
    const V3& q00 = surface.surfels[size_t(grid.cellIndex(s.face, s.x, s.y))].position;
    const V3& q10 = surface.surfels[size_t(grid.cellIndex(s.face, s.x + 1, s.y))].position;
    const V3& q11 = surface.surfels[size_t(grid.cellIndex(s.face, s.x + 1, s.y + 1))].position;
    const V3& q01 = surface.surfels[size_t(grid.cellIndex(s.face, s.x, s.y + 1))].position;
    const V3 segments[5][2] = {{q00, q10}, {q10, q11}, {q11, q01}, {q01, q00}, {s.position, {0, 0, 0}}};
    if (geometry.triangleTree.nodes.empty())
        return true;
    std::vector<V3> points;
    for (const auto& seg : segments) {
        vorl::segmentCastTriangleTree(geometry.triangleTree, 0, seg[0], seg[1], geometry, points);
        if (!points.empty()) {
            surfels.push_back(index);
            break;
        }
    }
    return true;
}

void BrushSurfelCollector::collect() {
    walkSurfels(surface.surfelTree, geometry.bounds, [&](size_t i) { return visit(i); });
}
