// vorl::ren::Scene and the objects placed in it: mesh instances, batched mesh
// groups, text and UI quad instances, LOD groups and occluders.
//
// Every creation returns a new object with one reference for the caller.
// vorl::ren::SceneInstance holds what mesh, text, UI quad instances and
// batched groups share: a transform, a draw order and removal from the scene
// (deferred to the end of the frame while the scene is being drawn).
//
// Threads: the frame's thread, and resource loaders creating instances.
#pragma once

#include <cstdint>
#include <vector>

#include "ky/Counted.h"
#include "ky/Mat3.h"
#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "ky/Vec.h"
#include "vorl/resources/Material.h"

namespace vorl {
class Font;
class Mesh;
class Texture;
}  // namespace vorl

namespace vorl::ren {

class LightingEnvironment;
class Renderer;

class SceneInstance : public ky::Counted {
public:
    virtual void setTransform(const ky::Mat4& transform) = 0;
    virtual void setDrawOrder(int32_t order) = 0;
    virtual void removeFromScene() = 0;

protected:
    ~SceneInstance() override = default;
};

class LODGroup;

class MeshInstance : public SceneInstance {
public:
    virtual void setRenderMode(int32_t mode) = 0;
    virtual void setSortLayer(int32_t layer) = 0;
    virtual void setTransforms(const ky::Mat4* transforms, int32_t count) = 0;
    virtual void setInstanceTransforms(const ky::Mat4* transforms, int32_t transformsPerInstance,
                                       int32_t instanceCount) = 0;
    virtual void setMaterialByName(ky::StringRange groupName, const Material& material) = 0;
    virtual void setMaterial(int32_t groupIndex, const Material& material) = 0;
    virtual void setLODGroup(LODGroup* group, int32_t lowestLevel, int32_t highestLevel) = 0;
    virtual void setDepthSort(bool enabled, float bias) = 0;
};

class TextInstance : public SceneInstance {
public:
    virtual void setBatchKey(int32_t key) = 0;
    virtual void setOrigin(const ky::Vec3<float>& origin) = 0;
    virtual void setAdvanceAxis(const ky::Vec3<float>& axis) = 0;
    virtual void setUpAxis(const ky::Vec3<float>& axis) = 0;
    virtual void setText(ky::StringRange text) = 0;  // copied
    virtual void setFont(Font* font) = 0;           // the instance takes its own reference
    virtual void setColor(const ky::Vec4<float>& rgba) = 0;
};

// One corner of a UI quad, in the layout of vertex format
// Position3Color4bTexCoord2 (24 bytes).
struct QuadCorner {
    float position[3];
    uint32_t color;
    float texCoord[2];
};
static_assert(sizeof(QuadCorner) == 24);

class UIQuadInstance : public SceneInstance {
public:
    virtual void setBatchKey(int32_t key) = 0;
    virtual void setCorners(const QuadCorner corners[4]) = 0;
    virtual void setTexture(Texture* texture) = 0;
};

class BatchedMeshGroup : public SceneInstance {
public:
    virtual void setRenderMode(int32_t mode) = 0;
    virtual void setMaterial(const Material& material) = 0;
    // A handle for removeInstance.
    virtual int64_t addInstance(const ky::Mat4& transform) = 0;
    virtual void removeInstance(int64_t handle) = 0;
    virtual void clearInstances() = 0;
};

// What a viewport tells an LOD group about itself.
struct LodViewParams {
    ky::Vec3<float> camera;  // in the scene's space
    float projectionFactor = 0;
    float viewportWidth = 0;  // pixels
    float lodScale = 1;
};

class LODGroup : public ky::Counted {
public:
    virtual void setThresholds(const std::vector<float>& thresholds) = 0;
    virtual void setCullThreshold(float threshold) = 0;
    virtual void setCullingEnabled(bool enabled) = 0;
    virtual void setReference(MeshInstance* instance, const ky::Vec3<float>& point) = 0;
    virtual void removeFromScene() = 0;
    virtual int32_t selectLevel(const LodViewParams& view, bool& culled) = 0;
    virtual bool isCulled(const LodViewParams& view) = 0;

protected:
    ~LODGroup() override = default;
};

class Occluder : public ky::Counted {
public:
    virtual void setSphere(float x, float y, float z, float radius) = 0;
    virtual void removeFromScene() = 0;

protected:
    ~Occluder() override = default;
};

class Scene : public ky::Counted {
public:
    // Null once the renderer is gone.
    virtual Renderer* getRenderer() = 0;
    virtual ky::Ref<LightingEnvironment> createLightingEnvironment() = 0;
    virtual ky::Ref<MeshInstance> createMeshInstance(Mesh* mesh, LightingEnvironment* lighting,
                                                     const ky::Mat4* transform, int32_t renderMode) = 0;
    virtual ky::Ref<BatchedMeshGroup> createBatchedMeshGroup(Mesh* mesh, LightingEnvironment* lighting,
                                                             const ky::Mat4* transform, int32_t renderMode) = 0;
    virtual ky::Ref<TextInstance> createTextInstance(const ky::Vec3<float>& position, const ky::Vec3<float>& right,
                                                     const ky::Vec3<float>& up, ky::StringRange text, Font* font,
                                                     const ky::Vec4<float>& color, const ky::Mat4* transform,
                                                     int32_t flags) = 0;
    virtual ky::Ref<UIQuadInstance> createUIQuadInstance(const QuadCorner& c0, const QuadCorner& c1,
                                                         const QuadCorner& c2, const QuadCorner& c3,
                                                         Texture* texture, const ky::Mat4* transform,
                                                         int32_t batchKey) = 0;
    virtual ky::Ref<LODGroup> createLODGroup() = 0;
    virtual ky::Ref<Occluder> createOccluder() = 0;
    virtual void setTime(double seconds) = 0;

protected:
    ~Scene() override = default;
};

}  // namespace vorl::ren
