// Brush: one placed instance of a BrushSpec in a planet's Csg: the spec's
// model laid onto the planet by a transform and a projection, with an
// operation, a sim time, the placement values that planet sources store, and
// the polygon lists the CSG clips.
//
// Placement members (spec, proj, op, transform, time, mirrored) and the
// projected geometry and polygons never change after construction; the CSG
// members change with every computation, on the computation's threads (one
// task per brush writes only its own brush's lists).
//
// JSON form: the object of the planet source's "brushes" array (one per
// non-base brush). The reader never fails on a wrong type: a missing or
// mistyped key takes its default; a brush whose "spec" does not load is
// dropped by the caller (Csg::loadSourceBrushes).
#pragma once

#include <cstdint>
#include <vector>

#include "ky/Color.h"
#include "ky/Json.h"
#include "ky/Mat4.h"
#include "ky/Vec.h"
#include "planet/PageAtlas.h"
#include "planet/specs/BrushSpec.h"
#include "vorl/geometry/CsgPolygon.h"
#include "vorl/geometry/ManifoldGeometry.h"

namespace vorl {
class SpecLib;
}



class PlanetSurface;

// The brush's place in the page atlas is its BrushAtlasPlacement: `atlas`
// (none until placed), `uvScale`, `uvOffset` and `atlasRect`.
class Brush : public BrushAtlasPlacement {
public:
    // A brush of `spec` (may be null: an empty geometry) placed by `transform`
    // (model space to planet space); builds the projected geometry and its
    // polygons. `surface` (may be null) is the terrain the projections follow.
    // Without `withTriangleTree` the geometry has no triangle tree: for a
    // brush nothing casts into (a base brush).
    Brush(PlanetSurface* surface, const BrushSpec* spec, BrushProjection proj, BrushOp op, const ky::Mat4& transform,
          int time, bool mirrored, bool withTriangleTree = true);
    // The same brush made from `model` in place of the spec's geometry, read
    // during the construction only: for a spec that keeps no model of its
    // own (a base brush's spec holds its chunk's bounds alone).
    Brush(PlanetSurface* surface, const BrushSpec* spec, const vorl::ManifoldGeometry& model, BrushProjection proj,
          BrushOp op, const ky::Mat4& transform, int time, bool mirrored, bool withTriangleTree);
    // A static brush read from a planet source's JSON object; `spec` stays
    // null when "spec" names nothing loadable, and nothing else is read then.
    Brush(PlanetSurface* surface, const ky::Json& json, vorl::SpecLib& specLibrary);
    Brush(const Brush&) = delete;
    Brush& operator=(const Brush&) = delete;

    // Every key of the JSON form.
    ky::Json writeJson() const;
    void readJson(const ky::Json& json, vorl::SpecLib& specLibrary);

    void setWeights(const ky::Vec4<float>& weight, bool weightHard, const ky::Vec3<float>& weightScale);
    // Also turns every child by `rotation` (radians), so a child keeps its
    // heading relative to its parent in the JSON form.
    void setPlacement(const ky::Vec3<float>& position, const ky::Vec3<float>& scale, float rotation, float height);

    // The box the CSG finds overlapping brushes by: the geometry's box, or
    // for a base brush the box of its material-carrying triangles only (a
    // terrain chunk's walls to the planet centre would make every chunk
    // overlap every brush).
    ky::AABB bounds() const;
    bool isSolid() const { return op == BO_Add || op == BO_Base; }

    // resultGeometry from visibleSet(): one triangle per visible polygon whose
    // source triangle carries a material, its vertex attributes interpolated
    // on that triangle.
    void buildResultGeometry();

    // The page atlas's steps for this brush (Csg::updateAtlas runs them):
    // size and register the rectangle, map the second coordinates onto it
    // once packed, and apply the mapping, the biome colour (when useColor)
    // and the texture's materials to the result geometry again. Each does
    // nothing for a brush already placed (applyAtlas: for one not placed).
    // placeLateAtlasRect places a brush that came after the pack in the
    // room the pack left (PageAtlas::placeLate).
    void allocateAtlasRect(PageAtlas& pageAtlas);
    void placeAtlasRect(PageAtlas& pageAtlas);
    void placeLateAtlasRect(PageAtlas& pageAtlas);
    void applyAtlas();

    const BrushSpec* spec = nullptr;  // owned by the spec library
    int time = -1;                    // sim time from which the brush exists; -1: static
    int lastTime = -1;                // time of the brush's last clipping
    bool initialised = false;         // clipped at least once
    bool changed = false;             // the last clipping changed the visible polygon count
    BrushProjection proj = BP_None;
    BrushOp op = BO_Add;
    ky::Vec4<float> weight;           // splatted onto the surfels the brush covers
    bool weightHard = false;          // splat under the whole transformed box, not only where the model reaches
    ky::Vec3<float> weightScale{1, 1, 1};
    bool mirrored = false;            // a mirrored copy: winding reversed
    int twinId = 0;                   // 1, 2, ... shared with the mirrored twin; 0: unpaired
    vorl::ManifoldGeometry geometry{0};  // the projected model in planet space; subtract brushes inside out
    vorl::CsgPolygonSet polygons;        // one per triangle of geometry
    PlanetSurface* surface = nullptr;    // may be null
    ky::Mat4 transform;                  // model space to planet space
    ky::Vec3<float> position;            // placement values, kept for the JSON form only
    ky::Vec3<float> scale{1, 1, 1};
    float rotation = 0;                  // radians about the local up axis
    float height = 0;                    // distance of `position` from the planet centre
    // This brush's part of the CSG surface is visibleSet(). From the first
    // clipping, which starts a solid brush from all of `polygons`, until a
    // cut changes it, it is `polygons` itself (visibleIsPolygons) and
    // `visible` stays empty: a brush no other brush meets, which is most
    // terrain chunks, keeps no copy.
    vorl::CsgPolygonSet visible;
    bool visibleIsPolygons = false;
    const vorl::CsgPolygonSet& visibleSet() const { return visibleIsPolygons ? polygons : visible; }
    // `visible` to change in place: a copy of `polygons` first when it was them.
    vorl::CsgPolygonSet& ownVisible();
    void setVisible(vorl::CsgPolygonSet set);
    // visibleSet() becomes `polygons`.
    void showAllPolygons();
    vorl::CsgPolygonSet hidden;          // parts removed by other brushes (solid brushes only)
    // applied[j]: the lists hold brush j's cut. Applying a cut twice is not
    // harmless (a subtract brush would gain a second set of walls), and the
    // first update after a build offers every static brush again.
    std::vector<bool> applied;
    // visible, hidden and applied as the first clipping left them, taken only
    // when a later clipping is about to change them (keepFirstClipping): a
    // brush that no later cut reaches, which is every brush of a build
    // without timed brushes, keeps no second copy. Empty while !saved.
    vorl::CsgPolygonSet savedVisible;
    vorl::CsgPolygonSet savedHidden;
    std::vector<bool> savedApplied;
    bool savedVisibleIsPolygons = false;
    bool saved = false;
    // Takes the saved lists once the first clipping is done and before
    // anything changes them; nothing otherwise.
    void keepFirstClipping();
    // The lists as the first clipping left them, the saved copy handed back
    // (the next change takes it again); nothing before a first clipping.
    void restoreFirstClipping();
    vorl::ManifoldGeometry resultGeometry{0};
    bool flooded = false;                // filled with water
    bool pathable = false;
    bool mergeable = false;
    bool noFeatures = false;             // carried by the JSON form only
    std::vector<Brush*> children;        // not owned: the Csg owns every brush
    ky::Color color;                     // vertex colour for the page atlas
    bool useColor = false;

private:
    // geometry and polygons from `model` (the spec's, but for a base brush).
    void buildGeometry(const vorl::ManifoldGeometry& model, bool withTriangleTree = true);
};


