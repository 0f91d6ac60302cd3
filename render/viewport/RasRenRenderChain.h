// vorl::RasRenRenderChain: the off-screen targets a scene viewport draws a
// frame into, and the post-processing steps that turn them into the picture
// in the chain's output target. It also owns the full-screen pass every
// post step, the lighting and the skybox use: the renderer's unit quad drawn
// with a technique, its rectangle in normalised device coordinates in
// "PosAndScale" ((-1, -1, 2, 2) covers the target) and the source texture in
// "PostSourceTexture".
//
// The targets: a G-buffer of four colour attachments (0 lit colour, 1
// albedo, 2 depth as R32F, 3 normal) with a D24S8 depth-stencil buffer, and
// two single-colour companions sharing that depth-stencil. Elements are wired
// once, when the targets are made, each reading the previous one's result:
// the ambient stage (ambient occlusion), the HDR stage and the final stage,
// whose last element writes the output.
//
// The viewport's part: setOutputTarget, then updateTargets whenever the
// output's size may have changed (targets are remade only when the scaled
// size changes); then each frame, after its opaque pass runAmbientStage,
// after its lit transparent pass runHdrStage, then runFinalStage (which binds
// and returns the output) and drawDebugViews. It draws into getGBuffer().
//
// An output that scales to no pixels (no output, a zero or non-finite size)
// makes no targets and no elements: every stage then draws nothing.
//
// Threads: the render thread only; nothing is locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ky/Counted.h"
#include "ky/Ref.h"
#include "vorl/render/RenderChain.h"

namespace vorl {

class Mesh;
class RasRen;
class RasRenEffect;
class RasRenRenderChain;
class RasRenSSAOPipeline;
class RasRenSceneViewport;
class RasRenTechnique;
class Texture;
namespace ras {
class Rasterizer;
class RenderTarget;
}  // namespace ras

// A pass rectangle in normalised device coordinates.
struct PassRect {
    float x = -1, y = -1, width = 2, height = 2;
};

// One step of a chain. setup gets its source and destination when the chain
// wires it; apply draws it each frame.
class RasRenRenderChainElement : public ky::Counted {
public:
    RasRenRenderChainElement(RasRen& renderer, RasRenRenderChain& chain);
    // Keeps colour attachment 0 of the source and the destination.
    virtual void setup(ras::RenderTarget* source, ras::RenderTarget* destination);
    virtual void apply(float timeMs, RasRenSceneViewport* viewport) = 0;

    bool readsGBuffer() const { return gBufferSource; }
    bool worksInPlace() const { return inPlace; }
    Texture* getSourceTexture() const { return sourceTexture; }
    ras::RenderTarget* getDestination() const { return destination; }
    void setDebugView(int32_t mode) { debugView = mode; }

protected:
    ~RasRenRenderChainElement() override = default;

    RasRen* renderer;
    ras::Rasterizer* rasterizer;
    RasRenRenderChain* chain;
    bool gBufferSource = false;
    bool inPlace = false;
    Texture* sourceTexture = nullptr;           // held by the chain's targets
    ras::RenderTarget* destination = nullptr;  // held by the chain
    int32_t debugView = 0;
};

// The last element: the source over the whole destination with "FXAA" when
// antialiasing was on when it was made, else "Default".
class RasRenPostFinalize : public RasRenRenderChainElement {
public:
    RasRenPostFinalize(RasRen& renderer, RasRenRenderChain& chain, bool antialias);
    void apply(float timeMs, RasRenSceneViewport* viewport) override;
    bool antialiases() const { return antialias; }

private:
    bool antialias;
};

class RasRenRenderChain : public ren::RenderChain {
public:
    using PassSetup = std::function<void(RasRenTechnique&)>;

    // Renderer textures are replaced by their rasterizer textures.
    RasRenRenderChain(RasRen& renderer, float resolutionScale, bool hdr, ky::Ref<Texture> exposureWeighting,
                      ky::Ref<Texture> dither);

    // ren::RenderChain.
    void setDebugView(int32_t mode) override;
    // Wraps a native texture name through the rasterizer's texture factory.
    void setOverlayTexture(int32_t nativeTexture) override;
    void setResolutionScale(float scale) override;
    // Both take effect when targets are next made.
    void setAntialiasing(bool enabled) override { antialiasing = enabled; }
    void setAmbientOcclusion(bool enabled) override { ambientOcclusion = enabled; }
    // Pixels, origin top left, converted with the chain's size at the call
    // (or at the first draw, when the chain had no size yet).
    int32_t addDebugQuad(int32_t left, int32_t top, int32_t right, int32_t bottom, Texture* texture,
                         ky::StringRange technique) override;
    void removeDebugQuad(int32_t id) override;
    // The pixel rectangle (left, top, right, bottom) and technique of a debug
    // quad; false when no quad has that id.
    bool findDebugQuad(int32_t id, int32_t pixels[4], std::string* technique) const;

    void setOutputTarget(ky::Ref<ras::RenderTarget> target) { output = std::move(target); }
    ras::RenderTarget* getOutputTarget() const { return output.get(); }
    // (Re)makes targets and elements for the output's scaled size.
    void updateTargets();
    void runAmbientStage(RasRenSceneViewport* viewport);
    void runHdrStage(RasRenSceneViewport* viewport);
    // Binds the output and returns it.
    ky::Ref<ras::RenderTarget> runFinalStage(RasRenSceneViewport* viewport);
    void drawDebugViews();
    // The renderer's frame capture: two targets of the first size asked for,
    // drawn in turn by drawDebugViews. Sizes below one pixel are refused.
    // The targets hold the output's bytes: sRGB when the pipeline is
    // gamma-correct, as the screen is.
    void setCapture(bool enable, int32_t width, int32_t height);

    // The full-screen pass. Nothing is drawn when the effect lacks the
    // technique (or is null); a null target keeps the bound one.
    void drawPass(RasRenEffect* effect, std::string_view technique, Texture* source, ras::RenderTarget* target,
                  const PassRect& rect, const PassSetup& setup = nullptr);
    void drawQuad(RasRenTechnique& technique, Texture* source, ras::RenderTarget* target, const PassRect& rect,
                  const PassSetup& setup = nullptr);
    void drawPostPass(std::string_view technique, Texture* source, ras::RenderTarget* target, const PassRect& rect);
    void drawPostPassWithSetup(std::string_view technique, Texture* source, ras::RenderTarget* target,
                               const PassRect& rect, const PassSetup& setup);

    ras::RenderTarget* getGBuffer() const { return gBuffer.get(); }
    ras::RenderTarget* getCompanionA() const { return companionA.get(); }
    ras::RenderTarget* getCompanionB() const { return companionB.get(); }
    ras::RenderTarget* getCaptureTarget(int32_t index) const;
    int32_t getCaptureIndex() const { return captureIndex; }
    // After a capture target was drawn: the next frame draws the other.
    void advanceCaptureIndex() { captureIndex = (captureIndex + 1) % 2; }
    bool isCaptureEnabled() const { return captureEnabled; }
    int32_t getCaptureWidth() const { return captureWidth; }
    int32_t getCaptureHeight() const { return captureHeight; }
    int32_t getWidth() const { return width; }
    int32_t getHeight() const { return height; }
    int32_t getDebugView() const { return debugView; }
    float getResolutionScale() const { return resolutionScale; }
    bool isHdr() const { return hdr; }
    RasRenEffect* getPostEffect() const { return postEffect.get(); }
    Texture* getExposureWeighting() const { return exposureWeighting.get(); }
    Texture* getDither() const { return dither.get(); }
    const std::vector<ky::Ref<RasRenRenderChainElement>>& ambientStage() const { return ambientElements; }
    const std::vector<ky::Ref<RasRenRenderChainElement>>& hdrStage() const { return hdrElements; }
    const std::vector<ky::Ref<RasRenRenderChainElement>>& finalStage() const { return finalElements; }
    RasRenSSAOPipeline* getAmbientOcclusion() const { return ambientOcclusionElement; }
    // Shader parameter indices.
    int32_t posAndScaleIndex() const { return parameterIndices[0]; }
    int32_t postSourceTextureIndex() const { return parameterIndices[3]; }

protected:
    ~RasRenRenderChain() override;

private:
    struct DebugQuad {
        int32_t id = 0;
        ky::Ref<Texture> texture;
        PassRect rect;
        std::string technique;
        int32_t pixels[4] = {};   // left, top, right, bottom
        bool converted = false;  // rect holds the pixels in device coordinates
    };

    friend class RasRenRenderChainTestAccess;  // tests wire elements of their own

    void releaseTargets();
    // Wires the three stages in order; the final stage's last element writes
    // the output.
    void wireStages();
    void wire(RasRenRenderChainElement& element);
    void runStage(const std::vector<ky::Ref<RasRenRenderChainElement>>& stage, RasRenSceneViewport* viewport);
    float timeMs() const;
    // Colour attachment i of a target, or null.
    static Texture* color(ras::RenderTarget* target, int32_t index);
    bool convert(DebugQuad& quad) const;

    // "PosAndScale", "cameraPos", "Time", "PostSourceTexture", "UVOffsetAndScale".
    int32_t parameterIndices[5] = {};
    RasRen* renderer;
    ras::Rasterizer* rasterizer;
    ky::Ref<ras::RenderTarget> output;
    ky::Ref<ras::RenderTarget> companionA;
    ky::Ref<ras::RenderTarget> companionB;
    ky::Ref<ras::RenderTarget> captureTargets[2];
    ky::Ref<ras::RenderTarget> gBuffer;
    std::vector<ky::Ref<RasRenRenderChainElement>> ambientElements;
    std::vector<ky::Ref<RasRenRenderChainElement>> hdrElements;
    std::vector<ky::Ref<RasRenRenderChainElement>> finalElements;
    ras::RenderTarget* currentSource = nullptr;       // while wiring
    ras::RenderTarget* currentDestination = nullptr;  // while wiring
    ky::Ref<Texture> overlayTexture;
    int32_t width = 0, height = 0;  // the G-buffer's; 0 until made
    bool hdr;
    float resolutionScale;
    ky::Ref<RasRenEffect> postEffect;
    int32_t debugView = 0;
    ky::Ref<Mesh> quadMesh;
    bool captureEnabled = false;
    int32_t captureWidth = 1280, captureHeight = 720;
    int32_t captureIndex = 0;
    std::chrono::steady_clock::time_point startTime;
    ky::Ref<Texture> exposureWeighting;
    ky::Ref<Texture> dither;
    std::unordered_map<int32_t, DebugQuad> debugQuads;
    int32_t nextDebugQuadId = 0;
    bool antialiasing = false;
    bool ambientOcclusion = false;
    // The ambient occlusion element while one exists (owned through the
    // ambient stage).
    RasRenSSAOPipeline* ambientOcclusionElement = nullptr;
    bool warnedSize = false;  // an unusable output size was logged
};

}  // namespace vorl
