// Csg: the renderer meshes and the navigation geometry of the result.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "ky/Heap.h"
#include "ky/Probe.h"
#include "planet/csg/Csg.h"
#include "planet/csg/EdgeLinks.h"
#include "planet/csg/ResultTriangles.h"
#include "vorl/geometry/GeometryFlags.h"
#include "vorl/geometry/ManifoldMeshData.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

vorl::GeometryFlags flagsOf(const Brush& b) {
    vorl::GeometryFlags f;
    f.isBase = b.op == BO_Base;
    f.pathable = f.isBase || b.pathable;
    f.flooded = b.flooded;
    f.mergeable = !f.isBase && b.mergeable;
    return f;
}

// The land piece's edge neighbours, and its tree when the sink is to get
// one (a releasing pass's sinks get none, and the tree mostly goes unbuilt).
void finishLand(vorl::ManifoldGeometry& g, bool withTree) {
    g.triangleTree = vorl::BVHTree();
    if (!linkEdgesAsTheSearchDoes(g)) {
        g.buildTriangleTree();
        g.computeEdgeNeighbors();
    }
    if (!withTree)
        g.triangleTree = vorl::BVHTree();
    else if (g.triangleTree.nodes.empty() && !g.triangles.empty())
        g.buildTriangleTree();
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
    auto aboveCountOf = [&](const vorl::ManifoldTriangle& t) {
        return int(above(m.vertices[size_t(t.index[0])])) + int(above(m.vertices[size_t(t.index[1])])) +
               int(above(m.vertices[size_t(t.index[2])]));
    };
    // Both pieces get their room first: grown triangle by triangle, each
    // copied itself over again and held twice its size at every growth. A
    // triangle cut with one corner above fans into one triangle above and
    // two below, with two above into two and one; each triangle takes three
    // vertices of its own.
    size_t landTriangles = 0, seaTriangles = 0;
    for (const vorl::ManifoldTriangle& t : m.triangles) {
        const int aboveCount = aboveCountOf(t);
        landTriangles += size_t(aboveCount == 3 ? 1 : aboveCount == 0 ? 0 : aboveCount);
        seaTriangles += size_t(aboveCount == 0 ? 1 : aboveCount == 3 ? 0 : 3 - aboveCount);
    }
    land.triangles.reserve(land.triangles.size() + landTriangles);
    land.vertices.reserve(land.vertices.size() + 3 * landTriangles);
    seafloor.triangles.reserve(seafloor.triangles.size() + seaTriangles);
    seafloor.vertices.reserve(seafloor.vertices.size() + 3 * seaTriangles);
    ky::adviseHugePages(land.vertices);
    ky::adviseHugePages(land.triangles);
    ky::adviseHugePages(seafloor.vertices);
    ky::adviseHugePages(seafloor.triangles);
    uint64_t landTag = 0, seaTag = 0;
    std::vector<vorl::VertexP3N3G3B3C4T4> up, down;
    for (size_t ti = 0; ti < m.triangles.size(); ++ti) {
        const vorl::ManifoldTriangle& t = m.triangles[ti];
        const vorl::VertexP3N3G3B3C4T4* c[3] = {&m.vertices[size_t(t.index[0])], &m.vertices[size_t(t.index[1])],
                                                &m.vertices[size_t(t.index[2])]};
        const int aboveCount = aboveCountOf(t);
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

void Csg::getPlanetMeshBounds(std::vector<ky::AABB>& out) const {
    static const uint32_t zone = probe::registerZoneName("Csg::getPlanetMeshBounds");
    probe::ScopedZone scope(zone);
    out.reserve(out.size() + resultBrushes.size());
    for (const std::unique_ptr<ResultBrush>& r : resultBrushes)
        out.push_back(r->bounds);
}

namespace {

// What one brush gives navigation: its result whole to the land sink (with
// a tree and neighbours) or to the seafloor sink (untouched), or split at
// the radius into the two pieces.
struct NavPiece {
    enum Kind : uint8_t { Unknown, Land, Seafloor, Split };
    Brush* brush = nullptr;
    size_t result = 0;  // the result brush it belongs to
    Kind kind = Unknown;
    std::unique_ptr<vorl::ManifoldGeometry> land, seafloor;  // Split only
};

// The piece's side of the radius, and for whole land its neighbours (and
// its tree, `withTree`). Touches only this brush's result and the piece.
void classify(NavPiece& p, float radius, bool withTree) {
    vorl::ManifoldGeometry& m = p.brush->resultGeometry;
    // A dry carved volume is land even below the water radius.
    if (p.brush->op == BO_Subtract && !p.brush->flooded) {
        p.kind = NavPiece::Land;
    } else {
        const float r2 = radius * radius;
        bool anyAbove = false, anyBelow = false;
        for (const vorl::VertexP3N3G3B3C4T4& v : m.vertices) {
            const bool up = r2 <= ky::lengthSquared(v.position);
            anyAbove = anyAbove || up;
            anyBelow = anyBelow || !up;
        }
        p.kind = !anyBelow ? NavPiece::Land : !anyAbove ? NavPiece::Seafloor : NavPiece::Split;
    }
    if (p.kind == NavPiece::Land)
        finishLand(m, withTree);
}

// Everything that can be done before the sinks see the piece: classify it
// (unless done) and make a split's pieces, the land one with its neighbours
// (and its tree, `withTree`).
void prepare(NavPiece& p, float radius, bool withTree) {
    if (p.kind == NavPiece::Unknown)
        classify(p, radius, withTree);
    if (p.kind != NavPiece::Split)
        return;
    p.land = std::make_unique<vorl::ManifoldGeometry>(0);
    p.seafloor = std::make_unique<vorl::ManifoldGeometry>(0);
    split(p.brush->resultGeometry, radius, *p.land, *p.seafloor);
    finishLand(*p.land, withTree);
}

// `work` on every index of [begin, end), in any order, on the driver's
// threads (when there is a driver) and the caller's: each takes the next
// index until none is left, so a thread that drew small pieces takes more.
// The constructor hands the range to the driver and returns at once;
// finish takes what is left on the calling thread and returns once every
// index is done. It waits for no driver thread to start: a driver busy
// elsewhere (or the caller being one of its threads) only leaves more for
// the caller. Chunks that start late find nothing left, and keep the
// shared count alive until they return.
class Spread {
public:
    Spread(vorl::AsyncParallelForDriver* driver, size_t begin, size_t end, std::function<void(size_t)> work)
        : state_(std::make_shared<State>(std::move(work), begin, end)) {
        if (driver && end - begin > 1)
            driver->enqueue(end - begin, 0, [state = state_](uint64_t, uint64_t, uint64_t) { state->take(); });
    }
    Spread(const Spread&) = delete;
    Spread& operator=(const Spread&) = delete;
    ~Spread() { finish(); }

    void finish() {
        state_->take();
        std::unique_lock<std::mutex> hold(state_->lock);
        state_->allDone.wait(hold, [this] { return state_->done == state_->total; });
    }

private:
    struct State {
        State(std::function<void(size_t)> w, size_t begin, size_t end)
            : work(std::move(w)), next(begin), end(end), total(end > begin ? end - begin : 0) {}
        void take() {
            size_t mine = 0;
            for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < end;
                 i = next.fetch_add(1, std::memory_order_relaxed)) {
                work(i);
                ++mine;
            }
            if (mine == 0)
                return;
            std::lock_guard<std::mutex> hold(lock);
            done += mine;
            if (done == total)
                allDone.notify_all();
        }
        const std::function<void(size_t)> work;
        std::atomic<size_t> next;
        const size_t end;
        const size_t total;
        std::mutex lock;
        std::condition_variable allDone;
        size_t done = 0;  // under lock
    };
    std::shared_ptr<State> state_;
};

// A batch of pieces prepared together holds at most this many result
// triangles (besides the one piece that may go over it), so the split
// copies in flight stay a few brushes' worth.
constexpr size_t kBatchTriangles = size_t(1) << 18;

}  // namespace

void Csg::releaseResult(size_t index) {
    ResultBrush& r = *resultBrushes[index];
    for (Brush* b : r.brushes) {
        vorl::ManifoldGeometry& m = b->resultGeometry;
        std::vector<vorl::VertexP3N3G3B3C4T4>().swap(m.vertices);
        std::vector<vorl::ManifoldTriangle>().swap(m.triangles);
        m.triangleTree = vorl::BVHTree();
    }
    r.triangleTree = vorl::BVHTree();
    std::fill(r.first.begin(), r.first.end(), size_t(0));
}

void Csg::buildNavMesh(const GeometrySink& land, const GeometrySink& seafloor, float radius,
                       vorl::AsyncParallelForDriver* driver, const std::function<void()>& linked) {
    static const uint32_t zone = probe::registerZoneName("Csg::buildNavMesh");
    probe::ScopedZone scope(zone);
    const bool release = bool(linked);
    std::vector<NavPiece> pieces;
    std::vector<size_t> lastPiece(resultBrushes.size(), ~size_t(0));
    for (size_t r = 0; r < resultBrushes.size(); ++r)
        for (Brush* b : resultBrushes[r]->brushes)
            if (!b->resultGeometry.triangles.empty()) {
                NavPiece& p = pieces.emplace_back();
                p.brush = b;
                p.result = r;
                lastPiece[r] = pieces.size() - 1;
            }
    if (release) {
        // Every brush linked first, with no tree: then the CSG is what a
        // pass that keeps it leaves, for `linked` to see.
        Spread(driver, 0, pieces.size(), [&](size_t i) {
            classify(pieces[i], radius, false);
            pieces[i].brush->resultGeometry.triangleTree = vorl::BVHTree();
        }).finish();
        linked();
    }
    // Batches in order: the brushes of one are prepared side by side on the
    // driver while the sinks take the one before in order on this thread,
    // so the sinks see what a serial pass gives whatever the thread count.
    const size_t most = driver ? 4 * size_t(driver->threadCount() + 1) : 1;
    auto batchEnd = [&](size_t begin) {
        size_t end = begin, triangles = 0;
        while (end < pieces.size() && end - begin < most && (end == begin || triangles < kBatchTriangles))
            triangles += pieces[end++].brush->resultGeometry.triangles.size();
        return end;
    };
    auto prepareAt = [&](size_t i) { prepare(pieces[i], radius, !release); };
    size_t begin = 0, end = batchEnd(0);
    auto ahead = std::make_unique<Spread>(driver, begin, end, prepareAt);
    while (begin < pieces.size()) {
        ahead->finish();
        const size_t nextEnd = batchEnd(end);
        ahead = std::make_unique<Spread>(driver, end, nextEnd, prepareAt);
        for (size_t i = begin; i < end; ++i) {
            NavPiece& p = pieces[i];
            const vorl::GeometryFlags flags = flagsOf(*p.brush);
            vorl::ManifoldGeometry& m = p.brush->resultGeometry;
            switch (p.kind) {
            case NavPiece::Unknown:
            case NavPiece::Land:
                // The neighbours stay linked, but the sink's tree goes once
                // the sink has copied what it keeps: nothing casts into a
                // brush's result (ray casts take the result brushes), and
                // the next pass builds the tree again.
                land(m, flags);
                m.triangleTree = vorl::BVHTree();
                break;
            case NavPiece::Seafloor:
                seafloor(m, flags);
                break;
            case NavPiece::Split:
                land(*p.land, flags);
                seafloor(*p.seafloor, flags);
                p.land.reset();
                p.seafloor.reset();
                break;
            }
            if (release && lastPiece[p.result] == i)
                releaseResult(p.result);
        }
        begin = end;
        end = nextEnd;
    }
    ahead->finish();
    if (release)
        for (size_t r = 0; r < resultBrushes.size(); ++r)
            releaseResult(r);
}
