/*
 * Darkens the G-buffer by ambient obscurance in a fixed run of full-screen passes. setup allocates
 * the intermediate targets for the source's size and must have succeeded before apply draws
 * anything. apply derives the camera constants through projection, then each pass reads the target
 * the previous one wrote, and the last writes the destination. A missing input or an empty
 * viewport makes apply return before the first pass.
 */
#include "render/lighting/RasRenSSAOPipeline.h"

#include <cmath>

#include "render/ras/HalObjects.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "render/ras/Rasterizer.h"
#include "vorl/render/Texture.h"
#include "vorl/render/TextureFormat.h"

namespace vorl {

namespace {

constexpr int32_t kTargetFilterFlags = 7;
constexpr int32_t kReconstructionLevels = 5;

// The pointer is borrowed from the target, which must outlive its use. Null in gives null out.
Texture* color(ras::RenderTarget* target)
{
    return target ? target->getColorTexture(0).get() : nullptr;
}

}  // namespace

RasRenSSAOPipeline::RasRenSSAOPipeline(RasRen& renderer, RasRenRenderChain& chain)
    : RasRenRenderChainElement(renderer, chain)
{
    gBufferSource = true;
    inPlace = true;
    ras::ShaderParameterRegistry& registry = rasterizer->getShaderParameterRegistry();
    // apply addresses these by position: 0 and 1 are set by setInfo, 2 by setAxis.
    parameters[0] = registry.getIndex("clipInfo");
    parameters[1] = registry.getIndex("projInfo");
    parameters[2] = registry.getIndex("axis");
}

void RasRenSSAOPipeline::setup(ras::RenderTarget* source, ras::RenderTarget* target)
{
    RasRenRenderChainElement::setup(source, target);
    depthTexture = source ? source->getDepthTexture() : nullptr;
    // Dropping the old targets first means an absent or empty source leaves all four null, which
    // apply takes as nothing to do.
    reconstruction = obscurance = blurA = blurB = nullptr;
    if (!source || source->getWidth() <= 0 || source->getHeight() <= 0)
        return;
    const int32_t w = source->getWidth(), h = source->getHeight();
    const bool srgb = false;
    const int32_t depthFormat = TF_R32F, colorFormat = TF_A8R8G8B8;
    reconstruction = rasterizer->createRenderTarget(1, &depthFormat, &srgb, TF_D0, w, h, kReconstructionLevels,
                                                    kTargetFilterFlags);
    // Obscurance and the two blur steps have a target each, because a pass can't read the texture
    // it is writing.
    obscurance = rasterizer->createRenderTarget(1, &colorFormat, &srgb, TF_D0, w, h, 1, kTargetFilterFlags);
    blurA = rasterizer->createRenderTarget(1, &colorFormat, &srgb, TF_D0, w, h, 1, kTargetFilterFlags);
    blurB = rasterizer->createRenderTarget(1, &colorFormat, &srgb, TF_D0, w, h, 1, kTargetFilterFlags);
}

// out is partly written even when the result is false, so use it only after true.
bool RasRenSSAOPipeline::projection(const float* p, int32_t x0, int32_t y0, int32_t x1, int32_t y1, float scale,
                                    Projection& out)
{
    // The scalable ambient obscurance form for a near plane at 0.2 and a far
    // plane at infinity.
    out.clipInfo[0] = -0.2f;
    // In that form camera z is c0 / (c1 · d + c2) for a depth value d: 0 gives -0.2, 0.5 gives
    // -0.4, and z runs to minus infinity as d nears 1.
    out.clipInfo[1] = -1;
    out.clipInfo[2] = 1;
    out.clipInfo[3] = 1;
    if (!std::isfinite(scale))
        return false;
    // A double holds every int32_t exactly, and the range test comes before the cast because
    // converting an out-of-range value to int is undefined in C++. Such an edge counts as 0.
    auto scaled = [scale](int32_t v) {
        const double s = double(v) * double(scale);
        return s > -2147483648.0 && s < 2147483648.0 ? int32_t(s) : 0;
    };
    out.width = scaled(x1) - scaled(x0);
    out.height = scaled(y1) - scaled(y0);
    if (out.width <= 0 || out.height <= 0)
        return false;  // the divisions below would give infinities
    const float w = float(out.width), h = float(out.height);
    // For 800 pixels across and p[0] = 1 with p[8] = 0, the first value is -0.0025 and the third
    // is 1, so x · projInfo[0] + projInfo[2] runs from 1 at pixel 0 to -1 at pixel 800.
    out.projInfo[0] = -2 / (w * p[0]);
    out.projInfo[1] = -2 / (h * p[5]);
    out.projInfo[2] = (1 - p[8]) / p[0];
    out.projInfo[3] = (1 + p[9]) / p[5];
    // Catches a projection whose p[0] or p[5] is zero, which the size check above doesn't see.
    for (float v : out.projInfo)
        if (!std::isfinite(v))
            return false;
    return true;
}

void RasRenSSAOPipeline::apply(float, RasRenSceneViewport* viewport)
{
    if (!viewport || !reconstruction || !obscurance || !blurA || !blurB || !destination || !depthTexture)
        return;
    Projection info;
    if (!projection(viewport->projectionMatrix().m, viewport->left, viewport->top, viewport->right,
                    viewport->bottom, viewport->getResolutionScale(), info))
        return;  // no pixels: the G-buffer stays as the opaque pass left it
    const PassRect full;
    auto setInfo = [&](RasRenTechnique& t) {
        if (ras::HalParameterBlock* block = t.getParameterBlock()) {
            block->setFloat4(parameters[0], info.clipInfo);
            block->setFloat4(parameters[1], info.projInfo);
        }
    };
    // Returns the setup callback for one blur direction. x and y are captured by value because the
    // callback outlives this call's parameters.
    auto setAxis = [&](int32_t x, int32_t y) {
        return [this, x, y](RasRenTechnique& t) {
            const int32_t axis[4] = {x, y, 0, 0};
            if (ras::HalParameterBlock* block = t.getParameterBlock())
                block->setInt4(parameters[2], axis);
        };
    };
    chain->drawPostPassWithSetup("SAO_DownscaleAndReconstruct", depthTexture.get(), reconstruction.get(), full,
                                 setInfo);
    // The pass above draws the base level only. The smaller levels must be rebuilt from it before
    // SAO_Apply samples the texture, or they would still hold an earlier frame's depth.
    if (Texture* t = color(reconstruction.get()))
        t->generateMipmaps();
    chain->drawPostPassWithSetup("SAO_Apply", color(reconstruction.get()), obscurance.get(), full, setInfo);
    // The same technique runs twice, along (1, 0) and then (0, 1), so the second pass spreads the
    // already blurred rows vertically.
    chain->drawPostPassWithSetup("SAO_Blur", color(obscurance.get()), blurA.get(), full, setAxis(1, 0));
    chain->drawPostPassWithSetup("SAO_Blur", color(blurA.get()), blurB.get(), full, setAxis(0, 1));
    chain->drawPostPass("SAO_Compose", color(blurB.get()), destination, full);
}

}  // namespace vorl
