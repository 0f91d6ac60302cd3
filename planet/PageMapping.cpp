// The per-page half of PlanetPageMapper: the gatherers of one page, the copy
// of its vertices into the paged buffer, and the dynamic decal queues.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ky/Probe.h"
#include "planet/PlanetPageMapper.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/render/PagedBuffer.h"

namespace qvent {

namespace {

using Rect = vorl::CornerRect;
using PageVertex = PlanetPageMapper::PageVertex;
using DecalPlacement = PlanetPageMapper::DecalPlacement;

bool meet(const Rect& a, const Rect& b)
{
    return a.maxX > b.minX && b.maxX > a.minX && a.maxY > b.minY && b.maxY > a.minY;
}

// What persists across the copy loops of one page: the last chunk's buffer
// and material, so that runs of one material in one chunk share a batch.
struct CopyState {
    const PageChunkSource& chunks;
    std::vector<PageBatch>& batches;
    bool havePrevious = false;
    uint64_t previousBuffer = 0;
    vorl::Material previousMaterial{};
    uint64_t chunksTaken = 0;  // of the current list
};

// Copies the whole triangles of `list` into chunks; false when the buffer
// refused one. A grant that is not a multiple of three leaves its last one
// or two vertices out of every batch.
bool copyVertices(CopyState& s, const vorl::Material& material, const std::vector<PageVertex>& list)
{
    const uint64_t n = list.size();
    const uint64_t triangles = n / 3;
    uint64_t done = 0, wanted = n;
    s.chunksTaken = 0;
    while (done < triangles) {
        PageChunk chunk;
        if (!s.chunks(wanted, chunk))
            return false;
        // A chunk with one or two vertices left closes on this short grant;
        // the next grant starts a fresh one. A fresh chunk that still grants
        // fewer than three would never make progress: refused.
        if (chunk.granted < 3 && (!s.chunks(wanted, chunk) || chunk.granted < 3))
            return false;
        const uint64_t granted = std::min(chunk.granted, wanted);
        std::memcpy(chunk.write, list.data() + 3 * done, size_t(granted) * sizeof(PageVertex));
        const uint64_t t = std::min(granted / 3, triangles - done);
        if (s.havePrevious && material == s.previousMaterial && chunk.buffer == s.previousBuffer &&
            !s.batches.empty())
            s.batches.back().triangleCount += t;
        else
            s.batches.push_back({material, chunk.buffer, chunk.firstVertex, t});
        s.havePrevious = true;
        s.previousBuffer = chunk.buffer;
        s.previousMaterial = material;
        done += t;
        wanted -= 3 * t;
        ++s.chunksTaken;
    }
    return true;
}

}  // namespace

bool PlanetPageMapper::mapPage(const Rect& rect, const PageChunkSource& chunks, std::vector<PageBatch>& batches)
{
    static const uint32_t zone = probe::registerZoneName("PlanetPageMapper::mapPage");
    static const uint32_t leavesZone = probe::registerZoneName("PlanetPageMapper::mapPage find leaves");
    static const uint32_t dynamicZone = probe::registerZoneName("PlanetPageMapper::mapPage Dynamic decals");
    static const uint32_t baseZone = probe::registerZoneName("PlanetPageMapper::mapPage Base mapping");
    static const uint32_t dynamicMapZone = probe::registerZoneName("PlanetPageMapper::mapPage Dynamic mapping");
    probe::ScopedZone scope(zone);
    // The engine ends its pass at a false answer: this page starts the next
    // pass, which gets its own decal budget.
    if (passEnded)
        beginPass();
    pageDecals.clear();
    for (auto& [material, list] : pageVertices)
        list.clear();
    pageVertexCount = 0;
    finalizeDynamicDecals();
    {
        probe::ScopedZone inner(leavesZone);
        atomTree.query(rect, [&](const vorl::CornerLeaf& leaf) {
            for (uint64_t k = 0; k < leaf.size(); ++k) {
                Atom& atom = atoms[size_t(leaf[k])];
                if (meet(atom.rect, rect))
                    mapAtom(rect, atom);
            }
        });
    }
    {
        probe::ScopedZone inner(dynamicZone);
        // In id order, so that a page draws the same whatever the map's hashing.
        std::vector<int32_t> ids;
        for (const auto& [id, placement] : dynamicDecals)
            if (meet(placement.rect, rect))
                ids.push_back(id);
        std::sort(ids.begin(), ids.end());
        for (int32_t id : ids) {
            const DecalPlacement& p = dynamicDecals.at(id);
            pageVertexCount += p.vertices.size();
            pageDecals.push_back(&p);
        }
    }
    if (pageVertexCount == 0)
        return true;
    vertexBudget -= int64_t(pageVertexCount);
    CopyState state{chunks, batches};
    {
        probe::ScopedZone inner(baseZone);
        for (const auto& [material, list] : pageVertices)
            if (!list.empty() && !copyVertices(state, material, list)) {
                passEnded = true;
                return false;
            }
    }
    {
        probe::ScopedZone inner(dynamicMapZone);
        for (const DecalPlacement* p : pageDecals) {
            if (p->vertices.size() < 3)
                continue;
            bool copied = copyVertices(state, p->material, p->vertices);
            dynamicBudget -= int32_t(std::min<uint64_t>(state.chunksTaken, kDynamicBudget));
            if (!copied) {
                passEnded = true;
                return false;
            }
        }
    }
    if (dynamicBudget > 0 && vertexBudget > 0)
        return true;
    passEnded = true;
    return false;
}

bool PlanetPageMapper::mapPage(vorl::ren::VTPageRequest& request, vorl::ren::PagedBuffer& vertices)
{
    const Rect rect{request.rect.x, request.rect.y, request.rect.z, request.rect.w};
    // The engine's buffer as the copy loop's chunks: each chunk's texture
    // buffer travels as the batch's handle.
    const PageChunkSource chunks = [&vertices](uint64_t wanted, PageChunk& chunk) {
        vorl::TextureBuffer* buffer = nullptr;
        if (!vertices.getNextChunk(wanted, chunk.firstVertex, buffer, chunk.write, chunk.granted) || !buffer)
            return false;
        chunk.buffer = uint64_t(reinterpret_cast<uintptr_t>(buffer));
        return true;
    };
    std::vector<PageBatch> batches;
    const bool mapped = mapPage(rect, chunks, batches);
    request.items.reserve(request.items.size() + batches.size());
    for (PageBatch& b : batches)
        request.items.push_back({std::move(b.material),
                                 reinterpret_cast<vorl::TextureBuffer*>(uintptr_t(b.buffer)), b.firstVertex,
                                 b.triangleCount});
    return mapped;
}

void PlanetPageMapper::pageDone(vorl::ren::VTPageRequest&)
{
    // The engine maps a whole pass before it draws and tells its pages done.
    passEnded = true;
}

void PlanetPageMapper::beginPass()
{
    dynamicBudget = pageLimits[1].load();
    vertexBudget = pageLimits[0].load();
    passEnded = false;
}

void PlanetPageMapper::mapAtom(const Rect& rect, Atom& atom)
{
    const size_t firstNew = pageDecals.size();
    for (Atom::Part& part : atom.parts) {
        if (!meet(part.rect, rect))
            continue;
        // Every triangle of a reached leaf, with no test of its own.
        part.triangleTree.query(rect, [&](const vorl::CornerLeaf& leaf) {
            std::vector<PageVertex>& out = pageVertices[part.material];
            for (uint64_t k = 0; k < leaf.size(); ++k) {
                const uint64_t t = leaf[k];
                out.insert(out.end(), part.vertices.begin() + std::ptrdiff_t(3 * t),
                           part.vertices.begin() + std::ptrdiff_t(3 * t + 3));
                pageVertexCount += 3;
            }
        });
    }
    if (atom.decalData) {
        Atom::DecalData& data = *atom.decalData;
        data.placementTree.query(rect, [&](const vorl::CornerLeaf& leaf) {
            for (uint64_t k = 0; k < leaf.size(); ++k) {
                const DecalPlacement& p = data.placements[size_t(leaf[k])];
                if (!meet(p.rect, rect))
                    continue;
                pageDecals.push_back(&p);
                pageVertexCount += p.vertices.size();
            }
        });
        // Stable, so that equal biases keep the tree's order on every run.
        std::stable_sort(pageDecals.begin() + std::ptrdiff_t(firstNew), pageDecals.end(),
                         [](const DecalPlacement* a, const DecalPlacement* b) { return a->bias < b->bias; });
    }
}

void PlanetPageMapper::finalizeDynamicDecals()
{
    static const uint32_t zone = probe::registerZoneName("PlanetPageMapper::finalizeDynamicDecals");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> lock(decalLock);
    for (auto& [id, placement] : pendingDecalAdds)
        dynamicDecals.try_emplace(id, std::move(placement));
    pendingDecalAdds.clear();
    for (int32_t id : pendingDecalRemovals)
        dynamicDecals.erase(id);
    pendingDecalRemovals.clear();
}

int32_t PlanetPageMapper::addDecal(DecalPlacement placement)
{
    placement.bias = nextBias++;
    const int32_t id = nextDecalId++;
    std::lock_guard<std::mutex> lock(decalLock);
    pendingDecalAdds.emplace_back(id, std::move(placement));
    return id;
}

int32_t PlanetPageMapper::addDecal(const PlanetDecalDef& decal, const vorl::ManifoldGeometry& g, const ky::AABB& box,
                                   const TriangleObserver& observer)
{
    static const uint32_t zone = probe::registerZoneName("PlanetPageMapper::addDecal");
    probe::ScopedZone scope(zone);
    std::vector<size_t> met;
    for (size_t i = 0; i < g.triangles.size(); ++i) {
        const vorl::ManifoldTriangle& t = g.triangles[i];
        ky::AABB b = ky::AABB::empty();
        for (int k = 0; k < 3; ++k)
            b.extend(g.vertices[size_t(t.index[k])].position);
        if (b.overlaps(box))
            met.push_back(i);
    }
    if (met.empty())
        return 0;
    size_t next = 0;
    const TriangleSource source = [&](const vorl::VertexP3N3G3B3C4T4*& a, const vorl::VertexP3N3G3B3C4T4*& b,
                                      const vorl::VertexP3N3G3B3C4T4*& c) {
        if (next == met.size())
            return false;
        const vorl::ManifoldTriangle& t = g.triangles[met[next++]];
        a = &g.vertices[size_t(t.index[0])];
        b = &g.vertices[size_t(t.index[1])];
        c = &g.vertices[size_t(t.index[2])];
        return true;
    };
    DecalPlacement placement;
    if (!projectDecal(decal, placement, source, observer))
        return -1;
    return addDecal(std::move(placement));
}

void PlanetPageMapper::removeDecal(int32_t id)
{
    std::lock_guard<std::mutex> lock(decalLock);
    pendingDecalRemovals.push_back(id);
}

void PlanetPageMapper::takeDynamicDecals(PlanetPageMapper& from)
{
    std::vector<std::pair<int32_t, DecalPlacement>> moved;
    {
        std::lock_guard<std::mutex> lock(from.decalLock);
        // Its queues as its next page would have applied them.
        for (auto& [id, placement] : from.pendingDecalAdds)
            from.dynamicDecals.try_emplace(id, std::move(placement));
        from.pendingDecalAdds.clear();
        for (int32_t id : from.pendingDecalRemovals)
            from.dynamicDecals.erase(id);
        from.pendingDecalRemovals.clear();
        moved.reserve(from.dynamicDecals.size());
        for (auto& [id, placement] : from.dynamicDecals)
            moved.emplace_back(id, std::move(placement));
        from.dynamicDecals.clear();
    }
    nextBias.store(std::max(nextBias.load(), from.nextBias.load()));
    nextDecalId.store(std::max(nextDecalId.load(), from.nextDecalId.load()));
    // Applied in id order, as they were added.
    std::sort(moved.begin(), moved.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::lock_guard<std::mutex> lock(decalLock);
    for (auto& m : moved)
        pendingDecalAdds.push_back(std::move(m));
}

}  // namespace qvent
