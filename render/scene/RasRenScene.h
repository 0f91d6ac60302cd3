// vorl::RasRenScene: the container of what scene viewports draw together:
// mesh instances, LOD groups, occluders and the lighting environments that
// register themselves. The renderer creates scenes and lists them.
//
// Frame stability: between the renderer's beginFrame and present the
// viewports read the scene's lists, so every addition, removal and LOD
// membership change made in that window is queued and applied in one step at
// endFrame. Outside a frame changes apply at once. One recursive scene lock
// guards everything; the lock order is the renderer's registry lock, then
// the scene's.
//
// LOD conflicts: an instance listed in two groups would be culled twice. The
// last group asked for wins: an instance created during a frame keeps a group
// set before the frame's end instead of the default, and a queued join or
// leave applies only while the instance still names that group.
//
// Threads: any thread may create and remove (resource loaders do so
// mid-frame); beginFrame and endFrame on the frame's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ky/CriticalSection.h"
#include "ky/DListItem.h"
#include "ky/Ref.h"
#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/Scene.h"

namespace vorl {

class RasRen;
class RasRenBatchedMeshGroup;
class RasRenLightingEnvironment;
class RasRenLODGroup;
class RasRenMeshInstance;
class RasRenOccluder;
class RasRenTextInstance;
class RasRenUIQuadInstance;
class RasRenParticleSystem;

class RasRenScene : public ren::Scene, public ky::DListItem<RasRenScene> {
public:
    // The renderer links the scene into its list afterwards.
    RasRenScene(RasRen* renderer, std::shared_ptr<ky::CriticalSection> rendererLock);

    ren::Renderer* getRenderer() override;
    // Empty once the renderer is gone.
    ky::Ref<ren::LightingEnvironment> createLightingEnvironment() override;
    ky::Ref<ren::MeshInstance> createMeshInstance(Mesh* mesh, ren::LightingEnvironment* lighting,
                                                  const ky::Mat4* transform, int32_t renderMode) override;
    // Listed at once, also during a frame.
    ky::Ref<ren::BatchedMeshGroup> createBatchedMeshGroup(Mesh* mesh, ren::LightingEnvironment* lighting,
                                                          const ky::Mat4* transform, int32_t renderMode) override;
    ky::Ref<ren::TextInstance> createTextInstance(const ky::Vec3<float>& origin, const ky::Vec3<float>& advanceAxis,
                                                  const ky::Vec3<float>& upAxis, ky::StringRange text, Font* font,
                                                  const ky::Vec4<float>& color, const ky::Mat4* transform,
                                                  int32_t batchKey) override;
    ky::Ref<ren::UIQuadInstance> createUIQuadInstance(const ren::QuadCorner& c0, const ren::QuadCorner& c1,
                                                      const ren::QuadCorner& c2, const ren::QuadCorner& c3,
                                                      Texture* texture, const ky::Mat4* transform,
                                                      int32_t batchKey) override;
    ky::Ref<ren::LODGroup> createLODGroup() override;
    ky::Ref<ren::Occluder> createOccluder() override;
    void setTime(double seconds) override { time.store(seconds, std::memory_order_relaxed); }

    // The renderer's frame brackets.
    void beginFrame();
    // Applies the frame's queue. The removed mesh and UI quad instances go
    // into `released` for the caller to let go of once it holds no lock; the
    // overload without lets go of them when the scene's lock is released.
    void endFrame(std::vector<ky::Ref<ren::SceneInstance>>& released);
    void endFrame();
    // Clears the renderer pointer (the renderer is going).
    void detachRenderer();

    void removeMesh(RasRenMeshInstance* instance);
    void removeLODGroup(RasRenLODGroup* group);
    void removeOccluder(RasRenOccluder* occluder);
    void removeBatchedMeshGroup(RasRenBatchedMeshGroup* group);
    // Under the scene's lock; environments register while they live.
    void addLightingEnvironment(RasRenLightingEnvironment* environment);
    void removeLightingEnvironment(RasRenLightingEnvironment* environment);
    void removeTextInstance(RasRenTextInstance* instance);
    void removeUIQuadInstance(RasRenUIQuadInstance* instance);
    void joinLODGroup(RasRenMeshInstance* instance);
    void leaveLODGroup(RasRenMeshInstance* instance);
    // A particle system made for this scene: held until the scene dies,
    // which then clears the system's scene.
    void addParticleSystem(RasRenParticleSystem* system);

    RasRen* renderer() const { return owner; }
    ky::CriticalSection& lock() { return sceneLock; }
    double getTime() const { return time.load(std::memory_order_relaxed); }
    bool isInFrame() const { return inFrame; }
    RasRenLODGroup* defaultLODGroup() const { return lodGroups.empty() ? nullptr : lodGroups[0].get(); }

    // Live lists; the viewports read them during a frame without the lock.
    std::vector<ky::Ref<RasRenMeshInstance>> meshInstances;  // entry i has scene index i
    std::vector<ky::Ref<RasRenLODGroup>> lodGroups;          // 0 is the default group
    std::vector<ky::Ref<RasRenOccluder>> occluders;
    // In the order of their effects' addresses, so that one effect's groups
    // lie together.
    std::vector<ky::Ref<RasRenBatchedMeshGroup>> batchedGroups;
    std::vector<RasRenLightingEnvironment*> lightingEnvironments;  // not owned
    std::vector<ky::Ref<RasRenTextInstance>> textInstances;
    std::vector<ky::Ref<RasRenUIQuadInstance>> uiQuadInstances;
    std::vector<ky::Ref<RasRenParticleSystem>> particleSystems;  // under the scene lock

protected:
    ~RasRenScene() override;

private:
    struct LODMembershipChange {
        ky::Ref<RasRenMeshInstance> instance;
        ky::Ref<RasRenLODGroup> group;
        int64_t index;  // the instance's index in the group when asked; -1 for a join
        bool join;
    };

    // Joins the default group with range 0 to 0, unless the instance already
    // names a group.
    void joinDefaultGroup(RasRenMeshInstance* instance);

    RasRen* owner;
    std::shared_ptr<ky::CriticalSection> rendererLock;
    std::vector<ky::Ref<RasRenMeshInstance>> pendingMeshes;
    std::vector<ky::Ref<RasRenLODGroup>> pendingLODGroups;
    std::vector<ky::Ref<RasRenOccluder>> pendingOccluders;
    std::vector<ky::Ref<RasRenTextInstance>> pendingTextInstances;
    std::vector<ky::Ref<RasRenUIQuadInstance>> pendingUIQuadInstances;
    std::vector<ky::Ref<RasRenMeshInstance>> removedMeshes;
    std::vector<ky::Ref<RasRenLODGroup>> removedLODGroups;
    std::vector<ky::Ref<RasRenOccluder>> removedOccluders;
    std::vector<ky::Ref<RasRenTextInstance>> removedTextInstances;
    std::vector<ky::Ref<RasRenUIQuadInstance>> removedUIQuadInstances;
    std::vector<ky::Ref<RasRenBatchedMeshGroup>> removedBatchedGroups;
    std::vector<LODMembershipChange> lodChanges;
    // Read by the viewports while the client sets it.
    std::atomic<double> time{0};
    ky::CriticalSection sceneLock;
    bool inFrame = false;
};

}  // namespace vorl
