/*
 * Builds one draw call per material group of a mesh and keeps the draw calls in step with the
 * instance's transforms, materials, lighting and sort layer. The draw calls point into memory held
 * here: the transform list, the effects and the parameter blocks. So a change to the size of the
 * transform list ends in refreshDrawCalls, and a newly resolved material goes through
 * bindMaterial. The transform setters only mark the world bounds dirty; updateWorldBounds works
 * them out when called.
 */
#include "render/scene/RasRenMeshInstance.h"

#include <algorithm>
#include <cstring>

#include "ky/StringUtil.h"
#include "vorl/render/Mesh.h"
#include "render/scene/RasMesh.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/scene/RasRenLODGroup.h"
#include "render/scene/RasRenScene.h"
#include "render/ras/Rasterizer.h"
#include "vorl/render/Texture.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/resources/BoundParameterBlock.h"

namespace vorl {

namespace {

// Rows of one instance data texture.
constexpr int32_t kInstancesPerTexture = 4096;

// The casts keep tolower's argument in the unsigned char range, as it is undefined for negative
// char values.
bool sameNameIgnoringCase(const std::string& a, ky::StringRange b)
{
    std::string_view v = b.view();
    if (a.size() != v.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(v[i])))
            return false;
    return true;
}

}  // namespace

RasRenMeshInstance::RasRenMeshInstance(RasRenScene* scene, int64_t sceneIndex, Mesh* mesh,
                                       ren::LightingEnvironment* lighting, const ky::Mat4* transform,
                                       int32_t renderMode)
    : renderMode(renderMode), scene(scene), sceneIndex(sceneIndex), mesh(mesh), lighting(lighting)
{
    // One base matrix from the start matches baseTransformCount's initial 1 and gives
    // updateWorldBounds a transforms[0] to read.
    transforms.push_back(transform ? *transform : ky::Mat4());
    const std::vector<MeshMaterialGroup>* groups = mesh ? mesh->materialGroups() : nullptr;
    if (!groups)
        return;
    RasRen* renderer = scene ? scene->renderer() : nullptr;
    // A mesh of another factory has no buffers this renderer can bind: its
    // draw calls stay empty and are never drawn.
    auto* vertices = dynamic_cast<RasMeshVertexBuffer*>(mesh->vertexBuffer().get());
    IndexBuffer* indices = mesh->indexBuffer().get();
    // One slot per material group, so that group i is draw call i and
    // material i whatever groups lie before it; a group without primitives
    // keeps an undrawn slot.
    materials.resize(groups->size());
    drawCalls.resize(groups->size());
    parameterBlocks.resize(groups->size());
    effects.resize(groups->size());
    for (size_t i = 0; i < groups->size(); ++i) {
        const MeshMaterialGroup& g = (*groups)[i];
        RasRenDrawCall& d = drawCalls[i];
        d.renderMode = renderMode;
        d.lighting = lighting;
        d.vertexBuffer = vertices;
        d.indexBuffer = vertices ? indices : nullptr;
        // Clamped before the cast, since -1 would otherwise become 4294967295.
        d.firstIndex = uint32_t(std::max(g.firstIndex, 0));
        d.primitiveCount = uint32_t(std::max(g.primitiveCount, 0));
        d.primitiveType = uint32_t(g.primitiveType);
        if (g.primitiveCount <= 0)
            continue;
        if (renderer)
            materials[i] = renderer->resolveMaterial(g.material);
        bindMaterial(i);
    }
    refreshDrawCalls();
}

RasRenMeshInstance::~RasRenMeshInstance()
{
    if (scene)
        scene->removeMesh(this);
}

bool RasRenMeshInstance::skinned() const
{
    // The draw calls share one vertex buffer, so the first answers for the whole instance.
    const RasRenDrawCall* d = drawCalls.empty() ? nullptr : &drawCalls[0];
    const VertexFormatInfo* row = d && d->vertexBuffer ? d->vertexBuffer->formatRow() : nullptr;
    return row && row->bones >= 0;
}

// Has to run again when materials[i] changes. effects and parameterBlocks hold the counted
// references that keep the draw call's pointers valid, so pointers and references are set and
// cleared together.
void RasRenMeshInstance::bindMaterial(size_t i)
{
    RasRenDrawCall& d = drawCalls[i];
    RasRen* renderer = scene ? scene->renderer() : nullptr;
    Material& m = materials[i];
    if (!renderer || !m || !d.vertexBuffer) {
        d.effect = nullptr;
        d.parameters = nullptr;
        d.parameterKey = 0;
        parameterBlocks[i] = nullptr;
        effects[i] = nullptr;
        d.postOverlay = m && (m->flags() != 0);
        return;
    }
    effects[i] = renderer->findEffect(m->shaderName(), skinned());
    d.effect = effects[i].get();
    parameterBlocks[i] = m.getBoundParameters(&renderer->getRasterizer().getShaderParameterRegistry());
    d.parameters = parameterBlocks[i].get();
    d.parameterKey = parameterContentKey(d.parameters);
    d.postOverlay = m->flags() != 0;
}

// Needed after each change to the size of transforms, because growing the vector may move its
// storage and leave the draw calls with a dangling pointer. Writing matrices in place needs no
// refresh.
void RasRenMeshInstance::refreshDrawCalls()
{
    for (RasRenDrawCall& d : drawCalls) {
        d.transforms = transforms.data();
        d.transformCount = baseTransformCount;
        d.instanceCount = instanceCount;
        d.transformsPerInstance = transformsPerInstance;
        d.instanceData = instanceData;
    }
}

void RasRenMeshInstance::removeFromScene()
{
    // In a frame the viewports still draw the instance until the frame's
    // end: the scene lets go of its lighting when the removal applies.
    if (RasRenScene* s = scene) {
        // Cleared first, so that neither the destructor nor a second call asks the scene to remove
        // the instance again.
        scene = nullptr;
        // Outside a frame this can drop the last reference, so no member may be touched after it.
        s->removeMesh(this);
    } else {
        releaseLighting();
    }
}

void RasRenMeshInstance::releaseLighting()
{
    lighting = nullptr;
    for (RasRenDrawCall& d : drawCalls)
        d.lighting = nullptr;
}

void RasRenMeshInstance::setRenderMode(int32_t mode)
{
    renderMode = mode;
    for (RasRenDrawCall& d : drawCalls)
        d.renderMode = mode;
}

void RasRenMeshInstance::setSortLayer(int32_t layer)
{
    for (RasRenDrawCall& d : drawCalls)
        d.sortLayer = layer;
}

void RasRenMeshInstance::setTransforms(const ky::Mat4* matrices, int32_t n)
{
    if (n < 0 || (n > 0 && !matrices))
        return;
    // An equal count overwrites in place and the draw calls' pointer stays good. Otherwise only
    // the base matrices at the front are replaced: with 1 base and 3 instance matrices, setting 2
    // base matrices gives 5 in all, the instance ones starting at index 2.
    if (n == baseTransformCount) {
        std::copy(matrices, matrices + n, transforms.begin());
    } else {
        transforms.erase(transforms.begin(), transforms.begin() + baseTransformCount);
        transforms.insert(transforms.begin(), matrices, matrices + n);
        baseTransformCount = n;
        refreshDrawCalls();
    }
    // instanceBoundsDirty stays as it is, because the instance bounds come from the instance
    // matrices alone.
    boundsDirty = true;
}

void RasRenMeshInstance::setInstanceTransforms(const ky::Mat4* data, int32_t perInstance, int32_t count)
{
    // Empty input, or an instance without a scene, switches instancing off: the list shrinks back
    // to its base matrices and the textures are let go.
    if (count <= 0 || perInstance <= 0 || !data || !scene) {
        if (instanceCount > 0) {
            instanceCount = 0;
            transformsPerInstance = 0;
            instanceData.clear();
            transforms.resize(size_t(baseTransformCount));
            refreshDrawCalls();
            boundsDirty = true;
            instanceBounds = ky::AABB::empty();
        }
        return;
    }
    RasRen* renderer = scene->renderer();
    if (count != instanceCount || perInstance != transformsPerInstance) {
        instanceData.clear();
        TextureFactory* factory = renderer ? renderer->getRasterizer().getTextureFactory() : nullptr;
        if (factory) {
            // 10000 instances give full = 2 and rest = 1808, so three textures of 4096, 4096 and
            // 1808 rows.
            int32_t full = count / kInstancesPerTexture;
            int32_t rest = count % kInstancesPerTexture;
            for (int32_t k = 0; k < full + (rest ? 1 : 0); ++k) {
                int32_t rows = k < full ? kInstancesPerTexture : rest;
                // A matrix is 16 floats, so it fills 4 RGBA32F texels or 64 bytes; with 2 matrices
                // per instance a row is 8 texels wide and 128 bytes long, which is the perInstance
                // * 64 passed to setBits below.
                instanceData.push_back(
                    factory->createTexture2D(TF_RGBA32F, 4 * perInstance, rows, 1, 0, false, 12));
            }
        }
        instanceCount = count;
        transformsPerInstance = perInstance;
        transforms.resize(size_t(baseTransformCount) + size_t(perInstance) * size_t(count));
        refreshDrawCalls();
    }
    std::copy(data, data + size_t(perInstance) * size_t(count), transforms.begin() + baseTransformCount);
    // Texture k starts k * 4096 instances into the part after the base matrices: with 1 base
    // matrix and 1 matrix per instance, texture 1 starts at transforms[4097].
    for (size_t k = 0; k < instanceData.size(); ++k)
        if (instanceData[k])
            instanceData[k]->setBits(
                0, &transforms[size_t(baseTransformCount) + k * kInstancesPerTexture * size_t(perInstance)],
                perInstance * 64, 0);
    boundsDirty = true;
    instanceBoundsDirty = true;
}

void RasRenMeshInstance::setMaterialByName(ky::StringRange groupName, const Material& material)
{
    const std::vector<MeshMaterialGroup>* groups = mesh ? mesh->materialGroups() : nullptr;
    // An unknown name leaves -1, which setMaterial ignores; of several groups whose names match,
    // the first wins.
    int32_t index = -1;
    if (groups)
        for (size_t i = 0; i < groups->size(); ++i)
            if (sameNameIgnoringCase((*groups)[i].name, groupName)) {
                index = int32_t(i);
                break;
            }
    setMaterial(index, material);
}

void RasRenMeshInstance::setMaterial(int32_t index, const Material& material)
{
    if (index < 0 || size_t(index) >= materials.size())
        return;
    Material& stored = materials[size_t(index)];
    if (stored && material && stored == material)
        return;
    if (!stored && !material)
        return;
    RasRenDrawCall& d = drawCalls[size_t(index)];
    RasRen* renderer = scene ? scene->renderer() : nullptr;
    if (material && renderer) {
        stored = renderer->resolveMaterial(material);
        // A group without primitives keeps its material but is never drawn.
        if (d.primitiveCount > 0)
            bindMaterial(size_t(index));
        return;
    }
    d.effect = nullptr;
    d.parameters = nullptr;
    d.parameterKey = 0;
    parameterBlocks[size_t(index)] = nullptr;
    effects[size_t(index)] = nullptr;
}

void RasRenMeshInstance::setLODGroup(ren::LODGroup* group, int32_t lowest, int32_t highest)
{
    auto* target = dynamic_cast<RasRenLODGroup*>(group);
    if (target && target->scene != scene)
        target = nullptr;
    RasRenScene* s = scene;
    if (s) {
        ky::CriticalSectionLock hold(s->lock());
        // The order matters: leaveLODGroup reads the old group and index from the instance, so
        // they change after it, and joinLODGroup ignores an instance whose index is not -1. A null
        // target leaves the instance in no group.
        if (target != lodGroup) {
            if (lodGroup)
                s->leaveLODGroup(this);
            lodGroup = target;
            lodGroupIndex = -1;
            if (lodGroup)
                s->joinLODGroup(this);
        }
    } else if (target != lodGroup) {
        lodGroup = target;
        lodGroupIndex = -1;
    }
    lowestLevel = lowest;
    highestLevel = highest;
}

void RasRenMeshInstance::updateWorldBounds()
{
    if (!boundsDirty)
        return;
    boundsDirty = false;
    const ky::AABB* box = mesh ? mesh->boundingBox() : nullptr;
    if (!box || transforms.empty()) {
        worldBounds = ky::OBB{};
        return;
    }
    // With instancing, the box becomes the union of the mesh box under the first matrix of each
    // instance, before the base transform. A box from -1 to 1 in x with instances at x = 0 and x =
    // 10 gives -1 to 11.
    ky::AABB local = *box;
    if (instanceCount > 0) {
        if (instanceBoundsDirty) {
            instanceBounds = ky::AABB::empty();
            for (int32_t i = 0; i < instanceCount; ++i)
                instanceBounds.merge(box->transformed(
                    transforms[size_t(baseTransformCount) + size_t(i) * size_t(transformsPerInstance)]));
            instanceBoundsDirty = false;
        }
        local = instanceBounds;
    }
    OrientedBounds ob = transformedBoxBounds(local, transforms[0]);
    worldBounds.center = ob.center;
    worldBounds.halfExtents = ob.size * 0.5f;
    // Axis j takes every third rotation value from j on: axis 1 is elements 1, 4 and 7.
    for (int j = 0; j < 3; ++j)
        worldBounds.axes[j] = {ob.rotation[j], ob.rotation[3 + j], ob.rotation[6 + j]};
}

}  // namespace vorl
