// The scene viewport's frame preparation: culling through LOD groups, the
// bucket rules and sorts, and the particle jobs.
#include <algorithm>
#include <cmath>
#include <limits>

#include "ky/Log.h"
#include "ky/Probe.h"
#include "vorl/profiler/Profiler.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/scene/RasRenLODGroup.h"
#include "render/scene/RasRenMeshInstance.h"
#include "render/scene/RasRenScene.h"
#include "render/particles/RasRenParticleEngine.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace vorl {

namespace {

// One stamp per culling pass, process-wide, never 0.
std::atomic<int64_t> cullStamp{0};

// Whether the box lies wholly outside one of the planes.
bool outsideFrustum(const ky::OBB& box, const std::vector<ky::Plane>& planes)
{
    ky::Vec3<float> corners[8];
    box.corners(corners);
    for (const ky::Plane& p : planes) {
        // The comparison below is negated so that a NaN corner counts as not outside and the box
        // is kept. With normal (1, 0, 0) and d = -5, a corner at x = 3 gives -2 and is outside,
        // while one at x = 6 gives 1 and clears the flag for this plane.
        bool allOutside = true;
        for (const ky::Vec3<float>& c : corners)
            if (!(p.normal.x * c.x + p.normal.y * c.y + p.normal.z * c.z + p.d < 0)) {
                allOutside = false;
                break;
            }
        if (allOutside)
            return true;
    }
    // A box past an edge of the frustum can have no single plane that rejects all eight corners.
    // It ends here and is drawn needlessly, but nothing visible is lost.
    return false;
}

}  // namespace

// Rebuilds the frame's geometry buckets: the quads of all scenes first, then, scene by scene, the
// culled meshes followed by that scene's quads, each passed to bucketDrawCall, and the sorts after
// that. Without scenes it returns with the buckets already cleared, so nothing from the last frame
// is left in them.
void RasRenSceneViewport::beginFrame()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenSceneViewport::beginFrame");
    probe::ScopedZone scope(zone);
    for (int32_t b = BucketScratch + 1; b < BucketCount; ++b)
        buckets[size_t(b)].clear();
    nextBatchTexture = 0;
    if (scenes.empty())
        return;
    checkResolutionScale();
    // Last frame's quads go; their materials stay until the draw calls are
    // drawn (the set is kept with them, not dropped at the end of this step).
    quadDrawCalls.clear();
    quadCounts.clear();
    quadMaterials = QuadMaterialSet(8);
    quadMaterials.max_load_factor(1.0f);
    // All quads are made before a pointer to one is taken: the scenes share one vector, and its
    // growth would move calls already pointed at. The counts mark each scene's slice: with 3 and
    // 2, the first scene owns quads 0 to 2 and the second 3 and 4.
    for (SceneInfo& entry : scenes) {
        const size_t before = quadDrawCalls.size();
        genQuadDrawCalls(*entry.scene, quadDrawCalls, quadMaterials);
        quadCounts.push_back(quadDrawCalls.size() - before);
    }
    DrawBucket& scratch = buckets[BucketScratch];
    size_t nextQuad = 0;
    for (size_t e = 0; e < scenes.size(); ++e) {
        SceneInfo& entry = scenes[e];
        scratch.clear();
        scratch.geometry.items.reserve(entry.scene->meshInstances.size() + quadCounts[e]);
        getCulledMeshes(scratch, entry);
        for (uint64_t k = 0; k < quadCounts[e]; ++k)
            scratch.geometry.append(&entry, &quadDrawCalls[nextQuad++]);
        static const uint32_t bucketZone = probe::registerZoneName("vorl::RasRenSceneViewport::beginFrame Bucket");
        probe::ScopedZone bucketScope(bucketZone);
        for (const DrawRun& run : scratch.geometry.runs)
            for (uint64_t i = run.first; i < run.first + run.count; ++i)
                bucketDrawCall(*run.entry, scratch.geometry.items[i]);
    }
    {
        static const uint32_t sortZone = probe::registerZoneName("vorl::RasRenSceneViewport::beginFrame Sort");
        probe::ScopedZone sortScope(sortZone);
        // The post-overlay, page-mapping and horizon-occlusion geometry is not sorted here and
        // keeps the order in which it was appended.
        for (BucketIndex b : {BucketOpaqueLit, BucketUnlit, BucketTransparentLit, BucketTransparentUnlit}) {
            DrawList<RasRenDrawCall>& list = buckets[b].geometry;
            // A run belongs to one scene entry and is sorted by itself, so calls never cross
            // between scenes. All keys of the run are gathered before the write-back, which
            // overwrites the slots they came from: first = 4 and count = 3 rewrites items 4 to 6.
            for (const DrawRun& run : list.runs) {
                sortKeys.clear();
                for (uint64_t i = run.first; i < run.first + run.count; ++i)
                    sortKeys.push_back(DrawSortKey::of(list.items[i]));
                std::sort(sortKeys.begin(), sortKeys.end(), drawKeyBefore);
                for (uint64_t i = 0; i < run.count; ++i)
                    list.items[run.first + i] = sortKeys[i].call;
            }
        }
    }
    cullBatchedGroups();
    savedWireframe = RasRenTechnique::wireframe;
}

// The first matching rule wins: post overlay goes before transparency, and transparency before
// lighting. Only an opaque lit call can land in several buckets, up to three, since the
// page-mapping and horizon-occlusion passes draw it again. Render mode 3 or a missing effect keeps
// a call out of all of them.
void RasRenSceneViewport::bucketDrawCall(SceneInfo& entry, RasRenDrawCall* d)
{
    const RasRenEffect* e = d->effect;
    if (d->renderMode == 3 || !e)
        return;
    if (d->postOverlay) {
        buckets[BucketPostOverlay].geometry.append(&entry, d);
    } else if (e->transparent) {
        buckets[e->hdr ? BucketTransparentLit : BucketTransparentUnlit].geometry.append(&entry, d);
    } else if (e->lit) {
        buckets[BucketOpaqueLit].geometry.append(&entry, d);
        if (e->virtual_textured)
            buckets[BucketPageMapping].geometry.append(&entry, d);
        if (e->horizon_occlusion)
            buckets[BucketHorizonOcclusion].geometry.append(&entry, d);
    } else {
        buckets[BucketUnlit].geometry.append(&entry, d);
    }
}

// Culls in the scene's own space: the camera and frustum are moved there once, so no instance's
// bounds need transforming. The pointers put into the bucket lead into the instances' drawCalls
// vectors, which must not be resized while the bucket's contents are in use.
void RasRenSceneViewport::getCulledMeshes(DrawBucket& out, SceneInfo& entry)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenSceneViewport::getCulledMeshes");
    probe::ScopedZone scope(zone);
    const ky::Vec3<float> localCamera = entry.inverseTransform.transformPoint(cameraPosition());
    const ky::Frustum local = frustum.transformed(entry.inverseTransform);
    ren::LodViewParams params;
    params.camera = localCamera;
    params.projectionFactor = projection.m[0];
    params.viewportWidth = float(right - left);
    params.lodScale = resolutionScale;
    // The atomic add gives passes that overlap different stamps. If the counter steps from -1 to
    // 0, the second add returns 0 and the stamp becomes 1.
    int64_t stamp = cullStamp.fetch_add(1) + 1;
    if (stamp == 0)
        stamp = cullStamp.fetch_add(1) + 1;
    int64_t culledByFrustum = 0;
    int64_t passed = 0;
    for (const ky::Ref<RasRenLODGroup>& group : entry.scene->lodGroups) {
        bool culled = false;
        const int32_t level = group->selectLevel(params, culled);
        // A group reported as culled is skipped only when the entry asks for that; otherwise its
        // members are still tried at the level returned.
        if (culled && entry.cullDistantGroups)
            continue;
        const std::vector<RasRenMeshInstance*>& members = group->instances;
        const size_t n = members.size();
        for (size_t k = 0; k < n; ++k) {
            // Instances lie apart on the heap: ask for the next ones' culling
            // fields, and for the draw calls of a nearer one, ahead of use.
            if (k + 8 < n) {
                const char* ahead = reinterpret_cast<const char*>(members[k + 8]);
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + 64);
            }
            // Fetched for writing, because sortDepth is stored into each call below. Prefetches
            // are only hints, but the index checks are needed, as members is read to find the
            // address.
            if (k + 4 < n)
                __builtin_prefetch(members[k + 4]->drawCalls.data(), 1);
            RasRenMeshInstance* instance = members[k];
            if (level < instance->lowestLevel || level > instance->highestLevel)
                continue;
            if (instance->cullStamp == stamp) {
                // Only the first group draws it; said once per instance, not
                // every frame.
                if (!instance->loggedDuplicateCull) {
                    instance->loggedDuplicateCull = true;
                    KY_LOG(Error) << "Mesh included in culling for more than one LOD.";
                }
                continue;
            }
            // Stamped after the level test and before the frustum test. An instance outside this
            // group's level can still be taken through a later group, while one rejected by the
            // frustum is not tested again.
            instance->cullStamp = stamp;
            // The bounds must be current before both the frustum test and the depth below read
            // them. An instance whose render mode is not 0 skips the frustum test and counts as
            // passed.
            instance->updateWorldBounds();
            if (instance->renderMode == 0 && outsideFrustum(instance->worldBounds, local.planes)) {
                ++culledByFrustum;
                continue;
            }
            ++passed;
            float depth = std::numeric_limits<float>::infinity();
            // The depth is a squared distance, so the bias is in squared units too: a center at
            // (3, 0, 4) from the camera with bias 1 gives 25 + 1 = 26. Instances without depth
            // sorting all share infinity.
            if (instance->depthSort) {
                depth = ky::lengthSquared(instance->worldBounds.center - localCamera) + instance->depthBias;
                // A NaN depth would break the sort's ordering.
                if (std::isnan(depth))
                    depth = std::numeric_limits<float>::infinity();
            }
            for (RasRenDrawCall& d : instance->drawCalls) {
                d.sortDepth = depth;
                if (d.effect)
                    out.geometry.append(&entry, &d);
            }
        }
    }
    if (renderer) {
        Profiler& profiler = renderer->getProfiler();
        if (culledByFrustum)
            profiler.addCounter("cull frustum", culledByFrustum);
        if (passed)
            profiler.addCounter("cull (pass)", passed);
    }
}

// fetch_sub returns the value before the subtraction, so exactly one caller sees zero and sets the
// event. With 5 pending, a call with 3 leaves 2 and sets nothing; the next with 2 sets it.
void RasRenSceneViewport::finishCollections(std::atomic<int64_t>& pending, ky::Event& done, int64_t count)
{
    if (pending.fetch_sub(count) - count == 0)
        done.set(true);
}

// Each pending count starts at 2, one hold for the commit job and one for the classify job. The
// jobs read particleCollections through this object, so earlier jobs must have finished before the
// lists are cleared here.
void RasRenSceneViewport::queueJobs()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenSceneViewport::queueJobs");
    probe::ScopedZone scope(zone);
    pendingTransparentCollections.store(2);
    pendingOpaqueCollections.store(2);
    transparentCollectionsDone.set(false);
    opaqueCollectionsDone.set(false);
    // preCommit maps pages, so it runs here on the frame's thread. The commit
    // job sorts and copies the records, its collections spread over the
    // driver's threads; the classify job alone lists the collections in the
    // buckets: unsorted ones in opaque lit or unlit by their first group's
    // effect, sorted ones in transparent lit when it is HDR, else post
    // overlay with the pass flag, else transparent unlit, each transparent
    // list farthest first per run.
    AsyncParallelForDriver* driver = renderer ? &renderer->getParallelFor() : nullptr;
    for (auto& list : particleCollections)
        list.clear();
    // Index 1 holds the unsorted collections and index 0 the sorted ones. Each list runs parallel
    // to particleCollections, so entry i is the scene of collection i; the pointers lead into
    // scenes, which must not be resized until the jobs are done.
    std::vector<SceneInfo*> entries[2];
    bool anyGroups = false;
    if (renderer)
        for (SceneInfo& entry : scenes)
            for (auto& system : renderer->getParticleEngine().systemsOf(entry.scene.get()))
                for (int u : {1, 0})
                    for (auto& c : system->getCollections(u == 1)) {
                        anyGroups = anyGroups || c->hasGroups();
                        // The bounds are ready before any job is queued, so the classify job can
                        // sort by them without waiting for the commits.
                        c->computeBounds();
                        c->preCommit();
                        particleCollections[u].push_back(c);
                        entries[u].push_back(&entry);
                    }
    const ky::Vec3<float> camera = cameraPosition();
    auto run = [driver](uint64_t count, const AsyncParallelForDriver::Body& body) {
        if (driver)
            driver->enqueue(count, 0, body);
        else
            body(0, count, 0);
    };
    auto commit = [this, entries, camera, run](uint64_t, uint64_t, uint64_t) {
        for (int u : {1, 0}) {
            std::atomic<int64_t>& pending = u == 1 ? pendingOpaqueCollections : pendingTransparentCollections;
            ky::Event& done = u == 1 ? opaqueCollectionsDone : transparentCollectionsDone;
            const uint64_t n = particleCollections[u].size();
            if (n > 0) {
                // The n holds are added while commit still has its own, so the count cannot reach
                // zero before the parts are queued. With n = 3 and classify unfinished it goes
                // from 2 to 5.
                pending.fetch_add(int64_t(n));
                std::vector<SceneInfo*> at = entries[u];
                // The scene list is copied into the body because the parts may run after commit
                // has returned. The two references are to members of the viewport, so they stay
                // valid.
                run(n, [this, u, at, camera, &pending, &done](uint64_t first, uint64_t count, uint64_t) {
                    for (uint64_t i = first; i < first + count; ++i) {
                        SceneInfo& entry = *at[i];
                        particleCollections[u][i]->commit(entry.inverseTransform.transformPoint(camera),
                                                          frustum.transformed(entry.inverseTransform));
                    }
                    finishCollections(pending, done, int64_t(count));
                });
            }
            finishCollections(pending, done, 1);
        }
    };
    auto classify = [this, entries, camera](uint64_t, uint64_t, uint64_t) {
        for (size_t i = 0; i < particleCollections[1].size(); ++i) {
            RasRenParticleGroupCollection& c = *particleCollections[1][i];
            const RasRenEffect* effect = c.firstEffect();
            buckets[effect && effect->lit ? BucketOpaqueLit : BucketUnlit].collections.append(entries[1][i], &c);
        }
        // The opaque hold is released before the transparent lists are built and sorted, so
        // whoever waits for the opaque event does not wait for that work.
        finishCollections(pendingOpaqueCollections, opaqueCollectionsDone, 1);
        for (size_t i = 0; i < particleCollections[0].size(); ++i) {
            RasRenParticleGroupCollection& c = *particleCollections[0][i];
            const RasRenEffect* effect = c.firstEffect();
            BucketIndex b = BucketTransparentUnlit;
            if (effect && effect->hdr)
                b = BucketTransparentLit;
            else if (c.getPassFlag())
                b = BucketPostOverlay;
            buckets[b].collections.append(entries[0][i], &c);
        }
        const float at[3] = {camera.x, camera.y, camera.z};
        // Squared distance from the camera to the center of the bounds, which orders like the
        // distance itself. A NaN would break the sort, so it becomes -1, below any square: bounds
        // from 2 to 4 on one axis, with the camera level on the others and at 0 here, give 9.
        auto distance = [&at](RasRenParticleGroupCollection* c) {
            float d = 0;
            for (int k = 0; k < 3; ++k) {
                const float e = (c->boundsMin[k] + c->boundsMax[k]) * 0.5f - at[k];
                d += e * e;
            }
            return std::isnan(d) ? -1.0f : d;  // empty bounds last
        };
        for (BucketIndex b : {BucketTransparentLit, BucketTransparentUnlit, BucketPostOverlay}) {
            DrawList<RasRenParticleGroupCollection>& list = buckets[b].collections;
            for (const DrawRun& r : list.runs)
                std::sort(list.items.begin() + int64_t(r.first), list.items.begin() + int64_t(r.first + r.count),
                          [&](auto* x, auto* y) { return distance(x) > distance(y); });
        }
        finishCollections(pendingTransparentCollections, transparentCollectionsDone, 1);
    };
    if (!anyGroups) {
        // Collections without groups commit nothing: the commit job would
        // only count itself done, and the lists are classified here, with no
        // thread woken.
        pendingTransparentCollections.store(1);
        // Only classify releases a hold on this path. Left at 2, the counts would stop at 1 and
        // neither event would be set.
        pendingOpaqueCollections.store(1);
        classify(0, 1, 0);
        jobsQueued = true;
        return;
    }
    run(1, commit);
    run(1, classify);
    jobsQueued = true;
}

}  // namespace vorl
