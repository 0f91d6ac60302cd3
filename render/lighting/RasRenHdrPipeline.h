// vorl::RasRenHdrPipeline: the HDR stage of a render chain. It reads the
// G-buffer's half-float lit colour, measures the scene's average luminance
// on the GPU (a 243 x 243 log-luminance image weighted by the exposure
// weighting texture, reduced by 3 down to 1 x 1), adapts it over time in two
// 1 x 1 targets used in turn, extracts and blurs a bloom image (a 13-tap
// Gaussian in 7 bilinear samples per direction, from a 1 x 4 weights
// texture) and composes scene, bloom and exposure into companion A with the
// dither texture. Debug views: 8 bloom, 9 luminance, 10 without bloom.
//
// Its first apply checks the chain's "Post" effect: a pass whose technique
// is missing (its shaders failed to compile or link, or the effect list
// lacks it) is logged as an error naming it, and the stage then only copies
// the scene to its destination, untone-mapped, rather than leaving the
// picture half made; a parameter the stage sets that a pass's shaders never
// read (the compiler drops an unused uniform) is logged as a warning naming
// the shader and the uniform, and the stage goes on.
//
// Threads: the render thread only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ky/Ref.h"
#include "render/viewport/RasRenRenderChain.h"

namespace vorl {

class RasRenHdrPipeline : public RasRenRenderChainElement {
public:
    RasRenHdrPipeline(RasRen& renderer, RasRenRenderChain& chain, ky::Ref<Texture> exposureWeighting,
                      ky::Ref<Texture> dither);
    // Remakes the downsample chain and the bloom target for the source size.
    void setup(ras::RenderTarget* source, ras::RenderTarget* destination) override;
    void apply(float timeMs, RasRenSceneViewport* viewport) override;

    // The four (weight, offset) pairs of the blur, as the weights texture
    // holds them.
    static std::array<float, 8> blurWeights();

    const std::vector<ky::Ref<ras::RenderTarget>>& getDownsampleTargets() const { return downsampleTargets; }
    ras::RenderTarget* getBloomTarget() const { return bloomTarget.get(); }
    const std::vector<ky::Ref<ras::RenderTarget>>& getLuminanceTargets() const { return luminanceTargets; }
    ras::RenderTarget* getAverageTarget() const { return averageTarget.get(); }
    ras::RenderTarget* getRunningAverageTarget(int32_t i) const { return runningAverageTargets[i & 1].get(); }
    int32_t getRunningIndex() const { return runningIndex; }
    Texture* getBlurWeightsTexture() const { return blurWeightsTexture.get(); }
    // False once the first apply found a pass without its technique.
    bool isComplete() const { return complete; }

protected:
    ~RasRenHdrPipeline() override = default;

private:
    enum Parameter : int32_t {
        HdrAvgLuminance,
        PostAlphaTexture,
        PostBrightParams,
        Bloom,
        BlurWeightsTexture,
        ExposureWeighting,
        DitherTexture,
        ParameterCount
    };

    ky::Ref<ras::RenderTarget> makeTarget(int32_t colorCount, const int32_t* formats, int32_t w, int32_t h,
                                          int32_t filterFlags, bool clamp);
    void setTexture(RasRenTechnique& technique, Parameter p, Texture* texture) const;
    void setFloat4(RasRenTechnique& technique, Parameter p, const float* v) const;
    // The first apply's check of the passes' techniques (see above).
    void checkTechniques();

    std::vector<ky::Ref<ras::RenderTarget>> downsampleTargets;
    ky::Ref<ras::RenderTarget> bloomTarget;
    std::vector<ky::Ref<ras::RenderTarget>> luminanceTargets;
    ky::Ref<ras::RenderTarget> averageTarget;
    ky::Ref<ras::RenderTarget> runningAverageTargets[2];
    int32_t runningIndex = 0;
    ky::Ref<Texture> exposureWeighting;
    ky::Ref<Texture> dither;
    ky::Ref<ras::RenderTarget> debugCopyTarget;
    ky::Ref<Texture> blurWeightsTexture;
    int32_t parameters[ParameterCount] = {};
    const char* parameterNames[ParameterCount] = {};
    float lastTime = 0;
    bool checked = false;
    bool complete = true;
};

}  // namespace vorl
