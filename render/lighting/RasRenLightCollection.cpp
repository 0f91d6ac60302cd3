/*
 * Draws many lights of one technique with a few instanced calls. The caller fills instances,
 * upload copies them into pages of the shared instance buffer, and draw issues one call per page
 * that holds any. Both steps belong to the same update of that buffer: upload notes its update
 * count, and draw does nothing once the count has moved on. The point, capsule and box classes
 * only fix the shape number and the block size.
 */
#include "render/lighting/RasRenLightCollection.h"

#include <cstring>
#include <string>

#include "ky/Log.h"
#include "ky/Probe.h"
#include "vorl/profiler/Profiler.h"
#include "render/ras/HalObjects.h"
#include "vorl/render/Mesh.h"
#include "render/scene/RasMesh.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/vt/RasRenPagedBuffer.h"
#include "render/ras/Rasterizer.h"

namespace vorl {

namespace {

// In the order of the Parameter enum, which indexes the array the constructor fills from it; the
// last entry is the one called LightGobo there.
const char* const kParameterNames[] = {"ProjTransform",        "ViewTransform",     "ViewProjTransform",
                                       "InstanceBufferParams", "LightInstanceData", "light_gobo"};

}  // namespace

RasRenLightCollection::RasRenLightCollection(RasRen& renderer, RasRenEffect* effect, RasRenPagedBuffer* instanceBuffer,
                                             int32_t shape, const char* techniqueName, ky::Ref<Mesh> mesh,
                                             uint64_t stride)
    : stride(stride),
      mesh(std::move(mesh)),
      effect(effect),
      instanceBuffer(instanceBuffer),
      shape(shape),
      renderer(&renderer)
{
    std::string name = std::string(techniqueName ? techniqueName : "") + "_instanced";
    // Without its instanced form the collection would draw its instances with
    // whatever technique the effect last used: it draws nothing instead.
    technique = effect ? effect->findTechnique(name) : nullptr;
    if (!technique)
        KY_LOG(Error) << "Light technique " << name << " not found: its lights are not drawn";
    ras::ShaderParameterRegistry& registry = renderer.getRasterizer().getShaderParameterRegistry();
    for (int i = 0; i < ParameterCount; ++i)
        parameters[i] = registry.getIndex(kParameterNames[i]);
}

RasRenLightCollection::~RasRenLightCollection() = default;

void RasRenLightCollection::upload(const ky::Vec4<float>* data, uint64_t s, uint64_t n)
{
    // Cleared first, so an upload without lights also removes the pages of the one before it and
    // draw has nothing to issue.
    pages.clear();
    if (n == 0 || s == 0 || !instanceBuffer)
        return;
    // Tells an ordinary page end from a full buffer: one grant too small for an instance is
    // normal, two in a row end the upload.
    bool emptyGrant = false;
    while (n > 0) {
        Page& page = pages.emplace_back();
        uint64_t offset = 0, granted = 0;
        void* write = nullptr;
        // No page could be made, or a fresh page holds less than one
        // instance: asking again would never end.
        if (!instanceBuffer->getNextChunk(n * s, offset, page.buffer, write, granted)) {
            // The entry was added before the request so that the call could fill in its buffer;
            // after a failure it has to go again.
            pages.pop_back();
            KY_LOG(Error) << "Light instance buffer has no room: " << n << " lights not drawn";
            break;
        }
        // Sizes are in float4 and only whole instances are copied. With a stride of 10, 100 lights
        // ask for 1000; a grant of 645 holds 64 lights, uses 640, and the next round asks for 360.
        uint64_t k = granted / s;
        page.offset = int32_t(offset);
        page.count = int32_t(k);
        // The page stays in the list with a count of 0, and draw passes over it.
        if (k == 0) {
            if (emptyGrant) {
                KY_LOG(Error) << "Light instance buffer has no room: " << n << " lights not drawn";
                break;
            }
            emptyGrant = true;  // the end of a page: the next request starts a new one
            continue;
        }
        emptyGrant = false;
        std::memcpy(write, data, size_t(k * s) * sizeof(ky::Vec4<float>));
        data += k * s;
        n -= k;
    }
    // Noted after a partial upload too, so the lights that did fit are still drawn.
    uploadCount = instanceBuffer->getUpdateCount();
}

void RasRenLightCollection::draw(const ky::Mat4& viewProjection, const ky::Mat4& view, const ky::Mat4& projection)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenLightCollection::draw");
    probe::ScopedZone scope(zone);
    // A different update count means the pages were filled for an earlier update, so their offsets
    // can no longer be relied on to hold this collection's lights.
    if (!mesh || !technique || !instanceBuffer || uploadCount != instanceBuffer->getUpdateCount())
        return;
    const std::vector<MeshMaterialGroup>* groups = mesh->materialGroups();
    if (!groups || groups->empty())
        return;
    ras::Rasterizer& rasterizer = renderer->getRasterizer();
    rasterizer.setIndexBuffer(mesh->indexBuffer());
    rasterizer.setVertexBuffer(mesh->vertexBuffer().get());
    ras::HalParameterBlock* block = technique->getParameterBlock();
    ras::HalTextureBlock* textures = technique->getTextureBlock();
    // The matrices and the gobo are the same for all pages, so they are set once, before the loop.
    if (block) {
        block->setMatrix4(parameters[ViewProjTransform], viewProjection.m);
        block->setMatrix4(parameters[ViewTransform], view.m);
        block->setMatrix4(parameters[ProjTransform], projection.m);
    }
    if (gobo && textures)
        textures->setTexture(parameters[LightGobo], gobo.get());
    // Only the mesh's first material group is drawn.
    const MeshMaterialGroup& group = groups->front();
    ky::Ref<VertexBuffer> vertices = mesh->vertexBuffer();
    // The vertex count is known only to this buffer class; with another class 0 is passed to the
    // draw call.
    auto* rasVertices = dynamic_cast<RasMeshVertexBuffer*>(vertices.get());
    const int32_t vertexCount = rasVertices ? rasVertices->vertexCount() : 0;
    int64_t total = 0;
    for (const Page& page : pages) {
        if (page.count == 0)
            continue;
        // The page's buffer and its start in float4 have to be in place before apply, since they
        // change with each draw.
        const int32_t params[4] = {page.offset, 0, 0, 0};
        if (block)
            block->setInt4(parameters[InstanceBufferParams], params);
        if (textures)
            textures->setTextureBuffer(parameters[LightInstanceData], page.buffer);
        technique->apply();
        rasterizer.drawIndexedPrimitiveInstanced(ras::PrimitiveTriangles, 0, 0, vertexCount, group.firstIndex,
                                                 group.primitiveCount, page.count);
        total += page.count;
    }
    // The first counter goes up by one per collection drawn, however many pages it took; the
    // second adds the number of lights.
    renderer->getProfiler().addCounter("drawLight (instanced)", 1);
    renderer->getProfiler().addCounter("drawLight instance count", total);
}

// The stride handed on has to agree with the block the shader reads: two float4 for each point
// light.
RasRenPointLightCollection::RasRenPointLightCollection(RasRen& renderer, RasRenEffect* effect,
                                                       RasRenPagedBuffer* buffer, const char* techniqueName,
                                                       ky::Ref<Mesh> mesh)
    : RasRenLightCollection(renderer, effect, buffer, 2, techniqueName, std::move(mesh), kStride)
{
}

RasRenCapsuleLightCollection::RasRenCapsuleLightCollection(RasRen& renderer, RasRenEffect* effect,
                                                           RasRenPagedBuffer* buffer, const char* techniqueName,
                                                           ky::Ref<Mesh> mesh)
    : RasRenLightCollection(renderer, effect, buffer, 5, techniqueName, std::move(mesh), kStride)
{
}

// Ten float4 per light: two matrices of four rows each, then the direction and the colour.
RasRenBoxLightCollection::RasRenBoxLightCollection(RasRen& renderer, RasRenEffect* effect, RasRenPagedBuffer* buffer,
                                                   const char* techniqueName, ky::Ref<Mesh> mesh)
    : RasRenLightCollection(renderer, effect, buffer, 4, techniqueName, std::move(mesh), kStride)
{
}

}  // namespace vorl
