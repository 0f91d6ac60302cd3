// Csg: the constructive solid geometry of one planet build: every Brush in CSG
// order (base brushes, the terrain chunks, first), and the result brushes that
// the renderer, the navigation geometry, feature placement and the radius
// range read.
//
// Two qualities: calculateResult clips every brush against the brushes that
// overlap it, one task per brush on the parallel-for driver; the preview
// (calculatePreviewResult) only overlays the brushes' own surfaces. Both end
// with the result brushes rebuilt and their triangle trees built, so that
// rayCast and surfacePoint answer after either (a preview that left them
// without trees put every surface point at the planet centre).
//
// Order decides: of two overlapping brushes the one with the lower index is
// *earlier*. Add brushes never cut base brushes; base brushes never cut each
// other. A subtract brush's geometry is inside out, so behind its faces means
// outside the volume it carves.
//
// Threads: addBrush and addBaseBrush may run on any thread; they hold
// brushLock while they create and insert brushes. A computation copies the
// brush list under brushLock when it starts and works on that copy, so a brush
// added meanwhile waits for the next computation. Two computations never run
// at once, and nothing reads the result while one runs (the builder's done
// event orders them). Results are the same at any thread count: each task
// writes only its own brush, and the candidates of a brush are taken in index
// order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ky/CriticalSection.h"
#include "ky/Json.h"
#include "ky/LockedFlag.h"
#include "ky/Mat4.h"
#include "vorl/geometry/Ray.h"
#include "ky/Vec.h"
#include "planet/csg/Brush.h"
#include "vorl/geometry/BVHTree.h"
#include "vorl/geometry/ManifoldGeometry.h"

namespace vorl {
class AsyncParallelForDriver;
class ManifoldMeshData;
class SpecLib;
struct GeometryFlags;
}

class PageAtlas;
class PlanetSurface;

class Csg {
public:
    // Receives one navigation piece; it must copy what it keeps, since split
    // pieces live only for the call.
    using GeometrySink = std::function<void(const vorl::ManifoldGeometry&, const vorl::GeometryFlags&)>;

    // Brushes merged into one piece of the result surface. Their result
    // triangles are the result's, read in place from each brush's
    // resultGeometry: result triangle p is triangle p - first[k] of brush k,
    // first[k] <= p < first[k + 1], so the result holds no copy of them.
    struct ResultBrush {
        std::vector<Brush*> brushes;   // merged into this one, in the order added; not owned
        std::vector<uint64_t> tags;    // each brush's index in the CSG's list: its triangles' tag here
        std::vector<size_t> first;     // brushes.size() + 1 entries: where each brush's triangles begin
        ky::AABB bounds;               // the merge of the brushes' result bounds, in order
        vorl::BVHTree triangleTree;    // primitive p: result triangle p, grown by 0.1 as a geometry's; nodes only
        size_t triangleCount() const { return first.empty() ? 0 : first.back(); }
        // The k of the brush that holds result triangle p.
        size_t brushOf(size_t p) const;
        // The result as one geometry, as a merge by appends makes it: each
        // brush's vertices, then its triangles with indices shifted and tag
        // its tag, neighbours open (a result is never linked), and bounds.
        void assemble(vorl::ManifoldGeometry& out) const;
    };

    // `pageAtlas` (may be null: the server has none) is not owned.
    explicit Csg(PageAtlas* pageAtlas = nullptr);
    ~Csg();
    Csg(const Csg&) = delete;
    Csg& operator=(const Csg&) = delete;

    // calculateResult when `full`, else calculatePreviewResult; `time` is -1
    // in the build and a dynamic brush's sim time afterwards. `cancel` (may be
    // null: nothing cancels) is read between the steps and at the start of
    // every per-brush task; a cancelled computation leaves lastTime and the
    // result brushes as they were.
    void calculate(vorl::AsyncParallelForDriver& driver, const ky::LockedFlag* cancel, bool full, int time);
    // Clips the brushes with time up to `time`. A second call with the same
    // time does nothing; an earlier time first restores every brush to its
    // state after its first clipping.
    void calculateResult(vorl::AsyncParallelForDriver& driver, const ky::LockedFlag* cancel, int time);
    // Every brush's own surface, unclipped; computed again on every call until
    // a full result exists.
    void calculatePreviewResult(const ky::LockedFlag* cancel);
    // The triangle tree of every result brush's geometry. Both computations
    // already end with it; the builder's dynamic-brush update calls it too.
    // With a driver the trees are built on its threads, each from its own
    // result brush alone.
    void updateResultTrees(vorl::AsyncParallelForDriver* driver = nullptr);
    // Frees every brush's solid (its CSG tree), the largest part of what
    // only a computation reads; the next full computation builds those it
    // needs again, with the same result.
    void releaseSolids();
    // Frees the result brushes' triangle trees, which ray casts alone read:
    // rayCast and surfacePoint then meet nothing until a computation that
    // changes the result builds them again.
    void releaseResultTrees();
    // Frees every brush's projected geometry (its bounds stay) and polygon
    // lists, keeping its placement, flags and result: for an owner whose computations are over
    // (a releasing build's navigation pass, which reads the results alone).
    // Nothing computes again after it: no brush could be clipped.
    void releaseBrushGeometry();
    // The page atlas's part of a computation, after the brushes' result
    // geometries are rebuilt: with `first`, rectangles for the brushes not
    // yet placed, the pack and their placement; otherwise, and in every
    // computation once this CSG has packed, the placed brushes' mapping
    // applied again and the brushes added since placed in the room the pack
    // left (the texture and the placed rectangles stay). Nothing without an
    // atlas.
    void updateAtlas(bool first);

    // Appends the hits of `ray` on every result brush's triangles (each hit's
    // tag is the hit brush's index in `brushes`); true when `hits` is not empty.
    bool rayCast(const ky::Ray& ray, std::vector<vorl::TaggedTriangleHit>& hits) const;
    // The same, walking on the caller's stack and list of met result
    // brushes, whose room a caller casting many rays keeps from cast to cast.
    bool rayCast(const ky::Ray& ray, std::vector<vorl::TaggedTriangleHit>& hits, std::vector<int32_t>& stack,
                 std::vector<size_t>& met) const;
    // The outermost result surface along a unit direction from the planet
    // centre; (0, 0, 0) when the direction meets none.
    ky::Vec3<float> surfacePoint(const ky::Vec3<float>& direction) const;

    // A brush of `spec` and its spec's children (one level), appended in that
    // order. A null spec adds nothing and answers null.
    Brush* addBrush(PlanetSurface* surface, const BrushSpec* spec, BrushProjection proj, BrushOp op,
                    const ky::Mat4& transform, int time);
    // A static brush inserted at the front: base brushes come first, the last
    // added first.
    Brush* addBaseBrush(PlanetSurface* surface, const BrushSpec* spec, BrushProjection proj, BrushOp op,
                        const ky::Mat4& transform);
    // Brushes made by the caller (static, from base specs) inserted as that
    // many addBaseBrush calls in their order would: the last one first.
    void addBaseBrushes(std::vector<std::unique_ptr<Brush>> made);
    // Mirrored copies, across the equatorial plane, of every non-base brush
    // lying wholly at z >= 0; appended to `out` and then to `brushes`. Builder
    // thread only, before any computation.
    void mirrorBrushes(PlanetSurface* surface, std::vector<Brush*>& out);
    // The planet source's "brushes" array; elements whose spec does not load
    // are dropped, a value that is no array adds nothing. Builder thread only.
    void loadSourceBrushes(PlanetSurface* surface, const ky::Json& json, vorl::SpecLib& specLibrary);
    // Every brush but the base brushes, in CSG order.
    ky::Json writeBrushesJson() const;

    // Renderer meshes of the result, by material, appended into `meshData`.
    void buildMeshes(vorl::ManifoldMeshData& meshData);
    // Appends the box of every result brush (the meshes buildMeshes makes
    // of it), in order. No caller yet: a client wanting the result's extent
    // without its meshes (nothing in the client asks for it now).
    void getPlanetMeshBounds(std::vector<ky::AABB>& out) const;
    // Hands every result brush's brushes to the land and seafloor sinks, split
    // at `radius` from the planet centre (0: everything is land). The
    // brushes' trees, neighbours and splits are made on `driver` (none: on
    // the calling thread) a batch at a time; the sinks are called on the
    // calling thread, in brush order, whatever the thread count.
    //
    // With `linked`, for an owner that frees the CSG once navigable: every
    // brush to go whole to land is linked first (its tree dropped at once),
    // then `linked` runs, when the CSG holds what a pass without it leaves;
    // such brushes reach the land sink linked but without a tree. Each
    // result brush's brushes then lose their result, and the result brush
    // its tree, once all of them have been handed over (releaseResult):
    // casts meet nothing there, and a second pass hands out nothing.
    void buildNavMesh(const GeometrySink& land, const GeometrySink& seafloor, float radius,
                      vorl::AsyncParallelForDriver* driver = nullptr, const std::function<void()>& linked = {});
    // Frees the result geometry of result brush `index`'s brushes and the
    // result brush's tree; its brush list stays, with no triangles.
    void releaseResult(size_t index);

    // The brush list in CSG order, copied under brushLock.
    std::vector<Brush*> brushList() const;

    std::vector<std::unique_ptr<ResultBrush>> resultBrushes;
    // One item per result brush, the root box of its triangle tree; made by
    // updateResultTrees, emptied with the trees. Nodes only.
    vorl::BVHTree resultTree;
    std::vector<std::unique_ptr<Brush>> brushes;  // CSG order; only grows
    vorl::BVHTree baseTree;   // one item per brush, boxes of base brushes only
    vorl::BVHTree brushTree;  // one item per brush, Brush::bounds
    int lastTime = -2;        // time of the last full result; -2 none yet, -1 after a reset
    mutable ky::CriticalSection brushLock;
    PageAtlas* pageAtlas = nullptr;
    // This CSG's brushes were packed: a later pack would move their
    // rectangles under the coordinates they keep, and replace the texture
    // the planet's page mapper draws.
    bool atlasPacked = false;

private:
    // updateAtlas over the computation's copy of the brush list.
    void updateAtlas(const std::vector<Brush*>& list, bool first);
    // The brushes leave the page atlas's registry.
    void releaseAtlas();
    // The trees of every brush's bounds and of the base brushes' alone; the
    // bounds on the driver's threads when there is one.
    void buildBrushTrees(const std::vector<Brush*>& list, vorl::AsyncParallelForDriver* driver = nullptr);
    // Which brushes of `list` may cut another in a full computation, and so
    // need their solid.
    std::vector<bool> cuttingBrushes(const std::vector<Brush*>& list) const;
    void clipBrush(const std::vector<Brush*>& list, size_t i, bool addClipsBase, const ky::LockedFlag* cancel,
                   int time);
    // The result brushes anew from `list`; their trees on the driver's
    // threads when there is one.
    void rebuildResult(const std::vector<Brush*>& list, vorl::AsyncParallelForDriver* driver = nullptr);
    // The index in `boxes` (the result brushes' boxes so far) of the result
    // brush `brush` joins: a new one (boxes.size()) for a base or timed brush
    // and for the first; else the nearest by box centre of those whose box
    // meets the brush's, the first when none does.
    static size_t resultFor(const Brush& brush, const std::vector<ky::AABB>& boxes);
    void logFaceCount() const;
};
