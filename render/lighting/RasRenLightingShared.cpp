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
#include "vorl/resources/Material.h"

namespace vorl {

RasRenLightingShared::RasRenLightingShared(RasRen& renderer) : renderer(&renderer)
{
    Material material = MaterialData::create("light");
    MeshFactory& meshes = *renderer.getMeshFactory();
    sphere = buildSphereMesh(meshes, material, volumeRadius);
    // The capsule volume with no cylinder between its caps is the sphere;
    // the light's sweep stretches it in the vertex shader.
    capsule = buildSphereMesh(meshes, material, volumeRadius);
    box = buildCubeMesh(meshes, material);
    ras::ShaderParameterRegistry& registry = renderer.getRasterizer().getShaderParameterRegistry();
    for (size_t i = 0; i < parameterNames.size(); ++i)
        parameters[i] = registry.getIndex(parameterNames[i]);
}

RasRenLightingShared::~RasRenLightingShared() = default;

ky::Ref<Texture> RasRenLightingShared::rasterizerTexture(Texture* texture)
{
    if (texture && texture->factory() == renderer->getTextureFactory())
        return static_cast<RasRenTexture*>(texture)->getRasterizerTexture();
    return ky::Ref<Texture>(texture);
}

ky::Ref<Texture> RasRenLightingShared::createAmbientLookup(const ky::Vec4<float> colors[4])
{
    ky::Ref<Texture> texture = renderer->getTextureFactory()->createTexture2D(TF_RGBA32F, 2, 2, 1, 7, false, 0);
    if (!texture)
        return texture;
    const ky::Vec4<float> texels[4] = {colors[2], colors[0], colors[3], colors[1]};
    float data[16];
    for (int i = 0; i < 4; ++i) {
        data[4 * i] = texels[i].x;
        data[4 * i + 1] = texels[i].y;
        data[4 * i + 2] = texels[i].z;
        data[4 * i + 3] = texels[i].w;
    }
    texture->setBits(0, data, 32, 0);
    return texture;
}

Texture* RasRenLightingShared::getDefaultAmbientLookup()
{
    if (!defaultAmbientLookup) {
        const ky::Vec4<float> black[4] = {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
        defaultAmbientLookup = rasterizerTexture(createAmbientLookup(black).get());
    }
    return defaultAmbientLookup.get();
}

Texture* RasRenLightingShared::getDefaultShadowTexture()
{
    if (!defaultShadowTexture) {
        ras::Rasterizer& rasterizer = renderer->getRasterizer();
        ky::Ref<ras::RenderTarget> target =
            rasterizer.createRenderTarget(0, nullptr, nullptr, TF_Shadow16, 1, 1, 1, 7);
        if (!target)
            return nullptr;
        ky::Ref<ras::RenderTarget> previous = rasterizer.setRenderTarget(target);
        const float color[4] = {0, 0, 0, 1};
        rasterizer.clear(ras::ClearDepth, color, 1.0f, 0);
        rasterizer.setRenderTarget(previous);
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
    if (range != 0 && std::isfinite(1 / range)) {
        v[1] = range;
        v[2] = 1 / range;
        v[3] = n / range;
    }
    setFloat4(technique, GBufferDepthRange, v);
}

void RasRenLightingShared::applyNoLight(RasRenTechnique& technique)
{
    const float zero[4] = {0, 0, 0, 0};
    const float dir[4] = {0, 0, 0, 1};
    setFloat4(technique, LightDiffuse, zero);
    setFloat4(technique, LightSpecularColor, zero);
    setFloat4(technique, LightDir, dir);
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

int32_t RasRenLightingShared::allocateEnvironmentId()
{
    std::lock_guard hold(idMutex);
    if (!freeIds.empty()) {
        int32_t id = *freeIds.begin();
        freeIds.erase(freeIds.begin());
        return id;
    }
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

void RasRenLightingShared::releaseEnvironmentId(int32_t id)
{
    if (id < 1 || id > maxEnvironmentId)
        return;
    std::lock_guard hold(idMutex);
    if (id < nextId)
        freeIds.insert(id);
}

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
    int32_t w = std::max((int32_t(float(right) * scale) - int32_t(float(left) * scale) + 3) / 4, 1);
    int32_t h = std::max((int32_t(float(bottom) * scale) - int32_t(float(top) * scale) + 3) / 4, 1);
    std::vector<std::pair<int32_t, int32_t>> sizes{{w, h}};
    while (w > 1 || h > 1) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        sizes.emplace_back(w, h);
    }
    return sizes;
}

void RasRenLightingShared::loadReductionTechniques()
{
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
    drawFeedback();
    loadReductionTechniques();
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
    rasterizer.setRenderTarget(previous);
    for (size_t i = 0; i < targets.size(); ++i)
        viewport->releaseRenderTarget(keys[i], std::move(targets[i]));
}

}  // namespace vorl
