// The scene viewport's draw buckets: per frame, culling sorts every draw call
// it keeps into lists by how it must be drawn (lit or unlit, opaque or
// transparent, overlays), each list split into runs of consecutive items of
// one scene so that later steps set per-scene state once per run.
//
// Draw-call order inside a run: sort layer (smaller first), then sort depth
// (greater first: transparent draws of a layer go back to front, and a depth
// of +infinity, no depth sort, before any other), then lighting environment,
// effect, vertex buffer and index buffer by address, the digest of the
// parameters' values, the parameters by address, then instance count; the
// address and digest keys only group equal state (equal materials of
// different blocks together, so that renderMeshes can batch them).
#pragma once

#include <cstdint>
#include <vector>

#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "render/viewport/RasRenDrawCall.h"
#include "render/scene/RasRenScene.h"

namespace vorl {

// One scene of a viewport's list: the scene, its placement in the viewport's
// world and the inverse of that placement.
struct RasRenSceneInfo {
    ky::Ref<RasRenScene> scene;
    ky::Mat4 transform;
    ky::Mat4 inverseTransform;
    bool cullDistantGroups = false;
};

struct DrawRun {
    RasRenSceneInfo* entry = nullptr;
    uint64_t first = 0;
    uint64_t count = 0;
};

template <class T>
struct DrawList {
    std::vector<T*> items;
    std::vector<DrawRun> runs;

    void clear()
    {
        items.clear();
        runs.clear();
    }
    // Items of two entries that show the same scene object share one run,
    // which keeps the first entry.
    void append(RasRenSceneInfo* entry, T* item)
    {
        if (runs.empty() || runs.back().entry->scene != entry->scene)
            runs.push_back({entry, items.size(), 1});
        else
            ++runs.back().count;
        items.push_back(item);
    }
    bool empty() const { return items.empty(); }
};

// Batched mesh groups are listed by the viewport's culling, particle
// collections by its particle jobs.
class RasRenBatchedMeshGroup;
class RasRenParticleGroupCollection;

struct DrawBucket {
    DrawList<RasRenDrawCall> geometry;
    DrawList<RasRenBatchedMeshGroup> batchedGroups;
    DrawList<RasRenParticleGroupCollection> collections;

    void clear()
    {
        geometry.clear();
        batchedGroups.clear();
        collections.clear();
    }
};

// A draw call's sort keys side by side, so that sorting reads one array
// instead of draw calls spread over their instances.
struct DrawSortKey {
    int32_t layer;
    float depth;
    uintptr_t lighting;
    uintptr_t effect;
    uintptr_t vertexBuffer;
    uintptr_t indexBuffer;
    uint64_t parameterKey;
    uintptr_t parameters;
    int32_t instanceCount;
    RasRenDrawCall* call;

    static DrawSortKey of(RasRenDrawCall* d)
    {
        auto addr = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
        return {d->sortLayer,          d->sortDepth,         addr(d->lighting), addr(d->effect),
                addr(d->vertexBuffer), addr(d->indexBuffer), d->parameterKey,   addr(d->parameters),
                d->instanceCount,      d};
    }
};

// a before b in the draw-call order above.
inline bool drawKeyBefore(const DrawSortKey& a, const DrawSortKey& b)
{
    if (a.layer != b.layer)
        return a.layer < b.layer;
    if (!(a.depth == b.depth))
        return a.depth > b.depth;
    if (a.lighting != b.lighting)
        return a.lighting < b.lighting;
    if (a.effect != b.effect)
        return a.effect < b.effect;
    if (a.vertexBuffer != b.vertexBuffer)
        return a.vertexBuffer < b.vertexBuffer;
    if (a.indexBuffer != b.indexBuffer)
        return a.indexBuffer < b.indexBuffer;
    if (a.parameterKey != b.parameterKey)
        return a.parameterKey < b.parameterKey;
    if (a.parameters != b.parameters)
        return a.parameters < b.parameters;
    return a.instanceCount < b.instanceCount;
}

inline bool drawCallBefore(RasRenDrawCall* a, RasRenDrawCall* b)
{
    return drawKeyBefore(DrawSortKey::of(a), DrawSortKey::of(b));
}

}  // namespace vorl
