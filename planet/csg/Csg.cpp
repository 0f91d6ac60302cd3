#include "planet/csg/Csg.h"

#include <algorithm>
#include <atomic>

#include "ky/Log.h"
#include "ky/Probe.h"
#include "vorl/threads/EachItem.h"
#include "planet/csg/BoxWalk.h"
#include "vorl/geometry/CsgTree.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

bool cancelled(const ky::LockedFlag* cancel) { return cancel && cancel->get(); }

// The items of every node of `tree` whose own box meets `box`, ascending.
// Ascending order keeps the clipping of a brush the same at any thread count
// and whatever shape the tree has.
void collectOverlaps(const vorl::BVHTree& tree, const ky::AABB& box, std::vector<uint64_t>& out) {
    out.clear();
    walkBoxOverlaps(tree, box, [&](uint64_t primitive) {
        out.push_back(primitive);
        return true;
    });
    std::sort(out.begin(), out.end());
}

// Both sets hold the bounds of their corners (every set here is made or
// filtered with them recomputed), and a box grown corner by corner keeps
// the first of equal extremes, as merging keeps the receiving box's on a tie:
// the merged bounds are those a recomputation over the joined set would give,
// without walking the growing set again at every append.
void appendPolygons(vorl::CsgPolygonSet& to, const vorl::CsgPolygonSet& from) {
    to.polygons.insert(to.polygons.end(), from.polygons.begin(), from.polygons.end());
    to.bounds.merge(from.bounds);
}

// Filters `input` through q's solid into behind (A) and in front (B). The
// untouched polygons, which lie outside q's box, go to A when untouchedToA,
// else to B; clipAll sends every polygon through the tree instead. False, with
// A and B untouched, when the filter did not run.
bool filterThrough(vorl::Profiler& profiler, Brush& q, const vorl::CsgPolygonSet& input, vorl::CsgPolygonSet& a,
                   vorl::CsgPolygonSet& b, bool untouchedToA, bool clipAll) {
    if (!q.geometry.getCsgTree())
        return false;
    vorl::CsgPolygonSet untouched;
    if (!q.geometry.filterGeometry(profiler, input, a, b, untouched, 0, clipAll ? 1 : 0))
        return false;
    if (!untouched.polygons.empty())
        appendPolygons(untouchedToA ? a : b, untouched);
    return true;
}

// Brush indices by falling triangle count (then by index): the terrain chunks,
// which hold nearly all the work, start first and spread over the threads.
std::vector<size_t> heaviestFirst(const std::vector<Brush*>& list) {
    std::vector<size_t> order(list.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return list[a]->geometry.triangles.size() > list[b]->geometry.triangles.size();
    });
    return order;
}

// work(i) for every index of `order` on the driver. The driver hands out runs
// of neighbouring items, which would give one thread all the chunks at the
// front of the list; here every item is taken from a shared counter in
// `order`, one at a time. Each call touches only its own brush, so the result
// is the same whichever thread runs it.
template <class Work>
void forEachBrush(vorl::AsyncParallelForDriver& driver, const std::vector<size_t>& order, Work&& work) {
    forEachItem(&driver, order.size(), [&](size_t k) { work(order[k]); });
}

}  // namespace

Csg::Csg(PageAtlas* pageAtlas) : pageAtlas(pageAtlas) {}

Csg::~Csg() { releaseAtlas(); }

std::vector<Brush*> Csg::brushList() const {
    ky::CriticalSectionLock hold(brushLock);
    std::vector<Brush*> list;
    list.reserve(brushes.size());
    for (const std::unique_ptr<Brush>& b : brushes)
        list.push_back(b.get());
    return list;
}

void Csg::calculate(vorl::AsyncParallelForDriver& driver, const ky::LockedFlag* cancel, bool full, int time) {
    if (full)
        calculateResult(driver, cancel, time);
    else
        calculatePreviewResult(cancel);
}

void Csg::buildBrushTrees(const std::vector<Brush*>& list, vorl::AsyncParallelForDriver* driver) {
    // A base brush's bounds walk its chunk's triangles, the whole surface
    // over all chunks: each brush's box is its own, made on any thread.
    std::vector<ky::AABB> all(list.size()), base(list.size());
    forEachItem(driver, list.size(), [&](size_t i) {
        all[i] = list[i]->bounds();
        base[i] = list[i]->op == BO_Base ? all[i] : ky::AABB::empty();
    });
    brushTree.build(all);
    baseTree.build(base);
}

std::vector<bool> Csg::cuttingBrushes(const std::vector<Brush*>& list) const {
    // Base brushes never cut each other, so a terrain chunk that no other
    // brush meets is never a cutter, and its solid (the costliest part of the
    // computation) is not built. Every other brush may cut, and so may every
    // base brush that one of them finds as a candidate.
    std::vector<bool> cutting(list.size(), false);
    std::vector<uint64_t> candidates;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i]->op == BO_Base)
            continue;
        cutting[i] = true;
        collectOverlaps(brushTree, list[i]->polygons.bounds, candidates);
        for (uint64_t j : candidates)
            if (j < list.size())
                cutting[j] = true;
    }
    return cutting;
}

void Csg::calculateResult(vorl::AsyncParallelForDriver& driver, const ky::LockedFlag* cancel, int time) {
    static const uint32_t zone = probe::registerZoneName("Csg::calculateResult");
    probe::ScopedZone scope(zone);
    const std::vector<Brush*> list = brushList();
    if (list.empty() || time == lastTime)
        return;
    if (time < lastTime) {
        for (Brush* b : list) {
            b->restoreFirstClipping();
            b->lastTime = -1;
        }
        lastTime = -1;
    }
    buildBrushTrees(list, &driver);
    if (cancelled(cancel))
        return;
    const std::vector<size_t> order = heaviestFirst(list);
    const std::vector<bool> cutting = cuttingBrushes(list);
    forEachBrush(driver, order, [&](size_t i) {
        if (!cancelled(cancel) && cutting[i])
            list[i]->geometry.buildCsgTree();
    });
    if (cancelled(cancel))
        return;
    forEachBrush(driver, order, [&](size_t i) { clipBrush(list, i, false, cancel, time); });
    if (cancelled(cancel))
        return;
    // Each brush writes only its own result geometry.
    forEachBrush(driver, order, [&](size_t i) { list[i]->buildResultGeometry(); });
    updateAtlas(list, lastTime == -2);
    rebuildResult(list, &driver);
    lastTime = time;
    logFaceCount();
}

void Csg::clipBrush(const std::vector<Brush*>& list, size_t i, bool addClipsBase, const ky::LockedFlag* cancel,
                    int time) {
    if (cancelled(cancel))
        return;
    vorl::Profiler profiler;
    Brush& o = *list[i];
    if (o.time > time)
        return;
    std::vector<uint64_t> candidates;
    collectOverlaps(brushTree, o.polygons.bounds, candidates);
    profiler.addCounter("brush loop", 1);
    const size_t countBefore = o.visibleSet().polygons.size();
    const bool known = o.op == BO_Add || o.op == BO_Subtract || o.op == BO_Base;

    if (known && o.op != BO_Subtract && !o.initialised)
        o.showAllPolygons();
    for (uint64_t j : candidates) {
        if (!known || j == i || j >= list.size())
            continue;
        Brush& q = *list[j];
        if (!(o.lastTime <= q.time && q.time <= time))
            continue;
        if (j < o.applied.size() && o.applied[j])
            continue;
        // Every change to the lists follows from here.
        o.keepFirstClipping();
        if (o.applied.size() <= j)
            o.applied.resize(list.size(), false);
        o.applied[j] = true;
        const bool earlier = j < i;
        vorl::CsgPolygonSet a, b;
        if (o.op == BO_Subtract) {
            if (q.isSolid()) {
                if (earlier) {
                    if (filterThrough(profiler, q, o.polygons, a, b, false, true))
                        appendPolygons(o.ownVisible(), a);
                } else if (filterThrough(profiler, q, o.visibleSet(), a, b, false, true)) {
                    o.setVisible(std::move(b));
                }
            } else if (q.op == BO_Subtract) {
                if (filterThrough(profiler, q, o.visibleSet(), a, b, true, false))
                    o.setVisible(std::move(a));
            }
            continue;
        }
        // o is solid.
        if (o.op == BO_Base && (q.op == BO_Base || (q.op == BO_Add && !addClipsBase)))
            continue;
        if (q.op == BO_Subtract) {
            if (earlier) {
                if (filterThrough(profiler, q, o.hidden, a, b, true, false)) {
                    appendPolygons(o.ownVisible(), b);
                    o.hidden = std::move(a);
                }
            } else if (filterThrough(profiler, q, o.visibleSet(), a, b, true, false)) {
                o.setVisible(std::move(a));
                appendPolygons(o.hidden, b);
            }
        } else if (q.isSolid()) {
            if (filterThrough(profiler, q, o.visibleSet(), a, b, false, false)) {
                o.setVisible(std::move(b));
                appendPolygons(o.hidden, a);
            }
        }
    }
    o.changed = o.visibleSet().polygons.size() != countBefore;
    o.lastTime = time;
    o.initialised = true;
}

void Csg::releaseSolids() {
    for (Brush* b : brushList())
        b->geometry.csgTree.reset();
}

void Csg::releaseResultTrees() {
    for (auto& r : resultBrushes)
        r->triangleTree = vorl::BVHTree();
    resultTree = vorl::BVHTree();
}

void Csg::releaseBrushGeometry() {
    for (Brush* b : brushList()) {
        b->geometry.csgTree.reset();
        b->geometry.triangleTree = vorl::BVHTree();
        std::vector<vorl::VertexP3N3G3B3C4T4>().swap(b->geometry.vertices);
        std::vector<vorl::ManifoldTriangle>().swap(b->geometry.triangles);
        for (vorl::CsgPolygonSet* set : {&b->polygons, &b->visible, &b->hidden, &b->savedVisible, &b->savedHidden})
            *set = vorl::CsgPolygonSet();
    }
}

void Csg::calculatePreviewResult(const ky::LockedFlag* cancel) {
    static const uint32_t zone = probe::registerZoneName("Csg::calculatePreviewResult");
    probe::ScopedZone scope(zone);
    const std::vector<Brush*> list = brushList();
    if (list.empty() || lastTime >= 0)
        return;
    buildBrushTrees(list);
    if (cancelled(cancel))
        return;
    for (Brush* b : list) {
        b->showAllPolygons();
        b->buildResultGeometry();
    }
    updateAtlas(list, true);
    rebuildResult(list);
}

void Csg::rebuildResult(const std::vector<Brush*>& list, vorl::AsyncParallelForDriver* driver) {
    resultBrushes.clear();
    // Which result each brush joins is decided first, in list order, from
    // the results' boxes alone: a result's box is the merge of its
    // brushes' boxes in the same order. The brushes' triangles stay where
    // they are; each result's tree is built on any thread.
    std::vector<ky::AABB> boxes;
    std::vector<std::vector<size_t>> members;
    for (size_t j = 0; j < list.size(); ++j) {
        const size_t k = resultFor(*list[j], boxes);
        if (k == boxes.size()) {
            boxes.push_back(ky::AABB::empty());
            members.emplace_back();
        }
        boxes[k].merge(list[j]->resultGeometry.bounds);
        members[k].push_back(j);
    }
    resultBrushes.resize(boxes.size());
    for (size_t k = 0; k < boxes.size(); ++k) {
        auto r = std::make_unique<ResultBrush>();
        r->bounds = boxes[k];
        r->first.push_back(0);
        for (size_t j : members[k]) {
            r->brushes.push_back(list[j]);
            r->tags.push_back(j);
            r->first.push_back(r->first.back() + list[j]->resultGeometry.triangles.size());
        }
        resultBrushes[k] = std::move(r);
    }
    updateResultTrees(driver);
}

size_t Csg::ResultBrush::brushOf(size_t p) const {
    return size_t(std::upper_bound(first.begin(), first.end(), p) - first.begin()) - 1;
}

void Csg::ResultBrush::assemble(vorl::ManifoldGeometry& out) const {
    out.clear();
    size_t vertices = 0;
    for (const Brush* b : brushes)
        vertices += b->resultGeometry.vertices.size();
    out.vertices.reserve(vertices);
    out.triangles.reserve(triangleCount());
    for (size_t k = 0; k < brushes.size(); ++k) {
        out.append(brushes[k]->resultGeometry, tags[k]);
        for (size_t p = first[k]; p < first[k + 1]; ++p)
            for (int32_t& n : out.triangles[p].neighbour)
                n = -1;
    }
    out.bounds = bounds;
}

size_t Csg::resultFor(const Brush& b, const std::vector<ky::AABB>& boxes) {
    if (b.op == BO_Base || boxes.empty() || b.time >= 0)
        return boxes.size();
    const ky::AABB box = b.bounds();
    const ky::Vec3<float> c = b.resultGeometry.bounds.center();
    size_t chosen = 0;
    bool chosenMeets = boxes.front().overlaps(box);
    float chosenDistance = ky::lengthSquared(boxes.front().center() - c);
    for (size_t k = 1; k < boxes.size(); ++k) {
        if (!boxes[k].overlaps(box))
            continue;
        const float distance = ky::lengthSquared(boxes[k].center() - c);
        if (!chosenMeets || distance < chosenDistance) {
            chosen = k;
            chosenMeets = true;
            chosenDistance = distance;
        }
    }
    return chosen;
}

void Csg::updateResultTrees(vorl::AsyncParallelForDriver* driver) {
    auto update = [this](size_t i) {
        ResultBrush& r = *resultBrushes[i];
        // The triangles of the brushes one after another, each box made as
        // the tree's build asks for it: no list of them is made, written and
        // faulted in only to be read once. The build asks in increasing
        // order, so the brush holding triangle k is found by walking on from
        // the last one asked.
        size_t brush = 0, before = 0;
        size_t count = 0;
        for (const Brush* b : r.brushes)
            count += b->resultGeometry.triangles.size();
        r.triangleTree.buildFrom(count, [&](size_t k) {
            if (k < before)
                brush = before = 0;
            while (k - before >= r.brushes[brush]->resultGeometry.triangles.size())
                before += r.brushes[brush++]->resultGeometry.triangles.size();
            const vorl::ManifoldGeometry& g = r.brushes[brush]->resultGeometry;
            ky::AABB box = ky::AABB::empty();
            for (int32_t v : g.triangles[k - before].index)
                box.extend(g.vertices[size_t(v)].position);
            box.min -= {0.1f, 0.1f, 0.1f};
            box.max += {0.1f, 0.1f, 0.1f};
            return box;
        });
    };
    if (!driver) {
        for (size_t i = 0; i < resultBrushes.size(); ++i)
            update(i);
    } else {
        std::vector<size_t> order(resultBrushes.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
            return resultBrushes[a]->triangleCount() > resultBrushes[b]->triangleCount();
        });
        forEachBrush(*driver, order, update);
    }
    // A result brush without triangles has no root: its empty box keeps it
    // out of the tree, as a cast would find nothing in it.
    std::vector<ky::AABB> roots(resultBrushes.size(), ky::AABB::empty());
    for (size_t i = 0; i < resultBrushes.size(); ++i)
        if (!resultBrushes[i]->triangleTree.nodes.empty())
            roots[i] = resultBrushes[i]->triangleTree.nodes[0].box;
    resultTree.build(roots);
    std::vector<ky::AABB>().swap(resultTree.boxes);
}

void Csg::logFaceCount() const {
    int32_t faces = 0;
    for (const std::unique_ptr<ResultBrush>& r : resultBrushes)
        faces += int32_t(r->triangleCount());
    KY_LOG(Info) << faces << " total planet faces.";
}

bool Csg::rayCast(const ky::Ray& ray, std::vector<vorl::TaggedTriangleHit>& hits) const {
    std::vector<int32_t> stack;
    std::vector<size_t> met;
    return rayCast(ray, hits, stack, met);
}

bool Csg::rayCast(const ky::Ray& ray, std::vector<vorl::TaggedTriangleHit>& hits, std::vector<int32_t>& stack,
                  std::vector<size_t>& met) const {
    // vorl::rayCastTriangleTree's walk and tests, over the brushes' own
    // triangles, result brush by result brush in order. A ray meets a box
    // whenever it meets a box inside it (the slab test's rounded bounds only
    // widen with the box), so the result tree hands over every result brush
    // whose root the ray meets, and the others would have ended at their
    // root.
    met.clear();
    if (resultTree.nodes.empty()) {
        for (size_t i = 0; i < resultBrushes.size(); ++i)
            met.push_back(i);
    } else {
        walkRayNodes(resultTree, ray, stack, [&](uint64_t i) {
            if (i < resultBrushes.size())
                met.push_back(size_t(i));
            return true;
        });
        std::sort(met.begin(), met.end());
    }
    for (size_t i : met) {
        const ResultBrush* r = resultBrushes[i].get();
        walkRayNodes(r->triangleTree, ray, stack, [&](uint64_t primitive) {
            const size_t k = r->brushOf(size_t(primitive));
            const vorl::ManifoldGeometry& g = r->brushes[k]->resultGeometry;
            const vorl::ManifoldTriangle& t = g.triangles[size_t(primitive) - r->first[k]];
            vorl::TriangleHit hit;  // t starts at +inf: every hit counts
            if (vorl::rayIntersectsTriangle(ray, g.vertices[size_t(t.index[0])].position,
                                            g.vertices[size_t(t.index[1])].position,
                                            g.vertices[size_t(t.index[2])].position, hit))
                hits.push_back({hit, r->tags[k]});
            return true;
        });
    }
    return !hits.empty();
}

ky::Vec3<float> Csg::surfacePoint(const ky::Vec3<float>& direction) const {
    std::vector<vorl::TaggedTriangleHit> hits;
    if (!rayCast(ky::Ray{{0, 0, 0}, direction, 0}, hits))
        return {0, 0, 0};
    const vorl::TaggedTriangleHit* best = &hits.front();
    for (const vorl::TaggedTriangleHit& h : hits)
        if (h.hit.t > best->hit.t)
            best = &h;
    return direction * best->hit.t;
}
