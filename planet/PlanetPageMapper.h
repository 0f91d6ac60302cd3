// PlanetPageMapper: what to draw into one page of a planet's virtual
// texture. Every terrain vertex carries, besides its material coordinates,
// its position in page space (the unit square of the virtual texture; the
// page atlas gives each brush its rectangle). Set-up, once per build, turns
// the CSG result into atoms (one per brush, its triangles grouped by
// material into parts) and projects the static decals onto them; then, for
// each requested page rectangle, mapPage gathers the triangles, the decal
// placements and the dynamic decals under it and copies their page vertices
// into the renderer's paged vertex buffer as draw batches.
//
// Rectangles are vorl::CornerRect in page space; the empty rectangle has min
// 3.4028235e38 and max 1.1754944e-38; one is degenerate when max <= min on an
// axis; two meet when each max strictly exceeds the other's min.
//
// The mapper is the planet's vorl::ren::VTPageMapper: the virtual texture
// engine calls mapPage with the page's request and its paged buffer, and
// draws the batches into the page's slot. Within the mapper the paged buffer
// is reached through a PageChunkSource, the one call the copy loop needs: a
// chunk of up to `wanted` vertices. A pass of pages copies at most its two
// page limits' worth: the first counts page vertices (1073741824 unless set),
// the second decal chunks (kDynamicBudget unless set); both are refilled for
// the next pass (beginPass, the engine's first pageDone after its pages were
// mapped, or the page after a false answer). The owner may set them from any
// thread; kPageLimitOpen marks one held open, which the client planet's
// frame leaves alone. A grant of fewer than 3 vertices after a fresh chunk
// counts as refused.
//
// Page vertices are written as the renderer's page vertex shader reads them:
// page-space position in the first two floats, material or decal
// coordinates in the last two.
//
// A triangle is drawn into pages with its brush's own material (the source
// triangle its tag names in the brush's geometry), not with the virtual
// texture's version of it that the page atlas gave the result geometry for
// the terrain meshes.
//
// Threads: setup on the builder's thread before any other thread sees the
// mapper; mapPage on the thread that renders the viewports, one page at a
// time, under the engine's lock (which is the virtual texture's); addDecal
// and removeDecal from any thread (they only queue, under the decal lock, and
// mapPage applies the queues at its start). The decal lock is the only lock
// the mapper takes, always last: under the engine's in mapPage, alone in
// addDecal and removeDecal, which call nothing of the renderer while they
// hold it. The material cache has no lock: setup and addDecal must not
// overlap.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ky/AABB.h"
#include "vorl/geometry/CornerOctree.h"
#include "vorl/geometry/CornerQuadtree.h"
#include "ky/Ref.h"
#include "vorl/render/VTPageMapper.h"
#include "vorl/resources/Material.h"

class Csg;
struct PlanetDecalDef;

namespace vorl {
class ManifoldGeometry;
class MeshFactory;
struct VertexP3N3G3B3C4T4;
namespace ren {
class Scene;
}
}  // namespace vorl

namespace qvent {

// Materials as map keys: the same data, or both unfrozen-or-mixed and equal
// by contents (two distinct frozen materials are different keys). Every key
// must be set.
struct MaterialKeyHash {
    size_t operator()(const vorl::Material& m) const { return size_t(m->hash()); }
};
struct MaterialKeyEqual {
    bool operator()(const vorl::Material& a, const vorl::Material& b) const { return a == b; }
};
template <class T>
using MaterialMap = std::unordered_map<vorl::Material, T, MaterialKeyHash, MaterialKeyEqual>;

// One chunk of the renderer's paged vertex buffer.
struct PageChunk {
    uint64_t firstVertex = 0;
    uint64_t buffer = 0;      // the renderer's buffer handle
    void* write = nullptr;    // room for `granted` page vertices
    uint64_t granted = 0;
};
// A chunk of up to `wanted` vertices; false when the buffer refuses.
using PageChunkSource = std::function<bool(uint64_t wanted, PageChunk& chunk)>;

// One draw of a page: triangles (three consecutive page vertices each).
struct PageBatch {
    vorl::Material material;
    uint64_t buffer = 0;
    uint64_t firstVertex = 0;
    uint64_t triangleCount = 0;
};

class PlanetPageMapper : public vorl::ren::VTPageMapper {
public:
    static constexpr int32_t kDynamicBudget = 4096;  // decal chunks per pass
    static constexpr int32_t kVertexBudget = 1073741824;  // page vertices per pass
    static constexpr int32_t kPageLimitOpen = 2147483647;

    // 16 bytes: where in page space, and where the material or decal is
    // sampled.
    struct PageVertex {
        float x, y, u, v;
        bool operator==(const PageVertex&) const = default;
    };

    // One decal projected onto one brush (also the value of a dynamic decal).
    struct DecalPlacement {
        std::vector<PageVertex> vertices;  // three per triangle
        vorl::Material material;
        vorl::CornerRect rect = vorl::CornerRect::empty();  // every projected triangle, kept ones or not
        int32_t bias = 0;                                   // lower draws first
    };

    struct Atom {
        struct Part {
            std::vector<PageVertex> vertices;  // three per triangle, in tree order
            vorl::CornerQuadtree triangleTree{4};
            vorl::CornerRect rect = vorl::CornerRect::empty();
            vorl::Material material;
        };
        struct DecalData {
            std::vector<DecalPlacement> placements;  // in tree order
            vorl::CornerQuadtree placementTree{4};
        };
        std::vector<Part> parts;  // one per optimised material
        vorl::CornerRect rect = vorl::CornerRect::empty();
        ky::AABB bounds = ky::AABB::empty();
        std::unique_ptr<DecalData> decalData;  // none without static decals
    };

    // Yields one triangle's three vertices per call; false when exhausted.
    using TriangleSource = std::function<bool(const vorl::VertexP3N3G3B3C4T4*& a,
                                              const vorl::VertexP3N3G3B3C4T4*& b,
                                              const vorl::VertexP3N3G3B3C4T4*& c)>;
    // Told the page rectangle of every projected triangle.
    using TriangleObserver = std::function<void(const vorl::CornerRect&)>;

    // One brush of the CSG result for set-up: its result geometry, whether it
    // is a base brush, and its own geometry, whose triangles give the result
    // triangles' materials through their tags (null: the result triangles'
    // own materials).
    struct SourceBrush {
        const vorl::ManifoldGeometry* geometry = nullptr;
        bool isBase = false;
        const vorl::ManifoldGeometry* materials = nullptr;
    };

    // `scene` (the virtual texture's own; may be null) gives the renderer
    // that resolves materials; without one they are kept as they are.
    // `meshFactory` is the builder's, kept and not owned.
    PlanetPageMapper(vorl::MeshFactory* meshFactory, ky::Ref<vorl::ren::Scene> scene);
    ~PlanetPageMapper() override;
    PlanetPageMapper(const PlanetPageMapper&) = delete;
    PlanetPageMapper& operator=(const PlanetPageMapper&) = delete;

    // Once, before the first page: atoms from the CSG's result brushes, and
    // the static decals (terrain decals, then feature decals) on them.
    void setup(const Csg& csg, std::span<const PlanetDecalDef> decals);
    // The same from result geometries directly: (geometry, is a base brush)
    // in the CSG's result order.
    void setup(std::span<const std::pair<const vorl::ManifoldGeometry*, bool>> brushes,
               std::span<const PlanetDecalDef> decals);
    void setup(std::span<const SourceBrush> brushes, std::span<const PlanetDecalDef> decals);

    // vorl::ren::VTPageMapper: the page's batches as the engine's draw
    // items, their vertices in chunks of the engine's paged buffer.
    bool mapPage(vorl::ren::VTPageRequest& request, vorl::ren::PagedBuffer& vertices) override;
    // The engine has mapped its pass and draws its pages: the next page
    // starts a new pass.
    void pageDone(vorl::ren::VTPageRequest& request) override;

    // Fills `batches` for the page `rect`. False when the buffer refused a
    // chunk (the batches made so far stay) or one of the pass's budgets ran
    // out on this page; true otherwise, also for a page with nothing under it.
    bool mapPage(const vorl::CornerRect& rect, const PageChunkSource& chunks, std::vector<PageBatch>& batches);
    // A new pass of pages: a full decal budget. A page after one that
    // answered false starts a pass too, so a budget spent never stays spent.
    void beginPass();

    // Projects `decal` onto the triangles of `source`; false when no
    // triangle faces its projection axis (or it has no material).
    bool projectDecal(const PlanetDecalDef& decal, DecalPlacement& placement, const TriangleSource& source,
                      const TriangleObserver& observer);
    // The renderer's version of a material, resolved once per mapper.
    vorl::Material optimizeMaterial(const vorl::Material& material);

    // Dynamic decals: queued here, applied at the start of the next page.
    // The placement takes the next bias; returns its id.
    int32_t addDecal(DecalPlacement placement);
    // A decal projected onto the triangles of `geometry` whose world boxes
    // meet `box` (the client's decal code; no client calls it yet): its id;
    // 0 when no triangle meets the box, -1 when none faces the decal. The
    // observer is told each projected triangle's page rectangle. Shares the
    // material cache with set-up: not while set-up runs, nor on two threads
    // at once.
    int32_t addDecal(const PlanetDecalDef& decal, const vorl::ManifoldGeometry& geometry, const ky::AABB& box,
                     const TriangleObserver& observer);
    void removeDecal(int32_t id);
    // The dynamic decals of `from`, a mapper the engine no longer calls (its
    // texture holds this one now), queued here under their own ids with
    // their biases; the bias and id counters go on from the larger of the
    // two. Any thread; not while `from` takes decals of its own.
    void takeDynamicDecals(PlanetPageMapper& from);

    const std::vector<Atom>& getAtoms() const { return atoms; }
    vorl::MeshFactory* getMeshFactory() const { return meshFactory; }
    int32_t getNextBias() const { return nextBias.load(); }
    int32_t getDynamicBudget() const { return dynamicBudget; }
    // Limit 0 counts the page vertices of a pass, limit 1 its decal chunks;
    // a new value takes effect at the next pass. Any thread.
    void setPageLimit(int32_t which, int32_t value) { pageLimits[which & 1].store(value); }
    int32_t getPageLimit(int32_t which) const { return pageLimits[which & 1].load(); }

private:
    struct StaticDecals;
    void generateAtoms(std::span<const SourceBrush> brushes, StaticDecals& decals);
    void buildAtom(Atom& atom, const SourceBrush& brush);
    std::unique_ptr<Atom::DecalData> addStaticDecals(StaticDecals& decals, const vorl::ManifoldGeometry& geometry,
                                                     bool isBase);
    void mapAtom(const vorl::CornerRect& rect, Atom& atom);
    void finalizeDynamicDecals();

    ky::Ref<vorl::ren::Scene> scene;
    vorl::MeshFactory* meshFactory;
    vorl::CornerQuadtree atomTree{64};
    std::vector<Atom> atoms;  // in atom-tree order once set up
    int32_t dynamicBudget = kDynamicBudget;
    int64_t vertexBudget = kVertexBudget;
    std::atomic<int32_t> pageLimits[2]{kVertexBudget, kDynamicBudget};
    bool passEnded = false;  // the last page answered false: the next one starts a pass
    MaterialMap<vorl::Material> materialCache;
    std::unordered_map<int32_t, DecalPlacement> dynamicDecals;
    std::mutex decalLock;  // guards the two queues
    std::vector<std::pair<int32_t, DecalPlacement>> pendingDecalAdds;
    std::vector<int32_t> pendingDecalRemovals;
    std::atomic<int32_t> nextBias{1};
    std::atomic<int32_t> nextDecalId{1};
    // Per-page scratch.
    std::vector<const DecalPlacement*> pageDecals;
    MaterialMap<std::vector<PageVertex>> pageVertices;
    uint64_t pageVertexCount = 0;
};

}  // namespace qvent
