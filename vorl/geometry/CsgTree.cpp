#include "vorl/geometry/CsgTree.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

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

// Adds `by` to the count of polygon class cls (coplanar ones count nowhere).
void tally(int cls, int64_t by, int64_t& front, int64_t& back, int64_t& spanning) {
    switch (cls) {
        case kFront: front += by; break;
        case kBack: back += by; break;
        case kSpanning: spanning += by; break;
        default: break;
    }
}

// A candidate splitter's score: lower is better.
float splitScore(int64_t front, int64_t back, int64_t spanning) {
    return 0.25f * float(std::llabs(front - back)) + 0.75f * float(spanning);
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

// The counting loops ask GCC to vectorise them: its -O2 cost model would not
// vectorise them unasked. Each is also made for AVX2 where
// the processor has it: the same operations, in wider lanes (contraction is
// off throughout, so no multiply-add is fused). The choice is made on the
// first call rather than by a load-time resolver, which runs before the
// sanitizers' runtimes are up.
#if defined(__GNUC__) && !defined(__clang__)
#define QV_COUNT_VECTORIZE __attribute__((optimize("tree-vectorize", "vect-cost-model=dynamic")))
#else
#define QV_COUNT_VECTORIZE
#endif

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define QV_COUNT_AVX2 1
bool hasAvx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}
#endif

// Counts polygons j0 .. j1-1 (corners in nine flat arrays) that lie in front
// of, behind, or across the plane. Independent lanes with every float
// operation in the scalar order, so vectorising changes no result.
QV_COUNT_VECTORIZE inline __attribute__((always_inline)) void countSidesIn(float* const coord[9], uint64_t j0,
                                                                         uint64_t j1, const float plane[4],
                                                                         int64_t& front, int64_t& back,
                                                                         int64_t& spanning) {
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

QV_COUNT_VECTORIZE void countSidesPlain(float* const coord[9], uint64_t j0, uint64_t j1, const float plane[4],
                                        int64_t& front, int64_t& back, int64_t& spanning) {
    countSidesIn(coord, j0, j1, plane, front, back, spanning);
}

#ifdef QV_COUNT_AVX2
QV_COUNT_VECTORIZE __attribute__((target("avx2"))) void countSidesAvx2(float* const coord[9], uint64_t j0,
                                                                       uint64_t j1, const float plane[4],
                                                                       int64_t& front, int64_t& back,
                                                                       int64_t& spanning) {
    countSidesIn(coord, j0, j1, plane, front, back, spanning);
}
#endif

void countSides(float* const coord[9], uint64_t j0, uint64_t j1, const float plane[4], int64_t& front,
                int64_t& back, int64_t& spanning) {
#ifdef QV_COUNT_AVX2
    if (hasAvx2()) {
        countSidesAvx2(coord, j0, j1, plane, front, back, spanning);
        return;
    }
#endif
    countSidesPlain(coord, j0, j1, plane, front, back, spanning);
}

// The side class polygonClass gives each of polygons 0 .. n-1 (corners in
// nine flat arrays): bit 0 for a corner in front, bit 1 for one behind, from
// the same sums in the same order, so the bits are the same.
QV_COUNT_VECTORIZE inline __attribute__((always_inline)) void sideClassesIn(float* const coord[9], uint64_t n,
                                                                          const float plane[4],
                                                                          int32_t* __restrict out) {
    const float px = plane[0], py = plane[1], pz = plane[2], pd = plane[3];
    const float* __restrict x0 = coord[0];
    const float* __restrict y0 = coord[1];
    const float* __restrict z0 = coord[2];
    const float* __restrict x1 = coord[3];
    const float* __restrict y1 = coord[4];
    const float* __restrict z1 = coord[5];
    const float* __restrict x2 = coord[6];
    const float* __restrict y2 = coord[7];
    const float* __restrict z2 = coord[8];
    for (uint64_t j = 0; j < n; ++j) {
        const float s0 = px * x0[j] + py * y0[j] + pz * z0[j] + pd;
        const float s1 = px * x1[j] + py * y1[j] + pz * z1[j] + pd;
        const float s2 = px * x2[j] + py * y2[j] + pz * z2[j] + pd;
        const int32_t f = int32_t(s0 > kOnPlane) | int32_t(s1 > kOnPlane) | int32_t(s2 > kOnPlane);
        const int32_t b = int32_t(s0 < -kOnPlane) | int32_t(s1 < -kOnPlane) | int32_t(s2 < -kOnPlane);
        out[j] = f | (b << 1);
    }
}

QV_COUNT_VECTORIZE void sideClassesPlain(float* const coord[9], uint64_t n, const float plane[4], int32_t* out) {
    sideClassesIn(coord, n, plane, out);
}

#ifdef QV_COUNT_AVX2
QV_COUNT_VECTORIZE __attribute__((target("avx2"))) void sideClassesAvx2(float* const coord[9], uint64_t n,
                                                                        const float plane[4], int32_t* out) {
    sideClassesIn(coord, n, plane, out);
}
#endif

void sideClasses(float* const coord[9], uint64_t n, const float plane[4], int32_t* out) {
#ifdef QV_COUNT_AVX2
    if (hasAvx2()) {
        sideClassesAvx2(coord, n, plane, out);
        return;
    }
#endif
    sideClassesPlain(coord, n, plane, out);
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

// Where one polygon of a list goes at a node, as splitPolygons decides.
enum : uint8_t { kDrop, kToFront, kToBack, kSplit };

// Where splitPolygons sends p, whose corners have side class cls against the plane.
uint8_t placeOf(const float plane[4], const CsgPolygon& p, int cls) {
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
                return side(plane, p.vertex[0]) + side(plane, p.vertex[1]) + side(plane, p.vertex[2]) < 0 ? kToBack
                                                                                                         : kToFront;
            return kDrop;  // coplanar and facing the same way: the node's plane stands for it
        case kFront: return kToFront;
        case kBack: return kToBack;
        default: return kSplit;
    }
}

// Polygons' corners as nine flat arrays, so that the counting loops are
// plain streaming passes the compiler can keep in registers.
struct FlatCorners {
    std::unique_ptr<float[]> values;
    uint64_t capacity = 0;  // polygons the arrays have room for
    float* coord[9] = {};

    // Room for n polygons; what the arrays held is lost when they grow.
    void reserve(uint64_t n) {
        if (n > capacity) {
            values = std::make_unique_for_overwrite<float[]>(9 * n);
            capacity = n;
        }
        for (int k = 0; k < 9; ++k)
            coord[k] = values.get() + size_t(k) * capacity;
    }
};

// Copies the corners of polygons [from, to) of `in` to the same places of
// the nine flat arrays `coord`. Each array is written through a restricted
// pointer of its own, read once: stored through the table, each corner
// written would reload it.
inline void copyCorners(const CsgPolygon* __restrict in, uint64_t from, uint64_t to, float* const* coord) {
    float* __restrict x0 = coord[0];
    float* __restrict y0 = coord[1];
    float* __restrict z0 = coord[2];
    float* __restrict x1 = coord[3];
    float* __restrict y1 = coord[4];
    float* __restrict z1 = coord[5];
    float* __restrict x2 = coord[6];
    float* __restrict y2 = coord[7];
    float* __restrict z2 = coord[8];
    for (uint64_t j = from; j < to; ++j) {
        const CsgPolygon& p = in[j];
        x0[j] = p.vertex[0].x;
        y0[j] = p.vertex[0].y;
        z0[j] = p.vertex[0].z;
        x1[j] = p.vertex[1].x;
        y1[j] = p.vertex[1].y;
        z1[j] = p.vertex[1].z;
        x2[j] = p.vertex[2].x;
        y2[j] = p.vertex[2].y;
        z2[j] = p.vertex[2].z;
    }
}

// splitPolygons' second pass: copies or cuts each polygon of `list` as
// where[k] says, and writes the corners of what front receives into
// frontCorners when given, at the same indices. The counts size both outputs
// once, as polygons are copied whole and the lists of a large brush are long.
void distribute(const float plane[4], const std::vector<CsgPolygon>& list, const int32_t* where, uint64_t toFront,
                uint64_t toBack, uint64_t toSplit, std::vector<CsgPolygon>& front, std::vector<CsgPolygon>& back,
                FlatCorners* frontCorners) {
    front.reserve(front.size() + toFront + 2 * toSplit);
    back.reserve(back.size() + toBack + 2 * toSplit);
    size_t noted = front.size();
    if (frontCorners)
        frontCorners->reserve(front.size() + toFront + 2 * toSplit);
    auto note = [&] {
        if (!frontCorners)
            return;
        copyCorners(front.data(), noted, front.size(), frontCorners->coord);
        noted = front.size();
    };
    std::vector<ky::Vec3<float>> f, b;
    for (uint64_t k = 0; k < list.size(); ++k) {
        const CsgPolygon& p = list[k];
        if (where[k] == kToFront) {
            front.push_back(p);
            note();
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
        note();
        fan(b, p, back);
    }
}

// A build's scratch for its node-by-node cuts, kept from node to node so
// that a long list's arrays are not allocated and faulted in anew at every
// node: the corners of the list being cut; those of its front side, written
// as the cut makes it (the next list cut is that front side whenever it is
// cut node by node, so it need not be read back); and a word per polygon for
// its side class and then its place (into bytes, GCC leaves the class pass
// unvectorised).
struct FlatList {
    FlatCorners list, front;
    std::unique_ptr<int32_t[]> where;
    uint64_t whereCapacity = 0;

    void fill(const std::vector<CsgPolygon>& polygons) {
        const uint64_t n = polygons.size();
        list.reserve(n);
        copyCorners(polygons.data(), 0, n, list.coord);
    }
};

// chooseSplitPlane's choice for `list`, whose corners `flat` is made to hold:
// they are copied in, or with cornersReady the last cut's front corners are
// taken as they are.
uint64_t bestSplitter(const std::vector<CsgPolygon>& list, FlatList& flat, bool cornersReady) {
    const uint64_t n = list.size();
    const uint64_t stride = n / 10 > 0 ? n / 10 : 1;
    float bestScore = std::numeric_limits<float>::infinity();
    uint64_t bestIndex = 0;
    if (cornersReady)
        std::swap(flat.list, flat.front);
    else
        flat.fill(list);
    constexpr uint64_t kBlock = 64;
    for (uint64_t c = 0; c < n; c += stride) {
        const float candidate[4] = {list[c].normal.x, list[c].normal.y, list[c].normal.z, list[c].d};
        int64_t front = 0, back = 0, spanning = 0;
        // Counted in blocks, and the abandon test after each block: spanning
        // only grows, and each of the polygons still to count can bring front
        // and back at most one closer, so the score of the whole count is at
        // least the one of the gap less those polygons (the conversions, the
        // products and the sum all round monotonically). A candidate whose
        // least possible score reaches the best one cannot win, as a score has
        // to be below the best; one that never reaches it gets the same counts
        // either way.
        for (uint64_t j0 = 0; j0 < n; j0 += kBlock) {
            const uint64_t j1 = j0 + kBlock < n ? j0 + kBlock : n;
            countSides(flat.list.coord, j0, j1, candidate, front, back, spanning);
            if (c >= j0 && c < j1) {
                // The candidate was counted like any other polygon: take it out.
                tally(polygonClass(candidate, list[c]), -1, front, back, spanning);
            }
            const int64_t gap = std::llabs(front - back) - int64_t(n - j1);
            if (splitScore(gap > 0 ? gap : 0, 0, spanning) >= bestScore)
                break;
        }
        float score = splitScore(front, back, spanning);
        if (score < bestScore) {
            bestScore = score;
            bestIndex = c;
        }
    }
    return bestIndex;
}

// splitPolygons for the list `flat` holds, the side classes taken from its
// flat corners in one vectorised pass.
void splitFlat(const float plane[4], const std::vector<CsgPolygon>& list, uint64_t splitter, FlatList& flat,
               std::vector<CsgPolygon>& front, std::vector<CsgPolygon>& back) {
    if (list.size() > flat.whereCapacity) {
        flat.where = std::make_unique_for_overwrite<int32_t[]>(list.size());
        flat.whereCapacity = list.size();
    }
    int32_t* where = flat.where.get();
    sideClasses(flat.list.coord, list.size(), plane, where);
    uint64_t toFront = 0, toBack = 0, toSplit = 0;
    for (uint64_t k = 0; k < list.size(); ++k) {
        const uint8_t w = k == splitter ? uint8_t(kDrop) : placeOf(plane, list[k], where[k]);
        where[k] = w;
        toFront += w == kToFront;
        toBack += w == kToBack;
        toSplit += w == kSplit;
    }
    distribute(plane, list, where, toFront, toBack, toSplit, front, back, &flat.front);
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
    FlatList flat;
    const uint64_t bestIndex = bestSplitter(list, flat, false);
    Node node;
    planeOf(list[bestIndex], node.plane);
    nodes.push_back(node);
    return bestIndex;
}

void CsgTree::splitPolygons(const float plane[4], const std::vector<CsgPolygon>& list, uint64_t splitter,
                            std::vector<CsgPolygon>& front, std::vector<CsgPolygon>& back) {
    // Sides first, so that both outputs grow once.
    std::vector<int32_t> where(list.size(), kDrop);
    uint64_t toFront = 0, toBack = 0, toSplit = 0;
    for (uint64_t k = 0; k < list.size(); ++k) {
        if (k == splitter)
            continue;
        const uint8_t w = placeOf(plane, list[k], polygonClass(plane, list[k]));
        where[k] = w;
        toFront += w == kToFront;
        toBack += w == kToBack;
        toSplit += w == kSplit;
    }
    distribute(plane, list, where.data(), toFront, toBack, toSplit, front, back, nullptr);
}

namespace {

// The BSP build's working lists. A node's list is long (a terrain chunk's
// tree is nearly a chain: each node takes one face and passes almost all the
// rest to one side), so instead of copying it at every node and testing every
// polygon against every candidate plane, a list lives in a `BspList`: its
// polygons in list order, grouped in slots, with a box tree over the slots
// that answers side counts a whole subtree at a time. At each node the side
// that receives fewer polygons gets a new list and the other side keeps the
// old one with the polygons it lost taken out and the split ones replaced by
// their pieces, so a polygon is copied about as often as it lands on the
// smaller side. The counts, the chosen planes, the pieces and the list order
// are exactly those of chooseSplitPlane and splitPolygons.
//
// Box tests: with the plane's coefficients fixed, each of the sums that make
// a side value only grows when a coordinate moves the way its coefficient
// points, and rounding keeps that order, so the side value at the box corner
// picked by the coefficients' signs bounds every corner in the box, bit for
// bit as classOf would see it.

struct BspPiece {
    ky::Vec3<float> vertex[3];
    float plane[4];
};

float minSide(const float plane[4], const float lo[3], const float hi[3]) {
    return plane[0] * (plane[0] >= 0 ? lo[0] : hi[0]) + plane[1] * (plane[1] >= 0 ? lo[1] : hi[1]) +
           plane[2] * (plane[2] >= 0 ? lo[2] : hi[2]) + plane[3];
}

float maxSide(const float plane[4], const float lo[3], const float hi[3]) {
    return plane[0] * (plane[0] >= 0 ? hi[0] : lo[0]) + plane[1] * (plane[1] >= 0 ? hi[1] : lo[1]) +
           plane[2] * (plane[2] >= 0 ? hi[2] : lo[2]) + plane[3];
}

int pieceClass(const float plane[4], const BspPiece& p) {
    return classOf(side(plane, p.vertex[0])) | classOf(side(plane, p.vertex[1])) | classOf(side(plane, p.vertex[2]));
}

// Every piece of a build, in the order made. A piece whose corners are not
// all within the side margin of its own plane is "off its plane": it may
// carry a node's plane exactly yet lie wholly on one side of it, which
// splitPolygons treats as coplanar; and a corner that is not finite has no
// box to speak of. A box holding such a piece is never decided whole.
struct BspPool {
    std::vector<BspPiece> pieces;
    std::vector<uint8_t> offPlane;
    // The corners again as nine flat arrays, and 1 for a piece some list
    // still holds, 0 once it left: a leaf's pieces are counted in one pass.
    std::vector<float> coord[9];
    std::vector<int32_t> live;

    uint32_t add(const BspPiece& p) {
        pieces.push_back(p);
        for (int v = 0; v < 3; ++v)
            for (int a = 0; a < 3; ++a)
                coord[3 * v + a].push_back(p.vertex[v][a]);
        live.push_back(1);
        bool finite = true;
        for (const ky::Vec3<float>& v : p.vertex)
            finite = finite && std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
        offPlane.push_back(uint8_t(!finite || pieceClass(p.plane, p) != kOn));
        return uint32_t(pieces.size() - 1);
    }
};

// countSides over pieces j0 .. j1-1 of the pool, the live ones only, made
// plain and for AVX2 as countSides is. The loop sums the live pieces with a
// corner in front, those with one behind, and those with both; the classes
// follow by subtraction (a piece with both is spanning and was counted in the
// other two sums as well), which spares the lanes half their mask work. A
// corner flag negated is the lane's compare mask, all ones or zero, and live
// is 1 or 0, so the masked flag is 1 or 0 with no further operation. The
// pieces on the plane are summed only for a caller that asks for them.
template <bool kCountOn>
QV_COUNT_VECTORIZE inline __attribute__((always_inline)) void countLiveIn(const BspPool& pool, uint32_t j0, uint32_t j1,
                                                                        const float plane[4], int64_t& front,
                                                                        int64_t& back, int64_t& spanning,
                                                                        int64_t* on) {
    const float px = plane[0], py = plane[1], pz = plane[2], pd = plane[3];
    int32_t anyFront = 0, anyBack = 0, both = 0, alive = 0;
    const float* __restrict x0 = pool.coord[0].data();
    const float* __restrict y0 = pool.coord[1].data();
    const float* __restrict z0 = pool.coord[2].data();
    const float* __restrict x1 = pool.coord[3].data();
    const float* __restrict y1 = pool.coord[4].data();
    const float* __restrict z1 = pool.coord[5].data();
    const float* __restrict x2 = pool.coord[6].data();
    const float* __restrict y2 = pool.coord[7].data();
    const float* __restrict z2 = pool.coord[8].data();
    const int32_t* __restrict live = pool.live.data();
    for (uint32_t j = j0; j < j1; ++j) {
        const float s0 = px * x0[j] + py * y0[j] + pz * z0[j] + pd;
        const float s1 = px * x1[j] + py * y1[j] + pz * z1[j] + pd;
        const float s2 = px * x2[j] + py * y2[j] + pz * z2[j] + pd;
        const int32_t f = -(int32_t(s0 > kOnPlane) | int32_t(s1 > kOnPlane) | int32_t(s2 > kOnPlane)) & live[j];
        const int32_t b = -(int32_t(s0 < -kOnPlane) | int32_t(s1 < -kOnPlane) | int32_t(s2 < -kOnPlane)) & live[j];
        anyFront += f;
        anyBack += b;
        both += f & b;
        if constexpr (kCountOn)
            alive += live[j];
    }
    front += anyFront - both;
    back += anyBack - both;
    spanning += both;
    if constexpr (kCountOn)
        *on += alive - anyFront - anyBack + both;
}

template <bool kCountOn>
QV_COUNT_VECTORIZE void countLivePlain(const BspPool& pool, uint32_t j0, uint32_t j1, const float plane[4],
                                       int64_t& front, int64_t& back, int64_t& spanning, int64_t* on) {
    countLiveIn<kCountOn>(pool, j0, j1, plane, front, back, spanning, on);
}

#ifdef QV_COUNT_AVX2
template <bool kCountOn>
QV_COUNT_VECTORIZE __attribute__((target("avx2"))) void countLiveAvx2(const BspPool& pool, uint32_t j0, uint32_t j1,
                                                                      const float plane[4], int64_t& front,
                                                                      int64_t& back, int64_t& spanning, int64_t* on) {
    countLiveIn<kCountOn>(pool, j0, j1, plane, front, back, spanning, on);
}
#endif

void countLive(const BspPool& pool, uint32_t j0, uint32_t j1, const float plane[4], int64_t& front, int64_t& back,
               int64_t& spanning, int64_t* on = nullptr) {
#ifdef QV_COUNT_AVX2
    if (hasAvx2()) {
        if (on)
            countLiveAvx2<true>(pool, j0, j1, plane, front, back, spanning, on);
        else
            countLiveAvx2<false>(pool, j0, j1, plane, front, back, spanning, nullptr);
        return;
    }
#endif
    if (on)
        countLivePlain<true>(pool, j0, j1, plane, front, back, spanning, on);
    else
        countLivePlain<false>(pool, j0, j1, plane, front, back, spanning, nullptr);
}
#undef QV_COUNT_VECTORIZE
#undef QV_COUNT_AVX2

uint8_t placePiece(const float plane[4], const BspPiece& p) {
    float sv[3];
    int cls = 0;
    for (int i = 0; i < 3; ++i) {
        sv[i] = side(plane, p.vertex[i]);
        cls |= classOf(sv[i]);
    }
    if (p.plane[0] == plane[0] && p.plane[1] == plane[1] && p.plane[2] == plane[2] && p.plane[3] == plane[3])
        cls = kOn;
    switch (cls) {
        case kOn:
            if (plane[0] * p.plane[0] + plane[1] * p.plane[1] + plane[2] * p.plane[2] < kCoplanarFacing)
                return sv[0] + sv[1] + sv[2] < 0 ? kToBack : kToFront;
            return kDrop;
        case kFront: return kToFront;
        case kBack: return kToBack;
        default: return kSplit;
    }
}

// The pieces of a spanning polygon on one side, the same corners as splitPolygons' fans.
void splitPiece(const float plane[4], const BspPiece& p, bool wantFront, std::vector<BspPiece>& out) {
    float s[3];
    int cls[3];
    for (int i = 0; i < 3; ++i) {
        s[i] = side(plane, p.vertex[i]);
        cls[i] = classOf(s[i]);
    }
    ky::Vec3<float> points[4];
    int count = 0;
    for (int i = 0; i < 3; ++i) {
        int j = (i + 1) % 3;
        if (wantFront ? cls[i] != kBack : cls[i] != kFront)
            points[count++] = p.vertex[i];
        if ((cls[i] | cls[j]) == kSpanning) {
            const ky::Vec3<float>& F = cls[i] == kFront ? p.vertex[i] : p.vertex[j];
            const ky::Vec3<float>& B = cls[i] == kFront ? p.vertex[j] : p.vertex[i];
            float sB = cls[i] == kFront ? s[j] : s[i];
            ky::Vec3<float> n = {plane[0], plane[1], plane[2]};
            float t = sB / ky::dot(n, B - F);
            points[count++] = B * (1 - t) + F * t;
        }
    }
    for (int m = 2; m < count; ++m) {
        BspPiece piece = p;
        piece.vertex[0] = points[0];
        piece.vertex[1] = points[m - 1];
        piece.vertex[2] = points[m];
        out.push_back(piece);
    }
}

class BspList {
public:
    // Slot i holds pieces first .. first + count - 1 of the pool; slots are in
    // list order, and a slot's pieces are in list order too.
    struct Slot {
        uint32_t first;
        uint32_t count;
        uint32_t moved = 0;  // 1 once its pieces left its leaf's run
    };
    // A box-tree node: slots order[begin, end); a leaf has no children.
    struct Box {
        float lo[3], hi[3];
        int64_t alive;  // pieces held
        uint32_t begin, end;
        // Boxes are stored depth first: a left child follows its parent, and
        // skip is the index just past the subtree.
        int32_t left = -1, right = -1, parent = -1;
        uint32_t skip = 0;
        // A leaf's slots held pool pieces packedFirst .. + (end - begin) - 1,
        // one each, when the list was made; a slot whose pieces changed since
        // has its own run and is listed in moved_[moved] (its old piece, like
        // a taken-out one, is no longer live).
        uint32_t packedFirst = 0;
        int32_t moved = -1;
        uint8_t offPlane = 0;
    };
    static constexpr uint32_t kLeafSlots = 128;
    static constexpr uint32_t kRunPieces = 1024;  // longest pass of count() over leaves side by side

    BspList(BspPool& pool, const std::vector<uint32_t>& ids) : pool_(pool) {
        slots_.reserve(ids.size());
        for (uint32_t id : ids)
            slots_.push_back({id, 1, 0});
        order_.resize(slots_.size());
        for (uint32_t i = 0; i < order_.size(); ++i)
            order_[i] = i;
        slotLeaf_.resize(slots_.size());
        fenwick_.assign(slots_.size() + 1, 0);
        for (size_t i = 1; i <= slots_.size(); ++i) {
            fenwick_[i] += 1;
            size_t up = i + (i & (~i + 1));
            if (up <= slots_.size())
                fenwick_[up] += fenwick_[i];
        }
        total_ = int64_t(slots_.size());
        if (!slots_.empty()) {
            boxes_.reserve(2 * (slots_.size() / kLeafSlots + 1));
            buildBoxes(-1, 0, uint32_t(slots_.size()));
            // The pieces again in box order, so that a leaf's are side by side.
            pool_.pieces.reserve(pool_.pieces.size() + slots_.size());
            for (uint32_t si : order_) {
                const BspPiece piece = pool_.pieces[slots_[si].first];
                slots_[si].first = pool_.add(piece);
            }
            for (Box& box : boxes_)
                if (box.left < 0)
                    box.packedFirst = slots_[order_[box.begin]].first;
        }
    }

    int64_t size() const { return total_; }

    // True once fewer than three pieces in four slots are held. A list made
    // anew has boxes that fit the pieces it still holds and no moved slots,
    // so its counts decide more boxes whole and take fewer pieces one by
    // one; waiting until half the pieces had left measured slower on a
    // terrain chunk's chain, rebuilds included.
    bool sparse() const { return uint64_t(total_) * 4 < slots_.size() * 3; }

    // The same list made anew: its polygons in order, one slot each.
    std::unique_ptr<BspList> compacted() const {
        std::vector<uint32_t> ids;
        pieceIds(ids);
        return std::make_unique<BspList>(pool_, ids);
    }

    // The pool index of the list's k-th polygon.
    uint32_t at(int64_t k) const {
        size_t pos = 0;
        size_t step = 1;
        while (step * 2 <= slots_.size())
            step *= 2;
        for (; step > 0; step /= 2)
            if (pos + step <= slots_.size() && fenwick_[pos + step] <= k) {
                pos += step;
                k -= fenwick_[pos];
            }
        return slots_[pos].first + uint32_t(k);
    }

    // Adds the list's front, back and spanning counts against the plane (the
    // classes chooseSplitPlane counts); false, the counts then partial, as
    // soon as they can no longer make a score below bound.
    bool count(const float plane[4], int64_t& front, int64_t& back, int64_t& spanning, float bound) {
        // Boxes first, so that the polygons left to test are known: each can
        // bring front and back one closer, and spanning never shrinks, so once
        // the least score still possible reaches the bound the candidate
        // cannot win (its score would have to be below it).
        int64_t rest = 0;
        auto cannotWin = [&] {
            const int64_t gap = std::llabs(front - back) - rest;
            return splitScore(gap > 0 ? gap : 0, 0, spanning > 0 ? spanning : 0) >= bound;
        };
        leaves_.clear();
        const size_t boxCount = boxes_.size();
        for (size_t at = 0; at < boxCount;) {
            const Box& box = boxes_[at];
            if (box.alive == 0) {
                at = box.skip;
                continue;
            }
            if (!box.offPlane) {
                const float lo = minSide(plane, box.lo, box.hi);
                const float hi = maxSide(plane, box.lo, box.hi);
                if (lo > kOnPlane || hi < -kOnPlane || (lo >= -kOnPlane && hi <= kOnPlane)) {
                    if (lo > kOnPlane)
                        front += box.alive;
                    else if (hi < -kOnPlane)
                        back += box.alive;
                    at = box.skip;
                    continue;
                }
            }
            if (box.left >= 0) {
                ++at;
                continue;
            }
            leaves_.push_back(int32_t(at));
            rest += box.alive;
            at = box.skip;
        }
        if (cannotWin())
            return false;
        // Leaves that lie side by side in the pool are counted in one pass of
        // up to kRunPieces pieces: a pass's set-up and its last partial lanes
        // cost as much as a dozen lanes of a leaf. The counts are sums, so
        // their grouping changes nothing, and the bound is only tested less
        // often, which never lets a candidate through that could not win.
        for (size_t k = 0; k < leaves_.size();) {
            const Box& first = boxes_[size_t(leaves_[k])];
            const uint32_t runBegin = first.packedFirst;
            uint32_t runEnd = runBegin + (first.end - first.begin);
            size_t k1 = k + 1;
            for (; k1 < leaves_.size(); ++k1) {
                const Box& next = boxes_[size_t(leaves_[k1])];
                if (next.packedFirst != runEnd || runEnd - runBegin >= kRunPieces)
                    break;
                runEnd += next.end - next.begin;
            }
            countLive(pool_, runBegin, runEnd, plane, front, back, spanning);
            for (; k < k1; ++k) {
                const Box& box = boxes_[size_t(leaves_[k])];
                if (box.moved >= 0) {
                    // Moved slots that have since been emptied leave the list here:
                    // along a chain most of them are, and each was read on every count.
                    std::vector<uint32_t>& moved = moved_[size_t(box.moved)];
                    size_t kept = 0;
                    for (uint32_t si : moved) {
                        const Slot& slot = slots_[si];
                        if (slot.count == 0)
                            continue;
                        moved[kept++] = si;
                        for (uint32_t q = 0; q < slot.count; ++q)
                            tally(pieceClass(plane, pool_.pieces[slot.first + q]), 1, front, back, spanning);
                    }
                    moved.resize(kept);
                }
                rest -= box.alive;
            }
            if (cannotWin())
                return false;
        }
        return true;
    }

    // Cuts the list by the plane of its polygon `splitter`, as splitPolygons
    // does: afterwards this list is one side's list and `other` holds the
    // other side's pool pieces in list order; keptFront tells which side this
    // one is. Either may be empty.
    void split(const float plane[4], uint32_t splitter, std::vector<uint32_t>& other, bool& keptFront) {
        // Decided boxes and the slots that need a look polygon by polygon.
        wholeFront_.clear();
        wholeBack_.clear();
        looked_.clear();
        quick_.clear();
        int64_t toFront = 0, toBack = 0;
        stack_.clear();
        stack_.push_back(0);
        while (!stack_.empty()) {
            const int32_t at = stack_.back();
            const Box& box = boxes_[size_t(at)];
            stack_.pop_back();
            if (box.alive == 0)
                continue;
            if (!box.offPlane) {
                if (minSide(plane, box.lo, box.hi) > kOnPlane) {
                    wholeFront_.push_back(at);
                    toFront += box.alive;
                    continue;
                }
                if (maxSide(plane, box.lo, box.hi) < -kOnPlane) {
                    wholeBack_.push_back(at);
                    toBack += box.alive;
                    continue;
                }
            }
            if (box.left >= 0) {
                stack_.push_back(box.right);
                stack_.push_back(box.left);
                continue;
            }
            if (!box.offPlane) {
                // A leaf whose packed pieces all lie wholly on one side or the
                // other goes where their classes say; only its moved slots
                // need a look piece by piece.
                int64_t f = 0, b = 0, spanning = 0, on = 0;
                countLive(pool_, box.packedFirst, box.packedFirst + (box.end - box.begin), plane, f, b, spanning,
                          &on);
                if (spanning == 0 && on == 0) {
                    toFront += f;
                    toBack += b;
                    quick_.push_back({at, f, b});
                    if (box.moved >= 0)
                        for (uint32_t si : moved_[size_t(box.moved)])
                            lookAt(si, plane, splitter, toFront, toBack);
                    continue;
                }
            }
            for (uint32_t o = box.begin; o < box.end; ++o)
                lookAt(order_[o], plane, splitter, toFront, toBack);
        }
        keptFront = toFront >= toBack;
        const bool otherFront = !keptFront;
        const std::vector<int32_t>& moved = keptFront ? wholeBack_ : wholeFront_;
        // The other side's list, in list order: by slot, then by piece.
        struct Run {
            uint32_t slot, begin, end;  // otherIds_[begin, end) came from slot
        };
        std::vector<Run> otherSlots;
        otherIds_.clear();
        for (int32_t at : moved) {
            const Box& box = boxes_[size_t(at)];
            for (uint32_t o = box.begin; o < box.end; ++o) {
                const uint32_t si = order_[o];
                if (slots_[si].count == 0)
                    continue;
                const uint32_t begin = uint32_t(otherIds_.size());
                for (uint32_t q = 0; q < slots_[si].count; ++q)
                    otherIds_.push_back(slots_[si].first + q);
                otherSlots.push_back({si, begin, uint32_t(otherIds_.size())});
                kill(si);
            }
        }
        for (const QuickLeaf& leaf : quick_) {
            if ((keptFront ? leaf.back : leaf.front) == 0)
                continue;
            const Box& box = boxes_[size_t(leaf.box)];
            for (uint32_t o = box.begin; o < box.end; ++o) {
                const uint32_t si = order_[o];
                if (slots_[si].moved || slots_[si].count == 0)
                    continue;
                const uint32_t id = slots_[si].first;
                if ((pieceClass(plane, pool_.pieces[id]) == kFront) == keptFront)
                    continue;
                const uint32_t begin = uint32_t(otherIds_.size());
                otherIds_.push_back(id);
                otherSlots.push_back({si, begin, begin + 1});
                kill(si);
            }
        }
        std::vector<BspPiece> fans;
        for (uint32_t si : looked_) {
            const Slot slot = slots_[si];
            keptIds_.clear();
            const uint32_t otherStart = uint32_t(otherIds_.size());
            bool changed = false;
            for (uint32_t q = 0; q < slot.count; ++q) {
                const uint32_t id = slot.first + q;
                const uint8_t where = id == splitter ? uint8_t(kDrop) : placePiece(plane, pool_.pieces[id]);
                if (where == (keptFront ? kToFront : kToBack)) {
                    keptIds_.push_back(id);
                    continue;
                }
                changed = true;
                if (where == (otherFront ? kToFront : kToBack)) {
                    otherIds_.push_back(id);
                } else if (where == kSplit) {
                    for (bool front : {true, false}) {
                        fans.clear();
                        splitPiece(plane, pool_.pieces[id], front, fans);
                        for (const BspPiece& piece : fans) {
                            const uint32_t made = pool_.add(piece);
                            (front == keptFront ? keptIds_ : otherIds_).push_back(made);
                        }
                    }
                }
            }
            if (uint32_t(otherIds_.size()) > otherStart)
                otherSlots.push_back({si, otherStart, uint32_t(otherIds_.size())});
            if (changed)
                replace(si, keptIds_);
        }
        other.clear();
        if (otherIds_.empty())
            return;
        // Slots come from the box walk in any order; the list order is the slots'.
        std::sort(otherSlots.begin(), otherSlots.end(), [](const Run& a, const Run& b) { return a.slot < b.slot; });
        other.reserve(otherIds_.size());
        for (const Run& run : otherSlots)
            other.insert(other.end(), otherIds_.begin() + run.begin, otherIds_.begin() + run.end);
    }

    // The list's pool pieces, in list order.
    void pieceIds(std::vector<uint32_t>& out) const {
        out.clear();
        out.reserve(size_t(total_));
        for (const Slot& slot : slots_)
            for (uint32_t q = 0; q < slot.count; ++q)
                out.push_back(slot.first + q);
    }

private:
    // Counts where slot si's pieces go and queues it for the second pass.
    void lookAt(uint32_t si, const float plane[4], uint32_t splitter, int64_t& toFront, int64_t& toBack) {
        const Slot& slot = slots_[si];
        if (slot.count == 0)
            return;
        looked_.push_back(si);
        for (uint32_t q = 0; q < slot.count; ++q) {
            if (slot.first + q == splitter)
                continue;
            switch (placePiece(plane, pool_.pieces[slot.first + q])) {
                case kToFront: ++toFront; break;
                case kToBack: ++toBack; break;
                case kSplit: ++toFront; ++toBack; break;
                default: break;
            }
        }
    }

    void fenwickAdd(uint32_t slot, int64_t delta) {
        for (size_t i = size_t(slot) + 1; i < fenwick_.size(); i += i & (~i + 1))
            fenwick_[i] += delta;
        total_ += delta;
    }

    void slotBox(const Slot& slot, float lo[3], float hi[3], uint8_t& offPlane) const {
        for (uint32_t q = 0; q < slot.count; ++q) {
            const BspPiece& p = pool_.pieces[slot.first + q];
            for (const ky::Vec3<float>& v : p.vertex)
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], v[a]);
                    hi[a] = std::max(hi[a], v[a]);
                }
            offPlane |= pool_.offPlane[slot.first + q];
        }
    }

    int32_t buildBoxes(int32_t parent, uint32_t begin, uint32_t end) {
        const int32_t index = int32_t(boxes_.size());
        boxes_.push_back({});
        Box box;
        box.begin = begin;
        box.end = end;
        box.parent = parent;
        box.alive = 0;
        for (int a = 0; a < 3; ++a) {
            box.lo[a] = std::numeric_limits<float>::infinity();
            box.hi[a] = -std::numeric_limits<float>::infinity();
        }
        for (uint32_t o = begin; o < end; ++o) {
            slotBox(slots_[order_[o]], box.lo, box.hi, box.offPlane);
            box.alive += slots_[order_[o]].count;
        }
        if (end - begin <= kLeafSlots) {
            for (uint32_t o = begin; o < end; ++o)
                slotLeaf_[order_[o]] = index;
            box.skip = uint32_t(index + 1);
            boxes_[size_t(index)] = box;
            return index;
        }
        int axis = 0;
        for (int a = 1; a < 3; ++a)
            if (box.hi[a] - box.lo[a] > box.hi[axis] - box.lo[axis])
                axis = a;
        auto centre = [&](uint32_t si) {
            const BspPiece& p = pool_.pieces[slots_[si].first];
            return p.vertex[0][axis] + p.vertex[1][axis] + p.vertex[2][axis];
        };
        const uint32_t middle = begin + (end - begin) / 2;
        std::nth_element(order_.begin() + begin, order_.begin() + middle, order_.begin() + end,
                         [&](uint32_t a, uint32_t b) {
                             const float ca = centre(a), cb = centre(b);
                             return ca < cb || (ca == cb && a < b);
                         });
        boxes_[size_t(index)] = box;
        const int32_t left = buildBoxes(index, begin, middle);
        const int32_t right = buildBoxes(index, middle, end);
        boxes_[size_t(index)].left = left;
        boxes_[size_t(index)].right = right;
        boxes_[size_t(index)].skip = uint32_t(boxes_.size());
        return index;
    }

    // Recomputes the boxes from slot si's leaf up to the root.
    void refit(uint32_t si) {
        int32_t at = slotLeaf_[si];
        {
            Box& leaf = boxes_[size_t(at)];
            leaf.alive = 0;
            leaf.offPlane = 0;
            for (int a = 0; a < 3; ++a) {
                leaf.lo[a] = std::numeric_limits<float>::infinity();
                leaf.hi[a] = -std::numeric_limits<float>::infinity();
            }
            for (uint32_t o = leaf.begin; o < leaf.end; ++o) {
                slotBox(slots_[order_[o]], leaf.lo, leaf.hi, leaf.offPlane);
                leaf.alive += slots_[order_[o]].count;
            }
            at = leaf.parent;
        }
        for (; at >= 0; at = boxes_[size_t(at)].parent) {
            Box& box = boxes_[size_t(at)];
            const Box& l = boxes_[size_t(box.left)];
            const Box& r = boxes_[size_t(box.right)];
            box.alive = l.alive + r.alive;
            box.offPlane = uint8_t(l.offPlane | r.offPlane);
            for (int a = 0; a < 3; ++a) {
                box.lo[a] = std::min(l.lo[a], r.lo[a]);
                box.hi[a] = std::max(l.hi[a], r.hi[a]);
            }
        }
    }

    void kill(uint32_t si) {
        for (uint32_t q = 0; q < slots_[si].count; ++q)
            pool_.live[slots_[si].first + q] = 0;
        fenwickAdd(si, -int64_t(slots_[si].count));
        slots_[si].count = 0;
        refit(si);
    }

    // Slot si now holds `ids` (appended to the pool as one run).
    void replace(uint32_t si, const std::vector<uint32_t>& ids) {
        const int64_t delta = int64_t(ids.size()) - int64_t(slots_[si].count);
        for (uint32_t q = 0; q < slots_[si].count; ++q)
            pool_.live[slots_[si].first + q] = 0;
        Box& leaf = boxes_[size_t(slotLeaf_[si])];
        if (!slots_[si].moved) {
            if (leaf.moved < 0) {
                leaf.moved = int32_t(moved_.size());
                moved_.emplace_back();
            }
            moved_[size_t(leaf.moved)].push_back(si);
            slots_[si].moved = 1;
        }
        if (ids.empty()) {
            slots_[si].count = 0;
        } else {
            const uint32_t first = uint32_t(pool_.pieces.size());
            for (uint32_t id : ids) {
                const BspPiece piece = pool_.pieces[id];
                pool_.add(piece);
            }
            slots_[si].first = first;
            slots_[si].count = uint32_t(ids.size());
        }
        fenwickAdd(si, delta);
        refit(si);
    }

    BspPool& pool_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> order_;
    std::vector<int32_t> slotLeaf_;
    std::vector<int64_t> fenwick_;
    int64_t total_ = 0;
    std::vector<Box> boxes_;
    std::vector<int32_t> stack_, leaves_, wholeFront_, wholeBack_;
    std::vector<uint32_t> looked_, keptIds_, otherIds_;
    std::vector<std::vector<uint32_t>> moved_;
    struct QuickLeaf {
        int32_t box;
        int64_t front, back;
    };
    std::vector<QuickLeaf> quick_;
};

}  // namespace

void CsgTree::buildNode(uint64_t node, const std::vector<CsgPolygon>& list) {
    // Iterative so that a deep chain of faces (a finely tessellated convex
    // brush makes one node per face) cannot exhaust the stack. Children are
    // numbered exactly as the recursive build would: depth first, the whole
    // front subtree before the back one.
    //
    // A list is cut node by node (chooseSplitPlane, splitPolygons) while the
    // tree branches: each list is then copied and counted about once per
    // level, and a BspList's box tree, index and pool copies would cost more
    // than the counts they save (a planet's terrain chunks branch all the
    // way down; cut in BspLists at every node they built 7x slower). A long
    // list that has only shed slivers for a few nodes running is on a chain
    // and goes into a BspList, which it leaves again once a node splits it
    // in fair shares.
    struct Task {
        int64_t parent;  // -1 for `node` itself
        bool isBack;
        std::unique_ptr<BspList> list;  // null: the task's list is `polygons`
        std::vector<CsgPolygon> polygons;
        uint32_t slivers = 0;  // nodes running that gave the other side at most 1/16 of the list
        // flat.front holds the corners of polygons: the task is the front
        // side of the last cut, pushed last and so taken next.
        bool cornersReady = false;
    };
    constexpr uint64_t kIndexedList = 1024;  // shorter lists are always cut node by node
    constexpr uint32_t kChain = 4;           // sliver nodes running before a list is indexed
    constexpr uint64_t kSliver = 16;         // a side of at most 1/kSliver of the list
    constexpr uint64_t kFairShare = 4;       // a side of at least 1/kFairShare of what stays
    if (node == 0) {
        nodes.clear();
        nodes.reserve(list.size());
    }
    if (list.empty())
        return;
    BspPool pool;
    FlatList flat;  // the node-by-node cuts' scratch
    std::vector<uint32_t> ids;
    auto indexed = [&](std::vector<CsgPolygon>& polygons) {
        ids.clear();
        ids.reserve(polygons.size());
        for (const CsgPolygon& p : polygons) {
            BspPiece piece;
            for (int i = 0; i < 3; ++i)
                piece.vertex[i] = p.vertex[i];
            planeOf(p, piece.plane);
            ids.push_back(pool.add(piece));
        }
        polygons = {};
        return std::make_unique<BspList>(pool, ids);
    };
    // The pool pieces `side` as a task: a BspList when asked for and long
    // enough, else plain polygons.
    auto sideTask = [&](int64_t parent, bool isBack, const std::vector<uint32_t>& side, bool keepIndexed) {
        Task task{parent, isBack, nullptr, {}};
        if (keepIndexed && side.size() >= kIndexedList) {
            task.list = std::make_unique<BspList>(pool, side);
            task.slivers = kChain;
            return task;
        }
        task.polygons.resize(side.size());
        for (size_t k = 0; k < side.size(); ++k) {
            const BspPiece& piece = pool.pieces[side[k]];
            CsgPolygon& p = task.polygons[k];
            for (int i = 0; i < 3; ++i)
                p.vertex[i] = piece.vertex[i];
            p.normal = {piece.plane[0], piece.plane[1], piece.plane[2]};
            p.d = piece.plane[3];
        }
        return task;
    };
    auto holds = [](const Task& t) { return t.list ? t.list->size() > 0 : !t.polygons.empty(); };
    std::vector<Task> tasks;
    tasks.push_back({-1, false, nullptr, list});
    std::vector<uint32_t> otherIds, keptIds;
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
        if (!task.list) {
            const uint64_t n = task.polygons.size();
            const uint64_t best = bestSplitter(task.polygons, flat, task.cornersReady);
            Node made;
            planeOf(task.polygons[best], made.plane);
            nodes.push_back(made);
            std::vector<CsgPolygon> front, back;
            splitFlat(nodes[index].plane, task.polygons, best, flat, front, back);
            task.polygons = {};
            const uint32_t slivers = std::min(front.size(), back.size()) * kSliver <= n ? task.slivers + 1 : 0;
            Task b{int64_t(index), true, nullptr, std::move(back), slivers};
            Task f{int64_t(index), false, nullptr, std::move(front), slivers, true};
            Task& larger = f.polygons.size() >= b.polygons.size() ? f : b;
            if (slivers >= kChain && larger.polygons.size() >= kIndexedList)
                larger.list = indexed(larger.polygons);
            if (holds(b))
                tasks.push_back(std::move(b));
            if (holds(f))
                tasks.push_back(std::move(f));
            continue;
        }
        // chooseSplitPlane's choice: every stride-th polygon tried, ties to the earlier.
        BspList& work = *task.list;
        const int64_t n = work.size();
        const int64_t stride = n / 10 > 0 ? n / 10 : 1;
        float bestScore = std::numeric_limits<float>::infinity();
        uint32_t best = work.at(0);
        for (int64_t c = 0; c < n; c += stride) {
            const uint32_t id = work.at(c);
            const BspPiece& candidate = pool.pieces[id];
            // The candidate is counted with the others; take it out first, so
            // that a partial count never exceeds the whole one.
            int64_t front = 0, back = 0, spanning = 0;
            tally(pieceClass(candidate.plane, candidate), -1, front, back, spanning);
            if (!work.count(candidate.plane, front, back, spanning, bestScore))
                continue;
            float score = splitScore(front, back, spanning);
            if (score < bestScore) {
                bestScore = score;
                best = id;
            }
        }
        Node made;
        for (int k = 0; k < 4; ++k)
            made.plane[k] = pool.pieces[best].plane[k];
        nodes.push_back(made);
        bool keptFront = false;
        const float plane[4] = {made.plane[0], made.plane[1], made.plane[2], made.plane[3]};
        work.split(plane, best, otherIds, keptFront);
        const bool fair = otherIds.size() * kFairShare >= uint64_t(work.size());
        Task other = sideTask(int64_t(index), keptFront, otherIds, !fair);
        Task kept{int64_t(index), !keptFront, nullptr, {}, kChain};
        if (fair || uint64_t(work.size()) < kIndexedList) {
            work.pieceIds(keptIds);
            kept = sideTask(int64_t(index), !keptFront, keptIds, false);
        } else {
            kept.list = work.sparse() ? work.compacted() : std::move(task.list);
        }
        Task& front = keptFront ? kept : other;
        Task& back = keptFront ? other : kept;
        if (holds(back))
            tasks.push_back(std::move(back));
        if (holds(front))
            tasks.push_back(std::move(front));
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
