/*
 * Turns the HDR scene into the chain's output through a fixed series of full-screen passes. The
 * constructor makes the targets that do not depend on the source size, setup makes those that do,
 * and apply draws with both, so apply does nothing until setup has had a source. The order inside
 * apply matters: bloom extraction uses the luminance adapted in the frame before, the blur then
 * overwrites the first downsample target, and only after that is this frame's luminance measured,
 * adapted and used to compose. The running averages carry exposure from frame to frame and survive
 * a change of size.
 */
#include "render/lighting/RasRenHdrPipeline.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "ky/Log.h"
#include "ky/Probe.h"
#include "render/ras/HalObjects.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenEffect.h"
#include "render/ras/Rasterizer.h"
#include "vorl/render/Texture.h"
#include "vorl/render/TextureFormat.h"

namespace vorl {

namespace {

constexpr int32_t kAddressClamp = 1;
constexpr int32_t kTargetFilterFlags = 7;
// 243 is 3 to the fifth power, so each division by 3 is exact: the constructor makes targets of
// 243, 81, 27, 9 and 3, and one last reduction ends in the 1 x 1 average target.
constexpr int32_t kFirstLuminanceSize = 243;

Texture* color(ras::RenderTarget* target, int32_t index)
{
    // The result is a borrowed pointer: the reference is dropped at once, so the target has to
    // stay alive and keep its texture while the pointer is in use. A null target gives null.
    return target ? target->getColorTexture(index).get() : nullptr;
}

}  // namespace

std::array<float, 8> RasRenHdrPipeline::blurWeights()
{
    // A Gaussian of standard deviation 2 over 13 taps, scaled by 1.25; pairs
    // of neighbouring taps become one bilinear sample between them.
    float w[7];
    // The Gaussian's normaliser, sqrt(2 pi sigma^2) with sigma 2, matching the 8 = 2 sigma^2 in
    // the exponent below. The full 13 taps then add up to about 1.25, so each blur direction
    // brightens by about a quarter.
    const float norm = std::sqrt(8.0f * 3.14159265358979f);
    for (int i = 0; i < 7; ++i)
        w[i] = 1.25f * std::exp(-float(i * i) / 8.0f) / norm;
    std::array<float, 8> pairs{};
    // The centre tap has no partner: it keeps its own weight, about 0.249, at offset 0.
    pairs[0] = w[0];
    pairs[1] = 0;
    for (int k = 1; k < 4; ++k) {
        // Sampling between two texels at their weighted mean offset gives both taps in one
        // bilinear fetch. For k = 1 the taps at 1 and 2 weigh about 0.220 and 0.151, which makes
        // one sample of weight 0.371 at offset 1.41.
        const float a = w[2 * k - 1], b = w[2 * k];
        pairs[2 * k] = a + b;
        pairs[2 * k + 1] = (float(2 * k - 1) * a + float(2 * k) * b) / (a + b);
    }
    return pairs;
}

RasRenHdrPipeline::RasRenHdrPipeline(RasRen& renderer, RasRenRenderChain& chain,
                                     ky::Ref<Texture> exposureWeighting, ky::Ref<Texture> dither)
    : RasRenRenderChainElement(renderer, chain), exposureWeighting(std::move(exposureWeighting)),
      dither(std::move(dither))
{
    gBufferSource = false;
    inPlace = false;
    ras::ShaderParameterRegistry& registry = rasterizer->getShaderParameterRegistry();
    // The names stand in the order of the Parameter enum, because the enum value indexes both
    // arrays filled below. A parameter added to one list has to be added at the same place in the
    // other.
    const char* names[ParameterCount] = {"HdrAvgLuminance", "PostAlphaTexture", "PostBrightParams",    "Bloom",
                                         "BlurWeightsTexture", "ExposureWeighting", "DitherTexture"};
    for (int32_t i = 0; i < ParameterCount; ++i) {
        parameters[i] = registry.getIndex(names[i]);
        parameterNames[i] = names[i];
    }

    downsampleTargets.reserve(16);
    luminanceTargets.reserve(8);
    // Two colour attachments per luminance target: each reduction reads attachment 0 as its source
    // and attachment 1 through PostAlphaTexture, so both have to be carried down the whole chain.
    const int32_t luminanceFormats[2] = {TF_R16F, TF_R8};
    for (int32_t size = kFirstLuminanceSize; size > 1; size /= 3)
        luminanceTargets.push_back(makeTarget(2, luminanceFormats, size, size, 0, true));
    const int32_t averageFormats[2] = {TF_R32F, TF_R8};
    averageTarget = makeTarget(2, averageFormats, 1, 1, 0, false);
    for (auto& target : runningAverageTargets)
        target = makeTarget(2, averageFormats, 1, 1, 0, false);

    // Without the chain's textures every pixel weighs the same and nothing
    // is dithered (an unbound sampler would read zero weights). The stock
    // ones are "/shaders/exposure_weighting.png" and "/shaders/dither.png";
    // the client hands them to createRenderChain once it makes HDR chains.
    TextureFactory* factory = rasterizer->getTextureFactory();
    auto single = [&](uint8_t value) {
        ky::Ref<Texture> t = factory->createTexture2D(TF_R8, 1, 1, 1, 0, false, 0);
        if (t)
            t->setBits(0, &value, 0, 0);
        return t;
    };
    // Written with this-> because the constructor's argument has the same name and was already
    // moved from in the initialiser list; testing the argument would not tell whether the member
    // is set.
    if (!this->exposureWeighting)
        this->exposureWeighting = single(255);
    if (!this->dither)
        this->dither = single(128);

    const std::array<float, 8> weights = blurWeights();
    // One column of four two-channel float texels holds exactly the eight floats of blurWeights,
    // one (weight, offset) pair per row.
    blurWeightsTexture = factory->createTexture2D(TF_RG32F, 1, 4, 1, 0, false, 0);
    if (blurWeightsTexture)
        blurWeightsTexture->setBits(0, weights.data(), 0, 0);
}

ky::Ref<ras::RenderTarget> RasRenHdrPipeline::makeTarget(int32_t colorCount, const int32_t* formats, int32_t w,
                                                         int32_t h, int32_t filterFlags, bool clamp)
{
    const bool srgb[2] = {false, false};
    // A failed creation comes back as null and is stored as such; apply tests the targets of its
    // regular passes before it draws.
    ky::Ref<ras::RenderTarget> target =
        rasterizer->createRenderTarget(colorCount, formats, srgb, TF_D0, w, h, 1, filterFlags);
    if (target && clamp)
        for (int32_t i = 0; i < target->getColorCount(); ++i)
            if (ky::Ref<Texture> t = target->getColorTexture(i))
                t->setAddressMode(kAddressClamp, kAddressClamp);
    return target;
}

void RasRenHdrPipeline::setup(ras::RenderTarget* source, ras::RenderTarget* target)
{
    RasRenRenderChainElement::setup(source, target);
    // Emptied before the source is tested, so that a null source leaves the empty list and null
    // bloom target on which apply returns early. Dropping the debug copy makes apply create it
    // again at the new size.
    downsampleTargets.clear();
    bloomTarget = nullptr;
    debugCopyTarget = nullptr;
    if (!source)
        return;
    int32_t w = source->getWidth(), h = source->getHeight();
    const int32_t format = TF_RGBA16F;
    // Halves until the shorter side falls below 256. A 1920 x 1080 source gives 960 x 540, 480 x
    // 270 and 240 x 135. With both sides above 256 the loop runs at least once; a source with a
    // side of 256 or less takes the other branch and gets one target at full size.
    if (w > 256 && h > 256) {
        while (std::min(w, h) >= 256) {
            w >>= 1;
            h >>= 1;
            downsampleTargets.push_back(makeTarget(1, &format, w, h, kTargetFilterFlags, true));
            // Only the first pass through the loop makes it, so the bloom target has the size of
            // the first downsample target; the blur goes back and forth between these two.
            if (!bloomTarget)
                bloomTarget = makeTarget(1, &format, w, h, kTargetFilterFlags, true);
        }
    } else if (w > 0 && h > 0) {
        bloomTarget = makeTarget(1, &format, w, h, kTargetFilterFlags, true);
        downsampleTargets.push_back(makeTarget(1, &format, w, h, kTargetFilterFlags, true));
    }
}

void RasRenHdrPipeline::setTexture(RasRenTechnique& technique, Parameter p, Texture* texture) const
{
    // A technique without a texture block ignores the call, so passes can set their parameters
    // without testing for it.
    if (ras::HalTextureBlock* block = technique.getTextureBlock())
        block->setTexture(parameters[p], texture);
}

void RasRenHdrPipeline::setFloat4(RasRenTechnique& technique, Parameter p, const float* v) const
{
    if (ras::HalParameterBlock* block = technique.getParameterBlock())
        block->setFloat4(parameters[p], v);
}

void RasRenHdrPipeline::checkTechniques()
{
    // Set before the work, so the check and its log messages happen once per pipeline and not once
    // per frame. Nothing sets complete back to true afterwards.
    checked = true;
    RasRenEffect* post = chain->getPostEffect();
    // Each pass with the parameters the stage sets on it (the chain sets
    // the source itself).
    struct Pass {
        const char* technique;
        std::initializer_list<Parameter> sets;
    };
    // Has to be kept in step with apply: a pass drawn there but not listed here would not be
    // checked, and a parameter missing from its list would never be warned about.
    const Pass passes[] = {
        {"Downsample", {}},
        {"BloomGlowSourceCopy", {PostBrightParams, HdrAvgLuminance}},
        {"BloomHorizontal13", {BlurWeightsTexture}},
        {"BloomVertical13", {BlurWeightsTexture}},
        {"Luminance", {ExposureWeighting}},
        {"LuminanceDownsample", {PostAlphaTexture}},
        {"RunningAvg", {HdrAvgLuminance, PostBrightParams}},
        {"HdrCompose", {HdrAvgLuminance, Bloom, DitherTexture}},
    };
    for (const Pass& pass : passes) {
        // Without a "Post" effect every pass counts as missing, so each is logged and the stage
        // falls back to the plain copy.
        RasRenTechnique* technique = post ? post->findTechnique(pass.technique) : nullptr;
        if (!technique) {
            KY_LOG(Error) << "RasRenHdrPipeline: the \"Post\" effect has no technique \"" << pass.technique
                          << "\" (its shaders failed to load or link, or the effect list lacks it); the HDR stage "
                             "copies the scene untone-mapped";
            complete = false;
            continue;
        }
        ras::HalParameterBlock* values = technique->getParameterBlock();
        ras::HalTextureBlock* textures = technique->getTextureBlock();
        auto unused = [&](int32_t index, bool texture) {
            return texture ? !(textures && textures->uses(index)) : !(values && values->uses(index));
        };
        auto warn = [&](const char* uniform) {
            KY_LOG(Warn) << "RasRenHdrPipeline: shader " << technique->getPixelPath() << " (technique "
                         << pass.technique << ") does not use uniform u_" << uniform
                         << ", which the HDR stage sets; the stage goes on without it";
        };
        if (unused(chain->postSourceTextureIndex(), true))
            warn("PostSourceTexture");
        // PostBrightParams is the one parameter set as a float4 and the others are textures, so
        // this comparison picks the block to ask. A second value parameter would need its own case
        // here.
        for (Parameter p : pass.sets)
            if (unused(parameters[p], p != PostBrightParams))
                warn(parameterNames[p]);
    }
}

void RasRenHdrPipeline::apply(float timeMs, RasRenSceneViewport*)
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenHdrPipeline::apply");
    probe::ScopedZone scope(zone);
    // Taken before the early returns, so that frames in which the stage draws nothing do not pile
    // up into one large adaptation step later.
    const float dt = timeMs - lastTime;
    lastTime = timeMs;
    // No targets (a failed or empty setup): nothing to measure or compose.
    if (downsampleTargets.empty() || !bloomTarget || !destination || !sourceTexture)
        return;
    if (!checked)
        checkTechniques();
    if (!complete) {
        chain->drawPostPass("Default", sourceTexture, destination, PassRect{});
        return;
    }
    const PassRect full;
    // These targets and those in the two loops below are tested before the first draw, so a failed
    // one skips the stage as a whole and leaves the running average and its index as they were.
    for (bool made : {bool(averageTarget), bool(runningAverageTargets[0]), bool(runningAverageTargets[1])})
        if (!made)
            return;
    for (const auto& target : luminanceTargets)
        if (!target)
            return;
    for (const auto& target : downsampleTargets)
        if (!target)
            return;

    Texture* from = sourceTexture;
    // Each level reads the one before it, starting from the scene, so the list has to run from
    // large to small.
    for (const auto& target : downsampleTargets) {
        chain->drawPostPass("Downsample", from, target.get(), full);
        from = color(target.get(), 0);
    }
    ras::RenderTarget* first = downsampleTargets.front().get();

    if (debugView == 9) {
        // The copy has to be taken here, because the horizontal blur below overwrites the first
        // downsample target.
        if (!debugCopyTarget) {
            const int32_t format = TF_RGBA16F;
            debugCopyTarget = makeTarget(1, &format, first->getWidth(), first->getHeight(), 0, false);
        }
        chain->drawPostPass("Default", color(first, 0), debugCopyTarget.get(), full);
    }

    // Instead of extracting bloom, view 10 clears the blur's input to black. The vertical blur
    // still runs and writes black over the last bloom image, so composing needs no special case.
    if (debugView == 10) {
        const float black[4] = {0, 0, 0, 1};
        ky::Ref<ras::RenderTarget> previous = rasterizer->setRenderTarget(ky::Ref<ras::RenderTarget>(first));
        rasterizer->clear(ras::ClearColor, black, 1.0f, 0);
        rasterizer->setRenderTarget(previous);
    } else {
        // The index has not moved on yet, so this is the luminance adapted in the previous frame;
        // this frame's is measured further down.
        Texture* adapted = color(runningAverageTargets[runningIndex].get(), 0);
        chain->drawPostPassWithSetup("BloomGlowSourceCopy", color(first, 0), bloomTarget.get(), full,
                                     [&](RasRenTechnique& t) {
                                         // The Rec. 601 luma weights, which add up to 1. The
                                         // RunningAvg pass uses the same uniform for its time
                                         // step, so the meaning of PostBrightParams depends on the
                                         // technique.
                                         const float luma[4] = {0.299f, 0.587f, 0.114f, 0};
                                         setFloat4(t, PostBrightParams, luma);
                                         setTexture(t, HdrAvgLuminance, adapted);
                                     });
        // A target cannot be read and written in one pass, so the horizontal blur goes from the
        // bloom target into the first downsample target and the vertical one comes back. The later
        // downsample levels were already made from the first, so they are not affected.
        chain->drawPostPassWithSetup("BloomHorizontal13", color(bloomTarget.get(), 0), first, full,
                                     [&](RasRenTechnique& t) {
                                         setTexture(t, BlurWeightsTexture, blurWeightsTexture.get());
                                     });
    }
    chain->drawPostPassWithSetup("BloomVertical13", color(first, 0), bloomTarget.get(), full,
                                 [&](RasRenTechnique& t) {
                                     setTexture(t, BlurWeightsTexture, blurWeightsTexture.get());
                                 });

    // A single downsample target is also the first, which now holds the
    // blurred bloom (or black in view 10): the scene itself, of the same
    // size, is measured instead.
    Texture* measured = downsampleTargets.size() > 1 ? color(downsampleTargets.back().get(), 0) : sourceTexture;
    chain->drawPostPassWithSetup("Luminance", measured, luminanceTargets[0].get(),
                                 full, [&](RasRenTechnique& t) {
                                     setTexture(t, ExposureWeighting, exposureWeighting.get());
                                 });
    // Both attachments of the larger target feed one pass: attachment 0 as the pass source,
    // attachment 1 through PostAlphaTexture.
    auto reduce = [&](ras::RenderTarget* from, ras::RenderTarget* to) {
        chain->drawPostPassWithSetup("LuminanceDownsample", color(from, 0), to, full, [&](RasRenTechnique& t) {
            setTexture(t, PostAlphaTexture, color(from, 1));
        });
    };
    // Four reductions lead from 243 to 3, and the one after the loop brings the 3 x 3 image to the
    // single average texel.
    for (size_t i = 1; i < luminanceTargets.size(); ++i)
        reduce(luminanceTargets[i - 1].get(), luminanceTargets[i].get());
    reduce(luminanceTargets.back().get(), averageTarget.get());

    // The index moves first and then names the target to write. Going from 0 to 1, the pass reads
    // target 0, last frame's result, and writes target 1, so it never samples what it draws into.
    runningIndex = (runningIndex + 1) % 2;
    Texture* previous = color(runningAverageTargets[1 - runningIndex].get(), 0);
    chain->drawPostPassWithSetup("RunningAvg", color(averageTarget.get(), 0), runningAverageTargets[runningIndex].get(),
                                 full, [&](RasRenTechnique& t) {
                                     setTexture(t, HdrAvgLuminance, previous);
                                     const float params[4] = {dt, 0, 0, 0};
                                     setFloat4(t, PostBrightParams, params);
                                 });

    // Fetched again after the swap, so that composing uses this frame's adapted luminance and not
    // the one the bloom pass used.
    Texture* adapted = color(runningAverageTargets[runningIndex].get(), 0);
    chain->drawPostPassWithSetup("HdrCompose", sourceTexture, destination, full, [&](RasRenTechnique& t) {
        setTexture(t, HdrAvgLuminance, adapted);
        setTexture(t, Bloom, color(bloomTarget.get(), 0));
        setTexture(t, DitherTexture, dither.get());
    });

    if (debugView == 8) {
        chain->drawPostPass("Default", color(bloomTarget.get(), 0), nullptr, PassRect{-1, -1, 1, 1});
    } else if (debugView == 9) {
        chain->drawPostPass("Default", color(debugCopyTarget.get(), 0), nullptr, PassRect{0, 0, 1, 1});
        if (downsampleTargets.size() > 1)
            chain->drawPostPass("Default", color(downsampleTargets[1].get(), 0), nullptr, PassRect{0, -1, 1, 1});
        const PassRect rects[4][2] = {
            {{-1, 0.5f, 0.5f, 0.5f}, {-1, 0, 0.5f, 0.5f}},
            {{-1, -0.5f, 0.5f, 0.5f}, {-1, -1, 0.5f, 0.5f}},
            {{-0.5f, -0.2f, 0.2f, 0.2f}, {-0.5f, 0, 0.2f, 0.2f}},
            {{-0.5f, 0.2f, 0.2f, 0.2f}, {-0.5f, 0.4f, 0.2f, 0.2f}},
        };
        // Starts at the 81 x 81 target and stops after four, the number of rows in rects. The left
        // rectangle of a row shows attachment 0, the right one attachment 1.
        for (size_t i = 1; i < luminanceTargets.size() && i <= 4; ++i) {
            chain->drawPostPass("Default", color(luminanceTargets[i].get(), 0), nullptr, rects[i - 1][0]);
            chain->drawPostPass("Default", color(luminanceTargets[i].get(), 1), nullptr, rects[i - 1][1]);
        }
    }
}

}  // namespace vorl
