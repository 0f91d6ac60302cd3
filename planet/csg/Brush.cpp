/*
 * Turns a spec's model into planet-space geometry and one list of clipping polygons, and later
 * turns the polygons that survive clipping into result triangles. Construction, from arguments or
 * from JSON, ends in buildGeometry, which needs the placement members set first. The visible list
 * is either `polygons` itself or a separate copy, told apart by a flag that every method changing
 * the list has to keep in step. A snapshot of the lists can be taken once before later cuts and
 * handed back afterwards. Polygons refer to their source triangle by index, so `geometry` has to
 * stay as it was when they were made.
 */
#include "planet/csg/Brush.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "ky/Heap.h"
#include "ky/JsonMath.h"
#include "planet/csg/ProjectBrushGeometry.h"
#include "planet/csg/ResultTriangles.h"
#include "vorl/resources/SpecLib.h"

namespace {

const char* projectionText(BrushProjection proj) {
    switch (proj) {
    case BP_None: return "BP_None";
    case BP_Arch: return "BP_Arch";
    case BP_Terrain: return "BP_Terrain";
    case BP_Terrain_BelowZero: return "BP_Terrain_BelowZero";
    case BP_Longitude: return "BP_Longitude";
    case BP_LongitudePinch: return "BP_LongitudePinch";
    default: return "BP_Bend";  // BP_Bend and every value out of range
    }
}

// Any value other than subtract or base, one out of range included, is written as BO_Add.
const char* opText(BrushOp op) {
    switch (op) {
    case BO_Subtract: return "BO_Subtract";
    case BO_Base: return "BO_Base";
    default: return "BO_Add";
    }
}

// A JSON number as an int, or `def` when it is no number an int can hold
// (NaN, infinities and out-of-range values would make the conversion undefined).
int toInt(const ky::Json& json, int def) {
    const double v = json.toNumber(double(def));
    // Written as a negated range test because every comparison with NaN is false, so NaN ends up
    // at `def` too.
    if (!(v >= double(std::numeric_limits<int>::min()) && v <= double(std::numeric_limits<int>::max())))
        return def;
    // The conversion drops the fraction: 2.9 gives 2 and -2.9 gives -2.
    return int(v);
}

// The model a brush of `spec` is made from: the spec's, or an empty one.
const vorl::ManifoldGeometry& modelOf(const BrushSpec* spec) {
    // Static because the function returns a reference, which has to outlive the call.
    static const vorl::ManifoldGeometry none(0);
    return spec ? spec->geometry : none;
}

}  // namespace

Brush::Brush(PlanetSurface* surface, const BrushSpec* spec, BrushProjection proj, BrushOp op,
             const ky::Mat4& transform, int time, bool mirrored, bool withTriangleTree)
    : Brush(surface, spec, modelOf(spec), proj, op, transform, time, mirrored, withTriangleTree) {}

Brush::Brush(PlanetSurface* surface, const BrushSpec* spec, const vorl::ManifoldGeometry& model,
             BrushProjection proj, BrushOp op, const ky::Mat4& transform, int time, bool mirrored,
             bool withTriangleTree)
    : spec(spec), time(time), proj(proj), op(op), mirrored(mirrored), surface(surface), transform(transform) {
    // With a null spec these members keep the defaults from their declarations.
    if (spec) {
        pathable = spec->pathable;
        mergeable = spec->mergeable;
        noFeatures = spec->no_features;
        color = spec->biomeColor;
        useColor = spec->hasBiomeColor;
    }
    buildGeometry(model, withTriangleTree);
}

Brush::Brush(PlanetSurface* surface, const ky::Json& json, vorl::SpecLib& specLibrary)
    : proj(BrushProjection(0)), op(BrushOp(0)), surface(surface) {
    // When the spec does not load, this returns before buildGeometry, and the brush is left with
    // empty geometry and no polygons.
    readJson(json, specLibrary);
}

void Brush::buildGeometry(const vorl::ManifoldGeometry& model, bool withTriangleTree) {
    projectBrushGeometry(geometry, model, proj, op, mirrored, transform, surface, withTriangleTree);
    // Has to follow the projection: each polygon's sourceTriangle indexes the triangles just made.
    polygons.fromGeometry(geometry);
}

ky::Json Brush::writeJson() const {
    ky::Json out = ky::Json::makeObject();
    out.set("spec", ky::Json(spec ? spec->specPath : std::string()));
    out.set("proj", ky::Json(projectionText(proj)));
    out.set("op", ky::Json(opText(op)));
    out.set("transform", ky::Json(transform));
    out.set("scale", ky::Json(scale));
    out.set("position", ky::Json(position));
    out.set("rotation", ky::Json(double(rotation)));
    out.set("height", ky::Json(double(height)));
    out.set("weight", ky::Json(weight));
    out.set("weightHard", ky::Json(weightHard));
    out.set("weightScale", ky::Json(weightScale));
    out.set("mirrored", ky::Json(mirrored));
    out.set("twinId", ky::Json(twinId));
    out.set("flooded", ky::Json(flooded));
    out.set("pathable", ky::Json(pathable));
    out.set("mergeable", ky::Json(mergeable));
    out.set("no_features", ky::Json(noFeatures));
    return out;
}

void Brush::readJson(const ky::Json& json, vorl::SpecLib& specLibrary) {
    spec = specLibrary.get<BrushSpec>(json.get("spec").toString("null"));
    if (!spec)
        return;
    proj = brushProjectionFromJson(json.get("proj"));
    op = brushOpFromJson(json.get("op"));
    transform = ky::jsonToMat4(json.get("transform"), ky::Mat4{});
    scale = ky::jsonToVec3(json.get("scale"), ky::Vec3<float>{0, 0, 0});
    position = ky::jsonToVec3(json.get("position"), ky::Vec3<float>{0, 0, 0});
    rotation = float(json.get("rotation").toNumber(rotation));
    // Read after `position`, whose length is the fallback: a stored position of (3, 0, 4) without
    // a height gives 5.
    height = float(json.get("height").toNumber(ky::length(position)));
    weight = ky::jsonToVec4(json.get("weight"), ky::Vec4<float>{0, 0, 0, 0});
    weightHard = json.get("weightHard").toBool(weightHard);
    weightScale = ky::jsonToVec3(json.get("weightScale"), ky::Vec3<float>{0, 0, 0});
    mirrored = json.get("mirrored").toBool(mirrored);
    twinId = toInt(json.get("twinId"), twinId);
    flooded = json.get("flooded").toBool(flooded);
    // The spec's values go in first, so a key that is absent or not a bool leaves them standing,
    // while a stored bool overrides them. The colour has no key in writeJson and comes from the
    // spec alone.
    pathable = spec->pathable;
    mergeable = spec->mergeable;
    noFeatures = spec->no_features;
    if (spec->hasBiomeColor) {
        color = spec->biomeColor;
        useColor = true;
    }
    if (json.has("pathable"))
        pathable = json.get("pathable").toBool(pathable);
    if (json.has("mergeable"))
        mergeable = json.get("mergeable").toBool(mergeable);
    if (json.has("no_features"))
        noFeatures = json.get("no_features").toBool(noFeatures);
    // Last, because the projection reads proj, op, mirrored and transform as set above.
    buildGeometry(spec->geometry);
}

void Brush::setWeights(const ky::Vec4<float>& w, bool hard, const ky::Vec3<float>& wScale) {
    weight = w;
    weightHard = hard;
    weightScale = wScale;
}

void Brush::setPlacement(const ky::Vec3<float>& pos, const ky::Vec3<float>& s, float rot, float h) {
    position = pos;
    scale = s;
    rotation = rot;
    height = h;
    // Adds to the child's rotation instead of replacing it, so a child has to get its own
    // placement before its parent does: a child at 0.5 under a parent set to 1.0 ends at 1.5, and
    // a later setPlacement on the child would overwrite that. Each further call on the parent adds
    // again, and only direct children are turned.
    for (Brush* child : children)
        child->rotation += rot;
}

ky::AABB Brush::bounds() const {
    if (op != BO_Base)
        return geometry.bounds;
    // Stays the empty box when no triangle carries a material.
    ky::AABB box = ky::AABB::empty();
    for (const vorl::ManifoldTriangle& t : geometry.triangles)
        if (t.material)
            for (int32_t i : t.index)
                box.extend(geometry.vertices[size_t(i)].position);
    return box;
}

vorl::CsgPolygonSet& Brush::ownVisible() {
    if (visibleIsPolygons) {
        // Copied, not moved: `polygons` is needed whole by showAllPolygons and by a restored
        // snapshot.
        visible = polygons;
        visibleIsPolygons = false;
    }
    return visible;
}

void Brush::setVisible(vorl::CsgPolygonSet set) {
    visible = std::move(set);
    // With the flag still set, visibleSet() would go on returning `polygons` and ignore the new
    // list.
    visibleIsPolygons = false;
}

void Brush::showAllPolygons() {
    visible = vorl::CsgPolygonSet();
    visibleIsPolygons = true;
}

void Brush::keepFirstClipping() {
    // Once a snapshot is held, further calls change nothing, so it keeps the state before the
    // first later cut however many cuts follow.
    if (!initialised || saved)
        return;
    savedVisible = visible;
    // Saved along with the list, because an empty `visible` means all polygons when the flag is
    // set and none when it is not.
    savedVisibleIsPolygons = visibleIsPolygons;
    savedHidden = hidden;
    savedApplied = applied;
    saved = true;
}

void Brush::restoreFirstClipping() {
    if (!saved)
        return;
    visible = std::move(savedVisible);
    visibleIsPolygons = savedVisibleIsPolygons;
    hidden = std::move(savedHidden);
    applied = std::move(savedApplied);
    // A moved-from object is only guaranteed to be valid, not empty, so the saved lists are reset
    // explicitly.
    savedVisible = vorl::CsgPolygonSet();
    savedHidden = vorl::CsgPolygonSet();
    savedApplied.clear();
    saved = false;
}

void Brush::buildResultGeometry() {
    resultGeometry.clear();
    // Exactly the room the visible triangles take: a result grown by appends
    // would keep up to twice its size for the planet's life.
    size_t kept = 0;
    const vorl::CsgPolygonSet& shown = visibleSet();
    // Counts the same polygons the last loop emits. With 10 visible polygons, 4 of them from
    // triangles without material, `kept` is 6 and room is made for 18 vertices and 6 triangles.
    for (const vorl::CsgPolygon& p : shown.polygons)
        kept += bool(geometry.triangles[size_t(p.sourceTriangle)].material);
    // Swapping with a new vector gives the old storage back; clear() and reserve() never reduce
    // capacity, so a smaller result would keep the larger block.
    std::vector<vorl::VertexP3N3G3B3C4T4>().swap(resultGeometry.vertices);
    std::vector<vorl::ManifoldTriangle>().swap(resultGeometry.triangles);
    resultGeometry.vertices.reserve(3 * kept);
    resultGeometry.triangles.reserve(kept);
    ky::adviseHugePages(resultGeometry.vertices);
    ky::adviseHugePages(resultGeometry.triangles);
    for (const vorl::CsgPolygon& p : shown.polygons) {
        const vorl::ManifoldTriangle& t = geometry.triangles[size_t(p.sourceTriangle)];
        if (!t.material)
            continue;
        // Clipping can leave several polygons from one source triangle. Each becomes its own
        // triangle with three new vertices, and the source index is passed along with it.
        resultGeometry.addTriangle(interpolateVertex(geometry, p.sourceTriangle, p.vertex[0]),
                             interpolateVertex(geometry, p.sourceTriangle, p.vertex[1]),
                             interpolateVertex(geometry, p.sourceTriangle, p.vertex[2]), t.material, p.sourceTriangle);
    }
}
