/*
 * Turns brush geometry and static decals into atoms, the units from which virtual texture pages
 * are drawn, laid out by the second texture coordinate (texcoord1). Each setup overload ends in
 * the one taking SourceBrush, which sorts the decals into an octree and calls generateAtoms. That
 * makes one atom per brush with area on the page, attaches the decals projected onto it, and
 * groups its triangles by optimised material. Throughout, items are moved into their tree's order
 * and the order list is then cleared, so a leaf's entries index the items directly. Vertices are
 * copied, so the atoms hold no pointers into the source geometry.
 */
#include "planet/PlanetPageMapper.h"

#include <algorithm>

#include "ky/Probe.h"
#include "planet/DecalDef.h"
#include "planet/csg/Brush.h"
#include "planet/csg/Csg.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/Scene.h"

namespace qvent {

namespace {

using Vertex = vorl::VertexP3N3G3B3C4T4;
using Rect = vorl::CornerRect;
using PageVertex = PlanetPageMapper::PageVertex;

// A rect that is only a point or a line counts too: x from 0.2 to 0.2 covers no area whatever its
// height.
bool degenerate(const Rect& r) { return r.maxX <= r.minX || r.maxY <= r.minY; }

void grow(Rect& r, const Rect& o)
{
    r.minX = std::min(r.minX, o.minX);
    r.minY = std::min(r.minY, o.minY);
    r.maxX = std::max(r.maxX, o.maxX);
    r.maxY = std::max(r.maxY, o.maxY);
}

void grow(Rect& r, const Vertex& v)
{
    r.minX = std::min(r.minX, v.texcoord1.x);
    r.minY = std::min(r.minY, v.texcoord1.y);
    r.maxX = std::max(r.maxX, v.texcoord1.x);
    r.maxY = std::max(r.maxY, v.texcoord1.y);
}

Rect triangleRect(const Vertex& a, const Vertex& b, const Vertex& c)
{
    Rect r = Rect::empty();
    grow(r, a);
    grow(r, b);
    grow(r, c);
    return r;
}

// The first pair is the position on the page, the second the coordinates at which the material is
// sampled.
PageVertex pageVertex(const Vertex& v) { return {v.texcoord1.x, v.texcoord1.y, v.texcoord0.x, v.texcoord0.y}; }

// The triangles of `g` whose world boxes meet the decal's box (closed) and
// are not the empty box, in index order, each once.
PlanetPageMapper::TriangleSource staticDecalTriangleSource(const vorl::ManifoldGeometry& g,
                                                           const std::vector<ky::AABB>& boxes,
                                                           const ky::AABB& decalBounds)
{
    // `g` and `boxes` are held by reference and must outlive the source, with boxes[i] belonging
    // to triangle i. The cursor lives in the closure and never rewinds, so a source serves one
    // pass and each decal needs a new one.
    return [&g, &boxes, decalBounds, cursor = uint64_t(0)](const Vertex*& a, const Vertex*& b,
                                                           const Vertex*& c) mutable {
        const uint64_t count = g.triangles.size();
        while (cursor < count && (boxes[cursor].isEmpty() || !boxes[cursor].overlaps(decalBounds)))
            ++cursor;
        if (cursor >= count)
            return false;
        const vorl::ManifoldTriangle& t = g.triangles[cursor++];
        a = &g.vertices[size_t(t.index[0])];
        b = &g.vertices[size_t(t.index[1])];
        c = &g.vertices[size_t(t.index[2])];
        return true;
    };
}

}  // namespace

// Only during set-up: the static decals in tree order and their tree.
struct PlanetPageMapper::StaticDecals {
    std::vector<PlanetDecalDef> decals;
    vorl::CornerOctree tree{128};
};

PlanetPageMapper::PlanetPageMapper(vorl::MeshFactory* meshFactory, ky::Ref<vorl::ren::Scene> scene)
    : scene(std::move(scene)), meshFactory(meshFactory)
{
}

PlanetPageMapper::~PlanetPageMapper() = default;

// Passes each brush's result geometry for its shape and its own geometry for its materials; the
// pointers are used only while this call runs.
void PlanetPageMapper::setup(const Csg& csg, std::span<const PlanetDecalDef> decals)
{
    std::vector<SourceBrush> brushes;
    for (const std::unique_ptr<Csg::ResultBrush>& result : csg.resultBrushes)
        for (const Brush* brush : result->brushes)
            brushes.push_back({&brush->resultGeometry, brush->op == BO_Base, &brush->geometry});
    setup(brushes, decals);
}

void PlanetPageMapper::setup(std::span<const std::pair<const vorl::ManifoldGeometry*, bool>> brushes,
                             std::span<const PlanetDecalDef> decals)
{
    // With no separate material geometry, buildAtom uses the materials stored on the triangles
    // themselves.
    std::vector<SourceBrush> list;
    for (const auto& [geometry, isBase] : brushes)
        list.push_back({geometry, isBase, nullptr});
    setup(list, decals);
}

void PlanetPageMapper::setup(std::span<const SourceBrush> brushes, std::span<const PlanetDecalDef> decals)
{
    ky::AABB box = ky::AABB::empty();
    int32_t highest = 0;
    for (const PlanetDecalDef& d : decals) {
        box.merge(d.bounds);
        // Starts at 0, so negative biases do not lower it. Static biases 0 and 3 give 4 here, and
        // nextBias ends set-up at 5; without decals it ends at 1.
        highest = std::max(highest, d.bias + 1);
    }
    nextBias.exchange(highest);
    StaticDecals set;
    // The box stays empty when there are no decals or none has bounds; the set is then left empty
    // and no atom gets a static decal.
    if (!box.isEmpty()) {
        std::vector<ky::AABB> bounds;
        for (const PlanetDecalDef& d : decals)
            bounds.push_back(d.bounds);
        set.tree.build(box, bounds);
        for (uint64_t i : set.tree.order)
            set.decals.push_back(decals[size_t(i)]);
        set.tree.order.clear();
    }
    generateAtoms(brushes, set);
    ++nextBias;
}

void PlanetPageMapper::generateAtoms(std::span<const SourceBrush> brushes, StaticDecals& decals)
{
    static const uint32_t zone = probe::registerZoneName("PlanetPageMapper::generateAtoms");
    static const uint32_t walkZone = probe::registerZoneName("Csg::getResultBrushes");
    probe::ScopedZone scope(zone);
    atoms.clear();
    Rect overall = Rect::empty();
    {
        probe::ScopedZone walk(walkZone);
        for (const SourceBrush& brush : brushes) {
            const vorl::ManifoldGeometry* geometry = brush.geometry;
            Rect rect = Rect::empty();
            for (const Vertex& v : geometry->vertices)
                grow(rect, v);
            if (geometry->vertices.empty() || degenerate(rect))
                continue;
            // The reference stays valid for the rest of the iteration because neither
            // addStaticDecals nor buildAtom appends to `atoms`.
            Atom& atom = atoms.emplace_back();
            atom.rect = rect;
            atom.bounds = geometry->bounds;
            atom.decalData = addStaticDecals(decals, *geometry, brush.isBase);
            buildAtom(atom, brush);
            grow(overall, rect);
        }
    }
    // Every atom's rect has area, so this is the case where no brush produced an atom.
    if (degenerate(overall))
        return;
    atomTree.build(overall, atoms.size(), [&](uint64_t i) { return atoms[size_t(i)].rect; });
    std::vector<Atom> ordered;
    ordered.reserve(atoms.size());
    // Moving out of `atoms` relies on the order naming each index exactly once; a repeated index
    // would yield an emptied atom.
    for (uint64_t i : atomTree.order)
        ordered.push_back(std::move(atoms[size_t(i)]));
    atoms = std::move(ordered);
    atomTree.order.clear();
}

void PlanetPageMapper::buildAtom(Atom& atom, const SourceBrush& brush)
{
    const vorl::ManifoldGeometry& g = *brush.geometry;
    // Groups in first-use order, so that the parts come out the same on
    // every run.
    MaterialMap<size_t> groupOf;
    std::vector<std::pair<vorl::Material, std::vector<PageVertex>>> groups;
    for (const vorl::ManifoldTriangle& t : g.triangles) {
        // The brush's own material of the triangle: the result geometry's
        // may be the virtual texture's version, which samples the pages
        // drawn here. A tag past the brush's triangles keeps the result's.
        const vorl::Material* own = &t.material;
        if (brush.materials && t.tag < brush.materials->triangles.size())
            own = &brush.materials->triangles[size_t(t.tag)].material;
        // Triangles without a material draw nothing: the renderer's meshes
        // leave them out too, and a key must be set.
        if (!*own)
            continue;
        // Grouping on the optimised material lets different source materials that resolve to the
        // same one share a part.
        vorl::Material m = optimizeMaterial(*own);
        auto [it, added] = groupOf.try_emplace(m, groups.size());
        if (added)
            groups.emplace_back(m, std::vector<PageVertex>());
        const Vertex &a = g.vertices[size_t(t.index[0])], &b = g.vertices[size_t(t.index[1])],
                     &c = g.vertices[size_t(t.index[2])];
        // Checked after the group is made, so a material whose triangles all lack page area still
        // gets a part, with no vertices.
        if (degenerate(triangleRect(a, b, c)))
            continue;
        std::vector<PageVertex>& list = groups[it->second].second;
        list.push_back(pageVertex(a));
        list.push_back(pageVertex(b));
        list.push_back(pageVertex(c));
    }
    for (auto& [material, list] : groups) {
        Atom::Part& part = atom.parts.emplace_back();
        part.material = material;
        const size_t triangles = list.size() / 3;
        std::vector<Rect> rects(triangles);
        for (size_t i = 0; i < triangles; ++i) {
            rects[i] = Rect::empty();
            for (size_t k = 0; k < 3; ++k) {
                const PageVertex& p = list[3 * i + k];
                rects[i].minX = std::min(rects[i].minX, p.x);
                rects[i].minY = std::min(rects[i].minY, p.y);
                rects[i].maxX = std::max(rects[i].maxX, p.x);
                rects[i].maxY = std::max(rects[i].maxY, p.y);
            }
            grow(part.rect, rects[i]);
        }
        // Listed triangles all have area, so only a part without vertices stops here; it keeps its
        // material and an unbuilt tree.
        if (degenerate(part.rect))
            continue;
        part.triangleTree.build(part.rect, rects);
        part.vertices.reserve(list.size());
        // Vertices move in threes so that triangle i of the tree starts at vertex 3 * i. An order
        // of 2, 0 copies entries 6 to 8 and then 0 to 2.
        for (uint64_t i : part.triangleTree.order)
            part.vertices.insert(part.vertices.end(), list.begin() + std::ptrdiff_t(3 * i),
                                 list.begin() + std::ptrdiff_t(3 * i + 3));
        part.triangleTree.order.clear();
    }
}

std::unique_ptr<PlanetPageMapper::Atom::DecalData>
PlanetPageMapper::addStaticDecals(StaticDecals& decals, const vorl::ManifoldGeometry& g, bool isBase)
{
    static const uint32_t zone = probe::registerZoneName("PlanetPageMapper::addStaticDecals");
    probe::ScopedZone scope(zone);
    // One world box per triangle, in index order, computed once and shared by the sources of all
    // decals tried on this brush.
    std::vector<ky::AABB> boxes;
    boxes.reserve(g.triangles.size());
    for (const vorl::ManifoldTriangle& t : g.triangles) {
        ky::AABB b = ky::AABB::empty();
        for (int k = 0; k < 3; ++k)
            b.extend(g.vertices[size_t(t.index[k])].position);
        boxes.push_back(b);
    }
    auto data = std::make_unique<Atom::DecalData>();
    auto project = [&](const PlanetDecalDef& decal) {
        if (!isBase && decal.baseOnly)
            return;
        DecalPlacement placement;
        if (projectDecal(decal, placement, staticDecalTriangleSource(g, boxes, decal.bounds), nullptr))
            data->placements.push_back(std::move(placement));
    };
    if (decals.tree.count > 0) {
        decals.tree.query(g.bounds, [&](const vorl::CornerLeaf& leaf) {
            for (uint64_t k = 0; k < leaf.size(); ++k) {
                const PlanetDecalDef& decal = decals.decals[size_t(leaf[k])];
                // A leaf may hold decals that miss this brush, so each is tested against the
                // brush's bounds before the costlier triangle walk.
                if (decal.bounds.overlaps(g.bounds))
                    project(decal);
            }
        });
    } else {
        for (const PlanetDecalDef& decal : decals.decals)
            project(decal);
    }
    // Null tells the atom's users that no static decal touches it.
    if (data->placements.empty())
        return nullptr;
    Rect all = Rect::empty();
    for (const DecalPlacement& p : data->placements)
        grow(all, p.rect);
    if (!degenerate(all)) {
        data->placementTree.build(all, data->placements.size(),
                                  [&](uint64_t i) { return data->placements[size_t(i)].rect; });
        std::vector<DecalPlacement> ordered;
        ordered.reserve(data->placements.size());
        // Leaf order replaces the order in which the decals were found; each placement still
        // carries its own bias.
        for (uint64_t i : data->placementTree.order)
            ordered.push_back(std::move(data->placements[size_t(i)]));
        data->placements = std::move(ordered);
        data->placementTree.order.clear();
    }
    return data;
}

// Returns true only if at least one triangle with page area faces the decal. On false, material
// and bias are not set, and the rect may already have grown. The observer may be empty; otherwise
// it sees the page rect of every triangle with area, including those the facing test then drops.
bool PlanetPageMapper::projectDecal(const PlanetDecalDef& decal, DecalPlacement& placement,
                                    const TriangleSource& source, const TriangleObserver& observer)
{
    if (!decal.material)
        return false;
    placement.vertices.clear();
    placement.rect = Rect::empty();
    const float* m = decal.matrix.m;
    const ky::Vec3<float> axis{m[2], m[6], m[10]};  // the gradient of decal-space z
    const Vertex *a = nullptr, *b = nullptr, *c = nullptr;
    while (source(a, b, c)) {
        const Rect r = triangleRect(*a, *b, *c);
        if (degenerate(r))
            continue;
        if (observer)
            observer(r);
        // Grows before the facing test, so the rect can be larger than the area of the vertices
        // kept.
        grow(placement.rect, r);
        // One vertex normal on the positive side is enough, which keeps triangles that curve away
        // at an edge. Only the sign matters, so the axis need not be unit length.
        if (!(ky::dot(axis, a->normal) > 0 || ky::dot(axis, b->normal) > 0 || ky::dot(axis, c->normal) > 0))
            continue;
        for (const Vertex* v : {a, b, c}) {
            const ky::Vec3<float>& p = v->position;
            // Position goes through the first two rows of the column-major matrix to give
            // decal-space x and y as sampling coordinates. With m[0] = m[12] = 0.5 and m[4] = m[8]
            // = 0, x from -1 to 1 maps to 0 to 1. Triangles are not clipped, so coordinates can
            // run past the decal's edges.
            placement.vertices.push_back({v->texcoord1.x, v->texcoord1.y,
                                          m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
                                          m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13]});
        }
    }
    if (placement.vertices.empty())
        return false;
    placement.material = optimizeMaterial(decal.material);
    placement.bias = decal.bias;
    return true;
}

// Resolves each distinct material once and answers later calls from the cache. Callers skip unset
// materials first, since the material is the cache key.
vorl::Material PlanetPageMapper::optimizeMaterial(const vorl::Material& material)
{
    static const uint32_t zone = probe::registerZoneName("PlanetPageMapper::optimizeMaterial");
    probe::ScopedZone scope(zone);
    auto it = materialCache.find(material);
    if (it == materialCache.end()) {
        vorl::ren::Renderer* renderer = scene ? scene->getRenderer() : nullptr;
        // Without a scene or renderer the material stands for itself, and that answer is cached
        // like any other.
        it = materialCache.emplace(material, renderer ? renderer->resolveMaterial(material) : material).first;
    }
    return it->second;
}

}  // namespace qvent
