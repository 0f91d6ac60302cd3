/*
 * Builds once, and then lends out, what the lighting passes of one renderer have in common. The
 * constructor makes the three light-volume meshes and resolves the shader parameter names to
 * indices; the parameter setters below go through those indices into a technique's parameter or
 * texture block. Neutral textures are made on first request and kept, and applyNoLight binds three
 * of them. Stencil ids come from a counter plus a set of returned ids under a mutex. The
 * shadow-map feedback borrows a chain of shrinking targets from the current viewport, draws
 * through them and gives them back.
 */
#include "render/lighting/RasRenLightingShared.h"

#include <algorithm>
#include <cmath>

#include "ky/Log.h"
#include "ky/Probe.h"
#include "vorl/geometry/ProceduralMeshes.h"
#include "render/ras/HalObjects.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/lighting/RasRenLightingEnvironment.h"
#include "render/viewport/RasRenRenderChain.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "render/scene/RasRenTexture.h"
#include "render/ras/Rasterizer.h"
#include "render/ras/RenderTarget.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/render/VertexFormat.h"
#include "vorl/resources/Material.h"

namespace vorl {

namespace {

// The capsule volume: a sphere of latitude rings about +z whose equator ring
// is there twice, once at z = 0 and once a hair above it. The vertex shaders
// stretch it along a light's sweep by moving every vertex above the equator
// (z > 0) to the sweep's end, so that the quads between the two equator rings
// become the cylinder, of the caps' full radius. It is coarse, 8 segments by
// 4 bands (64 triangles): its faces lie at least 0.8629 of its radius from
// the centre, so at radius kCapsuleVolumeRadius it encloses the unit
// capsule. Five hundred lights of a collection are a triangle count llvmpipe
// feels far more than the wider volume's extra pixels (a 256-triangle one at
// the sphere's radius took twice as long). Outward faces.
constexpr float kCapsuleVolumeRadius = 1.16f;

// Lays vertices out as south pole (index 0), then four rings of eight, then north pole (index 33).
// The index arithmetic below depends on that order. Returns null when either buffer can't be made.
ky::Ref<Mesh> buildCapsuleVolumeMesh(MeshFactory& meshes, const Material& material, float radius)
{
    constexpr int kSegments = 8;
    constexpr int kBands = 4;  // from pole to pole
    const float pi = 3.14159265f;
    std::vector<float> positions;
    auto add = [&](float x, float y, float z) {
        positions.insert(positions.end(), {x * radius, y * radius, z * radius});
    };
    // Rings from the south pole up: latitude k of the bands, the equator
    // (k = kBands / 2) twice.
    std::vector<float> latitudes;
    // With four bands this gives -45°, 0°, 0° and 45°. The middle value comes out as exactly 0, so
    // the first equator ring has z = 0 and fails the shaders' z > 0 test.
    for (int k = 1; k < kBands; ++k) {
        latitudes.push_back(-pi / 2 + pi * float(k) / kBands);
        if (k == kBands / 2)
            latitudes.push_back(latitudes.back());
    }
    add(0, 0, -1);
    for (size_t r = 0; r < latitudes.size(); ++r) {
        // The repeated latitude is a copy of the one before it, so exact float equality is
        // reliable here. Only the second equator ring matches, and it gets the small positive z
        // that makes it move with the northern half.
        const bool northEquator = r > 0 && latitudes[r] == latitudes[r - 1];
        const float z = northEquator ? 1e-4f : std::sin(latitudes[r]);
        const float c = std::cos(latitudes[r]);
        for (int s = 0; s < kSegments; ++s) {
            const float a = 2 * pi * float(s) / kSegments;
            add(c * std::cos(a), c * std::sin(a), z);
        }
    }
    add(0, 0, 1);
    const uint16_t rings = uint16_t(latitudes.size());
    const uint16_t north = uint16_t(positions.size() / 3 - 1);
    // Maps a ring and segment to a vertex index, skipping the south pole. The modulo closes the
    // ring: at(0, 8) is 1, the same vertex as at(0, 0), so no seam vertices are needed.
    auto at = [](int ring, int segment) { return uint16_t(1 + ring * kSegments + (segment % kSegments)); };
    std::vector<uint16_t> indices;
    for (int s = 0; s < kSegments; ++s) {
        // Each segment adds one south triangle, two for each of the three gaps between rings and
        // one north triangle: 8 per segment, 64 in all. The corner order keeps every face
        // counter-clockwise seen from outside, so a change to one of these lists must keep its
        // winding.
        indices.insert(indices.end(), {0, at(0, s + 1), at(0, s)});
        for (int r = 0; r + 1 < rings; ++r)
            indices.insert(indices.end(),
                           {at(r, s), at(r, s + 1), at(r + 1, s + 1), at(r, s), at(r + 1, s + 1), at(r + 1, s)});
        indices.insert(indices.end(), {at(rings - 1, s), at(rings - 1, s + 1), north});
    }
    ky::Ref<VertexBuffer> vertices = meshes.createVertexBuffer(Position3, int32_t(positions.size() / 3), 0, 0);
    ky::Ref<IndexBuffer> triangles = meshes.createIndexBuffer(IF_UInt16, int32_t(indices.size()), 0, 0);
    if (!vertices || !triangles)
        return nullptr;
    vertices->setData(positions.data(), int64_t(positions.size() * sizeof(float)));
    triangles->setData(indices.data(), int64_t(indices.size() * sizeof(uint16_t)));
    MeshMaterialGroup group;
    group.material = material;
    group.primitiveCount = int32_t(indices.size() / 3);
    return meshes.createMesh(vertices.get(), triangles.get(), &group, 1);
}

}  // namespace

// Fills parameters by position, so the Parameter enum and parameterNames must stay in the same
// order. Inserting a name in only one of them would shift every later parameter to the wrong
// shader slot.
RasRenLightingShared::RasRenLightingShared(RasRen& renderer) : renderer(&renderer)
{
    Material material = MaterialData::create("light");
    MeshFactory& meshes = *renderer.getMeshFactory();
    sphere = buildSphereMesh(meshes, material, volumeRadius);
    capsule = buildCapsuleVolumeMesh(meshes, material, kCapsuleVolumeRadius);
    box = buildCubeMesh(meshes, material);
    ras::ShaderParameterRegistry& registry = renderer.getRasterizer().getShaderParameterRegistry();
    for (size_t i = 0; i < parameterNames.size(); ++i)
        parameters[i] = registry.getIndex(parameterNames[i]);
}

RasRenLightingShared::~RasRenLightingShared() = default;

ky::Ref<Texture> RasRenLightingShared::rasterizerTexture(Texture* texture)
{
    // The factory comparison is what makes the static_cast valid: only a texture made by this
    // renderer's factory is taken to be a RasRenTexture and unwrapped.
    if (texture && texture->factory() == renderer->getTextureFactory())
        return static_cast<RasRenTexture*>(texture)->getRasterizerTexture();
    return ky::Ref<Texture>(texture);
}

ky::Ref<Texture> RasRenLightingShared::createAmbientLookup(const ky::Vec4<float> colors[4])
{
    ky::Ref<Texture> texture = renderer->getTextureFactory()->createTexture2D(TF_RGBA32F, 2, 2, 1, 7, false, 0);
    if (!texture)
        return texture;
    // Reorders the colours into row order before they are flattened. For example, colors[0]
    // becomes texel 1, so its x lands in data[4].
    const ky::Vec4<float> texels[4] = {colors[2], colors[0], colors[3], colors[1]};
    float data[16];
    for (int i = 0; i < 4; ++i) {
        data[4 * i] = texels[i].x;
        data[4 * i + 1] = texels[i].y;
        data[4 * i + 2] = texels[i].z;
        data[4 * i + 3] = texels[i].w;
    }
    // 32 is the size of one row in bytes: two texels of four 4-byte floats.
    texture->setBits(0, data, 32, 0);
    return texture;
}

Texture* RasRenLightingShared::getDefaultAmbientLookup()
{
    // Keeps the rasterizer's texture and lets the wrapper go at the end of the statement. If
    // creation fails the member stays null and the next call tries again. The returned pointer is
    // borrowed from the member.
    if (!defaultAmbientLookup) {
        const ky::Vec4<float> black[4] = {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
        defaultAmbientLookup = rasterizerTexture(createAmbientLookup(black).get());
    }
    return defaultAmbientLookup.get();
}

// Makes a 1 × 1 depth-only target whose single texel holds depth 1. Nothing is drawn into it: the
// clear alone gives the content.
Texture* RasRenLightingShared::getDefaultShadowTexture()
{
    if (!defaultShadowTexture) {
        ras::Rasterizer& rasterizer = renderer->getRasterizer();
        ky::Ref<ras::RenderTarget> target =
            rasterizer.createRenderTarget(0, nullptr, nullptr, TF_Shadow16, 1, 1, 1, 7);
        if (!target)
            return nullptr;
        // The clear acts on the bound target, so this one is bound just for that and the caller's
        // is put back. This lets the first request come in the middle of a pass, as it can through
        // applyNoLight.
        ky::Ref<ras::RenderTarget> previous = rasterizer.setRenderTarget(target);
        const float color[4] = {0, 0, 0, 1};
        rasterizer.clear(ras::ClearDepth, color, 1.0f, 0);
        rasterizer.setRenderTarget(previous);
        // Only the depth texture is kept; the reference to the target itself ends with this block.
        defaultShadowTexture = target->getDepthTexture();
    }
    return defaultShadowTexture.get();
}

ky::Ref<Texture> RasRenLightingShared::makeTexel(std::array<uint8_t, 4> texel)
{
    ky::Ref<Texture> texture = renderer->getTextureFactory()->createTexture2D(TF_A8R8G8B8, 1, 1, 1, 7, false, 0);
    if (!texture)
        return texture;
    texture->setBits(0, texel.data(), 4, 0);
    return rasterizerTexture(texture.get());
}

Texture* RasRenLightingShared::getDefaultShadowRegion()
{
    if (!defaultShadowRegion)
        defaultShadowRegion = makeTexel({0xFF, 0, 0, 0xFF});  // alpha and red full
    return defaultShadowRegion.get();
}

Texture* RasRenLightingShared::getDefaultGobo()
{
    if (!defaultGobo)
        defaultGobo = makeTexel({0xFF, 0xFF, 0xFF, 0xFF});  // opaque white
    return defaultGobo.get();
}

// Does nothing when the technique has no parameter block, so callers can set the full list of
// parameters without checking each technique.
void RasRenLightingShared::setFloat4(RasRenTechnique& technique, Parameter p, const float* v)
{
    if (ras::HalParameterBlock* block = technique.getParameterBlock())
        block->setFloat4(parameters[size_t(p)], v);
}

void RasRenLightingShared::setTexture(RasRenTechnique& technique, Parameter p, Texture* texture)
{
    if (ras::HalTextureBlock* block = technique.getTextureBlock())
        block->setTexture(parameters[size_t(p)], texture);
}

void RasRenLightingShared::bindGBuffer(RasRenTechnique& technique, const RasRenSceneViewport& viewport)
{
    bindGBuffer(technique, viewport.getRenderChain(), viewport.getNear(), viewport.getFar());
}

void RasRenLightingShared::bindGBuffer(RasRenTechnique& technique, ren::RenderChain* chain, float nearDistance,
                                       float farDistance)
{
    if (!chain)
        return;
    ras::RenderTarget* gBuffer = static_cast<RasRenRenderChain*>(chain)->getGBuffer();
    // Without a G-buffer the three textures stay as they were, but the depth range is still
    // written. Attachment 0 is not bound here.
    if (gBuffer) {
        setTexture(technique, GBufferMaterial, gBuffer->getColorTexture(1).get());
        setTexture(technique, GBufferDepth, gBuffer->getColorTexture(2).get());
        setTexture(technique, GBufferNormal, gBuffer->getColorTexture(3).get());
    }
    setDepthRange(technique, nearDistance, farDistance);
}

void RasRenLightingShared::setDepthRange(RasRenTechnique& technique, const RasRenSceneViewport& viewport)
{
    setDepthRange(technique, viewport.getNear(), viewport.getFar());
}

void RasRenLightingShared::setDepthRange(RasRenTechnique& technique, float n, float f)
{
    float range = f - n;
    float v[4] = {n, 0, 0, 0};
    // The second test covers a range so small that its reciprocal overflows. With n = 0.5 and f =
    // 100.5 the result is (0.5, 100, 0.01, 0.005).
    if (range != 0 && std::isfinite(1 / range)) {
        v[1] = range;
        v[2] = 1 / range;
        v[3] = n / range;
    }
    setFloat4(technique, GBufferDepthRange, v);
}

// Writes a value for every light parameter it covers, so that nothing from a light applied earlier
// to the same technique stays in effect. The first call may create the default textures, which
// briefly changes the render target.
void RasRenLightingShared::applyNoLight(RasRenTechnique& technique)
{
    const float zero[4] = {0, 0, 0, 0};
    const float dir[4] = {0, 0, 0, 1};
    setFloat4(technique, LightDiffuse, zero);
    setFloat4(technique, LightSpecularColor, zero);
    setFloat4(technique, LightDir, dir);
    // A matrix doesn't fit setFloat4, so this goes to the block directly, with the same null
    // check.
    if (ras::HalParameterBlock* block = technique.getParameterBlock())
        block->setMatrix4(parameters[LightTransform], ky::Mat4{}.m);
    setFloat4(technique, LightCenterRadius, zero);
    setFloat4(technique, LightSweepAxis, zero);
    setTexture(technique, LightGobo, getDefaultGobo());
    setTexture(technique, LightShadow, getDefaultShadowTexture());
    setTexture(technique, LightShadowRegion, getDefaultShadowRegion());
}

void RasRenLightingShared::applyNoFog(RasRenTechnique& technique)
{
    const float zero[4] = {0, 0, 0, 0};
    setFloat4(technique, LightFogColor, zero);
    setFloat4(technique, LightFogDensity, zero);
    setFloat4(technique, LightFogCenterRadius, zero);
}

// Returned ids are used before new ones. With 1, 2 and 3 handed out and 2 released, the next two
// calls give 2 and then 4.
int32_t RasRenLightingShared::allocateEnvironmentId()
{
    std::lock_guard hold(idMutex);
    if (!freeIds.empty()) {
        int32_t id = *freeIds.begin();
        freeIds.erase(freeIds.begin());
        return id;
    }
    // nextId stops at 256 once 255 ids have been handed out, and from then on only released ids
    // can be given. The flag is never reset, so the error is logged once for the life of this
    // object.
    if (nextId > maxEnvironmentId) {
        // A 256th id would stamp 0, the background, on an 8-bit stencil buffer.
        if (!idsExhaustedLogged) {
            idsExhaustedLogged = true;
            KY_LOG(Error) << "All " << maxEnvironmentId
                          << " lighting environment stencil ids are in use: further environments are not isolated "
                             "by the stencil test";
        }
        return 0;
    }
    return nextId++;
}

// Accepts the 0 that allocateEnvironmentId gives when it runs out, so a holder can return whatever
// it got. Release an id only when its holder has stopped using it, since the next allocation may
// hand it out at once.
void RasRenLightingShared::releaseEnvironmentId(int32_t id)
{
    if (id < 1 || id > maxEnvironmentId)
        return;
    std::lock_guard hold(idMutex);
    // An id that was never handed out is ignored, otherwise the counter would later give it out a
    // second time. The set stores an id once even if it is returned twice while free.
    if (id < nextId)
        freeIds.insert(id);
}

// The environment must not be null. The entry copies the scene view matrices as they are at first
// sight, so they have to be set before this call; later changes don't reach an entry already made.
void RasRenLightingShared::meetEnvironment(RasRenLightingEnvironment* environment)
{
    if (!viewportRegistry.contains(environment)) {
        ViewportEnvironmentEntry entry;
        entry.environment = environment;
        entry.sequence = int32_t(viewportRegistry.size()) + 1;
        entry.sceneView = sceneViewMatrix;
        entry.inverseSceneView = inverseSceneViewMatrix;
        viewportRegistry.emplace(environment, entry);
        environment->beginViewport(currentViewport);
    }
    // Effect and technique are remembered only for the environment they were bound under. Clearing
    // both on a switch keeps them from being taken as still bound for the new one.
    if (environment != boundEnvironment) {
        boundEffect = nullptr;
        boundTechnique = nullptr;
        boundEnvironment = environment;
    }
}

std::vector<std::pair<int32_t, int32_t>> RasRenLightingShared::feedbackChainSizes(int32_t left, int32_t top,
                                                                                 int32_t right, int32_t bottom,
                                                                                 float scale)
{
    // Each edge is scaled and truncated on its own before subtracting, so the size follows the
    // scaled pixel edges: from 1 to 4 at scale 0.5 is 2 - 0 = 2, not the 1 that scaling the width
    // would give. Adding 3 rounds the quarter up, and the lower bound of 1 covers empty or
    // reversed rectangles.
    int32_t w = std::max((int32_t(float(right) * scale) - int32_t(float(left) * scale) + 3) / 4, 1);
    int32_t h = std::max((int32_t(float(bottom) * scale) - int32_t(float(top) * scale) + 3) / 4, 1);
    std::vector<std::pair<int32_t, int32_t>> sizes{{w, h}};
    // Rounding up keeps a side that has reached 1 at 1 while the other shrinks, so the loop ends.
    // 1280 × 720 at scale 1 gives 320 × 180, 160 × 90, 80 × 45, 40 × 23, 20 × 12, 10 × 6, 5 × 3, 3
    // × 2, 2 × 1 and 1 × 1.
    while (w > 1 || h > 1) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        sizes.emplace_back(w, h);
    }
    return sizes;
}

void RasRenLightingShared::loadReductionTechniques()
{
    // A held effect marks the lookup as done, even if a technique was missing. When the effect
    // itself isn't found, the next call searches again.
    if (lightEffect)
        return;
    lightEffect = renderer->findEffect("light", false);
    if (!lightEffect)
        return;
    if (!lightEffect->selectTechnique("ShadowMapReduce"))
        KY_LOG(Error) << "Cannot load downsample:ShadowMapReduce technique.";
    reductionTechnique = lightEffect->getCurrentTechnique();
    if (!lightEffect->selectTechnique("ShadowMapFixup"))
        KY_LOG(Error) << "Cannot load downsample:ShadowMapFixup technique.";
    fixupTechnique = lightEffect->getCurrentTechnique();
    // A failed selection leaves whatever was current: only the named
    // techniques count.
    if (reductionTechnique != lightEffect->findTechnique("ShadowMapReduce"))
        reductionTechnique = nullptr;
    if (fixupTechnique != lightEffect->findTechnique("ShadowMapFixup"))
        fixupTechnique = nullptr;
}

void RasRenLightingShared::runShadowMapFeedback(const std::function<void()>& drawFeedback, ras::RenderTarget* target)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenLightingShared::runShadowMapFeedback");
    probe::ScopedZone scope(zone);
    RasRenSceneViewport* viewport = currentViewport;
    auto* chain = viewport ? static_cast<RasRenRenderChain*>(viewport->getRenderChain()) : nullptr;
    if (!chain || !target)
        return;
    std::vector<std::pair<int32_t, int32_t>> sizes = feedbackChainSizes(
        viewport->left, viewport->top, viewport->right, viewport->bottom, chain->getResolutionScale());
    // keys and targets run in parallel: each target must go back to the viewport under the key it
    // was acquired with.
    std::vector<RenderTargetKey> keys;
    std::vector<ky::Ref<ras::RenderTarget>> targets;
    for (const auto& [w, h] : sizes) {
        keys.push_back({w, h, TF_RGBA32F, TF_D0, false});
        targets.push_back(viewport->acquireRenderTarget(keys.back()));
    }
    ras::Rasterizer& rasterizer = renderer->getRasterizer();
    ky::Ref<ras::RenderTarget> previous = rasterizer.setRenderTarget(targets[0]);
    const float empty[4] = {1, 1, 0, 0};
    rasterizer.clear(ras::ClearColor, empty, 1.0f, 0);
    // The callback draws into whatever target is bound, so the first chain target must be bound
    // and cleared before it runs.
    drawFeedback();
    loadReductionTechniques();
    // Index of the newest level holding a result, which is the one the fix-up reads. Each pass
    // reads level i - 1 and writes level i, so a level that couldn't be acquired ends the chain
    // there.
    size_t last = 0;
    if (reductionTechnique)
        for (size_t i = 1; i < targets.size(); ++i) {
            if (!targets[i - 1] || !targets[i])
                break;
            chain->drawQuad(*reductionTechnique, targets[i - 1]->getColorTexture(0).get(), targets[i].get(),
                            PassRect{});
            last = i;
        }
    if (fixupTechnique && targets[last])
        chain->drawQuad(*fixupTechnique, targets[last]->getColorTexture(0).get(), target, PassRect{});
    // The caller's target is restored before the borrowed ones are handed back, so none of them is
    // left bound when another user acquires it.
    rasterizer.setRenderTarget(previous);
    for (size_t i = 0; i < targets.size(); ++i)
        viewport->releaseRenderTarget(keys[i], std::move(targets[i]));
}

}  // namespace vorl
