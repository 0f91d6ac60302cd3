// vorl::RasRenSSAOPipeline: the ambient stage of a render chain, run after
// the opaque pass and before deferred lighting. It reconstructs camera-space
// depth from the G-buffer's depth buffer into a 5-level R32F target, estimates
// obscurance from it, blurs that horizontally then vertically and composes
// it back into the G-buffer, where it darkens the lit colour.
//
// Threads: the render thread only.
#pragma once

#include <cstdint>

#include "ky/Ref.h"
#include "render/viewport/RasRenRenderChain.h"

namespace vorl {

class RasRenSSAOPipeline : public RasRenRenderChainElement {
public:
    // What the passes get from the viewport.
    struct Projection {
        float clipInfo[4] = {};
        float projInfo[4] = {};
        int32_t width = 0, height = 0;  // the viewport's scaled pixels
    };

    RasRenSSAOPipeline(RasRen& renderer, RasRenRenderChain& chain);
    // Remakes the four targets at the source's size.
    void setup(ras::RenderTarget* source, ras::RenderTarget* destination) override;
    // Draws nothing for a viewport of no pixels (or without one).
    void apply(float timeMs, RasRenSceneViewport* viewport) override;

    // From a column-major projection, a pixel rectangle and a resolution
    // scale; false when the scaled rectangle has no pixels or the projection
    // gives no finite values.
    static bool projection(const float* p, int32_t x0, int32_t y0, int32_t x1, int32_t y1, float scale,
                           Projection& out);

    ras::RenderTarget* getReconstructionTarget() const { return reconstruction.get(); }
    ras::RenderTarget* getObscuranceTarget() const { return obscurance.get(); }
    ras::RenderTarget* getBlurTargetA() const { return blurA.get(); }
    ras::RenderTarget* getBlurTargetB() const { return blurB.get(); }

protected:
    ~RasRenSSAOPipeline() override = default;

private:
    ky::Ref<Texture> depthTexture;
    ky::Ref<ras::RenderTarget> reconstruction;
    ky::Ref<ras::RenderTarget> obscurance;
    ky::Ref<ras::RenderTarget> blurA;
    ky::Ref<ras::RenderTarget> blurB;
    // "clipInfo", "projInfo", "axis".
    int32_t parameters[3] = {};
};

}  // namespace vorl
